// The output of a run: checks, removal, creation, commit, discard, sync.
#include "command/Output.h"

#include <cstdint>
#include <new>
#include <random>

#include "base/Exceptions.h"
#include "libLargeFile/LargeFile.h"
#include "platform/Platform.h"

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

// A temporary name in OutName's directory: its directory part, as the
// platform splits names, then ".arkunpak-<16 hex digits>.tmp". The name is
// short whatever the output's is, so every output that can be written can be
// restored to.
std::string TempNameBeside(const std::string& OutName) {
  std::uint64_t Bits = FreshBits();
  std::string Hex(16, '0');
  for (int I = 15; I >= 0; --I, Bits >>= 4)
    Hex[static_cast<std::size_t>(I)] = "0123456789abcdef"[Bits & 0xf];
  return plat::DirectoryPrefix(OutName) + ".arkunpak-" + Hex + ".tmp";
}

// The directory that holds Name, as the user named it: "." for a name
// without one.
std::string DirectoryName(const std::string& Name) {
  std::string Directory = plat::DirectoryPrefix(Name);
  if (Directory.size() > 1 && (Directory.back() == '/' || Directory.back() == '\\'))
    Directory.pop_back();
  return Directory.empty() ? "." : Directory;
}

}  // namespace

TOutput::TOutput(std::string Name)
    : OutName(std::move(Name)),
      Standard(OutName == "-"),
      Null(Standard || plat::IsNullDevice(OutName)),
      Written(OutName) {}

void TOutput::RefuseSameFile(const std::string& InName) const {
  // Standard input has no name to be told by.
  if (!Null && InName != "-" && plat::SameFile(InName.c_str(), OutName.c_str()))
    throw Exception("Input and output are the same file: " + InName + " and " + OutName);
}

std::string TOutput::FailureText(std::uint32_t Code) const {
  if (Code == plat::ERROR_DIRECTORY_LOCKED)
    return "Directory is locked by another program: " + DirectoryName(OutName);
  return OSErrorMessage(Code);
}

void TOutput::RaiseFailure(std::uint32_t Code) const {
  if (Code == plat::ERROR_DIRECTORY_LOCKED) throw Exception(FailureText(Code));
  throw EOSError(OSErrorMessage(Code), Code);
}

void TOutput::RaiseRefusal(std::uint32_t Code) const {
  // A file that may not go is named; a failure of the system (no memory, no
  // descriptors) is the system's, and a directory under the name too.
  if (plat::IsRefusal(Code) && plat::FileExists(OutName.c_str()))
    throw Exception("Cannot delete file: " + OutName);
  RaiseFailure(Code);
}

void TOutput::Prepare() const {
  if (Null) return;
  if (!plat::OpenDirectoryOf(OutName.c_str())) {
    const std::uint32_t Code = plat::GetLastError();
    // A directory that is not there (or a failure of the system) fails as
    // the output's creation would: the OS error. Only one that is there and
    // may not be opened is named.
    if (!plat::IsDirectoryRefusal(Code)) RaiseFailure(Code);
    throw Exception("Cannot open directory: " + DirectoryName(OutName) + " (" +
                    TrimSystemText(plat::SystemErrorText(Code)) + ")");
  }
  CheckReplaceable();
}

void TOutput::CheckReplaceable() const {
  if (Null || plat::CanReplaceFile(OutName.c_str())) return;
  RaiseRefusal(plat::GetLastError());
}

void TOutput::CheckRoomFor(std::int64_t Length) const {
  if (Null || plat::CanWriteFileOf(Length)) return;
  RaiseFailure(plat::GetLastError());
}

void TOutput::HoldDirectory() const {
  if (Null || plat::HoldDirectoryOf(OutName.c_str())) return;
  RaiseFailure(plat::GetLastError());
}

void TOutput::ReleaseDirectory() { plat::ReleaseDirectory(); }

void TOutput::RemoveOld() const {
  if (Null || !plat::FileExists(OutName.c_str()) || plat::DeleteFileA(OutName.c_str())) return;
  const std::uint32_t Code = plat::GetLastError();
  // Gone meanwhile, removed by another: nothing is in the way.
  if (!plat::FileExists(OutName.c_str())) return;
  RaiseRefusal(Code);
}

void TOutput::CreateArchive(TLargeCachedFile& File, std::int64_t Length) {
  Written = OutName;
  try {
    if (Standard) {
      File.CreateStandardOutputZip(Length);
    } else {
      File.CreateNewZip(OutName);
    }
  } catch (...) {
    // An archive whose placeholder header could not be put on the disk holds
    // nothing: it goes again, so that the name holds nothing rather than a
    // file that is no archive.
    plat::TFileIdentity Identity;
    // Ignored: the creation's own failure is the one reported, and a file
    // that stays holds at most the placeholder, which no reader takes for an
    // archive.
    if (!Null && File.CreatedFile(&Identity)) (void)File.Discard();
    try {
      throw;
    } catch (const EOSError& Failure) {
      if (Failure.Code == plat::ERROR_FILE_REPLACED)
        throw Exception("Archive was removed or replaced by another program: " + OutName);
      RaiseFailure(Failure.Code);
    }
  }
  Made = !Null;
}

