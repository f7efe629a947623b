// The calls in which POSIX systems differ, and that the POSIX backend uses
// only through the functions below. A port is one file that defines them:
//
//   PosixLinux.cpp     Linux: file-system types (statfs), sync_file_range,
//                      O_PATH, ppoll, inode flags (FS_IOC_GETFLAGS), the
//                      GNU strerror_r.
//   PosixPortable.cpp  what POSIX alone offers, for any other system; each
//                      function says what a system without the Linux call
//                      does. The model for a new port, and what a build with
//                      ARKPAK_PORTABLE_POSIX uses on Linux too, so that the
//                      unit tests prove it.
//
// The rest of the backend (Posix*.cpp) keeps to POSIX, with flock, which
// every system a port is likely to meet has.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat::posix {

// Whether the regular file open as Fd lives on a file system of the kernel's
// own making (procfs, sysfs and their kin), whose files claim a length (0, or
// a page) that is not what they hold. A list can never be complete, so the
// commands also prove a length by reading before they change anything; this
// refuses the known ones by their type alone, also where a first read would
// happen to match the claim (an empty file there is empty only for now).
bool OnPseudoFileSystem(int Fd);

// Whether the directory open as Directory (or the working directory, for
// AT_FDCWD) is in the process file system, where a link stands for whatever
// a process has open (/proc/self/fd/N) rather than for the name it reads as.
bool InProcessFileSystem(int Directory);

// Opens the directory Path (relative to the directory At, or AT_FDCWD) for
// use as the directory of *at calls only, close-on-exec: it may succeed where
// the directory cannot be read (search permission alone). The descriptor, or
// -1 with errno set.
[[nodiscard]] int OpenDirectoryToSearch(int At, const char* Path);

// Whether the inode open as Fd is immutable or append-only (chattr +i, +a):
// then the system refuses to remove it, or any name in it. False where the
// file system keeps no such flags.
bool Unremovable(int Fd);

// Whether something is mounted over the name Leaf in the directory open as
// Directory, examined without following a link as Info (mount --bind file
// Leaf): the system refuses to remove or replace it (EBUSY). Linux: the
// mount-root attribute (statx), which a file mounted from the same file
// system carries too; every port: a device other than the directory's.
bool MountedOver(int Directory, const char* Leaf, const struct stat& Info);

// Early write-back of Count (> 0) bytes from Offset of the file open as Fd:
// Wait false starts it without waiting, Wait true waits until they have
// reached the disk (starting any not yet under way), and then drops them from
// the file cache where the system can (WaitWriteBack). Succeeds where the file
// or its file system has no use for it. False on an I/O error, with the last
// error set.
[[nodiscard]] bool WriteBack(int Fd, std::int64_t Offset, std::int64_t Count, bool Wait);

// Waits, with no time limit, until Wanted (one descriptor) is ready or an
// interrupt request ends the wait, with the signal mask During in force for
// the wait alone: the caller holds the interrupt signals back from its test
// of the request until the wait, and During lets them in, so that a request
// in between still ends it. Returns what poll does: > 0 when ready, -1 with
// errno set (EINTR when a signal ended it).
int PollLettingIn(struct pollfd* Wanted, const sigset_t* During);

// The C library's text for the error code Code (empty when it has none).
std::string ErrorText(int Code);

// The processors this process may run on, by its affinity; 0 when the
// system does not tell.
int AllowedProcessors();
// Asks for a pipe of WidePipe bytes where Fd is a pipe (Linux:
// F_SETPIPE_SZ), so that data goes through it in few large steps and the
// other end can work ahead while this one computes; nothing anywhere else,
// and a refusal changes nothing.
inline constexpr int WidePipe = 1024 * 1024;
void WidenPipe(int Fd);

}  // namespace plat::posix
