// What packing and restoring share: the block size, the null device and the
// copy in blocks.
#pragma once

#include <cstdint>
#include <string>

#include "libLargeCachedFile/LargeCachedFile.h"

// The cache size of both files of a run, and the largest block.
inline constexpr std::uint32_t ChunkSize = 7340032;

// The null device "NUL", in any letter case: no file is made.
bool IsNullDevice(const std::string& Name);

// Copies Total bytes from In to Out in blocks of at most ChunkSize: each block
// goes from In straight into Out's cache (TLargeCachedFile::CopyFrom), with no
// copy buffer. Checks for an interrupt before each block and after the last,
// and shows the progress line (on a terminal) before each block.
void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total);
