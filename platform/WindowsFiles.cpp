// The Windows backend: handles. Each call forwards to the real Win32 API,
// whose behaviour is the one the core was written against; what it adds is
// complete read and write loops, lengths only for what has one, and flushes
// only for what is on a disk.
//
// Platform.h comes first: windows.h defines INVALID_HANDLE_VALUE as a macro,
// so our own invalid handle is named NoFile before it comes in.
#include "platform/Platform.h"

namespace plat {
namespace {
constexpr THandle NoFile = INVALID_HANDLE_VALUE;
}  // namespace
}  // namespace plat

#include "platform/WindowsInternal.h"

namespace plat {

using namespace win;

THandle CreateFileA(const char* Name, std::uint32_t DesiredAccess,
                    std::uint32_t ShareMode, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes) {
  // No security attributes: the handle is not inherited by child processes.
  HANDLE Handle = ::CreateFileA(Name, DesiredAccess, ShareMode, nullptr,
                                CreationDisposition, FlagsAndAttributes, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return NoFile;
  return FromWin(Handle);
}

bool ReadFile(THandle Handle, void* Data, std::uint32_t Count,
              std::uint32_t* BytesRead) {
  *BytesRead = 0;
  auto* Target = static_cast<unsigned char*>(Data);
  std::uint32_t Done = 0;
  while (Done < Count) {
    DWORD Got = 0;
    if (!::ReadFile(ToWin(Handle), Target + Done, Count - Done, &Got, nullptr)) {
      // A pipe whose writer has gone has reached its end.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      *BytesRead = Done;
      return false;
    }
    if (Got == 0) break;  // end of file
    Done += Got;
  }
  *BytesRead = Done;
  return true;
}

bool WriteFile(THandle Handle, const void* Data, std::uint32_t Count,
               std::uint32_t* BytesWritten) {
  *BytesWritten = 0;
  const auto* Source = static_cast<const unsigned char*>(Data);
  std::uint32_t Done = 0;
  while (Done < Count) {
    DWORD Put = 0;
    if (!::WriteFile(ToWin(Handle), Source + Done, Count - Done, &Put, nullptr)) {
      *BytesWritten = Done;
      return false;
    }
    if (Put == 0) {
      *BytesWritten = Done;
      return FailWith(ERROR_WRITE_FAULT);
    }
    Done += Put;
  }
  *BytesWritten = Done;
  return true;
}

bool SetFilePointerEx(THandle Handle, std::int64_t Distance,
                      std::int64_t* NewPosition, std::uint32_t MoveMethod) {
  LARGE_INTEGER Move;
  Move.QuadPart = Distance;
  LARGE_INTEGER Result;
  Result.QuadPart = 0;
  if (!::SetFilePointerEx(ToWin(Handle), Move, &Result, MoveMethod)) return false;
  if (NewPosition != nullptr) *NewPosition = Result.QuadPart;
  return true;
}

std::uint32_t NoLengthCode() { return ERROR_INVALID_FUNCTION; }

namespace {

THandle Standard(DWORD Which) {
  const HANDLE Handle = ::GetStdHandle(Which);
  if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE)
    return FailWith(ERROR_INVALID_HANDLE), NoFile;
  return FromWin(Handle);
}

}  // namespace

THandle StandardInput() { return Standard(STD_INPUT_HANDLE); }

THandle StandardOutput() { return Standard(STD_OUTPUT_HANDLE); }

bool IsTerminal(THandle Handle) {
  DWORD Mode = 0;
  return ::GetConsoleMode(ToWin(Handle), &Mode) != 0;
}

bool GetFileSizeEx(THandle Handle, std::int64_t* Size) {
  // A pipe, a socket or a character device has no length; taking what the
  // system answers for one as a length would silently archive nothing.
  ::SetLastError(NO_ERROR);
  DWORD Type = ::GetFileType(ToWin(Handle));
  if (Type != FILE_TYPE_DISK) {
    if (Type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
    return FailWith(ERROR_INVALID_FUNCTION);
  }
  LARGE_INTEGER Result;
  Result.QuadPart = 0;
  if (!::GetFileSizeEx(ToWin(Handle), &Result)) return false;
  *Size = Result.QuadPart;
  return true;
}

bool FlushFileBuffers(THandle Handle) {
  // The null device, a pipe or a console has nothing to put on a disk.
  ::SetLastError(NO_ERROR);
  DWORD Type = ::GetFileType(ToWin(Handle));
  if (Type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
  if (Type != FILE_TYPE_DISK) return true;
  return ::FlushFileBuffers(ToWin(Handle)) != 0;
}

// Windows has no call that starts the write-back of a range without waiting
// for it: the one flush at the end does it all.
bool StartWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  (void)Handle;
  (void)Offset;
  (void)Count;
  return true;
}

bool WaitWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  (void)Handle;
  (void)Offset;
  (void)Count;
  return true;
}

bool CloseHandle(THandle Handle) { return ::CloseHandle(ToWin(Handle)) != 0; }

// Volume serial number and file index, as GetFileInformationByHandle gives
// them.
bool GetFileIdentity(THandle Handle, TFileIdentity* Identity) {
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(ToWin(Handle), &Info)) return false;
  *Identity = IdentityOf(Info);
  return true;
}

}  // namespace plat
