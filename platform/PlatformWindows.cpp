// The Windows backend of the platform layer: each call forwards to the real
// Win32 API, whose behaviour is the one the core was written against. What
// it adds is small and said where it is done: complete read and write loops,
// the null device "NUL" kept out of DeleteFileA, MoveFileExA, CanReplaceFile,
// DeleteOwnFile and FileExists, the existence test with its directory search
// for files whose attributes cannot be read, the file identity for SameFile
// and DeleteOwnFile, console lines written with WriteFile, each in one call
// as it is printed, so that a failed write leaves a Windows error code, and
// a watcher thread that cancels a console write which waits once an
// interrupt has been requested.
//
// Platform.h comes first: windows.h defines INVALID_HANDLE_VALUE, CREATE_NEW,
// GENERIC_READ and their kin as macros, so below that include the Windows
// macros are used (they have the same values) and our own invalid handle is
// NoFile.
#include "platform/Platform.h"

namespace plat {
namespace {
constexpr THandle NoFile = INVALID_HANDLE_VALUE;
}  // namespace
}  // namespace plat

#include "platform/WindowsApi.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

HANDLE ToWin(THandle Handle) { return reinterpret_cast<HANDLE>(Handle); }

THandle FromWin(HANDLE Handle) { return reinterpret_cast<THandle>(Handle); }

bool FailWith(DWORD Code) {
  ::SetLastError(Code);
  return false;
}

bool IsNullDeviceName(const char* Name) { return SameText(Name, "NUL"); }

// Console output: each line is written with WriteFile on the standard output
// handle as it is printed. The first failed write is remembered with its
// code; every later line fails with it.
bool ConsoleFailed = false;
DWORD ConsoleError = 0;

// Writes Size bytes to Handle, looping over partial writes. False with the
// last error set when a call fails or makes no progress.
bool WriteAll(HANDLE Handle, const char* Data, std::size_t Size) {
  while (Size > 0) {
    DWORD Chunk = Size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(Size);
    DWORD Put = 0;
    if (!::WriteFile(Handle, Data, Chunk, &Put, nullptr)) return false;
    if (Put == 0) return FailWith(ERROR_WRITE_FAULT);
    Data += Put;
    Size -= Put;
  }
  return true;
}

bool IsConsole(HANDLE Handle) {
  DWORD Mode = 0;
  return ::GetConsoleMode(Handle, &Mode) != 0;
}

TLocaleSeparators Separators;

// The first interrupt request, as a signal number; 0 while none came.
volatile LONG Interrupt = 0;

// Interrupts and console writes. The console-control handler runs on a
// thread of its own, while the main thread may wait in WriteFile on a full
// pipe; once a request has come, no console write may wait. The handler only
// records the request and starts the watcher (WatchConsoleWrites), a thread
// that from then on cancels (CancelSynchronousIo) every console write of the
// main thread that waits, which then fails with ERROR_OPERATION_ABORTED. The
// handler never does that work itself: the system may hold a lock around the
// handlers while one runs (Wine does), and a second request must still get
// through to end the process. A run that no request reaches has no watcher:
// a thread waiting in the system while the process ends can make Wine report
// an error of its own on standard error. One that exists is stopped, and
// waited for, when the process ends (StopWatcher).
//
// Console writes come from the thread that called StartProcess, MainThread.
// ConsoleLock makes every cancel hit a console write and no other call: the
// main thread marks its write (InConsoleWrite) and leaves it again only
// under the lock, and the watcher cancels only under the lock, while the
// write is marked.
HANDLE MainThread = nullptr;  // a real handle, not the calling-thread pseudo handle
HANDLE volatile Watcher = nullptr;  // the watcher thread, once the first request came
HANDLE WriteStarted = nullptr;  // auto-reset: set by the main thread as a write starts
HANDLE Quit = nullptr;          // manual-reset: the process ends, the watcher too
volatile LONG Claimed = 0;      // 1 once a request has come
SRWLOCK ConsoleLock = SRWLOCK_INIT;
bool InConsoleWrite = false;  // under ConsoleLock

void MarkConsoleWrite(bool Writing) {
  ::AcquireSRWLockExclusive(&ConsoleLock);
  InConsoleWrite = Writing;
  ::ReleaseSRWLockExclusive(&ConsoleLock);
}

