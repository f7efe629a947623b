// The POSIX backend's port to Linux (PosixPort.h): the calls only Linux
// offers. PosixPortable.cpp holds what another system does without them.
#include <fcntl.h>
#include <sched.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat::posix {

namespace {

// The process file system's type (statfs): a link there stands for whatever a
// process has open, a file there for what the kernel makes up.
constexpr unsigned long ProcFileSystem = 0x9fa0;

// The type of the file system that holds Fd (AT_FDCWD: the working
// directory); 0 when it cannot be read.
unsigned long FileSystemOf(int Fd) {
  struct statfs Where {};
  const int Result = Fd == AT_FDCWD ? ::statfs(".", &Where) : ::fstatfs(Fd, &Where);
  return Result == 0 ? static_cast<unsigned long>(Where.f_type) : 0;
}

}  // namespace

bool OnPseudoFileSystem(int Fd) {
  switch (FileSystemOf(Fd)) {
    case ProcFileSystem:
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xcafe4a11:  // bpf
    case 0x42494e4d:  // binfmt_misc
    case 0x19800202:  // mqueue
    case 0x65735543:  // fusectl
    case 0x6165676c:  // pstore
    case 0xde5e81e4:  // efivarfs
    case 0xf97cff8c:  // selinuxfs
    case 0x43415d53:  // smackfs
    case 0x6e736673:  // nsfs
    case 0x67596969:  // rpc_pipefs
    case 0x6e667364:  // nfsd
    case 0x9fa1:      // openpromfs
    case 0x9fa2:      // usbdevfs
    case 0x07655821:  // resctrl
    case 0x09041934:  // anon_inodefs
    case 0x6f70726f:  // oprofilefs
    case 0xabba1974:  // xenfs
    case 0x444d4142:  // dma-buf
      return true;
    default:
      return false;
  }
}

bool InProcessFileSystem(int Directory) { return FileSystemOf(Directory) == ProcFileSystem; }

int OpenDirectoryToSearch(int At, const char* Path) {
  return ::openat(At, Path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool Unremovable(int Fd) {
  int Flags = 0;
  if (::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) != 0) return false;
  return (Flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool MountedOver(int Directory, const char* Leaf, const struct stat& Info) {
  struct statx Extended {};
  if (::statx(Directory, Leaf, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &Extended) == 0 &&
      (Extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (Extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat Holder {};
  return ::fstat(Directory, &Holder) == 0 && Holder.st_dev != Info.st_dev;
}

bool WriteBack(int Fd, std::int64_t Offset, std::int64_t Count, bool Wait) {
  const unsigned Flags = Wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER
                              : SYNC_FILE_RANGE_WRITE;
  while (ARK_SYS(sync_file_range)(Fd, static_cast<off_t>(Offset), static_cast<off_t>(Count),
                                  Flags) != 0) {
    if (errno == EINTR) continue;
    // Not a regular file, or a file system that does without.
    if (errno == ESPIPE || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return true;
    return Fail();
  }
  // What is on the disk need not stay in memory: a hint, which drops only
  // clean pages (a page written again meanwhile stays), and whose failure
  // changes nothing.
  if (Wait)
    (void)::posix_fadvise(Fd, static_cast<off_t>(Offset), static_cast<off_t>(Count),
                          POSIX_FADV_DONTNEED);
  return true;
}

int PollLettingIn(struct pollfd* Wanted, const sigset_t* During) {
  // ppoll sets During and starts the wait in one step: a signal held back
  // until then ends it.
  return ::ppoll(Wanted, 1, nullptr, During);
}

std::string ErrorText(int Code) {
  char Buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in Buffer.
  const char* Text = ::strerror_r(Code, Buffer, sizeof Buffer);
  return Text != nullptr ? std::string(Text) : std::string();
}

void WidenPipe(int Fd) {
  struct stat Info {};
  // Ignored: a pipe of the default size only takes more steps.
  if (::fstat(Fd, &Info) == 0 && S_ISFIFO(Info.st_mode))
    (void)::fcntl(Fd, F_SETPIPE_SZ, WidePipe);
}

int AllowedProcessors() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) != 0) return 0;
  return CPU_COUNT(&Set);
}

}  // namespace plat::posix
