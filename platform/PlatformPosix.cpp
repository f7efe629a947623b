// The POSIX backend of the platform layer. It emulates, on Linux, exactly the
// Windows behaviour that the core relies on: handles that are never 0, the
// null device "NUL", directories refused by OPEN_EXISTING, exclusive creation,
// complete read and write loops, a delete that refuses directories, devices,
// read-only files, links that lead to any of these, and files that any
// process holds open through this layer, and a per-thread last error taken
// from errno at the point of failure.
//
// Share modes between processes: every handle on a regular file holds a
// shared advisory lock (flock) for as long as it is open. Deleting or
// replacing a file takes the exclusive lock without waiting, and keeps it
// while the name is removed, so a file that any handle of this layer holds,
// in this process or another, is refused, and no new holder slips in between
// the test and the removal. Programs that open a file without taking a lock
// are outside what this can see.
//
// A handle is the file descriptor plus one, so descriptor 0 still gives a
// non-zero handle.
#include "platform/Platform.h"
#include "platform/Fault.h"  // test builds only: see there

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace plat {

namespace {

thread_local std::uint32_t LastError = 0;

// Records errno as the last error and returns false, for "return Fail();".
bool Fail() {
  LastError = static_cast<std::uint32_t>(errno);
  return false;
}

bool FailWith(int Code) {
  LastError = static_cast<std::uint32_t>(Code);
  return false;
}

int Descriptor(THandle Handle) {
  if (Handle == 0 || Handle == INVALID_HANDLE_VALUE || Handle > 0x7fffffffu)
    return -1;
  return static_cast<int>(Handle - 1);
}

bool IsNullDeviceName(const char* Name) {
  return SameText(Name, "NUL");
}

// ---- share modes and the removal rules ---------------------------------------

// The code a refused removal of a file held open gives: the counterpart of
// Windows' sharing violation.
constexpr int HeldOpenCode = EBUSY;

// Takes the shared lock that every open handle on a regular file holds. A
// deleter holds the exclusive lock only while it removes a name, so a short
// wait is enough; a lock held for longer by some other program is a file in
// use. A file system without flock has nothing to protect with: the file is
// used as it is. Returns 0, or the code to fail with.
int TakeSharedLock(int Fd) {
  for (int Attempt = 0; Attempt < 200; ++Attempt) {
    if (::flock(Fd, LOCK_SH | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return 0;
    if (Attempt == 199) return HeldOpenCode;
    struct timespec Pause {0, 5 * 1000 * 1000};
    ::nanosleep(&Pause, nullptr);
  }
  // A file removed while this handle waited for its lock is gone.
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return errno;
  if (Info.st_nlink == 0) return ENOENT;
  return 0;
}

// The file descriptor of a lock that Name's regular file Seen is held for
// removal with: opened without following a link, checked to be the file that
// was examined, and exclusively locked without waiting. -1 with *Code set
// when the file is held open (HeldOpenCode) or changed in between; -1 with
// *Code 0 when the file cannot be opened to be locked (no permission to read
// or write it: then no holder can be seen).
int LockForRemoval(const char* Name, const struct stat& Seen, int* Code) {
  *Code = 0;
  int Fd = ::open(Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0 && errno == EACCES)
    Fd = ::open(Name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0) {
    if (errno != EACCES) *Code = errno;
    return -1;
  }
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0 || Info.st_dev != Seen.st_dev || Info.st_ino != Seen.st_ino) {
    ::close(Fd);
    *Code = HeldOpenCode;  // replaced under us: someone else is at work here
    return -1;
  }
  while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // no locks here: no holder can be seen
    ::close(Fd);
    *Code = HeldOpenCode;
    return -1;
  }
  return Fd;
}

// The directory that holds Name: its text up to the last '/', "." for none.
std::string DirectoryOf(const char* Name) {
  const std::string Path = Name;
  const std::string::size_type Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Whether a name, followed link by link, passes through a link that lives in
// the process file system: a process's file descriptor (/proc/self/fd/N, and
// /dev/stdout, which leads there) stands for whatever that process has open.
bool LeadsIntoProcessFiles(const std::string& Name) {
  std::string Path = Name;
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat Info {};
    if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return false;
    const std::string Directory = DirectoryOf(Path.c_str());
    struct statfs Where {};
    if (::statfs(Directory.c_str(), &Where) == 0 && Where.f_type == 0x9fa0 /* procfs */)
      return true;
    char Target[4096];
    ssize_t Length = ::readlink(Path.c_str(), Target, sizeof Target - 1);
    if (Length <= 0) return false;
    std::string Next(Target, static_cast<std::size_t>(Length));
    Path = Next[0] == '/' ? Next : Directory + "/" + Next;
  }
  return false;
}

// Why Name (examined without following a link: Info) may not be removed or
// replaced, as an error code; 0 when the rules allow it. Windows refuses a
// directory, a device, a read-only file; a link is judged by where it leads
// (a link to a regular file, or a dangling one, is removed itself; a link to a
// directory, a device, a FIFO, a socket or a process's file descriptor is
// refused like its target). Whether a handle holds the file is tested apart,
// under the lock.
int RemovalRefusal(const char* Name, const struct stat& Info) {
  if (S_ISDIR(Info.st_mode)) return EISDIR;
  if (S_ISLNK(Info.st_mode)) {
    if (LeadsIntoProcessFiles(Name)) return EPERM;
    struct stat Target {};
    if (::stat(Name, &Target) != 0) return 0;  // dangling: only the link goes
    if (S_ISDIR(Target.st_mode)) return EISDIR;
    return S_ISREG(Target.st_mode) ? 0 : EPERM;
  }
  if (!S_ISREG(Info.st_mode)) return EPERM;
  if ((Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

// Judges Name (examined without following a link: Info) for removal or
// replacement: the rules above, and for a regular file the exclusive lock,
// which *Lock (-1 when none is taken) then holds until the caller has removed
// or replaced the name and closes it. Returns 0 when the name may go, or the
// code to refuse it with.
int HoldForRemoval(const char* Name, const struct stat& Info, int* Lock) {
  *Lock = -1;
  if (int Refused = RemovalRefusal(Name, Info)) return Refused;
  if (!S_ISREG(Info.st_mode)) return 0;
  int Code = 0;
  *Lock = LockForRemoval(Name, Info, &Code);
  return *Lock < 0 ? Code : 0;
}

// Console output: each line goes to descriptor 1 in one write(2) as it is
// printed (no stdio buffer in between); the first failed write is remembered
// with its code, and every later line fails with it.
bool ConsoleFailed = false;
std::uint32_t ConsoleError = 0;

// Writes Size bytes to Fd, looping over partial writes and EINTR; *Done (if
// given) holds the bytes written. False with errno set (EIO when a write
// makes no progress).
bool WriteAllTo(int Fd, const char* Data, std::size_t Size, std::size_t* Done = nullptr) {
  std::size_t Written = 0;
  while (Written < Size) {
    ssize_t Put = ::write(Fd, Data + Written, Size - Written);
    if (Put < 0 && errno == EINTR) continue;
    if (Put == 0) errno = EIO;
    if (Put <= 0) break;
    Written += static_cast<std::size_t>(Put);
  }
  if (Done != nullptr) *Done = Written;
  return Written == Size;
}

TLocaleSeparators Separators;

// The first interrupt request, by signal number; 0 while none came.
volatile std::sig_atomic_t Interrupt = 0;

void RecordInterrupt(int Signal) {
  if (Interrupt == 0) Interrupt = Signal;
}

// The user's separators are read from the categories that govern them, each
// on its own (a locale that is missing for one category does not cost the
// other its setting), through locale objects, so that the process itself stays
// in the "C" locale throughout.

// Length of the strftime conversion at P (which points at '%'): glibc's flags
// and width, the E and O modifiers, then the conversion letter, stored in
// *Letter (0 when the format ends first).
std::size_t ConversionLength(const char* P, char* Letter) {
  std::size_t N = 1;
  while (P[N] != 0 && std::strchr("_-0^#", P[N]) != nullptr) ++N;
  while (P[N] >= '0' && P[N] <= '9') ++N;
  if (P[N] == 'E' || P[N] == 'O') ++N;
  *Letter = P[N];
  return P[N] != 0 ? N + 1 : N;
}

// The time separator of a locale's time format (T_FMT): the text between the
// hour and the minutes, when that is one printable ASCII character; ':' when it
// is longer (a multibyte character included), missing or unreadable. %T and %R
// stand for "%H:%M:%S" and "%H:%M"; %r for the 12-hour format AmPmFormat
// (T_FMT_AMPM, nullptr when that is the one being read).
char TimeSeparatorOf(const char* Format, const char* AmPmFormat) {
  for (const char* P = Format; *P != 0;) {
    if (*P != '%') {
      ++P;
      continue;
    }
    char Letter = 0;
    P += ConversionLength(P, &Letter);
    if (Letter == 'T' || Letter == 'R') return ':';
    if (Letter == 'r') return AmPmFormat != nullptr && *AmPmFormat != 0
                                  ? TimeSeparatorOf(AmPmFormat, nullptr)
                                  : ':';
    if (Letter != 'H' && Letter != 'I' && Letter != 'k' && Letter != 'l') continue;
    // The hour: what follows, up to the minutes, is the separator.
    const char* Text = P;
    while (*P != 0 && *P != '%') ++P;
    if (*P == 0 || P - Text != 1) return ':';
    ConversionLength(P, &Letter);
    const unsigned char C = static_cast<unsigned char>(*Text);
    return Letter == 'M' && C >= 0x20 && C < 0x7f ? *Text : ':';
  }
  return ':';
}

// The user's locale for one category (LC_ALL, then the category's own
// variable, then LANG), or 0 when it names no locale that can be loaded.
locale_t UserLocale(int CategoryMask) {
  return ::newlocale(CategoryMask, "", static_cast<locale_t>(0));
}

TLocaleSeparators ReadUserSeparators() {
  TLocaleSeparators Result;
  if (locale_t Numeric = UserLocale(LC_NUMERIC_MASK)) {
    const char* Point = ::nl_langinfo_l(RADIXCHAR, Numeric);
    if (Point != nullptr && std::strlen(Point) == 1) Result.DecimalSeparator = Point[0];
    ::freelocale(Numeric);
  }
  if (locale_t Time = UserLocale(LC_TIME_MASK)) {
    const char* Format = ::nl_langinfo_l(T_FMT, Time);
    const char* AmPmFormat = ::nl_langinfo_l(T_FMT_AMPM, Time);
    if (Format != nullptr) Result.TimeSeparator = TimeSeparatorOf(Format, AmPmFormat);
    ::freelocale(Time);
  }
  return Result;
}

#if defined(ARKPAK_FAULTS)
// The identity of the file behind Fd, for the recorder.
std::uint64_t InodeOf(int Fd) {
  struct stat Info {};
  return ::fstat(Fd, &Info) == 0 ? static_cast<std::uint64_t>(Info.st_ino) : 0;
}

std::uint64_t InodeOfName(const char* Name) {
  struct stat Info {};
  return ::lstat(Name, &Info) == 0 ? static_cast<std::uint64_t>(Info.st_ino) : 0;
}
#endif

}  // namespace

// Test builds record the calls that change the disk (see Fault.h); the
// product build has no trace of it.
#if defined(ARKPAK_FAULTS)
namespace {
void RecordEvent(fault::TDiskEvent::TKind Kind, const char* Name, const char* NewName,
                 std::uint64_t File, std::int64_t Offset = 0, std::string Bytes = {}) {
  if (!fault::Recording()) return;
  fault::TDiskEvent Event;
  Event.Kind = Kind;
  Event.Name = Name;
  Event.NewName = NewName;
  Event.File = File;
  Event.Offset = Offset;
  Event.Bytes = std::move(Bytes);
  fault::Record(std::move(Event));
}
}  // namespace
#define ARK_RECORD(...) RecordEvent(__VA_ARGS__)
#else
#define ARK_RECORD(...) \
  do {                  \
  } while (0)
#endif
using TEvent = fault::TDiskEvent::TKind;

THandle CreateFileA(const char* Name, std::uint32_t DesiredAccess,
                    std::uint32_t ShareMode, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes) {
  (void)DesiredAccess;
  (void)ShareMode;
  (void)FlagsAndAttributes;
  if (std::uint32_t Injected = ARK_FAULT(CreateFileA, nullptr)) {
    FailWith(static_cast<int>(Injected));
    return INVALID_HANDLE_VALUE;
  }
  const bool Null = IsNullDeviceName(Name);
  const char* Path = Null ? "/dev/null" : Name;
  int Fd = -1;
  if (CreationDisposition == OPEN_EXISTING) {
    // Non-blocking, so that opening a FIFO never waits for a writer.
    Fd = ::open(Path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } else if (CreationDisposition == CREATE_NEW) {
    Fd = Null ? ::open(Path, O_RDWR | O_CLOEXEC | O_NOCTTY)
              : ::open(Path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                       0666);
  } else {
    FailWith(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  if (Fd < 0) {
    Fail();
    return INVALID_HANDLE_VALUE;
  }
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) {
    Fail();
    ::close(Fd);
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(Info.st_mode)) {
    ::close(Fd);
    FailWith(EISDIR);
    return INVALID_HANDLE_VALUE;
  }
  if (CreationDisposition == OPEN_EXISTING) {
    int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
      Fail();
      ::close(Fd);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (S_ISREG(Info.st_mode)) {
    if (int Refused = TakeSharedLock(Fd)) {
      ::close(Fd);
      FailWith(Refused);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (CreationDisposition == CREATE_NEW && !Null)
    ARK_RECORD(TEvent::Create, Name, "", static_cast<std::uint64_t>(Info.st_ino));
  return static_cast<THandle>(Fd) + 1;
}

bool ReadFile(THandle Handle, void* Data, std::uint32_t Count,
              std::uint32_t* BytesRead) {
  *BytesRead = 0;
  const std::uint32_t Injected = ARK_FAULT(ReadFile, &Count);
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  auto* Target = static_cast<unsigned char*>(Data);
  std::uint32_t Done = 0;
  while (Done < Count) {
    ssize_t Got = ::read(Fd, Target + Done, Count - Done);
    if (Got < 0) {
      if (errno == EINTR) continue;
      *BytesRead = Done;
      return Fail();
    }
    if (Got == 0) break;  // end of file
    Done += static_cast<std::uint32_t>(Got);
  }
  *BytesRead = Done;
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return true;
}

bool WriteFile(THandle Handle, const void* Data, std::uint32_t Count,
               std::uint32_t* BytesWritten) {
  *BytesWritten = 0;
  const std::uint32_t Injected = ARK_FAULT(WriteFile, &Count);
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
#if defined(ARKPAK_FAULTS)
  const off_t Start = fault::Recording() ? ::lseek(Fd, 0, SEEK_CUR) : -1;
#endif
  std::size_t Done = 0;
  const bool Written = WriteAllTo(Fd, static_cast<const char*>(Data), Count, &Done);
  const int Error = errno;
  *BytesWritten = static_cast<std::uint32_t>(Done);
#if defined(ARKPAK_FAULTS)
  if (Done > 0 && Start >= 0)
    RecordEvent(TEvent::Write, "", "", InodeOf(Fd), static_cast<std::int64_t>(Start),
                std::string(static_cast<const char*>(Data), Done));
#endif
  if (!Written) return FailWith(Error);
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return true;
}

bool SetFilePointerEx(THandle Handle, std::int64_t Distance,
                      std::int64_t* NewPosition, std::uint32_t MoveMethod) {
  if (std::uint32_t Injected = ARK_FAULT(SetFilePointerEx, nullptr))
    return FailWith(static_cast<int>(Injected));
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  int Whence = MoveMethod == FILE_BEGIN     ? SEEK_SET
               : MoveMethod == FILE_CURRENT ? SEEK_CUR
               : MoveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (Whence < 0) return FailWith(EINVAL);
  off_t Result = ::lseek(Fd, static_cast<off_t>(Distance), Whence);
  if (Result < 0) return Fail();
  if (NewPosition != nullptr) *NewPosition = static_cast<std::int64_t>(Result);
  return true;
}

bool GetFileSizeEx(THandle Handle, std::int64_t* Size) {
  if (std::uint32_t Injected = ARK_FAULT(GetFileSizeEx, nullptr))
    return FailWith(static_cast<int>(Injected));
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail();
  if (S_ISREG(Info.st_mode)) {
    *Size = static_cast<std::int64_t>(Info.st_size);
    return true;
  }
  if (S_ISBLK(Info.st_mode)) {
    off_t Here = ::lseek(Fd, 0, SEEK_CUR);
    off_t End = ::lseek(Fd, 0, SEEK_END);
    if (Here < 0 || End < 0 || ::lseek(Fd, Here, SEEK_SET) < 0) return Fail();
    *Size = static_cast<std::int64_t>(End);
    return true;
  }
  // A pipe, a socket or a character device has no length; taking it as 0
  // would silently archive nothing.
  return FailWith(ESPIPE);
}

bool FlushFileBuffers(THandle Handle) {
  if (std::uint32_t Injected = ARK_FAULT(FlushFileBuffers, nullptr))
    return FailWith(static_cast<int>(Injected));
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail();
  if (!S_ISREG(Info.st_mode)) return true;
  // The data and the length; times that only say when it was written are left
  // to the system.
  while (::fdatasync(Fd) != 0) {
    if (errno != EINTR) return Fail();
  }
  ARK_RECORD(TEvent::Flush, "", "", static_cast<std::uint64_t>(Info.st_ino));
  return true;
}

// sync_file_range on a regular file; success for anything else, and where
// the file system has no use for it.
bool SyncFileRange(THandle Handle, std::int64_t Offset, std::int64_t Count, unsigned Flags) {
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  if (Count <= 0) return true;
  while (::sync_file_range(Fd, static_cast<off_t>(Offset), static_cast<off_t>(Count), Flags) != 0) {
    if (errno == EINTR) continue;
    // Not a regular file, or a file system that does without.
    if (errno == ESPIPE || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return true;
    return Fail();
  }
  return true;
}

bool StartWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  return SyncFileRange(Handle, Offset, Count, SYNC_FILE_RANGE_WRITE);
}

bool WaitWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  return SyncFileRange(Handle, Offset, Count,
                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                           SYNC_FILE_RANGE_WAIT_AFTER);
}

bool SyncDirectoryOf(const char* Name) {
  if (std::uint32_t Injected = ARK_FAULT(SyncDirectoryOf, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDeviceName(Name)) return true;
  const std::string Directory = DirectoryOf(Name);
  int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return Fail();
  while (::fsync(Fd) != 0) {
    if (errno == EINTR) continue;
    const int Error = errno;
    ::close(Fd);
    return FailWith(Error);
  }
  ::close(Fd);
  ARK_RECORD(TEvent::SyncDirectory, Name, "", 0);
  return true;
}

bool CloseHandle(THandle Handle) {
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  const std::uint32_t Injected = ARK_FAULT(CloseHandle, nullptr);
#if defined(ARKPAK_FAULTS)
  RecordEvent(TEvent::Close, "", "", InodeOf(Fd));
#endif
  if (::close(Fd) != 0 && errno != EINTR) return Fail();
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return true;
}

bool DeleteFileA(const char* Name) {
  if (std::uint32_t Injected = ARK_FAULT(DeleteFileA, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDeviceName(Name)) return FailWith(EPERM);
  struct stat Info {};
  if (::lstat(Name, &Info) != 0) return Fail();
  // The name goes while the exclusive lock is held: no handle can be opened
  // on the file in between and miss the removal.
  int Lock = -1;
  if (int Refused = HoldForRemoval(Name, Info, &Lock)) return FailWith(Refused);
  const bool Removed = ::unlink(Name) == 0;
  const int Error = errno;
  if (Lock >= 0) ::close(Lock);
  if (Removed) ARK_RECORD(TEvent::Delete, Name, "", static_cast<std::uint64_t>(Info.st_ino));
  return Removed || FailWith(Error);
}

bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags) {
  if (std::uint32_t Injected = ARK_FAULT(MoveFileExA, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDeviceName(New)) return FailWith(EPERM);
  struct stat Info {};
  int Lock = -1;
  if (::lstat(New, &Info) == 0) {
    if ((Flags & MOVEFILE_REPLACE_EXISTING) == 0) return FailWith(EEXIST);
    // The file replaced is judged as DeleteFileA judges it, under the same
    // lock.
    if (int Refused = HoldForRemoval(New, Info, &Lock)) return FailWith(Refused);
  }
#if defined(ARKPAK_FAULTS)
  const std::uint64_t Moving = InodeOfName(Existing);
#endif
  const bool Moved = ::rename(Existing, New) == 0;
  const int Error = errno;
  if (Lock >= 0) ::close(Lock);
  if (Moved) ARK_RECORD(TEvent::Rename, Existing, New, Moving);
  return Moved || FailWith(Error);
}

bool CanReplaceFile(const char* Name) {
  if (IsNullDeviceName(Name)) return FailWith(EPERM);
  struct stat Info {};
  if (::lstat(Name, &Info) != 0) {
    if (errno == ENOENT) return true;
    return Fail();
  }
  int Lock = -1;
  if (int Refused = HoldForRemoval(Name, Info, &Lock)) return FailWith(Refused);
  if (Lock >= 0) ::close(Lock);
  return true;
}

std::uint32_t GetLastError() { return LastError; }

void SetLastError(std::uint32_t Code) { LastError = Code; }

std::string SystemErrorText(std::uint32_t Code) {
  char Buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in Buffer.
  const char* Text = ::strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
  return Text != nullptr ? std::string(Text) : std::string();
}

bool FileExists(const char* Name) {
  if (IsNullDeviceName(Name)) return false;
  struct stat Info {};
  if (::stat(Name, &Info) == 0) return !S_ISDIR(Info.st_mode);
  // A link whose target is missing is still a name that exists.
  return ::lstat(Name, &Info) == 0 && S_ISLNK(Info.st_mode);
}

bool SameFile(const char* NameA, const char* NameB) {
  struct stat A {}, B {};
  if (::stat(NameA, &A) != 0 || ::stat(NameB, &B) != 0)
    return std::strcmp(NameA, NameB) == 0;
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

long double MonotonicSeconds() {
  struct timespec Now {};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<long double>(Now.tv_sec) +
         static_cast<long double>(Now.tv_nsec) / 1e9L;
}

const TLocaleSeparators& LocaleSeparators() { return Separators; }

bool WriteConsoleLine(const std::string& Text) {
  if (std::uint32_t Injected = ARK_FAULT(ConsoleLine, nullptr)) {
    ConsoleFailed = true;  // as a real failed write: it stays failed
    ConsoleError = Injected;
  }
  if (!ConsoleFailed) {
    std::string Line;
    Line.reserve(Text.size() + 2);
    Line.append(Text).append("\r\n");
    if (!WriteAllTo(1, Line.data(), Line.size())) {
      ConsoleFailed = true;
      ConsoleError = errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
    }
  }
  if (ConsoleFailed) return FailWith(static_cast<int>(ConsoleError));
  return true;
}

bool FlushConsole() {
  // Nothing is held back: this only reports a failure of any line so far.
  if (std::uint32_t Injected = ARK_FAULT(ConsoleFlush, nullptr)) {
    ConsoleFailed = true;
    ConsoleError = Injected;
  }
  if (ConsoleFailed) return FailWith(static_cast<int>(ConsoleError));
  return true;
}

void WriteErrorText(const std::string& Text) { WriteAllTo(2, Text.data(), Text.size()); }

void StartProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction Action {};
    if (::sigaction(Signal, nullptr, &Action) != 0 || Action.sa_handler == SIG_IGN)
      continue;  // a background job started with it ignored keeps it so
    Action = {};
    Action.sa_handler = RecordInterrupt;
    ::sigemptyset(&Action.sa_mask);
    // Interrupted calls resume (the loops here retry them anyway); the second
    // request meets the default action.
    Action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(Signal, &Action, nullptr);
  }
  // The process keeps the "C" locale; only the two separators come from the
  // user's settings.
  Separators = ReadUserSeparators();
}

int InterruptRequest() { return Interrupt; }

int InterruptExitStatus(int Signal) { return 128 + Signal; }

std::string InterruptName(int Signal) {
  switch (Signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(Signal);
  }
}

std::vector<std::string> GetParams(int argc, char** argv) {
  std::vector<std::string> Params;
  for (int I = 1; I < argc; ++I)
    if (argv[I] != nullptr && argv[I][0] != 0) Params.emplace_back(argv[I]);
  return Params;
}

bool ErrorIsTerminal() { return ::isatty(2) == 1; }

void WriteProgressText(const std::string& Text) { WriteAllTo(2, Text.data(), Text.size()); }

}  // namespace plat