// The watcher, from the first request on: whenever the main thread is in a
// console write, cancels it until the write has been left. A write that goes
// out at once is never pending, so there is nothing to cancel in it; a cancel
// tried a moment before the write starts to wait finds nothing
// (ERROR_NOT_FOUND) and is tried again after a pause. Ends when Quit is set.
DWORD WINAPI WatchConsoleWrites(void*) {
  const HANDLE Wake[2] = {WriteStarted, Quit};
  for (;;) {
    if (::WaitForSingleObject(Quit, 0) == WAIT_OBJECT_0) return 0;
    ::AcquireSRWLockExclusive(&ConsoleLock);
    const bool Writing = InConsoleWrite;
    const bool Cancelled = Writing && ::CancelSynchronousIo(MainThread) != 0;
    const DWORD Error = ::GetLastError();
    ::ReleaseSRWLockExclusive(&ConsoleLock);
    if (Writing && (Cancelled || Error == ERROR_NOT_FOUND)) {
      ::Sleep(1);
    } else {
      // Not writing, or a write the system cannot cancel: wait for the next,
      // or for the end.
      if (::WaitForMultipleObjects(2, Wake, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    }
  }
}

// At the end of the process: the watcher, if one was started, is told to end
// and waited for (a second, at most).
void StopWatcher() {
  if (Watcher == nullptr) return;
  ::SetEvent(Quit);
  ::WaitForSingleObject(Watcher, 1000);
}

// Writes Size bytes to the standard output or error handle Handle from the
// main thread, marked for the watcher. Once a request has come, a write that
// waits fails with ERROR_OPERATION_ABORTED; without a watcher, a write after
// a request is not tried at all, as it might wait.
bool WriteToConsole(HANDLE Handle, const char* Data, std::size_t Size) {
  if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  // The request is made known only once the watcher is there (RecordInterrupt).
  if (Interrupt != 0 && Watcher == nullptr) return FailWith(ERROR_OPERATION_ABORTED);
  MarkConsoleWrite(true);
  if (WriteStarted != nullptr) ::SetEvent(WriteStarted);
  const bool Written = WriteAll(Handle, Data, Size);
  const DWORD Error = ::GetLastError();
  MarkConsoleWrite(false);
  ::SetLastError(Error);
  return Written;
}

// Runs on a thread of its own that the system starts for each console event.
// The first request, of any kind, starts the watcher and is then recorded
// (the program stops at its next check); any later one is left to the system's own
// handler, which ends the process at once. When the console closes, the
// system ends the process a few seconds after this handler returns, so it
// waits here to give the main thread that time to clean up and exit.
BOOL WINAPI RecordInterrupt(DWORD Event) {
  const LONG Signal = Event == CTRL_C_EVENT ? 2 : Event == CTRL_BREAK_EVENT ? 21 : 1;
  if (::InterlockedCompareExchange(&Claimed, 1, 0) != 0) return FALSE;
  if (MainThread != nullptr && WriteStarted != nullptr && Quit != nullptr)
    Watcher = ::CreateThread(nullptr, 64 * 1024, WatchConsoleWrites, nullptr,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ::InterlockedExchange(&Interrupt, Signal);
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT ||
      Event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(4000);
  return TRUE;
}

// One locale setting of one character, or Default when the setting is
// longer or cannot be read.
char LocaleCharacter(LCTYPE Type, char Default) {
  char Value[16] = {};
  // The count includes the terminating zero: 2 is a single character.
  int Length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, Value, sizeof Value);
  return Length == 2 && Value[0] != 0 ? Value[0] : Default;
}

TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& Info) {
  return {Info.dwVolumeSerialNumber,
          (std::uint64_t{Info.nFileIndexHigh} << 32) | Info.nFileIndexLow};
}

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

}  // namespace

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

// A directory cannot be flushed on Windows: a new file's name reaches the
// disk with the file's own flush, and a rename with MOVEFILE_WRITE_THROUGH.
bool SyncDirectoryOf(const char* Name) {
  (void)Name;
  return true;
}

bool CloseHandle(THandle Handle) { return ::CloseHandle(ToWin(Handle)) != 0; }

bool DeleteFileA(const char* Name) {
  // The system's answer for the null device is not to be relied on.
  if (IsNullDeviceName(Name)) return FailWith(ERROR_ACCESS_DENIED);
  return ::DeleteFileA(Name) != 0;
}

bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags) {
  if (IsNullDeviceName(New)) return FailWith(ERROR_ACCESS_DENIED);
  return ::MoveFileExA(Existing, New, Flags) != 0;
}

