// The POSIX backend's port to any POSIX system (PosixPort.h): what a system
// does without the calls that PosixLinux.cpp uses. A port to another system
// starts from a copy of this file and replaces a fallback where the system
// offers better (its file-system types, its inode flags, its early
// write-back).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"

namespace plat::posix {

namespace {

// The longest single poll of PollLettingIn: how soon an interrupt request
// that came between the caller's test and the wait is seen.
constexpr int PollRoundMilliseconds = 100;

// The text of strerror_r, in either form a C library may declare it: the
// POSIX (XSI) one returns 0 and fills Buffer; the GNU one, which glibc
// declares to C++, returns the text, which may or may not be in Buffer.
[[maybe_unused]] const char* TextOf(int Result, const char* Buffer) { return Result == 0 ? Buffer : nullptr; }
[[maybe_unused]] const char* TextOf(const char* Result, const char*) { return Result; }

}  // namespace

// No file-system types are known: the commands' proof by reading, before
// anything is changed, is what refuses a file whose length is not its
// content.
bool OnPseudoFileSystem(int) { return false; }

// No process file system is known: a link is followed as any other, and is
// judged by what it leads to.
bool InProcessFileSystem(int) { return false; }

// O_SEARCH where the system has it; else the directory opened for reading,
// which needs read permission: a directory this user may only search cannot
// be opened, and names in it fail with EACCES.
int OpenDirectoryToSearch(int At, const char* Path) {
#if defined(O_SEARCH)
  return ::openat(At, Path, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::openat(At, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// No inode flags: an immutable or append-only file or directory is refused
// by the removal or the rename itself (EPERM), not judged before: for a
// restore, after the work.
bool Unremovable(int) { return false; }

// A mount over a name is seen only when it brings another device.
bool MountedOver(int Directory, const char*, const struct stat& Info) {
  struct stat Holder {};
  return ::fstat(Directory, &Holder) == 0 && Holder.st_dev != Info.st_dev;
}

// No early write-back: every block reaches the disk with the flush that ends
// the run (FlushFileBuffers), which alone promises durability anyway.
bool WriteBack(int, std::int64_t, std::int64_t, bool) { return true; }

// Without ppoll, setting the mask and starting the wait are two steps, and a
// request in between would go unseen by a wait with no limit: the wait is
// made of polls of at most PollRoundMilliseconds, each after a look at the
// request.
int PollLettingIn(struct pollfd* Wanted, const sigset_t* During) {
  sigset_t Before;
  ::pthread_sigmask(SIG_SETMASK, During, &Before);
  int Ready = 0;
  while (InterruptSignal() == 0 && (Ready = ::poll(Wanted, 1, PollRoundMilliseconds)) == 0) {
  }
  const int Error = Ready == 0 ? EINTR : errno;
  ::pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  errno = Error;
  return Ready == 0 ? -1 : Ready;
}

std::string ErrorText(int Code) {
  char Buffer[256] = {};
  const char* Text = TextOf(::strerror_r(Code, Buffer, sizeof Buffer), Buffer);
  return Text != nullptr ? std::string(Text) : std::string();
}

int AllowedProcessors() { return 0; }  // POSIX has no affinity: the processors online

void WidenPipe(int) {}  // POSIX has no way to size a pipe

}  // namespace plat::posix
