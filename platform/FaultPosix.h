// The recorded system calls of the POSIX backend's test build (Seam.h: the
// hook ARK_SYS). Each makes the real call and, when it succeeded while the
// recorder runs, logs what it changed on the disk (Fault.h, TDiskEvent),
// with the identities (device and inode) of the files and directories
// involved. A call that was never made, or that failed, logs nothing: the
// record shows what the system did, not what the code meant to do.
// unlinkat first passes the seam's point Unlinking (Fault.h), so that a test
// can stop a run at the removal itself.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plat::fault::sys {

int openat(int Directory, const char* Name, int Flags, mode_t Mode = 0);
ssize_t write(int Fd, const void* Data, std::size_t Count);
int fdatasync(int Fd);
int fsync(int Fd);
int renameat(int OldDirectory, const char* OldName, int NewDirectory, const char* NewName);
int unlinkat(int Directory, const char* Name, int Flags);
int close(int Fd);
int flock(int Fd, int Operation);
int sync_file_range(int Fd, off_t Offset, off_t Count, unsigned int Flags);

}  // namespace plat::fault::sys
