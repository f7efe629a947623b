// What the commands share of their work: the look-up of the input, the copy
// in blocks (of ChunkSize, ArchiveFormat.h), and the reading of an archive
// through to an output, with every check of its end, which restoring and
// checking share.
#pragma once

#include <cstdint>
#include <string>

#include "libLargeCachedFile/ArchiveFormat.h"  // ChunkSize
#include "command/Output.h"
#include "libLargeCachedFile/LargeCachedFile.h"

// The first check of every command: raises "File not found: <Name>" when no
// input of that name is there (no such name or path, a directory, a name in
// a directory this user may not search), and the OS error when the look-up
// itself fails (an I/O error, no descriptors left): a file that may well be
// there is never called missing.
void FindInput(const std::string& Name);

// Copies from In to Out until Out holds Total bytes (what it holds already,
// the input's first block that a pack reads ahead, counts as copied), in
// blocks of at most ChunkSize: each block
// goes from In straight into Out's cache (TLargeCachedFile::CopyFrom), with no
// copy buffer. Checks for an interrupt before each block and after the last,
// and shows the progress line (on a terminal) before each block.
void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total);

// Reads the archive ArchiveName back through to Output, the one path every
// read-back of a command takes: opens it in Archive (OpenZip: the header
// judged, the decompressor set up), then makes Output's file in Out
// (TOutput::CreateTemporary: a temporary file beside the output, or the null
// device), copies every byte the header states into Out (CopyBlocks), and
// verifies the stream's end (CheckZipEnd): it ends exactly at the header's
// count, its Adler-32 checksum matched, and nothing follows it in the file.
// Raises the first failure, with the read-back's text for any damage; Out is
// left open either way, for the caller to finish or to give up. Returns the
// moment the copy began (plat::MonotonicSeconds), where the run report's
// time starts.
long double ReadArchiveThrough(const std::string& ArchiveName, TLargeCachedFile& Archive,
                               TOutput& Output, TLargeCachedFile& Out);
