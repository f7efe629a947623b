// arkunpak: restores the file that arkpak packed into an archive.
//
//   arkunpak archive outfile
//
// The archive is an 8-byte little-endian header holding the number of
// uncompressed bytes, then one zlib stream of those bytes and nothing else
// (see libLargeCachedFile). The archive is read through a TLargeCachedFile in
// ModeReadZip and the restored bytes are written through one in ModeWrite,
// both with caches of ChunkSize, in blocks of ChunkSize: constant memory
// (28 MiB plus zlib's state), and 64-bit sizes, so restored files far
// above 4 GiB come back whole.
//
// A restore is verified, every byte: after the header's count of bytes the
// zlib stream must be at its end, its Adler-32 checksum must have matched, and
// nothing may follow it in the file. Any damage (a flipped bit, a cut or
// lengthened file, a header that does not match the stream, a foreign or
// dictionary stream) is a failure, never a quietly shorter or longer file.
//
// Steps: banner; exactly two parameters; the archive must exist; archive and
// output must not be one file; an existing output that could not be replaced
// (read-only, a directory, a device) is refused before any work; the archive
// is opened; a new temporary file is created beside the output; the bytes
// are copied in blocks of ChunkSize; the end of the stream is verified; the
// temporary file is finished and closed; it takes the output's place
// (replacing an existing file); "Done."; the run report. With the null device
// "NUL" (any letter case) as output nothing is created: the run only verifies
// the archive.
//
// Exit status: 0 when the file was restored (or, for NUL, verified); 1 after
// "Fatal error: <message>" (or a failure nothing could print); 2 after the
// usage text.
//
// What stays on disk after a failure: nothing new. The temporary file is
// removed, and an existing output is left exactly as it was; only a restore
// that passed every check replaces it. A process killed while it runs can
// leave its temporary file, ".arkunpak-<16 hex digits>.tmp" in the output's
// directory.
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <random>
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

// Copies TotalSize bytes from the archive to the output in blocks of at most
// ChunkSize. Each block is inflated straight into the output's cache (after
// the cache's previous block has been written): no copy buffer, and no copy
// of the block in memory.
void Copy(TLargeCachedFile& InFile, TLargeCachedFile& OutFile,
          std::int64_t TotalSize) {
  std::int64_t BytesDone = 0;
  while (BytesDone < TotalSize) {
    ShowProgress(BytesDone, TotalSize);
    std::int64_t BlockSize = TotalSize - BytesDone;
    if (BlockSize > ChunkSize) BlockSize = ChunkSize;
    auto Count = static_cast<std::uint32_t>(BlockSize);
    OutFile.CopyFrom(InFile, Count);
    BytesDone += BlockSize;
  }
}

// The guarded work: everything from the existence test to the restored file
// in its place. Raises on the first failure, after the temporary file has
// been removed.
void Unpack(const std::string& InName, const std::string& OutName) {
  if (!plat::FileExists(InName.c_str()))
    throw Exception("File not found: " + InName);

  TLargeCachedFile InFile(ChunkSize);

  const bool ToNull = IsNullDevice(OutName);
  if (!ToNull) {
    // The restored file would take the archive's place.
    if (plat::SameFile(InName.c_str(), OutName.c_str()))
      throw Exception("Input and output are the same file: " + InName + " and " +
                      OutName);
    CheckReplaceable(OutName);
  }

  auto OutFile = std::make_unique<TLargeCachedFile>(ChunkSize);
  InFile.OpenZip(InName, 0);
  const std::int64_t TotalSize = InFile.Size;
  const std::string TargetName = ToNull ? OutName : FreeTempName(OutName);
  OutFile->CreateNew(TargetName, 0);
  const long double StartTime = plat::MonotonicSeconds();

  std::int64_t RestoredSize = 0;
  try {
    Copy(InFile, *OutFile, TotalSize);
    InFile.CheckZipEnd();
    OutFile->Close();  // a failed last write is a failed restore
    RestoredSize = OutFile->GetDiskSize();
    InFile.Close();
    if (!ToNull) {
      // Checked again: the output may have changed while the restore ran.
      CheckReplaceable(OutName);
      if (!plat::MoveFileExA(TargetName.c_str(), OutName.c_str(),
                             plat::MOVEFILE_REPLACE_EXISTING))
        RaiseLastOSError();
    }
  } catch (...) {
    // An open file cannot be deleted: release the handle first.
    OutFile.reset();
    if (!ToNull) plat::DeleteFileA(TargetName.c_str());
    throw;
  }

  WriteLine("Done.");
  // After the restored file is finished and in place.
  RunReport(StartTime, InFile.GetDiskSize(), RestoredSize);
}

int Arkunpak(const std::vector<std::string>& Params) {
  return RunArchiver(std::string("arkunpak ") + ProgramVersion() +
                         " -- Restores file archived by arkpak",
                     "Syntax: arkunpak archive outfile", Params, Unpack);
}

}  // namespace

int main(int argc, char** argv) {
  plat::StartProcess();
  std::vector<std::string> Params = plat::GetParams(argc, argv);
  return RunCommand("arkunpak", [&] { return Arkunpak(Params); });
}
