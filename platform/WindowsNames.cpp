// The Windows backend: names. Each call forwards to the real Win32 API; what
// it adds is the null device "NUL" kept out of DeleteFileA, MoveFileExA,
// CanReplaceFile, DeleteOwnFile and FileExists, the existence test with its
// directory search for files whose attributes cannot be read, and the file
// identity for SameFile and DeleteOwnFile.
//
// Platform.h comes first: windows.h defines some of its names as macros.
#include "platform/Platform.h"

#include "platform/WindowsInternal.h"

#include <cstring>
#include <string>

namespace plat {

using namespace win;

namespace {

// The identity of the file Name, links followed unless Flags holds
// FILE_FLAG_OPEN_REPARSE_POINT. The file is opened for no access at all,
// which no share mode refuses.
bool FileIdentity(const char* Name, TFileIdentity* Identity,
                  DWORD Flags = FILE_FLAG_BACKUP_SEMANTICS) {
  HANDLE Handle = ::CreateFileA(
      Name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, Flags, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION Info;
  const bool Known = ::GetFileInformationByHandle(Handle, &Info) != 0;
  ::CloseHandle(Handle);
  if (Known) *Identity = IdentityOf(Info);
  return Known;
}

// Sets the attributes of the file open through Handle (which has
// FILE_WRITE_ATTRIBUTES). Zero would mean "leave them", so no attribute at
// all is FILE_ATTRIBUTE_NORMAL.
bool SetAttributes(HANDLE Handle, DWORD Attributes) {
  FILE_BASIC_INFO Basic;
  std::memset(&Basic, 0, sizeof Basic);  // times of zero are left as they are
  Basic.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(Handle, FileBasicInfo, &Basic, sizeof Basic) != 0;
}

// The full path of Name, or Name itself when it cannot be formed.
std::string FullPathOf(const char* Name) {
  char Buffer[MAX_PATH * 4];
  DWORD Length = ::GetFullPathNameA(Name, sizeof Buffer, Buffer, nullptr);
  if (Length == 0 || Length >= sizeof Buffer) return Name;
  return std::string(Buffer, Length);
}

// Whether Name still holds the file Identity (the link itself, for a link);
// false with ERROR_FILE_REPLACED, or the error of the look, when not.
bool StillHolds(const char* Name, const TFileIdentity& Identity) {
  TFileIdentity Held;
  if (!FileIdentity(Name, &Held, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)) {
    const DWORD Error = ::GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)
      return FailWith(ERROR_FILE_REPLACED);
    return false;
  }
  return Held == Identity || FailWith(ERROR_FILE_REPLACED);
}

}  // namespace

// A directory cannot be flushed on Windows: a new file's name reaches the
// disk with the file's own flush, and a rename with MOVEFILE_WRITE_THROUGH.
// What is left is the check that the name still holds the run's file.
bool SyncDirectoryOf(const char* Name, const TFileIdentity* Expected) {
  if (IsNullDevice(Name) || Expected == nullptr) return true;
  return StillHolds(Name, *Expected);
}

// Nothing to open: Windows itself refuses a change that a directory cannot
// take, at the change.
bool OpenDirectoryOf(const char* Name) {
  (void)Name;
  return true;
}

bool IsDirectoryRefusal(std::uint32_t Code) { return Code == ERROR_ACCESS_DENIED; }

bool IsRefusal(std::uint32_t Code) {
  switch (Code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return true;
    default:
      return false;
  }
}

bool DeleteFileA(const char* Name) {
  // The system's answer for the null device is not to be relied on.
  if (IsNullDevice(Name)) return FailWith(ERROR_ACCESS_DENIED);
  // A pack's point of no return: an interrupt that came before it removes
  // nothing.
  if (InterruptRequest() != 0) return FailWith(ERROR_OPERATION_ABORTED);
  return ::DeleteFileA(Name) != 0;
}

bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags,
                 const TFileIdentity* Expected) {
  if (IsNullDevice(New)) return FailWith(ERROR_ACCESS_DENIED);
  if (Expected != nullptr && !StillHolds(Existing, *Expected)) return false;
  // The commit point of a restore: an interrupt that came before it leaves
  // New as it was.
  if (InterruptRequest() != 0) return FailWith(ERROR_OPERATION_ABORTED);
  return ::MoveFileExA(Existing, New, Flags) != 0;
}

bool RenamesOpenFiles() { return false; }

bool MoveOwnFile(const char* Existing, const char* New, const TFileIdentity& Identity) {
  if (IsNullDevice(Existing) || IsNullDevice(New)) return FailWith(ERROR_ACCESS_DENIED);
  if (!StillHolds(Existing, Identity)) return false;
  return ::MoveFileExA(Existing, New, 0) != 0;
}

// Windows itself refuses to delete or replace a file that is open without
// delete sharing: there is no lock of the run's own to hold.
bool HoldDirectoryOf(const char* Name) {
  (void)Name;
  return true;
}

void ReleaseDirectory() {}

bool CanWriteFileOf(std::int64_t Length) {
  (void)Length;
  return true;
}