bool CanReplaceFile(const char* Name) {
  if (IsNullDeviceName(Name)) return FailWith(ERROR_ACCESS_DENIED);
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

// Volume serial number and file index, as GetFileInformationByHandle gives
// them.
bool GetFileIdentity(THandle Handle, TFileIdentity* Identity) {
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(ToWin(Handle), &Info)) return false;
  *Identity = IdentityOf(Info);
  return true;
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
  if (IsNullDeviceName(Name)) return FailWith(ERROR_ACCESS_DENIED);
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

std::uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(std::uint32_t Code) { ::SetLastError(Code); }

std::string SystemErrorText(std::uint32_t Code) {
  // FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
  // FORMAT_MESSAGE_ARGUMENT_ARRAY, the language the system chooses, a buffer
  // of 256 characters.
  constexpr DWORD Flags = 0x3200;
  static_assert(Flags == (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                          FORMAT_MESSAGE_ARGUMENT_ARRAY));
  char Buffer[256];
  DWORD Length = ::FormatMessageA(Flags, nullptr, Code, 0, Buffer, sizeof Buffer, nullptr);
  if (Length == 0 || Length > sizeof Buffer) return std::string();
  return std::string(Buffer, Length);
}

bool FileExists(const char* Name) {
  if (IsNullDeviceName(Name)) return false;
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

bool SameFile(const char* NameA, const char* NameB) {
  TFileIdentity A, B;
  if (FileIdentity(NameA, &A) && FileIdentity(NameB, &B)) return A == B;
  // Without both identities, the names: Windows names ignore letter case.
  return SameText(FullPathOf(NameA), FullPathOf(NameB));
}

long double MonotonicSeconds() {
  // Both calls always succeed on Windows XP and later.
  LARGE_INTEGER Frequency, Counter;
  ::QueryPerformanceFrequency(&Frequency);
  ::QueryPerformanceCounter(&Counter);
  // Whole seconds and the remainder apart, so that no precision is lost
  // however long the machine has been running.
  long long Whole = Counter.QuadPart / Frequency.QuadPart;
  long long Rest = Counter.QuadPart % Frequency.QuadPart;
  return static_cast<long double>(Whole) +
         static_cast<long double>(Rest) / static_cast<long double>(Frequency.QuadPart);
}

const TLocaleSeparators& LocaleSeparators() { return Separators; }

bool WriteConsoleLine(const std::string& Text) {
  if (!ConsoleFailed) {
    std::string Line;
    Line.reserve(Text.size() + 2);
    Line.append(Text).append("\r\n");
    if (!WriteToConsole(::GetStdHandle(STD_OUTPUT_HANDLE), Line.data(), Line.size())) {
      ConsoleFailed = true;
      ConsoleError = ::GetLastError();
      if (ConsoleError == 0) ConsoleError = ERROR_WRITE_FAULT;
    }
  }
  if (ConsoleFailed) return FailWith(ConsoleError);
  return true;
}

bool FlushConsole() {
  // Nothing is held back: this only reports a failure of any line so far.
  if (ConsoleFailed) return FailWith(ConsoleError);
  return true;
}

void WriteErrorText(const std::string& Text) {
  WriteToConsole(::GetStdHandle(STD_ERROR_HANDLE), Text.data(), Text.size());
}

void StartProcess() {
  // A drive without a medium fails the call instead of asking in a window.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // What the watcher needs is made before the handler can run; the thread
  // itself only when a request comes. Should any part of it fail, there is no
  // watcher, and console writes after a request are not tried
  // (WriteToConsole).
  HANDLE Self = ::GetCurrentProcess();
  WriteStarted = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Quit = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!::DuplicateHandle(Self, ::GetCurrentThread(), Self, &MainThread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    MainThread = nullptr;
  std::atexit(StopWatcher);
  ::SetConsoleCtrlHandler(RecordInterrupt, TRUE);
  // Our lines carry their own CR LF; the run-time library must add nothing,
  // should anything ever write through it.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  Separators.DecimalSeparator = LocaleCharacter(LOCALE_SDECIMAL, '.');
  Separators.TimeSeparator = LocaleCharacter(LOCALE_STIME, ':');
}

int InterruptRequest() { return static_cast<int>(Interrupt); }

// STATUS_CONTROL_C_EXIT, the status of a console program ended by Ctrl-C.
int InterruptExitStatus(int Signal) {
  (void)Signal;
  return static_cast<int>(0xC000013Au);
}

std::string InterruptName(int Signal) {
  switch (Signal) {
    case 2: return "Ctrl-C";
    case 21: return "Ctrl-Break";
    default: return "console close";
  }
}

std::vector<std::string> GetParams(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // The raw command line, split by our own rule; the first entry is the
  // program's name.
  const char* Line = ::GetCommandLineA();
  std::vector<std::string> Params = SplitCommandLine(Line != nullptr ? Line : "");
  if (!Params.empty()) Params.erase(Params.begin());
  return Params;
}

bool ErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

void WriteProgressText(const std::string& Text) {
  WriteToConsole(::GetStdHandle(STD_ERROR_HANDLE), Text.data(), Text.size());
}

}  // namespace plat
