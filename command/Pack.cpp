// Packing: checks, the archive's creation, the copy, finishing, the report.
#include "command/Pack.h"

#include <cstdint>
#include <exception>

#include "command/Console.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeFile/Exceptions.h"
#include "libLargeFile/LargeFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

void Pack(const std::string& InName, const std::string& OutName) {
  if (!plat::FileExists(InName.c_str()))
    throw Exception("File not found: " + InName);

  TLargeCachedFile InFile(ChunkSize);

  const bool ToNull = IsNullDevice(OutName);
  // Deleting the output would destroy the input.
  if (!ToNull && plat::SameFile(InName.c_str(), OutName.c_str()))
    throw Exception("Input and output are the same file: " + InName + " and " +
                    OutName);

  TLargeCachedFile OutFile(ChunkSize);
  // The input is opened and sized before the output is touched: an input
  // that cannot be read costs the user no existing output.
  InFile.Open(InName, 0);
  if (!ToNull && !TLargeFile::DeleteIfExists(OutName))
    throw Exception("Cannot delete file: " + OutName);
  OutFile.CreateNewZip(OutName, 0);
  const long double StartTime = plat::MonotonicSeconds();

  std::exception_ptr Failure;
  try {
    CopyBlocks(InFile, OutFile, InFile.Size);
    WriteLine("Done.");
  } catch (const EInterrupted& Stop) {
    // Given up, not finished: the archive this run made goes again.
    OutFile.Abandon();
    if (ToNull) throw;
    const bool Removed = plat::DeleteFileA(OutName.c_str());
    throw EInterrupted(Stop.Signal, std::string(Stop.what()) + "; the unfinished archive " +
                                        (Removed ? "was removed: " : "could not be removed: ") +
                                        OutName);
  } catch (...) {
    Failure = std::current_exception();
  }
  // Finish the archive on every other path; a failure here is the one
  // reported.
  try {
    OutFile.Close();
  } catch (...) {
    Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
  // The archive's name, and the old output's removal, on the disk too: only
  // then is the archive sure to survive a crash. A failure here leaves the
  // finished archive in place.
  if (!ToNull && !plat::SyncDirectoryOf(OutName.c_str())) RaiseLastOSError();
  // After the archive is finished, so that its size is the true one.
  RunReport(StartTime, InFile.Size, OutFile.GetDiskSize());
}
