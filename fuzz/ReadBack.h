// The archive read-back, driven by arbitrary bytes: the body of the fuzz
// target and of its replay in the normal test suite.
//
// An input is two control bytes and an archive file:
//   byte 0  the cache size (one of a few, from 1 byte to 64 KiB)
//   byte 1  how ReadBuffer is called (whole caches, single bytes, mixed)
//   rest    the archive file's bytes
// The archive is opened with OpenZip and read with ReadBuffer to the length
// its header states, then CheckZipEnd. Every failure must be an Exception of
// the library; anything else escapes and is a finding. The outcome is checked
// against zlib's own one-shot reading of the same bytes: the read-back
// succeeds exactly when the stream is whole, holds the header's number of
// bytes and ends the file, and then delivers those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arkfuzz {

// Runs one input. Returns an empty text when all went as it should, or what
// went wrong (the fuzz target aborts with it; the replay reports it).
std::string ReadBack(const std::uint8_t* Data, std::size_t Size);

// The read-back of the same input (ReadBack's format) through both engines
// of the read-back, zlib's inflate and ISA-L's: the same verdict (whole, or
// the same text); the same bytes when whole, and parts of the same bytes
// before a failure. Returns an empty text, or what differed. Does nothing
// in a build with one engine.
std::string Differential(const std::uint8_t* Data, std::size_t Size);

// The chunked stream (arkpak -T), driven by arbitrary bytes: byte 0 gives
// the threads (1 to 4) and how far the rest is spread (repeated, past
// several chunks); the input is packed in one stream, and in chunks on one
// thread and on those threads. The chunked archives must be the same bytes,
// and each archive must restore to the input both ways: through zlib's own
// reading and through the read-back (ISA-L's engine where the build has
// it). Returns an empty text, or what went wrong.
std::string Threads(const std::uint8_t* Data, std::size_t Size);

// Control bytes that select CacheSize exactly (when it is one of the sizes
// offered) and a read pattern.
std::string ControlBytes(std::uint32_t CacheSize, std::uint8_t Pattern);

// A few archives of varied data made by TLargeCachedFile with varied cache
// sizes, each with control bytes in front: the seed corpus.
struct TSeed {
  std::string Name;
  std::string Bytes;
};
std::vector<TSeed> MakeSeeds();

// The restore path of arkunpak, driven by arbitrary bytes (the whole input is
// the archive file): the command runs in-process on it, into a scratch
// directory. It must succeed exactly when zlib reads the archive whole, and
// then leave exactly those bytes; after a failure nothing may be left, no
// output and no temporary file. Returns an empty text, or what went wrong.
std::string Restore(const std::uint8_t* Data, std::size_t Size);

// zlib's own reading of an archive file (header, then one zlib stream that
// ends the file): Whole when the stream is complete, its checksum matches and
// it holds the header's count of bytes; TooBig beyond a few MiB (no verdict).
struct TReference {
  bool Whole = false;
  bool TooBig = false;
  std::string Data;
};
TReference ReadWithZlib(const std::uint8_t* File, std::size_t Size);

// Whether zlib's own inflate refuses the archive file File (header and
// stream) for a dynamic block whose code lengths leave a code incomplete
// ("invalid distances set", "invalid literal/lengths set"): the one kind of
// stream the two engines judge apart. RFC 1951 does not forbid it; ISA-L
// decodes it, and its verdict still rests on the stream's checksum and
// length.
bool IncompleteCodeSet(const std::uint8_t* File, std::size_t Size);

// A directory of this process's own for scratch files, removed at exit.
const std::string& Scratch();

}  // namespace arkfuzz
