// Restoring: checks, the temporary file, the copy, verification, the
// replacement of the output, the report.
#include "command/Restore.h"

#include <cstdint>
#include <random>

#include "command/Console.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeFile/Exceptions.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// 64 bits that differ from run to run and from process to process. The clock
// and an address are mixed in, so that a random source that fails, or one
// that repeats itself, still yields a fresh value.
std::uint64_t FreshBits() {
  std::uint64_t Bits = 0;
  try {
    std::random_device Source;
    Bits = (std::uint64_t{Source()} << 32) ^ Source();
  } catch (...) {
    // No random source: the clock and the address below must do.
  }
  Bits ^= static_cast<std::uint64_t>(plat::MonotonicSeconds() * 1e9L);
  Bits ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&Bits)) << 20;
  // Spread every input bit over the whole value (the splitmix64 finaliser).
  Bits ^= Bits >> 30;
  Bits *= 0xbf58476d1ce4e5b9u;
  Bits ^= Bits >> 27;
  Bits *= 0x94d049bb133111ebu;
  Bits ^= Bits >> 31;
  return Bits;
}

// A temporary name in the output's directory: OutName up to its last '/',
// '\' or ':', then ".arkunpak-<16 hex digits>.tmp". Where '\' and ':' are
// ordinary characters (POSIX) the cut still leaves the file in the output's
// directory, only with a longer name.
std::string TempNameBeside(const std::string& OutName) {
  std::string::size_type Cut = OutName.find_last_of("/\\:");
  std::string Directory = Cut == std::string::npos ? "" : OutName.substr(0, Cut + 1);
  std::uint64_t Bits = FreshBits();
  std::string Hex(16, '0');
  for (int I = 15; I >= 0; --I, Bits >>= 4)
    Hex[static_cast<std::size_t>(I)] = "0123456789abcdef"[Bits & 0xf];
  return Directory + ".arkunpak-" + Hex + ".tmp";
}

// A temporary name beside OutName that no file holds now. CreateNew deletes a
// file of the name it is given, so a name in use is never handed to it.
std::string FreeTempName(const std::string& OutName) {
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    std::string Name = TempNameBeside(OutName);
    if (!plat::FileExists(Name.c_str())) return Name;
  }
  throw Exception("Cannot choose a temporary file name beside " + OutName);
}

// Raises unless a restored file may take OutName's place: "Cannot delete
// file: " for an existing file that arkpak could not delete either (read-only,
// held open), the OS error for anything else (a directory, a device).
void CheckReplaceable(const std::string& OutName) {
  if (plat::CanReplaceFile(OutName.c_str())) return;
  std::uint32_t Code = plat::GetLastError();
  if (plat::FileExists(OutName.c_str()))
    throw Exception("Cannot delete file: " + OutName);
  throw EOSError(OSErrorMessage(Code), Code);
}

}  // namespace

void Restore(const std::string& ArchiveName, const std::string& OutName) {
  if (!plat::FileExists(ArchiveName.c_str()))
    throw Exception("File not found: " + ArchiveName);

  TLargeCachedFile InFile(ChunkSize);

  const bool ToNull = IsNullDevice(OutName);
  if (!ToNull) {
    // The restored file would take the archive's place.
    if (plat::SameFile(ArchiveName.c_str(), OutName.c_str()))
      throw Exception("Input and output are the same file: " + ArchiveName + " and " +
                      OutName);
    CheckReplaceable(OutName);
  }

  TLargeCachedFile OutFile(ChunkSize);
  InFile.OpenZip(ArchiveName, 0);
  const std::string TargetName = ToNull ? OutName : FreeTempName(OutName);
  OutFile.CreateNew(TargetName, 0);
  const long double StartTime = plat::MonotonicSeconds();

  std::int64_t RestoredSize = 0;
  try {
    CopyBlocks(InFile, OutFile, InFile.Size);
    InFile.CheckZipEnd();
    OutFile.Close();  // a failed last write is a failed restore
    RestoredSize = OutFile.GetDiskSize();
    InFile.Close();
    if (!ToNull) {
      // A request that came while the file was verified and finished still
      // leaves the output as it was.
      CheckInterrupt();
      // Checked again: the output may have changed while the restore ran.
      CheckReplaceable(OutName);
      if (!plat::MoveFileExA(TargetName.c_str(), OutName.c_str(),
                             plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH))
        RaiseLastOSError();
    }
  } catch (const EInterrupted& Stop) {
    // A failed or stopped restore is discarded, never flushed to the disk.
    OutFile.Abandon();
    if (ToNull) throw;
    if (!plat::DeleteFileA(TargetName.c_str()))
      throw EInterrupted(Stop.Signal, std::string(Stop.what()) +
                                          "; the temporary file could not be removed: " +
                                          TargetName);
    throw EInterrupted(Stop.Signal, std::string(Stop.what()) + "; nothing was restored");
  } catch (...) {
    OutFile.Abandon();
    if (!ToNull) plat::DeleteFileA(TargetName.c_str());
    throw;
  }

  // The rename on the disk too: only then does the restored file survive a
  // crash under its name. A failure here leaves it in place.
  if (!ToNull && !plat::SyncDirectoryOf(OutName.c_str())) RaiseLastOSError();
  WriteLine("Done.");
  // After the restored file is finished and in place.
  RunReport(StartTime, InFile.GetDiskSize(), RestoredSize);
}
