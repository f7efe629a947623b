// The POSIX backend: handles. It emulates, on POSIX, the Windows behaviour
// that the core relies on: handles that are never 0, the null device "NUL",
// directories refused by OPEN_EXISTING, exclusive creation (PosixNames.cpp,
// under the directory's lock), complete read and write loops, lengths only
// for what has one, and the shared lock that every handle on a regular file
// holds (the counterpart of Windows' share modes).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat {

using namespace posix;

namespace {

// A deleter holds a file's exclusive lock only while it removes the name; a
// lock held for longer by some other program is a file in use.
constexpr TLockWait SharedLockWait = std::chrono::seconds(1);

int OpenExisting(const char* Path) {
  // Non-blocking, so that opening a FIFO never waits for a writer.
  const int Fd = ::open(Path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) return Fail(), -1;
  struct stat Info {};
  int Refused = 0;
  if (::fstat(Fd, &Info) != 0) {
    Refused = errno;
  } else if (S_ISDIR(Info.st_mode)) {
    Refused = EISDIR;
  } else {
    const int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) Refused = errno;
  }
  // An input is read as it is, also when it has been removed meanwhile (a
  // deleted file still open elsewhere, given as /proc/PID/fd/N): what it
  // holds stays readable. Only its holders' locks count.
  if (Refused == 0 && S_ISREG(Info.st_mode))
    Refused = TakeLock(Fd, LOCK_SH, SharedLockWait, false, Path);
  if (Refused != 0) {
    ::close(Fd);
    return FailWith(Refused), -1;
  }
  return Fd;
}

}  // namespace

namespace posix {

bool WriteAll(int Fd, const char* Data, std::size_t Size, std::size_t* Done, bool Console) {
  std::size_t Written = 0;
  while (Written < Size) {
    if (Console && !WaitWritable(Fd)) break;
    const ssize_t Put = ARK_SYS(write)(Fd, Data + Written, Size - Written);
    if (Put < 0 && (errno == EINTR || (Console && errno == EAGAIN))) continue;
    if (Put == 0) errno = EIO;
    if (Put <= 0) break;
    Written += static_cast<std::size_t>(Put);
  }
  if (Done != nullptr) *Done = Written;
  return Written == Size;
}

}  // namespace posix

THandle CreateFileA(const char* Name, std::uint32_t DesiredAccess,
                    std::uint32_t ShareMode, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes) {
  // Windows' own arguments: what they ask for is what this backend does
  // anyway (see Platform.h).
  (void)DesiredAccess;
  (void)ShareMode;
  (void)FlagsAndAttributes;
  if (std::uint32_t Injected = ARK_FAULT(CreateFileA, nullptr)) {
    FailWith(static_cast<int>(Injected));
    return INVALID_HANDLE_VALUE;
  }
  const bool Null = IsNullDevice(Name);
  int Fd = -1;
  if (CreationDisposition == OPEN_EXISTING) {
    Fd = OpenExisting(Null ? "/dev/null" : Name);
  } else if (CreationDisposition == CREATE_NEW) {
    Fd = Null ? ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY) : CreateExclusive(Name);
    if (Null && Fd < 0) Fail();
  } else {
    FailWith(EINVAL);
  }
  return Fd < 0 ? INVALID_HANDLE_VALUE : HandleOf(Fd);
}