bool CanReplaceFile(const char* Name) {
  if (IsNullDevice(Name)) return FailWith(ERROR_ACCESS_DENIED);
  DWORD Attributes = ::GetFileAttributesA(Name);
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD Error = ::GetLastError();
    return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND;
  }
  // DeleteFileA refuses both with this code.
  if ((Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return FailWith(ERROR_ACCESS_DENIED);
  // A file held open without delete sharing, by this process or another,
  // refuses to be opened for deletion just as it refuses DeleteFileA. A link
  // is judged itself, as DeleteFileA removes the link.
  HANDLE Handle = ::CreateFileA(Name, DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  DWORD Type = ::GetFileType(Handle);
  DWORD Error = ::GetLastError();
  ::CloseHandle(Handle);
  if (Type == FILE_TYPE_DISK) return true;
  return FailWith(Type == FILE_TYPE_UNKNOWN && Error != NO_ERROR ? Error : ERROR_ACCESS_DENIED);
}
// Judged and marked for deletion through one handle, so that nothing can come
// between the check of the identity and the removal. The handle asks for
// DELETE, and for the attributes, to read the identity and to clear a
// read-only attribute (the run made the file for writing, so it may); it
// shares everything, so that only a program that holds the file without
// delete sharing keeps it; a link is opened itself, and a directory opens
// too, to be judged not this run's. The file goes when its last handle
// closes: at once, unless another program holds it with delete sharing.
// A name that holds another file by now, or nothing, is no longer this run's
// to remove: true, and it is left as it is.
bool DeleteOwnFile(const char* Name, const TFileIdentity& Identity) {
  if (IsNullDevice(Name)) return FailWith(ERROR_ACCESS_DENIED);
  constexpr DWORD Flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE Handle = ::CreateFileA(Name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, Flags, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    const DWORD Error = ::GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND) return true;
    // Refused: a failure only when the name still holds this run's file.
    TFileIdentity Found;
    if (FileIdentity(Name, &Found, Flags) && !(Found == Identity)) return true;
    return FailWith(Error);
  }
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(Handle, &Info)) {
    const DWORD Error = ::GetLastError();
    ::CloseHandle(Handle);
    return FailWith(Error);
  }
  if (!(IdentityOf(Info) == Identity)) {
    ::CloseHandle(Handle);
    return true;
  }
  // The system refuses to delete a read-only file; this one is the run's own,
  // so the attribute goes, and comes back should the deletion fail.
  const bool ReadOnly = (Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (ReadOnly && !SetAttributes(Handle, Info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
    const DWORD Error = ::GetLastError();
    ::CloseHandle(Handle);
    return FailWith(Error);
  }
  FILE_DISPOSITION_INFO Disposition;
  Disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition,
                                    sizeof Disposition)) {
    const DWORD Error = ::GetLastError();
    if (ReadOnly) SetAttributes(Handle, Info.dwFileAttributes);
    ::CloseHandle(Handle);
    return FailWith(Error);
  }
  ::CloseHandle(Handle);
  return true;
}

// The run's own handle grants no delete sharing, so it is closed first; a
// file index is not handed to a new file at once, so the identity read
// before still tells the run's file from another.
bool DeleteOwnFile(const char* Name, THandle Handle) {
  TFileIdentity Identity;
  const bool Known = GetFileIdentity(Handle, &Identity);
  const DWORD Error = ::GetLastError();
  ::CloseHandle(ToWin(Handle));
  if (!Known) return FailWith(Error);
  return DeleteOwnFile(Name, Identity);
}

// '\' and '/' both separate; a drive's colon ("C:name", relative to that
// drive's current folder) ends a directory part too. A colon anywhere else
// names a stream of a file ("name:stream"), not a folder, so it separates
// nothing: the text before it followed by a name would be another stream.
std::string DirectoryPrefix(const std::string& Name) {
  std::string::size_type End = Name.find_last_of("\\/");
  End = End == std::string::npos ? 0 : End + 1;
  if (End == 0 && Name.size() >= 2 && Name[1] == ':' &&
      ((Name[0] >= 'A' && Name[0] <= 'Z') || (Name[0] >= 'a' && Name[0] <= 'z')))
    End = 2;
  return Name.substr(0, End);
}

bool FileExists(const char* Name) {
  if (IsNullDevice(Name)) return false;
  DWORD Attributes = ::GetFileAttributesA(Name);
  if (Attributes != INVALID_FILE_ATTRIBUTES)
    return (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD Error = ::GetLastError();
  if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND ||
      Error == ERROR_INVALID_NAME)
    return false;
  // The attributes cannot be read (a file the system keeps locked, a name
  // whose directory grants no access): a directory search may still find it.
  // A wildcard in the name would let the search find some other file.
  if (std::strpbrk(Name, "*?") != nullptr) return false;
  WIN32_FIND_DATAA Found;
  HANDLE Search = ::FindFirstFileA(Name, &Found);
  if (Search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(Search);
  return (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FindFile(const char* Name, bool* Found) {
  *Found = false;
  if (IsNullDevice(Name)) return true;
  DWORD Attributes = ::GetFileAttributesA(Name);
  if (Attributes != INVALID_FILE_ATTRIBUTES) {
    *Found = (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
  }
  const DWORD Error = ::GetLastError();
  if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND ||
      Error == ERROR_INVALID_NAME)
    return true;
  // The attributes cannot be read (a file the system keeps locked): a
  // directory search may still find it, as FileExists does.
  if (std::strpbrk(Name, "*?") == nullptr) {
    WIN32_FIND_DATAA Data;
    HANDLE Search = ::FindFirstFileA(Name, &Data);
    if (Search != INVALID_HANDLE_VALUE) {
      ::FindClose(Search);
      *Found = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      return true;
    }
  }
  // A name in a directory that grants no access cannot be seen: not there.
  return Error == ERROR_ACCESS_DENIED || FailWith(Error);
}

bool SameFile(const char* NameA, const char* NameB) {
  TFileIdentity A, B;
  if (FileIdentity(NameA, &A) && FileIdentity(NameB, &B)) return A == B;
  // Without both identities, the names: Windows names ignore letter case.
  return SameText(FullPathOf(NameA), FullPathOf(NameB));
}

}  // namespace plat
