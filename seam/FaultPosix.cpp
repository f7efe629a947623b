// The recorded system calls of the POSIX backend's test build (the hook
// ARK_SYS, declared in platform/Seam.h). Each makes the real call and, when
// it succeeded while the recorder runs, logs what it changed on the disk
// (Fault.h, TDiskEvent), with the identities (device and inode) of the files
// and directories involved. A call that was never made, or that failed, logs
// nothing: the record shows what the system did, not what the code meant to
// do. unlinkat first passes the seam's point Unlinking, and renameat the
// point Renaming, so that a test can stop or signal a run at the removal or
// the rename itself. Test builds only.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "seam/Fault.h"

namespace plat::fault::sys {

namespace {

using TKind = TDiskEvent::TKind;

TFileIdentity IdentityOf(const struct stat& Info) {
  return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

// The identity of an open descriptor (AT_FDCWD: the working directory);
// *Info its status. False when it cannot be read.
bool Examine(int Fd, struct stat* Info) {
  if (Fd == AT_FDCWD) return ::stat(".", Info) == 0;
  return ::fstat(Fd, Info) == 0;
}

TFileIdentity DirectoryIdentity(int Fd) {
  struct stat Info {};
  return Examine(Fd, &Info) ? IdentityOf(Info) : TFileIdentity{};
}

// The identity of Name in Directory, not following a last link.
TFileIdentity NameIdentity(int Directory, const char* Name) {
  struct stat Info {};
  return ::fstatat(Directory, Name, &Info, AT_SYMLINK_NOFOLLOW) == 0 ? IdentityOf(Info)
                                                                      : TFileIdentity{};
}

// The event of a regular file's descriptor, or false for anything else.
bool RegularFile(int Fd, TFileIdentity* File) {
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  *File = IdentityOf(Info);
  return true;
}

void Log(TDiskEvent Event) {
  const int Saved = errno;  // the caller reads errno after the call
  Record(std::move(Event));
  errno = Saved;
}

}  // namespace

int openat(int Directory, const char* Name, int Flags, mode_t Mode) {
  const int Fd = ::openat(Directory, Name, Flags, Mode);
  if (Fd >= 0 && (Flags & O_CREAT) != 0 && (Flags & O_EXCL) != 0 && Recording()) {
    const int Saved = errno;
    TDiskEvent Event;
    Event.Kind = TKind::Create;
    Event.Directory = DirectoryIdentity(Directory);
    Event.Name = Name;
    RegularFile(Fd, &Event.File);
    errno = Saved;
    Log(std::move(Event));
  }
  return Fd;
}

ssize_t write(int Fd, const void* Data, std::size_t Count) {
  const ssize_t Put = ::write(Fd, Data, Count);
  if (Put > 0 && Recording()) {
    const int Saved = errno;
    TDiskEvent Event;
    Event.Kind = TKind::Write;
    if (RegularFile(Fd, &Event.File)) {
      Event.Offset = static_cast<std::int64_t>(::lseek(Fd, 0, SEEK_CUR)) - Put;
      Event.Bytes.assign(static_cast<const char*>(Data), static_cast<std::size_t>(Put));
      errno = Saved;
      Log(std::move(Event));
    }
    errno = Saved;
  }
  return Put;
}

int fdatasync(int Fd) {
  const int Result = ::fdatasync(Fd);
  TDiskEvent Event;
  Event.Kind = TKind::Flush;
  if (Result == 0 && Recording() && RegularFile(Fd, &Event.File)) Log(std::move(Event));
  return Result;
}

int fsync(int Fd) {
  const int Result = ::fsync(Fd);
  if (Result == 0 && Recording()) {
    struct stat Info {};
    if (Examine(Fd, &Info)) {
      TDiskEvent Event;
      if (S_ISDIR(Info.st_mode)) {
        Event.Kind = TKind::SyncDirectory;
        Event.Directory = IdentityOf(Info);
      } else {
        Event.Kind = TKind::Flush;
        Event.File = IdentityOf(Info);
      }
      Log(std::move(Event));
    }
  }
  return Result;
}

int renameat(int OldDirectory, const char* OldName, int NewDirectory, const char* NewName) {
  // As Unlinking: everything the backend does before a rename is done.
  (void)Check(TOp::Renaming, nullptr);
  const bool Logging = Recording();
  const TFileIdentity Moving = Logging ? NameIdentity(OldDirectory, OldName) : TFileIdentity{};
  const int Result = ::renameat(OldDirectory, OldName, NewDirectory, NewName);
  if (Result == 0 && Logging) {
    TDiskEvent Event;
    Event.Kind = TKind::Rename;
    Event.Directory = DirectoryIdentity(OldDirectory);
    Event.Name = OldName;
    Event.NewDirectory = DirectoryIdentity(NewDirectory);
    Event.NewName = NewName;
    Event.File = Moving;
    Log(std::move(Event));
  }
  return Result;
}

int unlinkat(int Directory, const char* Name, int Flags) {
  // The point sits in the call itself: whatever the backend does before a
  // removal (a lock given back too early) is done by then.
  (void)Check(TOp::Unlinking, nullptr);
  const bool Logging = Recording();
  const TFileIdentity Removed = Logging ? NameIdentity(Directory, Name) : TFileIdentity{};
  const int Result = ::unlinkat(Directory, Name, Flags);
  if (Result == 0 && Logging) {
    TDiskEvent Event;
    Event.Kind = TKind::Delete;
    Event.Directory = DirectoryIdentity(Directory);
    Event.Name = Name;
    Event.File = Removed;
    Log(std::move(Event));
  }
  return Result;
}

int close(int Fd) {
  TDiskEvent Event;
  Event.Kind = TKind::Close;
  const bool Logging = Recording() && RegularFile(Fd, &Event.File);
  const int Result = ::close(Fd);
  if (Logging) Log(std::move(Event));
  return Result;
}

int flock(int Fd, int Operation) {
  const int Result = ::flock(Fd, Operation);
  if (Result == 0 && Recording()) {
    struct stat Info {};
    const int Kind = Operation & ~LOCK_NB;
    if (::fstat(Fd, &Info) == 0 && S_ISDIR(Info.st_mode) && (Kind == LOCK_EX || Kind == LOCK_UN)) {
      TDiskEvent Event;
      Event.Kind = Kind == LOCK_EX ? TKind::LockDirectory : TKind::UnlockDirectory;
      Event.Directory = IdentityOf(Info);
      Log(std::move(Event));
    }
  }
  return Result;
}

int sync_file_range(int Fd, off_t Offset, off_t Count, unsigned int Flags) {
  const int Result = ::sync_file_range(Fd, Offset, Count, Flags);
  TDiskEvent Event;
  if (Result == 0 && Recording() && RegularFile(Fd, &Event.File)) {
    Event.Kind = (Flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 ? TKind::WaitWriteBack
                                                           : TKind::StartWriteBack;
    Event.Offset = static_cast<std::int64_t>(Offset);
    Event.Count = static_cast<std::int64_t>(Count);
    Log(std::move(Event));
  }
  return Result;
}

}  // namespace plat::fault::sys
