// TLargeFile: the 64-bit file handle.
#include "libLargeFile/LargeFile.h"

#include <cassert>

#include "base/Exceptions.h"

TLargeFile::~TLargeFile() { Close(); }

void TLargeFile::CheckInvariants() const {
  assert(Handle != plat::INVALID_HANDLE_VALUE);
  assert(Handle != 0 || FileName.empty());
  assert(0 <= Position && 0 <= Size);
}

void TLargeFile::OpenHandle(const std::string& Name, std::uint32_t DesiredAccess,
                            std::uint32_t ShareMode, std::uint32_t CreationDisposition) {
  // A file that is open is closed even if the new open then fails.
  Close();
  plat::THandle NewHandle = plat::CreateFileA(
      Name.c_str(), DesiredAccess, ShareMode, CreationDisposition, 0);
  if (NewHandle == plat::INVALID_HANDLE_VALUE) {
    Handle = 0;
    RaiseLastOSError();
  }
  Handle = NewHandle;
  FileName = Name;
  CheckInvariants();
}

void TLargeFile::Open(const std::string& Name, std::int64_t StartPosition) {
  OpenHandle(Name, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
             plat::OPEN_EXISTING);
  Position = 0;
  Size = GetSize();
  if (StartPosition > 0) Seek(StartPosition);
}

void TLargeFile::OpenStandard(bool Output) {
  Close();
  const plat::THandle Given = Output ? plat::StandardOutput() : plat::StandardInput();
  if (Given == plat::INVALID_HANDLE_VALUE) RaiseLastOSError();
  Handle = Given;
  Standard = true;
  FileName = "-";
  Position = 0;
  Size = 0;
  CheckInvariants();
}

bool TLargeFile::DeleteIfExists(const std::string& Name) {
  if (!plat::FileExists(Name.c_str()) || plat::DeleteFileA(Name.c_str())) return true;
  // Refused, or gone meanwhile (another run removed it first): only the first
  // leaves a file behind.
  return !plat::FileExists(Name.c_str());
}

void TLargeFile::CreateNew(const std::string& Name) {
  if (!DeleteIfExists(Name))
    throw Exception("Cannot delete file: " + Name + " in TLargeFile.CreateNew");
  OpenHandle(Name, plat::GENERIC_READ | plat::GENERIC_WRITE,
             plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::CREATE_NEW);
  Position = 0;
  Size = 0;
  // What Discard will remove, known by its identity: the name may come to
  // hold another file.
  Created = plat::GetFileIdentity(Handle, &CreatedIdentity);
  CreatedName = Name;
}

bool TLargeFile::Discard() {
  if (!Created) {
    Close();
    plat::SetLastError(0);
    return false;
  }
  Created = false;
  if (Handle == 0) return plat::DeleteOwnFile(CreatedName.c_str(), CreatedIdentity);
  // Judged while still open: the file cannot have passed its identity on.
  const plat::THandle Closing = Handle;
  Handle = 0;
  FileName.clear();
  return plat::DeleteOwnFile(CreatedName.c_str(), Closing);
}

void TLargeFile::Close() {
  if (Handle == 0) return;
  // Ignored: the handle is gone either way, and what had to reach the disk
  // was flushed and checked before (TLargeCachedFile::Close). Standard
  // input or output stays the process's.
  if (!Standard) (void)plat::CloseHandle(Handle);
  Standard = false;
  Handle = 0;
  FileName.clear();
  CheckInvariants();
}

std::int64_t TLargeFile::Seek(std::int64_t NewPosition) {
  std::int64_t Result = 0;
  if (!plat::SetFilePointerEx(Handle, NewPosition, &Result, plat::FILE_BEGIN))
    RaiseLastOSError();
  Position = Result;
  CheckInvariants();
  return Result;
}

std::int64_t TLargeFile::GetSize() {
  std::int64_t Result = 0;
  if (!plat::GetFileSizeEx(Handle, &Result)) RaiseLastOSError();
  return Result;
}
