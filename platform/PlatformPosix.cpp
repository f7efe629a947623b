// The POSIX backend of the platform layer. It emulates, on Linux, exactly the
// Windows behaviour that the core relies on: handles that are never 0, the
// null device "NUL", directories refused by OPEN_EXISTING, exclusive creation,
// complete read and write loops, a delete that refuses directories, devices,
// read-only files and files this process holds open, and a per-thread last
// error taken from errno at the point of failure.
//
// A handle is the file descriptor plus one, so descriptor 0 still gives a
// non-zero handle.
#include "platform/Platform.h"
#include "platform/Fault.h"  // test builds only: see there

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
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

// The files this process holds open, by identity, so that DeleteFileA can
// refuse them as Windows does (it grants no delete sharing).
struct TOpenFile {
  THandle Handle;
  dev_t Device;
  ino_t Inode;
};
std::mutex OpenFilesLock;
std::vector<TOpenFile> OpenFiles;

void RememberOpen(THandle Handle, const struct stat& Info) {
  std::lock_guard<std::mutex> Lock(OpenFilesLock);
  OpenFiles.push_back({Handle, Info.st_dev, Info.st_ino});
}

void ForgetOpen(THandle Handle) {
  std::lock_guard<std::mutex> Lock(OpenFilesLock);
  for (auto It = OpenFiles.begin(); It != OpenFiles.end(); ++It) {
    if (It->Handle == Handle) {
      OpenFiles.erase(It);
      return;
    }
  }
}

bool IsHeldOpen(const struct stat& Info) {
  std::lock_guard<std::mutex> Lock(OpenFilesLock);
  for (const TOpenFile& Open : OpenFiles)
    if (Open.Device == Info.st_dev && Open.Inode == Info.st_ino) return true;
  return false;
}

// Console output: each line goes to descriptor 1 in one write(2) as it is
// printed (no stdio buffer in between); the first failed write is remembered
// with its code, and every later line fails with it.
bool ConsoleFailed = false;
std::uint32_t ConsoleError = 0;

// Writes Size bytes to Fd, looping over partial writes and EINTR. False with
// errno set (EIO when a write makes no progress).
bool WriteAllTo(int Fd, const char* Data, std::size_t Size) {
  while (Size > 0) {
    ssize_t Put = ::write(Fd, Data, Size);
    if (Put < 0 && errno == EINTR) continue;
    if (Put < 0) return false;
    if (Put == 0) {
      errno = EIO;
      return false;
    }
    Data += Put;
    Size -= static_cast<std::size_t>(Put);
  }
  return true;
}

TLocaleSeparators Separators;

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

}  // namespace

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
  THandle Handle = static_cast<THandle>(Fd) + 1;
  RememberOpen(Handle, Info);
  return Handle;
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
  const auto* Source = static_cast<const unsigned char*>(Data);
  std::uint32_t Done = 0;
  while (Done < Count) {
    ssize_t Put = ::write(Fd, Source + Done, Count - Done);
    if (Put < 0) {
      if (errno == EINTR) continue;
      *BytesWritten = Done;
      return Fail();
    }
    if (Put == 0) {
      *BytesWritten = Done;
      return FailWith(EIO);
    }
    Done += static_cast<std::uint32_t>(Put);
  }
  *BytesWritten = Done;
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
  return true;
}

bool CloseHandle(THandle Handle) {
  int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  ForgetOpen(Handle);
  const std::uint32_t Injected = ARK_FAULT(CloseHandle, nullptr);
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
  if (S_ISDIR(Info.st_mode)) return FailWith(EISDIR);
  if (!S_ISREG(Info.st_mode) && !S_ISLNK(Info.st_mode)) return FailWith(EPERM);
  if (S_ISREG(Info.st_mode)) {
    if ((Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return FailWith(EACCES);
    if (IsHeldOpen(Info)) return FailWith(EBUSY);
  }
  if (::unlink(Name) != 0) return Fail();
  return true;
}

bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags) {
  if (std::uint32_t Injected = ARK_FAULT(MoveFileExA, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDeviceName(New)) return FailWith(EPERM);
  struct stat Info {};
  if (::lstat(New, &Info) == 0) {
    if ((Flags & MOVEFILE_REPLACE_EXISTING) == 0) return FailWith(EEXIST);
    if (S_ISDIR(Info.st_mode)) return FailWith(EISDIR);
  }
  if (::rename(Existing, New) != 0) return Fail();
  return true;
}

bool CanReplaceFile(const char* Name) {
  if (IsNullDeviceName(Name)) return FailWith(EPERM);
  struct stat Info {};
  if (::lstat(Name, &Info) != 0) {
    if (errno == ENOENT) return true;
    return Fail();
  }
  if (S_ISDIR(Info.st_mode)) return FailWith(EISDIR);
  if (!S_ISREG(Info.st_mode) && !S_ISLNK(Info.st_mode)) return FailWith(EPERM);
  if (S_ISREG(Info.st_mode)) {
    if ((Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return FailWith(EACCES);
    if (IsHeldOpen(Info)) return FailWith(EBUSY);
  }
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

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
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
  // The process keeps the "C" locale; only the two separators come from the
  // user's settings.
  Separators = ReadUserSeparators();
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