bool ReadFile(THandle Handle, void* Data, std::uint32_t Count, std::uint32_t* BytesRead) {
  *BytesRead = 0;
  const std::uint32_t Injected = ARK_FAULT(ReadFile, &Count);
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  auto* Target = static_cast<unsigned char*>(Data);
  std::uint32_t Done = 0;
  // Standard input waits as the console does: an interrupt ends the wait.
  const bool Standard = Fd == 0;
  while (Done < Count) {
    if (Standard && !WaitReadable(Fd)) {
      *BytesRead = Done;
      return Fail();
    }
    const ssize_t Got = ::read(Fd, Target + Done, Count - Done);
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
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  std::size_t Done = 0;
  // Standard output waits as the console does: an interrupt ends the wait.
  const bool Written = WriteAll(Fd, static_cast<const char*>(Data), Count, &Done, Fd == 1);
  *BytesWritten = static_cast<std::uint32_t>(Done);
  if (!Written) return Fail();
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return true;
}

bool SetFilePointerEx(THandle Handle, std::int64_t Distance, std::int64_t* NewPosition,
                      std::uint32_t MoveMethod) {
  if (std::uint32_t Injected = ARK_FAULT(SetFilePointerEx, nullptr))
    return FailWith(static_cast<int>(Injected));
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  const int Whence = MoveMethod == FILE_BEGIN     ? SEEK_SET
                     : MoveMethod == FILE_CURRENT ? SEEK_CUR
                     : MoveMethod == FILE_END     ? SEEK_END
                                                  : -1;
  if (Whence < 0) return FailWith(EINVAL);
  const off_t Result = ::lseek(Fd, static_cast<off_t>(Distance), Whence);
  if (Result < 0) return Fail();
  if (NewPosition != nullptr) *NewPosition = static_cast<std::int64_t>(Result);
  return true;
}

bool GetFileSizeEx(THandle Handle, std::int64_t* Size) {
  if (std::uint32_t Injected = ARK_FAULT(GetFileSizeEx, nullptr))
    return FailWith(static_cast<int>(Injected));
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail();
  if (S_ISREG(Info.st_mode) && !OnPseudoFileSystem(Fd)) {
    *Size = static_cast<std::int64_t>(Info.st_size);
    return true;
  }
  if (S_ISBLK(Info.st_mode)) {
    const off_t Here = ::lseek(Fd, 0, SEEK_CUR);
    const off_t End = ::lseek(Fd, 0, SEEK_END);
    if (Here < 0 || End < 0 || ::lseek(Fd, Here, SEEK_SET) < 0) return Fail();
    *Size = static_cast<std::int64_t>(End);
    return true;
  }
  // A pipe, a socket, a character device or a file of the kernel's own has no
  // length that tells what it holds; taking one would silently archive
  // nothing, or a part.
  return FailWith(ESPIPE);
}

std::uint32_t NoLengthCode() { return ESPIPE; }

bool CanWriteFileOf(std::int64_t Length) {
  struct rlimit Limit {};
  if (::getrlimit(RLIMIT_FSIZE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<std::uint64_t>(Length) <= static_cast<std::uint64_t>(Limit.rlim_cur) ||
         FailWith(EFBIG);
}

bool FlushFileBuffers(THandle Handle) {
  if (std::uint32_t Injected = ARK_FAULT(FlushFileBuffers, nullptr))
    return FailWith(static_cast<int>(Injected));
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail();
  if (!S_ISREG(Info.st_mode)) return true;
  // The data and the length; times that only say when it was written are left
  // to the system.
  while (ARK_SYS(fdatasync)(Fd) != 0) {
    if (errno != EINTR) return Fail();
  }
  return true;
}

namespace {

// The early write-back of a regular file (PosixPort.h); success for anything
// else.
bool WriteBackOf(THandle Handle, std::int64_t Offset, std::int64_t Count, bool Wait) {
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  if (Count <= 0) return true;
  return WriteBack(Fd, Offset, Count, Wait);
}

}  // namespace

bool StartWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  return WriteBackOf(Handle, Offset, Count, false);
}

bool WaitWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count) {
  return WriteBackOf(Handle, Offset, Count, true);
}

bool CloseHandle(THandle Handle) {
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  const std::uint32_t Injected = ARK_FAULT(CloseHandle, nullptr);
  if (ARK_SYS(close)(Fd) != 0 && errno != EINTR) return Fail();
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return true;
}

namespace {

THandle Standard(int Fd) {
  if (StartedClosed(Fd)) return FailWith(EBADF), INVALID_HANDLE_VALUE;
  WidenPipe(Fd);
  return HandleOf(Fd);
}

}  // namespace

THandle StandardInput() { return Standard(0); }

THandle StandardOutput() { return Standard(1); }

bool IsTerminal(THandle Handle) {
  const int Fd = Descriptor(Handle);
  return Fd >= 0 && ::isatty(Fd) == 1;
}

bool GetFileIdentity(THandle Handle, TFileIdentity* Identity) {
  const int Fd = Descriptor(Handle);
  if (Fd < 0) return FailWith(EBADF);
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail();
  *Identity = {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
  return true;
}

}  // namespace plat
