// The POSIX backend: names. Where a name leads, whether it may be removed or
// replaced, and the changes themselves, made so that no other run can act
// between a check and its change:
//
//   - The run's directories. A name is reached through the directory that
//     holds it, opened once, the first time the run names something in it,
//     and kept (*at calls, links not followed): a directory in the path that
//     is switched meanwhile cannot redirect a later call.
//   - The directory's lock. Every change of a name (a new file made and its
//     shared lock taken, a removal, a rename into place, the removal of a
//     run's own file) and every judgement of one is made under an exclusive
//     flock on that directory, held for the change only.
//   - The file's lock. Every handle on a regular file holds a shared flock
//     while it is open (PosixFiles.cpp). A file is removed or replaced only
//     while this run holds its exclusive lock, taken without waiting after
//     the file was judged and checked to be the one judged: a file that any
//     handle of this layer holds, in this process or another, is refused.
//   - The rules. Windows refuses to delete a directory, a device, a read-only
//     file; a link is judged by where it leads; a file that this user can
//     neither read nor write cannot be locked, so whether a run holds it
//     cannot be seen, and it is refused too.
//
// Programs that take no lock are outside what the locks can see.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat {

namespace posix {

int TakeLock(int Fd, int Operation, TLockWait Wait, bool DirectoryLock,
             const std::string& Subject) {
  const auto Attempts = std::max<TLockWait::rep>(1, Wait / LockPause);
  for (TLockWait::rep Attempt = 0;; ++Attempt) {
    if (ARK_SYS(flock)(Fd, Operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) {
      // Cut short by a signal: the run's interrupt ends the attempt as it
      // ends a wait; any other signal is no reason to give up.
      if (SeeInterrupt() != 0) return EINTR;
      continue;
    }
    if (errno != EWOULDBLOCK) {
      // No lock to be had here at all (a file system without locks, a full
      // lock table): nothing could be protected, so nothing goes on.
      const int Error = errno;
      NoteLockFailure(Error, Subject, DirectoryLock);
      return Error;
    }
    if (Attempt == 0) {
      if (DirectoryLock)
        ARK_POINT(DirectoryBusy);
      else
        ARK_POINT(FileBusy);
    }
    if (Attempt + 1 >= Attempts)
      return DirectoryLock ? static_cast<int>(ERROR_DIRECTORY_LOCKED) : InUseCode;
    if (!PauseUnlessInterrupted()) return EINTR;
  }
}

}  // namespace posix

using namespace posix;

namespace {

// Another run holds a directory's lock only for the moment of a change.
constexpr TLockWait DirectoryLockWait = std::chrono::seconds(10);

// ---- the run's directories ---------------------------------------------------

// Where a name is: the run's descriptor on its directory, and the name's last
// part. Lockable: the descriptor can take a lock and be synced (a directory
// this user may not read is reached by a path descriptor only).
struct TPlace {
  int Directory = AT_FDCWD;
  std::string Leaf;
  bool Lockable = false;
  std::string Name;           // the name as the run gave it
  std::string DirectoryName;  // its directory as the run named it ("." for none)
};

struct TOpenDirectory {
  std::string Text;
  struct stat WorkingDirectory {};  // for a relative Text: where it was opened from
  int Fd = -1;
  bool Lockable = false;
};

// The directory whose lock the run holds across several changes
// (HoldDirectoryOf), -1 when none: a change there takes no lock of its own
// and gives none back.
int HeldDirectory = -1;

std::mutex DirectoriesLock;
std::vector<TOpenDirectory> Directories;
constexpr std::size_t MostDirectories = 64;

bool SameInode(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Where Name is, its directory opened on first use. False with the last
// error set when the directory cannot be opened. A name with nothing after
// its last '/' (a directory's name) is looked up as it stands.
bool PlaceOf(const char* Name, TPlace* Place) {
  const std::string Path = Name;
  const std::string::size_type Slash = Path.find_last_of('/');
  std::string Text = ".";
  Place->Leaf = Path;
  Place->Name = Path;
  if (Slash != std::string::npos) {
    Text = Slash == 0 ? "/" : Path.substr(0, Slash);
    Place->Leaf = Path.substr(Slash + 1);
  }
  Place->DirectoryName = Text;
  if (Place->Leaf.empty()) {
    Place->Directory = AT_FDCWD;
    Place->Leaf = Path;
    Place->Lockable = false;
    return true;
  }
  const bool Relative = Text[0] != '/';
  struct stat Here {};
  if (Relative && ::stat(".", &Here) != 0) return Fail();

  std::lock_guard<std::mutex> Guard(DirectoriesLock);
  for (auto It = Directories.begin(); It != Directories.end(); ++It) {
    if (It->Text != Text || (Relative && !SameInode(It->WorkingDirectory, Here))) continue;
    struct stat Still {};
    // A directory removed since is no place for new names: open anew.
    if (::fstat(It->Fd, &Still) == 0 && Still.st_nlink > 0) {
      Place->Directory = It->Fd;
      Place->Lockable = It->Lockable;
      return true;
    }
    if (It->Fd == HeldDirectory) HeldDirectory = -1;  // its lock goes with it
    ::close(It->Fd);
    Directories.erase(It);
    break;
  }
  TOpenDirectory Opened;
  Opened.Text = Text;
  Opened.WorkingDirectory = Here;
  Opened.Fd = ::open(Text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Opened.Lockable = Opened.Fd >= 0;
  if (Opened.Fd < 0 && errno == EACCES)
    Opened.Fd = OpenDirectoryToSearch(AT_FDCWD, Text.c_str());
  if (Opened.Fd < 0) return Fail();
  if (Directories.size() >= MostDirectories) {
    if (Directories.front().Fd == HeldDirectory) HeldDirectory = -1;
    ::close(Directories.front().Fd);
    Directories.erase(Directories.begin());
  }
  Directories.push_back(Opened);
  Place->Directory = Opened.Fd;
  Place->Lockable = Opened.Lockable;
  return true;
}

// The directory's exclusive lock for one change, given back when it goes.
class TDirectoryLock {
 public:
  explicit TDirectoryLock(const TPlace& Where)
      : Place(Where), Fd(Where.Lockable ? Where.Directory : -1) {}
  ~TDirectoryLock() {
    if (Held) ARK_SYS(flock)(Fd, LOCK_UN);
  }
  TDirectoryLock(const TDirectoryLock&) = delete;
  TDirectoryLock& operator=(const TDirectoryLock&) = delete;

  // 0 when the lock is held (or there is none to take: the name of a
  // directory itself, which no change is made to), else the code to fail
  // with: EACCES for a directory that cannot take a lock.
  int Take() {
    if (Place.Directory == AT_FDCWD) return 0;
    if (Fd < 0) return EACCES;
    if (Fd == HeldDirectory) return 0;  // held already, for longer than this change
    const int Code = TakeLock(Fd, LOCK_EX, DirectoryLockWait, true, Place.DirectoryName);
    Held = Code == 0;
    return Code;
  }

 private:
  const TPlace& Place;
  int Fd;
  bool Held = false;
};

// A name held for a change: where it is, its directory's lock taken, and what
// it names, examined without following a link. The lock goes with the
// object.
class TLockedName {
 public:
  // False, with the last error set, when the directory cannot be opened or
  // locked, or the name cannot be examined; true with Exists false when
  // nothing has the name.
  bool Take(const char* Name) {
    if (!PlaceOf(Name, &Place)) return false;
    Lock.emplace(Place);
    if (int Code = Lock->Take()) return FailWith(Code);
    Exists = ::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0;
    return Exists || errno == ENOENT || Fail();
  }

  TPlace Place;
  struct stat Info {};
  bool Exists = false;

 private:
  std::optional<TDirectoryLock> Lock;
};

// ---- the removal rules ---------------------------------------------------------

// Whether Leaf in Directory, followed link by link, passes through a link
// that lives in the process file system: a process's file descriptor
// (/proc/self/fd/N, and /dev/stdout, which leads there) stands for whatever
// that process has open. A relative target is resolved against the
// directory of the link that holds it.
bool LeadsIntoProcessFiles(int Directory, const std::string& Leaf) {
  int Current = Directory;  // the directory that Path is relative to
  bool OwnCurrent = false;
  std::string Path = Leaf;
  bool Leads = false;
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat Info {};
    if (::fstatat(Current, Path.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(Info.st_mode))
      break;
    // The link's own directory, and its name there.
    int LinkDirectory = Current;
    bool OwnLinkDirectory = false;
    std::string LinkName = Path;
    const std::string::size_type Slash = Path.find_last_of('/');
    if (Slash != std::string::npos) {
      const std::string Part = Slash == 0 ? "/" : Path.substr(0, Slash);
      LinkDirectory = OpenDirectoryToSearch(Current, Part.c_str());
      if (LinkDirectory < 0) break;
      OwnLinkDirectory = true;
      LinkName = Path.substr(Slash + 1);
    }
    char Target[4096];
    const ssize_t Length =
        InProcessFileSystem(LinkDirectory)
            ? -2
            : ::readlinkat(LinkDirectory, LinkName.c_str(), Target, sizeof Target - 1);
    if (Length <= 0) {
      Leads = Length == -2;
      if (OwnLinkDirectory) ::close(LinkDirectory);
      break;
    }
    if (OwnCurrent) ::close(Current);
    Current = LinkDirectory;
    OwnCurrent = OwnLinkDirectory;
    Path.assign(Target, static_cast<std::size_t>(Length));  // an absolute one ignores Current
  }
  if (OwnCurrent) ::close(Current);
  return Leads;
}

// Why the system would refuse the changes a run makes in the directory of
// Place (a name added, renamed, removed), as an error code; 0 when it would
// not: a read-only file system or a directory this user may not write
// (EROFS, EACCES), an immutable or append-only directory (EPERM: a file can
// be added there, but never taken back or renamed).
int DirectoryRefusal(const TPlace& Place) {
  if (Place.Directory == AT_FDCWD) return 0;
  if (::faccessat(Place.Directory, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  if (Unremovable(Place.Directory)) return EPERM;
  return 0;
}

// Why the system itself would refuse to remove the name at Place, whose file
// (examined without following a link) is Info, as an error code; 0 when it
// would not. Asked of the directory, so that a refusal comes before anything
// is changed, not from the removal after the work: a read-only file system
// or a directory this user may not write (EROFS, EACCES), an immutable or
// append-only directory, another user's file in a sticky directory (EPERM).
int SystemRefusal(const TPlace& Place, const struct stat& Info) {
  if (int Refused = DirectoryRefusal(Place)) return Refused;
  struct stat Directory {};
  if (::fstat(Place.Directory, &Directory) != 0) return errno;
  // Root may remove any name in a sticky directory.
  const uid_t User = ::geteuid();
  if ((Directory.st_mode & S_ISVTX) != 0 && User != 0 && Info.st_uid != User &&
      Directory.st_uid != User)
    return EPERM;
  return 0;
}

// Why the name at Place (examined without following a link: Info) may not be
// removed or replaced, as an error code; 0 when the rules allow it. Whether a
// handle holds the file, and whether the file itself is immutable, is tested
// apart, under the file's lock.
int RemovalRefusal(const TPlace& Place, const struct stat& Info) {
  if (S_ISDIR(Info.st_mode)) return EISDIR;
  if (int Refused = SystemRefusal(Place, Info)) return Refused;
  // Something mounted over the name (mount --bind file name): the system
  // refuses to remove or replace it (EBUSY), so it is refused before the work.
  if (MountedOver(Place.Directory, Place.Leaf.c_str(), Info)) return EBUSY;
  if (S_ISLNK(Info.st_mode)) {
    if (LeadsIntoProcessFiles(Place.Directory, Place.Leaf)) return EPERM;
    struct stat Target {};
    if (::fstatat(Place.Directory, Place.Leaf.c_str(), &Target, 0) != 0)
      return 0;  // dangling: only the link goes
    if (S_ISDIR(Target.st_mode)) return EISDIR;
    return S_ISREG(Target.st_mode) ? 0 : EPERM;
  }
  if (!S_ISREG(Info.st_mode)) return EPERM;
  if ((Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

// The descriptor of the exclusive lock on the regular file at Place, which
// was examined as Seen: opened without following a link, checked to be the
// file examined, and locked without waiting. -1 with *Code set when it
// cannot be had: EACCES for a file this user can neither read nor write
// (no lock can be taken, so a holder could not be seen), EPERM for an
// immutable or append-only file, InUseCode for a file held open, or one that
// was swapped for another in between.
int LockForRemoval(const TPlace& Place, const struct stat& Seen, int* Code) {
  const char* Leaf = Place.Leaf.c_str();
  constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int Fd = ::openat(Place.Directory, Leaf, O_RDONLY | Flags);
  if (Fd < 0 && errno == EACCES) Fd = ::openat(Place.Directory, Leaf, O_WRONLY | Flags);
  if (Fd < 0) {
    *Code = errno == ELOOP ? InUseCode : errno;  // ELOOP: a link now holds the name
    return -1;
  }
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) {
    *Code = errno;  // the system's failure (no memory, an I/O error), no refusal
    ::close(Fd);
    return -1;
  }
  if (!SameInode(Info, Seen)) {
    ::close(Fd);
    *Code = InUseCode;  // replaced under us: someone else is at work here
    return -1;
  }
  *Code = Unremovable(Fd) ? EPERM : TakeLock(Fd, LOCK_EX, NoWait, false, Place.Name);
  if (*Code != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

// Judges the name at Place (examined without following a link: Info) for
// removal or replacement: the rules, and for a regular file the exclusive
// lock, which *Lock (-1 when none is taken) then holds until the caller has
// changed the name and closes it. Returns 0 when the name may go, or the code
// to refuse it with.
int HoldForRemoval(const TPlace& Place, const struct stat& Info, int* Lock) {
  *Lock = -1;
  if (int Refused = RemovalRefusal(Place, Info)) return Refused;
  ARK_POINT(NameJudged);
  if (S_ISREG(Info.st_mode)) {
    int Code = 0;
    *Lock = LockForRemoval(Place, Info, &Code);
    if (*Lock < 0) return Code;
  }
  ARK_POINT(NameLocked);
  return 0;
}

void Release(int Lock) {
  if (Lock >= 0) ::close(Lock);
}

}  // namespace

namespace posix {

int CreateExclusive(const char* Name) {
  TPlace Place;
  if (!PlaceOf(Name, &Place)) return -1;
  TDirectoryLock Directory(Place);
  if (int Code = Directory.Take()) return FailWith(Code), -1;
  // A directory held from a removal to this creation is given back with it,
  // made or not.
  struct TEndHold {
    bool Held;
    ~TEndHold() {
      if (Held) ReleaseDirectory();
    }
  } EndHold{Place.Directory == HeldDirectory};
  const int Fd = ARK_SYS(openat)(Place.Directory, Place.Leaf.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                 0666);
  if (Fd < 0) return Fail(), -1;
  ARK_POINT(FileCreated);
  // The new file's shared lock, at once: no run can remove it in between,
  // for that takes the directory's lock. A file removed all the same, by a
  // program that takes no lock, is gone: nothing written to it would be kept.
  int Refused = TakeLock(Fd, LOCK_SH, NoWait, false, Place.Name);
  struct stat Info {};
  if (Refused == 0 && ::fstat(Fd, &Info) != 0) Refused = errno;
  if (Refused == 0 && Info.st_nlink == 0) Refused = static_cast<int>(ERROR_FILE_REPLACED);
  if (Refused != 0) {
    // What was made for nothing goes again, while the name still holds it
    // (the directory's lock is still held): a failed creation leaves no file.
    struct stat Own {}, Named {};
    if (Refused != static_cast<int>(ERROR_FILE_REPLACED) && ::fstat(Fd, &Own) == 0 &&
        ::fstatat(Place.Directory, Place.Leaf.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(Own, Named))
      ARK_SYS(unlinkat)(Place.Directory, Place.Leaf.c_str(), 0);
    ARK_SYS(close)(Fd);
    return FailWith(Refused), -1;
  }
  return Fd;
}

}  // namespace posix

bool DeleteFileA(const char* Name) {
  if (std::uint32_t Injected = ARK_FAULT(DeleteFileA, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDevice(Name)) return FailWith(EPERM);
  TLockedName Held;
  if (!Held.Take(Name)) return false;
  if (!Held.Exists) return FailWith(ENOENT);
  // The name goes while the file's exclusive lock is held: no handle can be
  // opened on the file in between and miss the removal.
  int Lock = -1;
  if (int Refused = HoldForRemoval(Held.Place, Held.Info, &Lock)) return FailWith(Refused);
  // A pack's point of no return: an interrupt that came at any moment before
  // it, also during the judgement and the locks, removes nothing. Nothing
  // stands between this check and the removal.
  if (SeeInterrupt() != 0) {
    Release(Lock);
    return FailWith(EINTR);
  }
  const bool Removed =
      ARK_SYS(unlinkat)(Held.Place.Directory, Held.Place.Leaf.c_str(), 0) == 0;
  const int Error = errno;
  Release(Lock);
  return Removed || FailWith(Error);
}

namespace {

// Whether Name at Place, examined under its directory's lock, still holds the
// file Identity; false, with ERROR_FILE_REPLACED (removed, or another file
// put there) or the error of the examination, when it does not.
bool StillHolds(const TPlace& Place, const TFileIdentity& Identity) {
  struct stat Info {};
  if (::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? FailWith(static_cast<int>(ERROR_FILE_REPLACED)) : Fail();
  return (static_cast<std::uint64_t>(Info.st_dev) == Identity.Device &&
          static_cast<std::uint64_t>(Info.st_ino) == Identity.File) ||
         FailWith(static_cast<int>(ERROR_FILE_REPLACED));
}

}  // namespace

bool RenamesOpenFiles() { return true; }

bool MoveOwnFile(const char* Existing, const char* New, const TFileIdentity& Identity) {
  if (IsNullDevice(Existing) || IsNullDevice(New)) return FailWith(EPERM);
  TPlace From;
  TLockedName To;
  if (!PlaceOf(Existing, &From) || !To.Take(New)) return false;
  if (To.Exists) return FailWith(EEXIST);
  if (!StillHolds(From, Identity)) return false;
  return ARK_SYS(renameat)(From.Directory, From.Leaf.c_str(), To.Place.Directory,
                           To.Place.Leaf.c_str()) == 0 ||
         Fail();
}

bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags,
                 const TFileIdentity* Expected) {
  if (std::uint32_t Injected = ARK_FAULT(MoveFileExA, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDevice(New)) return FailWith(EPERM);
  TPlace From;
  TLockedName To;
  if (!PlaceOf(Existing, &From) || !To.Take(New)) return false;
  int Lock = -1;
  if (To.Exists) {
    if ((Flags & MOVEFILE_REPLACE_EXISTING) == 0) return FailWith(EEXIST);
    // The file replaced is judged as DeleteFileA judges it, under the same
    // locks.
    if (int Refused = HoldForRemoval(To.Place, To.Info, &Lock)) return FailWith(Refused);
  } else {
    ARK_POINT(NameJudged);  // the name is free, and stays so under the lock
    ARK_POINT(NameLocked);
  }
  // What is renamed is the caller's own file, or nothing: a file another
  // program put under the name Existing never takes New's place. Both names
  // are in one directory, whose lock is held; the look is the last system
  // call before the rename (a program that takes no lock and acts within the
  // rename's own system call is beyond what any look can see: the sync that
  // follows finds it).
  if (Expected != nullptr && !StillHolds(From, *Expected)) {
    const std::uint32_t Error = GetLastError();
    Release(Lock);
    return FailWith(static_cast<int>(Error));
  }
  // The commit point of a restore: an interrupt that came at any moment
  // before it, also during the judgement, the locks and the look, leaves New
  // as it was. No system call stands between this check and the rename.
  if (SeeInterrupt() != 0) {
    Release(Lock);
    return FailWith(EINTR);
  }
  const bool Moved = ARK_SYS(renameat)(From.Directory, From.Leaf.c_str(), To.Place.Directory,
                                       To.Place.Leaf.c_str()) == 0;
  const int Error = errno;
  Release(Lock);
  return Moved || FailWith(Error);
}

bool CanReplaceFile(const char* Name) {
  if (IsNullDevice(Name)) return FailWith(EPERM);
  TLockedName Held;
  if (!Held.Take(Name)) return false;
  // A free name: the directory must take the changes a run makes there.
  if (!Held.Exists) {
    const int Refused = DirectoryRefusal(Held.Place);
    return Refused == 0 || FailWith(Refused);
  }
  int Lock = -1;
  if (int Refused = HoldForRemoval(Held.Place, Held.Info, &Lock)) return FailWith(Refused);
  Release(Lock);
  return true;
}

namespace {

// DeleteOwnFile of the file Identity (which the caller may keep open).
bool RemoveOwnFile(const char* Name, const TFileIdentity& Identity) {
  if (IsNullDevice(Name)) return FailWith(EPERM);
  TLockedName Held;
  if (!Held.Take(Name)) return false;
  // Nothing, or another file under the name now: not this run's to remove.
  if (!Held.Exists || static_cast<std::uint64_t>(Held.Info.st_dev) != Identity.Device ||
      static_cast<std::uint64_t>(Held.Info.st_ino) != Identity.File)
    return true;
  return ARK_SYS(unlinkat)(Held.Place.Directory, Held.Place.Leaf.c_str(), 0) == 0 || Fail();
}

}  // namespace

bool DeleteOwnFile(const char* Name, THandle Handle) {
  const std::uint32_t Injected = ARK_FAULT(DeleteOwnFile, nullptr);
  TFileIdentity Identity;
  bool Removed = Injected == 0 && GetFileIdentity(Handle, &Identity) &&
                 RemoveOwnFile(Name, Identity);
  const std::uint32_t Error = GetLastError();
  // Ignored: the removal's outcome is what is reported, and the run's own
  // file is gone or left by then whatever the close says.
  (void)CloseHandle(Handle);
  if (Injected != 0) return FailWith(static_cast<int>(Injected));
  return Removed || FailWith(static_cast<int>(Error));
}

bool DeleteOwnFile(const char* Name, const TFileIdentity& Identity) {
  if (std::uint32_t Injected = ARK_FAULT(DeleteOwnFile, nullptr))
    return FailWith(static_cast<int>(Injected));
  return RemoveOwnFile(Name, Identity);
}

bool SyncDirectoryOf(const char* Name, const TFileIdentity* Expected) {
  if (std::uint32_t Injected = ARK_FAULT(SyncDirectoryOf, nullptr))
    return FailWith(static_cast<int>(Injected));
  if (IsNullDevice(Name)) return true;
  TLockedName Held;
  // A directory gone with the name in it: the file is no longer there either.
  if (!Held.Take(Name))
    return GetLastError() == ENOENT ? FailWith(static_cast<int>(ERROR_FILE_REPLACED)) : false;
  // Under the lock no run can change the name: what it holds now is what
  // the sync puts on the disk.
  if (Expected != nullptr &&
      (!Held.Exists || static_cast<std::uint64_t>(Held.Info.st_dev) != Expected->Device ||
       static_cast<std::uint64_t>(Held.Info.st_ino) != Expected->File))
    return FailWith(static_cast<int>(ERROR_FILE_REPLACED));
  while (ARK_SYS(fsync)(Held.Place.Directory) != 0) {
    if (errno != EINTR) return Fail();
  }
  return true;
}

bool HoldDirectoryOf(const char* Name) {
  if (IsNullDevice(Name) || HeldDirectory >= 0) return true;
  TPlace Place;
  if (!PlaceOf(Name, &Place)) return false;
  if (Place.Directory == AT_FDCWD) return true;
  if (!Place.Lockable) return FailWith(EACCES);
  if (int Code = TakeLock(Place.Directory, LOCK_EX, DirectoryLockWait, true, Place.DirectoryName))
    return FailWith(Code);
  HeldDirectory = Place.Directory;
  return true;
}

void ReleaseDirectory() {
  if (HeldDirectory < 0) return;
  ARK_SYS(flock)(HeldDirectory, LOCK_UN);
  HeldDirectory = -1;
}

bool OpenDirectoryOf(const char* Name) {
  if (IsNullDevice(Name)) return true;
  TPlace Place;
  if (!PlaceOf(Name, &Place)) return false;
  // Opened for a path only: it can be searched, not listed, locked or synced.
  return Place.Directory == AT_FDCWD || Place.Lockable || FailWith(EACCES);
}

bool IsDirectoryRefusal(std::uint32_t Code) { return Code == EACCES || Code == EPERM; }

bool IsRefusal(std::uint32_t Code) {
  switch (Code) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

bool FileExists(const char* Name) {
  if (IsNullDevice(Name)) return false;
  TPlace Place;
  if (!PlaceOf(Name, &Place)) return false;
  struct stat Info {};
  if (::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, 0) == 0) return !S_ISDIR(Info.st_mode);
  // A link whose target is missing is still a name that exists.
  return ::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(Info.st_mode);
}

bool FindFile(const char* Name, bool* Found) {
  *Found = false;
  if (IsNullDevice(Name)) return true;
  // Not there: no such name or path, or a directory this user may not
  // search, whose names cannot be seen.
  auto NotThere = [](int Code) { return Code == ENOENT || Code == ENOTDIR || Code == EACCES; };
  TPlace Place;
  if (!PlaceOf(Name, &Place)) return NotThere(static_cast<int>(GetLastError()));
  struct stat Info {};
  if (::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, 0) == 0) {
    *Found = !S_ISDIR(Info.st_mode);
    return true;
  }
  if (errno != ENOENT) return NotThere(errno) || Fail();
  // A link whose target is missing is still a name that exists.
  if (::fstatat(Place.Directory, Place.Leaf.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0) {
    *Found = S_ISLNK(Info.st_mode);
    return true;
  }
  return NotThere(errno) || Fail();
}

bool SameFile(const char* NameA, const char* NameB) {
  auto Examine = [](const char* Name, struct stat* Info) {
    TPlace Place;
    return PlaceOf(Name, &Place) && ::fstatat(Place.Directory, Place.Leaf.c_str(), Info, 0) == 0;
  };
  struct stat A {}, B {};
  if (!Examine(NameA, &A) || !Examine(NameB, &B)) return std::strcmp(NameA, NameB) == 0;
  return SameInode(A, B);
}

std::string DirectoryPrefix(const std::string& Name) {
  const std::string::size_type Slash = Name.find_last_of('/');
  return Slash == std::string::npos ? std::string() : Name.substr(0, Slash + 1);
}

}  // namespace plat
