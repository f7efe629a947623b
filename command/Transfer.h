// What the commands share of their work: the loop over the blocks of a run
// (of ChunkSize, ArchiveFormat.h), with the interrupt check and the progress
// line; the copy of a file into an archive; and the one read-through of an
// archive, with every check of its end, whose blocks go to a sink: a file
// (a restore), nothing (a check), a comparison (a check against the
// original).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command/Frame.h"  // IsStandard
#include "libLargeCachedFile/ArchiveFormat.h"  // ChunkSize
#include "libLargeCachedFile/LargeCachedFile.h"

// The first check of every command: raises "File not found: <Name>" when no
// input of that name is there (no such name or path, a directory, a name in
// a directory this user may not search), and the OS error when the look-up
// itself fails (an I/O error, no descriptors left): a file that may well be
// there is never called missing.
// The name "-" is not looked up: it is standard input.
void FindInput(const std::string& Name);

// Runs Open, which opens the input Name; a file that has no length (a pipe
// given by name, a terminal, a socket) is refused with the OS error and the
// way to read it: "<error>; an input without a length is read from
// standard input, named -: <Name>".
void OpenNamed(const std::string& Name, const std::function<void()>& Open);

// Refuses, before any change, an archive to be written to standard output
// (Output) or read from standard input that is a terminal: "Standard output
// is a terminal: an archive is not written to one; redirect it to a file or
// a pipe", and the same for input.
void RefuseTerminal(bool Output);

// Runs Step on each block of Total bytes, in order, each of at most
// ChunkSize bytes (Step gets its length), skipping the first Skip bytes (a
// block held already: it still counts). Checks for an interrupt before each
// block and after the last, and shows the progress line (on a terminal)
// before each block. The one loop every command's work runs.
void EachBlock(std::int64_t Total, std::int64_t Skip, const std::function<void(std::uint32_t)>& Step);

// Copies from In to Out until Out holds Total bytes (what it holds already,
// the input's first block that a pack reads ahead, counts as copied): each
// block goes from In straight into Out's cache (TLargeCachedFile::CopyFrom),
// with no copy buffer.
void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total);

// The same for standard input In (OpenStandardInput), read to its end: the
// same checks, the progress line without a total.
void CopyInput(TLargeCachedFile& In, TLargeCachedFile& Out);

// Where the blocks of an archive read through go. Begin is called once the
// archive is open (its header judged, the decompressor set up), Take for
// each block in order, End once the stream's end has been verified: so a
// sink's own verdict (a difference) never hides damage to the archive.
class TBlockSink {
 public:
  virtual ~TBlockSink() = default;
  // Length: the bytes the archive holds, as its header states.
  virtual void Begin(std::int64_t Length) { (void)Length; }
  // Takes the next Count bytes of the archive's content from Archive
  // (ReadBuffer, ReadBlock or CopyFrom).
  virtual void Take(TLargeCachedFile& Archive, std::uint32_t Count) = 0;
  virtual void End() {}
};

// The sink that takes every block and keeps none: a check.
class TNoSink : public TBlockSink {
 public:
  void Take(TLargeCachedFile& Archive, std::uint32_t Count) override;
};

// Reads the archive ArchiveName back through to Sink, the one path every
// read-back of a command takes: opens it in Archive (OpenZip: the header
// judged, the decompressor set up), begins the sink, hands it every byte the
// header states (EachBlock), and verifies the stream's end (CheckZipEnd): it
// ends exactly at the header's count, its Adler-32 checksum matched, and
// nothing follows it in the file; then ends the sink. Raises the first
// failure, with the read-back's text for any damage. Returns the moment the
// blocks began (plat::MonotonicSeconds), where the run report's time starts.
long double ReadArchiveThrough(const std::string& ArchiveName, TLargeCachedFile& Archive,
                               TBlockSink& Sink);
