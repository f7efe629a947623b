// The hooks through which the POSIX backend can be watched and steered by a
// test build (the seam itself lives in seam/, outside this layer). In the
// product (ARKPAK_FAULTS not defined) each hook is the plain thing it stands
// for, and no code or data of the seam is linked:
//
//   ARK_FAULT(Op, CountPointer)  0: the call runs as usual. (Test build: may
//                                fail the call, stop or signal the process.)
//   ARK_POINT(Op)                nothing. (Test build: a named point of a
//                                call, where the process may stop or signal.)
//   ARK_SYS(Function)            the system call ::Function. (Test build: the
//                                same call, which the seam logs once it has
//                                succeeded, with the identities of what it
//                                changed.)
//   ARK_CLOCK(Seconds)           Seconds. (Test build: a stepped clock when
//                                a test asks for one.)
//
// A backend carries the seam by these hooks alone, each in the place of the
// thing it stands for:
//
//   if (std::uint32_t Injected = ARK_FAULT(CreateFileA, nullptr))
//     return fail with Injected;
//   ARK_POINT(NameJudged);
//   while (ARK_SYS(fsync)(Fd) != 0) ...
//
// This header only names the hooks (the operations and points, and the
// functions a test build calls in their place); the seam defines them, and
// only test builds link it. Nothing here includes the seam, so this layer
// knows nothing of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace plat::fault {

// The operations and points a hook names.
enum class TOp : std::uint8_t {
  // Platform calls.
  CreateFileA,
  ReadFile,
  WriteFile,
  SetFilePointerEx,
  GetFileSizeEx,
  CloseHandle,  // the handle is closed all the same
  DeleteFileA,
  MoveFileExA,
  ConsoleLine,   // WriteConsoleLine: the write fails, and so does every later one
  ConsoleFlush,  // FlushConsole
  FlushFileBuffers,
  SyncDirectoryOf,
  DeleteOwnFile,
  StartThread,   // a worker thread's start: fails as a thread limit would
  // Points inside the calls (they cannot fail).
  NameJudged,     // a name judged for removal or replacement (or found free),
                  // under its directory's lock, before the file is locked
  NameLocked,     // the file to be removed or replaced locked (or nothing to
                  // lock), before the name changes
  FileCreated,    // a new file made (CREATE_NEW), before its shared lock
  FileBusy,       // a file's lock found taken: the wait for it begins
  DirectoryBusy,  // a directory's lock found taken: the wait for it begins
  LockPause,      // a pause of a wait for a lock (a file's or a directory's),
                  // before the pending interrupt is looked at
  Unlinking,      // a name about to be removed: the system call itself
                  // (unlinkat), everything before it done
  Renaming,       // a name about to be renamed: the system call itself
                  // (renameat), everything before it done
  Count
};

// ARK_FAULT and ARK_POINT. Counts one call of Op and takes what the seam
// arms for it. Returns 0 when the call runs as usual, or the error code it
// must fail with. Count (null for operations that transfer nothing) is the
// number of bytes the call may transfer first: left as it is when the call
// runs as usual, lowered to what it may deliver (0 when nothing) when it
// fails.
std::uint32_t Check(TOp Op, std::uint32_t* Count);

// ARK_CLOCK: Real, or the stepped reading when the seam sets a step.
long double Clock(long double Real);

// ARK_SYS: each makes the real call of its name and, when it succeeded, lets
// the seam log what it changed on the disk. unlinkat first passes the point
// Unlinking, renameat the point Renaming.
namespace sys {
int openat(int Directory, const char* Name, int Flags, mode_t Mode = 0);
ssize_t write(int Fd, const void* Data, std::size_t Count);
int fdatasync(int Fd);
int fsync(int Fd);
int renameat(int OldDirectory, const char* OldName, int NewDirectory, const char* NewName);
int unlinkat(int Directory, const char* Name, int Flags);
int close(int Fd);
int flock(int Fd, int Operation);
int sync_file_range(int Fd, off_t Offset, off_t Count, unsigned int Flags);
}  // namespace sys

}  // namespace plat::fault

#if defined(ARKPAK_FAULTS)
#define ARK_FAULT(Op, CountPointer) \
  (::plat::fault::Check(::plat::fault::TOp::Op, (CountPointer)))
#define ARK_POINT(Op) ((void)::plat::fault::Check(::plat::fault::TOp::Op, nullptr))
#define ARK_SYS(Function) ::plat::fault::sys::Function
#define ARK_CLOCK(Seconds) (::plat::fault::Clock(Seconds))
#else
#define ARK_FAULT(Op, CountPointer) (static_cast<std::uint32_t>(0))
#define ARK_POINT(Op) ((void)0)
#define ARK_SYS(Function) ::Function
#define ARK_CLOCK(Seconds) (Seconds)
#endif
