// Packing: checks, the archive's creation, the copy, finishing, the report.
#include "command/Pack.h"

#include <exception>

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
  // The input is opened and sized before the output is touched: an input
  // that cannot be read costs the user no existing output. An interrupt up to
  // the removal changes nothing, also one that cut a wait short.
  try {
    InFile.Open(InName);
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

  std::exception_ptr Failure;
  try {
    CopyBlocks(InFile, OutFile, InFile.Size);
  } catch (...) {
    Failure = std::current_exception();
  }
  if (plat::InterruptRequest() != 0) {
    // Given up, not finished: the archive this run made goes again.
    const bool Removed = Output.Discard(OutFile);
    RaiseIfInterrupted(Output.IsNull() ? std::string()
                                       : std::string("; the unfinished archive ") +
                                             (Removed ? "was removed: " : "could not be removed: ") +
                                             OutName);
  }
  // Finish the archive on every other path; a failure here is the one
  // reported. A finished archive's name, and the old output's removal, are
  // put on the disk too, also when the copy failed: only then is the archive
  // sure to survive a crash.
  bool Finished = false;
  try {
    OutFile.Close();
    Finished = true;
  } catch (...) {
    Failure = std::current_exception();
  }
  if (Finished) {
    try {
      Output.SyncName();
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
  // The archive is on the disk: only now is the run done.
  WriteLine("Done.");
  for (const std::string& Line : RunReportLines(StartTime, InFile.Size, OutFile.GetDiskSize()))
    WriteLine(Line);
}