void TOutput::CreateTemporary(TLargeCachedFile& File) {
  if (Standard) {
    File.CreateStandardOutput();
    return;
  }
  if (Null) {
    File.CreateNew(OutName);
    return;
  }
  // CreateNew deletes a file of the name it is given, so a name in use is
  // never handed to it.
  Written = FreeTemporaryName();
  try {
    File.CreateNew(Written);
  } catch (const EOSError& Failure) {
    if (Failure.Code == plat::ERROR_FILE_REPLACED) RaiseTemporaryReplaced();
    RaiseFailure(Failure.Code);
  }
  Made = true;
  ProveRename(File);
}

void TOutput::ProveRename(TLargeCachedFile& File) {
  // The commit renames in this directory; a directory that takes new files
  // but no renames (an append-only one the system does not tell of, a file
  // system without renames) fails here, while the file is empty.
  plat::TFileIdentity Identity;
  if (!plat::RenamesOpenFiles() || !File.CreatedFile(&Identity)) return;
  const std::string Name = FreeTemporaryName();
  if (!plat::MoveOwnFile(Written.c_str(), Name.c_str(), Identity)) {
    const std::uint32_t Code = plat::GetLastError();
    if (Code == plat::ERROR_FILE_REPLACED) RaiseTemporaryReplaced();
    RaiseFailure(Code);
  }
  Written = Name;
  File.Renamed(Name);
}

std::string TOutput::FreeTemporaryName() const {
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    const std::string Name = TempNameBeside(OutName);
    if (!plat::FileExists(Name.c_str())) return Name;
  }
  throw Exception("Cannot choose a temporary file name beside " + OutName);
}

void TOutput::RaiseTemporaryReplaced() const {
  throw Exception("Temporary file was removed or replaced by another program: " + Written);
}

void TOutput::Commit(const TLargeCachedFile& File) const {
  if (Null) return;
  CheckReplaceable();
  // Only the file this run wrote takes the output's place: a file that
  // another program put under the temporary name is never renamed.
  plat::TFileIdentity Identity;
  const bool Known = File.CreatedFile(&Identity);
  if (plat::MoveFileExA(Written.c_str(), OutName.c_str(),
                        plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH,
                        Known ? &Identity : nullptr))
    return;
  const std::uint32_t Code = plat::GetLastError();
  if (Code == plat::ERROR_FILE_REPLACED || !plat::FileExists(Written.c_str()))
    RaiseTemporaryReplaced();
  RaiseFailure(Code);
}

bool TOutput::Discard(TLargeCachedFile& File) {
  if (!Made) {
    File.Abandon();
    return true;
  }
  Made = false;
  return File.Discard();
}

std::uint32_t TOutput::SyncDirectory(const TLargeCachedFile& File) const {
  if (Null) return 0;
  // A file whose identity could not be read cannot be told from another:
  // then the name is synced unchecked.
  plat::TFileIdentity Identity;
  const bool Known = File.CreatedFile(&Identity);
  if (plat::SyncDirectoryOf(OutName.c_str(), Known ? &Identity : nullptr)) return 0;
  return plat::GetLastError();
}

void TOutput::SyncName(const TLargeCachedFile& File, const std::string& What) const {
  const std::uint32_t Code = SyncDirectory(File);
  if (Code == 0) return;
  if (Code == plat::ERROR_FILE_REPLACED)
    throw Exception(What + " was removed or replaced by another program: " + OutName);
  // The result is whole under its name: the line says so, and what is not
  // yet sure.
  std::string Lower = What;
  if (!Lower.empty() && Lower[0] >= 'A' && Lower[0] <= 'Z') Lower[0] = static_cast<char>(Lower[0] - 'A' + 'a');
  throw Exception(FailureText(Code) + "; the " + Lower +
                  " is in place, but its name may not be on the disk yet: " + OutName);
}

void TOutput::FinishArchive(TLargeCachedFile& File) const {
  // The failure's text once the header's rewrite has begun; empty: none.
  std::string Failure;
  bool Replaced = false;
  try {
    File.Finish();
    if (const std::uint32_t Code = SyncDirectory(File)) {
      Replaced = Code == plat::ERROR_FILE_REPLACED;
      Failure = Replaced ? "Archive was removed or replaced by another program: " + OutName
                         : FailureText(Code);
    }
  } catch (const Exception& Raised) {
    if (!File.HeaderRewritten()) throw;  // the placeholder is still there
    Failure = Raised.what();
  } catch (const std::bad_alloc&) {
    if (!File.HeaderRewritten()) throw;
    Failure = "Out of memory";
  }
  if (Failure.empty()) {
    File.Close();
    return;
  }
  // A run that failed leaves no archive that claims the whole input: the
  // disk may not hold what the failed flush was to put there, and the name
  // may not survive a crash.
  const bool Unfinished = File.Unfinish();
  const std::uint32_t Code = plat::GetLastError();
  File.Abandon();
  if (Unfinished) {
    if (Replaced || Null) throw Exception(Failure);
    throw Exception(Failure + "; the archive was left unfinished: " + OutName);
  }
  throw Exception(Failure + "; the archive could not be marked unfinished (" +
                  TrimSystemText(plat::SystemErrorText(Code)) + "), do not use it: " + OutName);
}
