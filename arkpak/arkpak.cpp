// arkpak: packs one file into one archive.
//
//   arkpak infile outfile
//
// The archive is an 8-byte little-endian header holding the number of
// uncompressed bytes, then one zlib stream of those bytes (level 6) and
// nothing else; TLargeCachedFile writes it. Sizes are 64-bit throughout, so
// inputs far above 4 GiB are packed whole, in constant memory: two cached
// files with 7 MiB buffers; each block is read straight into the archive's
// cache.
//
// Steps: banner; exactly two parameters; the input must exist; input and
// output must not be one file; an existing output is deleted (never for the
// null device "NUL"); the input is opened and the archive created; the input
// is copied in blocks of ChunkSize; "Done."; the archive is finished and
// closed; the run report.
//
// Exit status: 0 when the archive was made; 1 after "Fatal error: <message>"
// (or a failure nothing could print); 2 after the usage text.
//
// What stays on disk after a failure: once the archive has been created, it is
// finished on every path, so a failure while copying leaves a complete archive
// of the bytes copied before it, their number in its header. Only when
// finishing itself fails is the archive left unfinished, its header holding
// 8. A failure before the archive is created leaves no new file; the existing
// output has then already been deleted only if the failure came after that
// step (opening the input). An output that could not be deleted is untouched.
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command/Console.h"
#include "command/Progress.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeFile/Exceptions.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// The cache size of both files and the largest block.
constexpr std::uint32_t ChunkSize = 7340032;

bool IsNullDevice(const std::string& Name) { return plat::SameText(Name, "NUL"); }

// The guarded work: everything from the existence test to the finished
// archive. Raises on the first failure, after the archive has been finished
// (a failure while finishing takes the place of an earlier one).
void Pack(const std::string& InName, const std::string& OutName) {
  if (!plat::FileExists(InName.c_str()))
    throw Exception("File not found: " + InName);

  TLargeCachedFile InFile(ChunkSize);

  if (!IsNullDevice(OutName)) {
    // Deleting the output would destroy the input.
    if (plat::SameFile(InName.c_str(), OutName.c_str()))
      throw Exception("Input and output are the same file: " + InName + " and " +
                      OutName);
    if (plat::FileExists(OutName.c_str()) && !plat::DeleteFileA(OutName.c_str()))
      throw Exception("Cannot delete file: " + OutName);
  }

  TLargeCachedFile OutFile(ChunkSize);
  InFile.Open(InName, 0);
  const std::int64_t TotalSize = InFile.Size;
  OutFile.CreateNewZip(OutName, 0);
  const long double StartTime = plat::MonotonicSeconds();

  std::exception_ptr Failure;
  try {
    // Each block is read from the input straight into the archive's cache
    // (after the cache's previous block has been compressed): no copy
    // buffer, and no copy of the block in memory.
    std::int64_t BytesDone = 0;
    while (BytesDone < TotalSize) {
      ShowProgress(BytesDone, TotalSize);
      std::int64_t BlockSize = TotalSize - BytesDone;
      if (BlockSize > ChunkSize) BlockSize = ChunkSize;
      auto Count = static_cast<std::uint32_t>(BlockSize);
      OutFile.CopyFrom(InFile, Count);
      BytesDone += BlockSize;
    }
    WriteLine("Done.");
  } catch (...) {
    Failure = std::current_exception();
  }
  // Finish the archive on every path; a failure here is the one reported.
  try {
    OutFile.Close();
  } catch (...) {
    Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
  // After the archive is finished, so that its size is the true one.
  RunReport(StartTime, InFile.Size, OutFile.GetDiskSize());
}

int Arkpak(const std::vector<std::string>& Params) {
  return RunArchiver(std::string("arkpak ") + ProgramVersion() +
                         " -- Archives file using ZLIB stream compression",
                     "Syntax: arkpak infile outfile", Params, Pack);
}

}  // namespace

int main(int argc, char** argv) {
  plat::StartProcess();
  std::vector<std::string> Params = plat::GetParams(argc, argv);
  return RunCommand("arkpak", [&] { return Arkpak(Params); });
}
