// The copy in blocks, and an archive read through to an output.
#include "command/Transfer.h"

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Progress.h"
#include "platform/Platform.h"

void FindInput(const std::string& Name) {
  bool Found = false;
  if (!plat::FindFile(Name.c_str(), &Found)) RaiseLastOSError();
  if (!Found) throw Exception("File not found: " + Name);
}

void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total) {
  // What Out holds already (the input's first block, read before the
  // archive was made) goes through the loop as a block copied: the same
  // checks, the same progress, no second read.
  const std::int64_t Held = Out.GetSize();
  std::int64_t Done = 0;
  while (Done < Total) {
    CheckInterrupt();
    ShowProgress(Done, Total);
    std::int64_t Block = Total - Done;
    if (Block > ChunkSize) Block = ChunkSize;
    if (Done >= Held) Out.CopyFrom(In, static_cast<std::uint32_t>(Block));
    Done += Block;
  }
  CheckInterrupt();
}

long double ReadArchiveThrough(const std::string& ArchiveName, TLargeCachedFile& Archive,
                               TOutput& Output, TLargeCachedFile& Out) {
  // Both buffers are had; opening the archive sets up the decompressor,
  // before the output's file is made.
  Archive.OpenZip(ArchiveName);
  {
    // The temporary file, made, renamed once, and the word of it, go
    // together (a second interrupt is held back meanwhile).
    TSecondInterruptHeld Held;
    auto Say = [&] {
      plat::TFileIdentity Made;
      if (!Output.IsNull() && Out.CreatedFile(&Made))
        OnSecondInterrupt("; the temporary file is left: " + Output.WrittenName());
    };
    try {
      Output.CreateTemporary(Out);
    } catch (...) {
      Say();
      throw;
    }
    Say();
  }
  const long double StartTime = plat::MonotonicSeconds();
  CopyBlocks(Archive, Out, Archive.GetSize());
  Archive.CheckZipEnd();
  return StartTime;
}
