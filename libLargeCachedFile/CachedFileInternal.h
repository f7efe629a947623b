// What the rooms of TLargeCachedFile share among themselves: the cache and
// raw modes (LargeCachedFile.cpp), the archive writer (ArchiveWriter.cpp)
// and the read-back (ReadBack.cpp). Included by those three files only.
#pragma once

#include <cstdint>
#include <string>

#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/LargeCachedFile.h"

namespace cached {

// The version string handed to zlib's initialisers, with the record size
// sizeof(z_stream). zlib checks only the string's major version and that the
// record sizes agree, so any zlib 1.x accepts "1.2.3", and the stream does not
// depend on it. It is the string the archive format's first writer passed;
// arkpak passes it too. The zlib in use is the one the banner names
// (zlibVersion()).
inline const char* const ZlibVersion = "1.2.3";

// The decompressor may read, never write, a few bytes past the end of what
// it has written: ISA-L's Adler-32 on arm64 reads in blocks of 32 bytes, and
// a buffer that ends where the mapping ends would fault. Every buffer it may
// write into is followed by this much readable room, which takes no memory
// unless written.
inline constexpr std::uint32_t InflateSlack = 64;

// A zeroed buffer of Count bytes and InflateSlack more (plat::AllocateBuffer);
// raises std::bad_alloc when memory runs out.
TBuffer NewBuffer(std::uint32_t Count);

// An archive whose header still holds the placeholder, over a stream that
// does not fit it: its writing was cut short before the header was rewritten.
std::string UnfinishedText(const char* Operation);

}  // namespace cached
