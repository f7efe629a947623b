// The loop over a run's blocks, the copy into an archive, and an archive
// read through to a sink.
#include "command/Transfer.h"

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Progress.h"
#include "platform/Platform.h"

void FindInput(const std::string& Name) {
  if (IsStandard(Name)) return;
  bool Found = false;
  if (!plat::FindFile(Name.c_str(), &Found)) RaiseLastOSError();
  if (!Found) throw Exception("File not found: " + Name);
}

void OpenNamed(const std::string& Name, const std::function<void()>& Open) {
  try {
    Open();
  } catch (const EOSError& Failure) {
    if (Failure.Code != plat::NoLengthCode()) throw;
    throw EOSError(std::string(Failure.what()) +
                       "; an input without a length is read from standard input, named -: " + Name,
                   Failure.Code);
  }
}

void RefuseTerminal(bool Output) {
  const plat::THandle Handle = Output ? plat::StandardOutput() : plat::StandardInput();
  if (Handle == plat::INVALID_HANDLE_VALUE || !plat::IsTerminal(Handle)) return;
  throw Exception(Output ? "Standard output is a terminal: an archive is not written to one; "
                           "redirect it to a file or a pipe"
                         : "Standard input is a terminal: an archive is not read from one; "
                           "redirect it from a file or a pipe");
}

void EachBlock(std::int64_t Total, std::int64_t Skip, const std::function<void(std::uint32_t)>& Step) {
  std::int64_t Done = 0;
  while (Done < Total) {
    CheckInterrupt();
    ShowProgress(Done, Total);
    std::int64_t Block = Total - Done;
    if (Block > ChunkSize) Block = ChunkSize;
    if (Done >= Skip) Step(static_cast<std::uint32_t>(Block));
    Done += Block;
  }
  CheckInterrupt();
}

void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total) {
  // What Out holds already (the input's first block, read before the
  // archive was made) goes through the loop as a block copied: the same
  // checks, the same progress, no second read.
  EachBlock(Total, Out.GetSize(), [&](std::uint32_t Block) { Out.CopyFrom(In, Block); });
}

void CopyInput(TLargeCachedFile& In, TLargeCachedFile& Out) {
  // The first block, read before the archive was made, counts as copied.
  bool First = true;
  while (!In.InputEnded()) {
    CheckInterrupt();
    ShowProgress(First ? 0 : Out.GetSize(), UnknownTotal);
    First = false;
    (void)Out.CopyFrom(In, ChunkSize);
  }
  CheckInterrupt();
}

void TNoSink::Take(TLargeCachedFile& Archive, std::uint32_t Count) {
  // Decoded in the archive's own cache, and left there.
  (void)Archive.ReadBlock(Count);
}

long double ReadArchiveThrough(const std::string& ArchiveName, TLargeCachedFile& Archive,
                               TBlockSink& Sink) {
  // Both buffers are had; opening the archive sets up the decompressor,
  // before the sink makes anything.
  OpenNamed(ArchiveName, [&] { Archive.OpenZip(ArchiveName); });
  Sink.Begin(Archive.GetSize());
  const long double StartTime = plat::MonotonicSeconds();
  EachBlock(Archive.GetSize(), 0, [&](std::uint32_t Block) { Sink.Take(Archive, Block); });
  Archive.CheckZipEnd();
  Sink.End();
  return StartTime;
}
