// Restoring: checks, the temporary file, the copy, verification, the
// replacement of the output, the report.
#include "command/Restore.h"

#include <cstdint>

#include "command/Console.h"
#include "command/Output.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

void Restore(const std::string& ArchiveName, const std::string& OutName) {
  if (!plat::FileExists(ArchiveName.c_str()))
    throw Exception("File not found: " + ArchiveName);

  TLargeCachedFile InFile(ChunkSize);
  TOutput Output(OutName);
  // The restored file would take the archive's place.
  Output.RefuseSameFile(ArchiveName);
  // An output that could not be replaced is refused before any work.
  Output.CheckReplaceable();

  TLargeCachedFile OutFile(ChunkSize);
  long double StartTime = 0;
  std::int64_t RestoredSize = 0;
  try {
    InFile.OpenZip(ArchiveName);
    Output.CreateTemporary(OutFile);
    StartTime = plat::MonotonicSeconds();
    CopyBlocks(InFile, OutFile, InFile.Size);
    InFile.CheckZipEnd();
    OutFile.Close();  // a failed last write is a failed restore
    RestoredSize = OutFile.GetDiskSize();
    InFile.Close();
    // A request that came while the file was verified and finished still
    // leaves the output as it was.
    CheckInterrupt();
    Output.Commit();
  } catch (...) {
    // A failed or stopped restore is discarded, never flushed to the disk.
    // An interrupt wins over the failure it may have caused (a wait cut
    // short).
    const bool Removed = Output.Discard(OutFile);
    RaiseIfInterrupted(Output.IsNull() ? std::string()
                       : Removed       ? std::string("; nothing was restored")
                                       : "; the temporary file could not be removed: " +
                                             Output.WrittenName());
    throw;
  }

  // The rename on the disk too: only then does the restored file survive a
  // crash under its name. A failure here leaves it in place.
  Output.SyncName();
  WriteLine("Done.");
  for (const std::string& Line : RunReportLines(StartTime, InFile.GetDiskSize(), RestoredSize))
    WriteLine(Line);
}
