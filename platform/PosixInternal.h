// What the files of the POSIX backend share among themselves, and nothing
// else includes: the last error, handles as descriptors, the interrupt
// request, waits that give up when one comes, and writes to the console's
// descriptors. The backend is one file per concern:
//   PosixFiles.cpp    handles: open, create, read, write, seek, size, flush
//   PosixNames.cpp    names: the run's directories and their locks, the
//                     removal rules, delete, rename, existence, identity
//   PosixConsole.cpp  standard output and error, the progress line
//   PosixProcess.cpp  start-up, interrupts, the last error, the clock,
//                     parameters
//   PosixLocale.cpp   the user's decimal and time separators
//   BufferPosix.cpp   buffers
// and the calls in which POSIX systems differ, behind the functions of
// PosixPort.h: one file per port (PosixLinux.cpp, PosixPortable.cpp).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace plat::posix {

// Records errno as the last error and returns false, for "return Fail();".
bool Fail();
// Records Code as the last error and returns false.
bool FailWith(int Code);

// A handle is the file descriptor plus one, so descriptor 0 still gives a
// non-zero handle. -1 for 0, the invalid handle and what no descriptor can be.
int Descriptor(THandle Handle);
inline THandle HandleOf(int Fd) { return static_cast<THandle>(Fd) + 1; }

// The code a refused removal of a file held open gives: the counterpart of
// Windows' sharing violation. Also a lock that stays taken past its wait.
constexpr int InUseCode = EBUSY;

// The signal of the first interrupt request; 0 while none came.
int InterruptSignal();
// The same, for a caller that stops for the request when there is one (a
// wait that gives up, a change not made): the run is then on its way out,
// and a second request is left to it (PosixProcess.cpp).
int SeeInterrupt();

// What erases the progress line that standard error shows (empty: none is
// shown), which a second request writes before its line.
void PrepareInterruptErasure(const std::string& Erasure);

// The pause between two tries of a lock that another holds.
constexpr std::chrono::milliseconds LockPause{5};

// Sleeps for LockPause, for the waits for a lock. False, at once or after
// the sleep, when an interrupt has been requested: the wait must end.
[[nodiscard]] bool PauseUnlessInterrupted();

// How long TakeLock waits for a lock that another holds. NoWait: one try.
using TLockWait = std::chrono::milliseconds;
constexpr TLockWait NoWait{0};

// Takes the lock Operation (LOCK_SH or LOCK_EX) on Fd, the file or directory
// Subject (as the run named it), trying again after each LockPause while
// another holds it, for up to Wait (the seam's points DirectoryBusy and
// FileBusy mark the start of the wait). Returns 0, or the code to fail with:
// InUseCode (ERROR_DIRECTORY_LOCKED for DirectoryLock) when it stays taken,
// EINTR when an interrupt came (a call cut short by a signal that is no
// request is tried again), and the lock's own error for a lock that cannot
// be had at all (a file system without locks, a lock table that is full:
// ENOLCK), which LastLockFailure then names when the caller fails with it.
// Nothing is protected without the lock, so no caller goes on without it.
[[nodiscard]] int TakeLock(int Fd, int Operation, TLockWait Wait, bool DirectoryLock,
                           const std::string& Subject);

// Notes that the lock of Subject (a directory when Directory) could not be
// had, failing with Code: the next failure with Code is that lock's
// (LastLockFailure); any other failure forgets it.
void NoteLockFailure(int Code, const std::string& Subject, bool Directory);

// Writes Size bytes to Fd, looping over partial writes and EINTR; *Done (if
// given) holds the bytes written. False with errno set (EIO when a write
// makes no progress). For the console's descriptors (standard output and
// error), Console: before each write it waits while the descriptor is not
// ready (a full pipe), but never once an interrupt has been requested; then a
// write that cannot go out at once fails with EINTR (PosixConsole.cpp).
[[nodiscard]] bool WriteAll(int Fd, const char* Data, std::size_t Size, std::size_t* Done, bool Console);

// For WriteAll on the console: whether Fd can take a write now, waiting while
// it cannot and no interrupt has come. False, with errno EINTR, when it is
// not ready and one has come.
[[nodiscard]] bool WaitWritable(int Fd);
// The same for a read of standard input: whether Fd has data, or its end,
// now, waiting as WaitWritable waits.
[[nodiscard]] bool WaitReadable(int Fd);

// Standard input, output and error (0, 1, 2) that the process was started
// without: StartProcess has put the null device under each such number
// (PlugStandardDescriptors), so that no file the run opens takes it, and
// records it here. Safe in a signal handler.
bool StartedClosed(int Fd);
void PlugStandardDescriptors();

// The descriptor the console's lines go to: standard output, or standard
// error once TextToStandardError has been called. Safe in a signal handler.
int ConsoleDescriptor();

// The CREATE_NEW of CreateFileA (PosixNames.cpp): creates Name exclusively,
// under its directory's lock, and takes its shared lock there. Returns the
// descriptor, or -1 with the last error set.
[[nodiscard]] int CreateExclusive(const char* Name);

}  // namespace plat::posix
