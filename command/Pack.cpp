// Packing: checks, the archive's creation, the copy, finishing, the report.
#include "command/Pack.h"

#include "command/Console.h"
#include "command/Output.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

void Pack(const std::string& InName, const std::string& OutName) {
  if (!plat::FileExists(InName.c_str()))
    throw Exception("File not found: " + InName);

  TLargeCachedFile InFile(ChunkSize);
  TOutput Output(OutName);
  // Replacing the output would destroy the input.
  Output.RefuseSameFile(InName);

  TLargeCachedFile OutFile(ChunkSize);
  // Everything that can fail is tried before the point of no return, the
  // old output's removal: the input opened, sized and its length proven by
  // its first block, the compressor's memory (both buffers are had already),
  // the output's directory opened and the output judged. Whatever of it
  // fails, also an interrupt up to the removal, changes nothing.
  try {
    InFile.Open(InName);
    InFile.ReadFirstBlock();
    OutFile.PrepareZip();
    Output.Prepare();
    CheckInterrupt();
    Output.RemoveOld();
  } catch (...) {
    RaiseIfInterrupted("; nothing was changed");
    throw;
  }
  try {
    Output.CreateArchive(OutFile);
  } catch (...) {
    RaiseIfInterrupted("; no archive was made");
    throw;
  }
  const long double StartTime = plat::MonotonicSeconds();

  try {
    CopyBlocks(InFile, OutFile, InFile.GetSize());
  } catch (...) {
    if (plat::InterruptRequest() != 0) {
      // Given up: the archive this run made goes again.
      const bool Removed = Output.Discard(OutFile);
      RaiseIfInterrupted(Output.IsNull() ? std::string()
                                         : std::string("; the unfinished archive ") +
                                               (Removed ? "was removed: " : "could not be removed: ") +
                                               OutName);
    }
    // A failed copy leaves the archive unfinished, as a killed run leaves
    // it (its header holds the placeholder, its stream has no end), so that
    // it is never taken for the whole input.
    OutFile.Abandon();
    throw;
  }
  // The commit point: the last interrupt check was the copy's last. The
  // archive is finished (a failure here leaves it unfinished), then its name
  // is put on the disk, while it still holds this run's archive.
  OutFile.Close();
  Output.SyncName(OutFile, "Archive");
  // The archive is on the disk: only now is the run done.
  WriteLine("Done.");
  for (const std::string& Line : RunReportLines(StartTime, InFile.GetSize(), OutFile.GetDiskSize()))
    WriteLine(Line);
}
