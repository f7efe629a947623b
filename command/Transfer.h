// What packing and restoring share: the copy in blocks (of ChunkSize,
// ArchiveFormat.h).
#pragma once

#include <cstdint>

#include "libLargeCachedFile/ArchiveFormat.h"  // ChunkSize
#include "libLargeCachedFile/LargeCachedFile.h"

// Copies from In to Out until Out holds Total bytes (what it holds already,
// the input's first block that a pack reads ahead, counts as copied), in
// blocks of at most ChunkSize: each block
// goes from In straight into Out's cache (TLargeCachedFile::CopyFrom), with no
// copy buffer. Checks for an interrupt before each block and after the last,
// and shows the progress line (on a terminal) before each block.
void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total);
