// The POSIX backend of the platform layer: the Windows behaviour it emulates
// for the core (handles, the null device, exclusive creation, the guarded
// delete, the per-thread last error), the OS error built from it, and the
// run-time helpers (existence test, text comparison, same-file test,
// parameters). Faults are real ones: FIFOs, device nodes, read-only files,
// links and file-size limits in a temporary directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "platform/Platform.h"
#include "platform/PosixPort.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr std::uint32_t ReadShared = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

plat::THandle OpenExisting(const std::string& Name) {
  return plat::CreateFileA(Name.c_str(), plat::GENERIC_READ, ReadShared,
                           plat::OPEN_EXISTING, 0);
}

plat::THandle CreateNew(const std::string& Name) {
  return plat::CreateFileA(Name.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                           ReadShared, plat::CREATE_NEW, 0);
}

// The descriptor behind a handle: this backend's handles are descriptors
// plus one.
int DescriptorOf(plat::THandle Handle) { return static_cast<int>(Handle - 1); }

// Runs Body in a child process (for process-wide settings) and returns
// the child's exit status (128 + signal when a signal ended it).
template <typename TBody>
int InChild(TBody Body) {
  pid_t Child = ::fork();
  if (Child == 0) ::_exit(Body());
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return WEXITSTATUS(Status);
}

// A link, judged by where it leads: Removable, or refused like its target.
struct TLinkCase {
  const char* Link;
  std::string Target;
  bool Removable;
};

class PlatformPosixTest : public TempDirTest {
 protected:
  void ExpectLinksJudged(const std::vector<TLinkCase>& Cases);
};

// ---- handles ---------------------------------------------------------------

TEST_F(PlatformPosixTest, HandleIsNeverZeroEvenOnDescriptorZero) {
  WriteFileBytes(At("f"), "abc");
  int SavedStdin = ::dup(0);
  ASSERT_GE(SavedStdin, 0);
  ::close(0);  // the next descriptor handed out is 0
  plat::THandle Handle = OpenExisting(At("f"));
  char Data[3] = {};
  std::uint32_t Got = 0;
  bool Read = plat::ReadFile(Handle, Data, 3, &Got);
  bool Closed = plat::CloseHandle(Handle);
  ::dup2(SavedStdin, 0);
  ::close(SavedStdin);
  EXPECT_NE(Handle, plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Handle, 1u);  // descriptor 0
  EXPECT_TRUE(Read);
  EXPECT_EQ(std::string(Data, Got), "abc");
  EXPECT_TRUE(Closed);
}

TEST_F(PlatformPosixTest, HandleZeroAndTheInvalidHandleAreRefused) {
  char Byte = 0;
  std::uint32_t Count = 7;
  std::int64_t Value = 0;
  for (plat::THandle Bad : {plat::THandle{0}, plat::INVALID_HANDLE_VALUE}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(plat::ReadFile(Bad, &Byte, 1, &Count));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBADF));
    EXPECT_EQ(Count, 0u);
    EXPECT_FALSE(plat::WriteFile(Bad, &Byte, 1, &Count));
    EXPECT_FALSE(plat::SetFilePointerEx(Bad, 0, &Value, plat::FILE_BEGIN));
    EXPECT_FALSE(plat::GetFileSizeEx(Bad, &Value));
    EXPECT_FALSE(plat::FlushFileBuffers(Bad));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBADF));
    EXPECT_FALSE(plat::CloseHandle(Bad));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBADF));
  }
}

TEST_F(PlatformPosixTest, FilesAreOpenedCloseOnExec) {
  WriteFileBytes(At("f"), "x");
  plat::THandle Read = OpenExisting(At("f"));
  plat::THandle Made = CreateNew(At("g"));
  ASSERT_NE(Read, plat::INVALID_HANDLE_VALUE);
  ASSERT_NE(Made, plat::INVALID_HANDLE_VALUE);
  EXPECT_NE(::fcntl(DescriptorOf(Read), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(DescriptorOf(Made), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(plat::CloseHandle(Read));
  EXPECT_TRUE(plat::CloseHandle(Made));
}

// ---- OPEN_EXISTING and CREATE_NEW --------------------------------------------

TEST_F(PlatformPosixTest, OpenExistingReadsAndNeverWrites) {
  WriteFileBytes(At("f"), "0123456789");
  plat::THandle Handle = OpenExisting(At("f"));
  ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
  std::uint32_t Count = 0;
  EXPECT_FALSE(plat::WriteFile(Handle, "zz", 2, &Count));
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBADF));
  char Data[16] = {};
  // A read past the end delivers what the file holds and succeeds.
  EXPECT_TRUE(plat::ReadFile(Handle, Data, 16, &Count));
  EXPECT_EQ(std::string(Data, Count), "0123456789");
  EXPECT_TRUE(plat::ReadFile(Handle, Data, 16, &Count));
  EXPECT_EQ(Count, 0u);
  EXPECT_TRUE(plat::CloseHandle(Handle));
  EXPECT_EQ(ReadFileBytes(At("f")), "0123456789");
}

TEST_F(PlatformPosixTest, OpenExistingRefusals) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("dir", At("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", At("dangling").c_str()), 0);
  struct TCase {
    const char* Name;
    int Code;
  } Cases[] = {{"dir", EISDIR}, {"dirlink", EISDIR}, {"missing", ENOENT},
               {"dangling", ENOENT}, {"missing/x", ENOENT}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    plat::SetLastError(0);
    EXPECT_EQ(OpenExisting(At(Case.Name)), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(Case.Code));
  }
}

TEST_F(PlatformPosixTest, OpenExistingOfAFifoDoesNotWaitForAWriter) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  plat::THandle Handle = OpenExisting(At("fifo"));
  ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
  // A FIFO has no length: taking it as 0 would archive nothing.
  std::int64_t Size = 123;
  EXPECT_FALSE(plat::GetFileSizeEx(Handle, &Size));
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(ESPIPE));
  EXPECT_TRUE(plat::CloseHandle(Handle));
}

TEST_F(PlatformPosixTest, CreateNewIsExclusive) {
  WriteFileBytes(At("file"), "keep");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target", At("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  for (const char* Name : {"file", "dir", "dangling", "fifo"}) {
    SCOPED_TRACE(Name);
    plat::SetLastError(0);
    EXPECT_EQ(CreateNew(At(Name)), plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EEXIST));
  }
  EXPECT_EQ(ReadFileBytes(At("file")), "keep");
  EXPECT_FALSE(PathExists(At("target")));  // a dangling link is not followed
}

TEST_F(PlatformPosixTest, CreateNewMakesAReadWriteFileWithModeLessTheUmask) {
  for (mode_t Mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(Mask);
    std::string Name = At("new" + std::to_string(Mask));
    mode_t Old = ::umask(Mask);
    plat::THandle Handle = CreateNew(Name);
    ::umask(Old);
    ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
    std::uint32_t Count = 0;
    EXPECT_TRUE(plat::WriteFile(Handle, "hello", 5, &Count));
    EXPECT_EQ(Count, 5u);
    std::int64_t Position = -1;
    EXPECT_TRUE(plat::SetFilePointerEx(Handle, 1, &Position, plat::FILE_BEGIN));
    char Data[4] = {};
    EXPECT_TRUE(plat::ReadFile(Handle, Data, 4, &Count));
    EXPECT_EQ(std::string(Data, Count), "ello");
    EXPECT_TRUE(plat::CloseHandle(Handle));
    struct stat Info {};
    ASSERT_EQ(::stat(Name.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0666 & ~Mask);
  }
}

// ---- the null device ---------------------------------------------------------

TEST_F(PlatformPosixTest, NulInAnyLetterCaseIsTheNullDevice) {
  {
    TWorkingDir InDir(Dir.Path());
    ASSERT_TRUE(InDir.Changed);
    for (const char* Name : {"NUL", "nul", "Nul", "nUl"}) {
      SCOPED_TRACE(Name);
      // Twice: creating the null device is never refused as existing.
      for (int Round = 0; Round < 2; ++Round) {
        plat::THandle Handle = CreateNew(Name);
        ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
        std::uint32_t Count = 0;
        EXPECT_TRUE(plat::WriteFile(Handle, "data", 4, &Count));
        EXPECT_TRUE(plat::FlushFileBuffers(Handle));  // nothing to put on a disk
        EXPECT_TRUE(plat::CloseHandle(Handle));
      }
      plat::THandle Read = OpenExisting(Name);
      ASSERT_NE(Read, plat::INVALID_HANDLE_VALUE);
      char Byte = 0;
      std::uint32_t Count = 9;
      EXPECT_TRUE(plat::ReadFile(Read, &Byte, 1, &Count));
      EXPECT_EQ(Count, 0u);
      EXPECT_TRUE(plat::CloseHandle(Read));
      EXPECT_FALSE(plat::FileExists(Name));
      EXPECT_FALSE(plat::DeleteFileA(Name));
      EXPECT_NE(plat::GetLastError(), 0u);
    }
    // A longer name that starts with those letters is an ordinary name.
    plat::THandle Ordinary = CreateNew("NUL.txt");
    ASSERT_NE(Ordinary, plat::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(plat::CloseHandle(Ordinary));
    EXPECT_TRUE(plat::FileExists("NUL.txt"));
    EXPECT_TRUE(plat::DeleteFileA("NUL.txt"));
  }
  // Nothing was made in the directory.
  EXPECT_FALSE(PathExists(At("NUL")));
  EXPECT_FALSE(PathExists(At("nul")));
  EXPECT_FALSE(PathExists(At("NUL.txt")));
  struct stat Null {};
  ASSERT_EQ(::stat("/dev/null", &Null), 0);
  EXPECT_TRUE(S_ISCHR(Null.st_mode));  // still there
}

// ---- ReadFile, WriteFile, SetFilePointerEx, GetFileSizeEx --------------------

TEST_F(PlatformPosixTest, ReadFileLoopsUntilTheCountArrives) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  plat::THandle Handle = OpenExisting(At("fifo"));
  ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
  // The writer delivers three pieces with pauses: each read(2) returns only
  // what has arrived.
  int Fd = ::open(At("fifo").c_str(), O_WRONLY);
  ASSERT_GE(Fd, 0);
  std::thread Writer([Fd] {
    for (const char* Piece : {"first ", "second ", "third"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ssize_t Put = ::write(Fd, Piece, std::strlen(Piece));
      (void)Put;
    }
    ::close(Fd);
  });
  char Data[64] = {};
  std::uint32_t Count = 0;
  EXPECT_TRUE(plat::ReadFile(Handle, Data, 18, &Count));
  EXPECT_EQ(std::string(Data, Count), "first second third");
  Writer.join();
  EXPECT_TRUE(plat::CloseHandle(Handle));
}

TEST_F(PlatformPosixTest, WriteFileAtAFileSizeLimitFailsWithoutASignal) {
  std::string Name = At("limited");
  int Status = InChild([&] {
    plat::StartProcess();  // ignores SIGXFSZ and SIGPIPE
    struct rlimit Limit {};
    Limit.rlim_cur = Limit.rlim_max = 40;
    if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) return 10;
    plat::THandle Handle = CreateNew(Name);
    if (Handle == plat::INVALID_HANDLE_VALUE) return 11;
    std::string Data(100, 'x');
    std::uint32_t Written = 0;
    if (plat::WriteFile(Handle, Data.data(), 100, &Written)) return 12;
    if (plat::GetLastError() != static_cast<std::uint32_t>(EFBIG)) return 13;
    if (Written != 40) return 14;  // what went out before the failure
    return 0;
  });
  EXPECT_EQ(Status, 0);
  EXPECT_EQ(FileLength(Name), 40);
}

TEST_F(PlatformPosixTest, FlushFileBuffersSucceedsForAFileAndForWhatHasNoDisk) {
  plat::THandle File = CreateNew(At("f").c_str());
  ASSERT_NE(File, plat::INVALID_HANDLE_VALUE);
  std::uint32_t Count = 0;
  EXPECT_TRUE(plat::WriteFile(File, "data", 4, &Count));
  EXPECT_TRUE(plat::FlushFileBuffers(File));
  EXPECT_TRUE(plat::CloseHandle(File));
  // The system refuses to sync a pipe; the platform asks it only for files.
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  EXPECT_TRUE(plat::FlushFileBuffers(static_cast<plat::THandle>(Pipe[1]) + 1));
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

TEST_F(PlatformPosixTest, WriteFileToAClosedPipeFailsWithoutASignal) {
  int Status = InChild([] {
    plat::StartProcess();
    int Pipe[2];
    if (::pipe(Pipe) != 0) return 10;
    ::close(Pipe[0]);
    // The platform has no opener for pipes; its handle is the descriptor
    // plus one.
    auto Handle = static_cast<plat::THandle>(Pipe[1]) + 1;
    std::uint32_t Written = 0;
    if (plat::WriteFile(Handle, "x", 1, &Written)) return 11;
    if (plat::GetLastError() != static_cast<std::uint32_t>(EPIPE)) return 12;
    return 0;
  });
  EXPECT_EQ(Status, 0);
}

TEST_F(PlatformPosixTest, SizesAndPositionsAre64Bit) {
  constexpr std::int64_t FiveGiB = std::int64_t{5} << 30;
  MakeSparseFile(At("big"), FiveGiB + 3);
  plat::THandle Handle = OpenExisting(At("big"));
  ASSERT_NE(Handle, plat::INVALID_HANDLE_VALUE);
  std::int64_t Size = 0;
  EXPECT_TRUE(plat::GetFileSizeEx(Handle, &Size));
  EXPECT_EQ(Size, FiveGiB + 3);
  std::int64_t Position = 0;
  EXPECT_TRUE(plat::SetFilePointerEx(Handle, (std::int64_t{4} << 30) + 1, &Position,
                                     plat::FILE_BEGIN));
  EXPECT_EQ(Position, (std::int64_t{4} << 30) + 1);
  EXPECT_TRUE(plat::SetFilePointerEx(Handle, 2, &Position, plat::FILE_CURRENT));
  EXPECT_EQ(Position, (std::int64_t{4} << 30) + 3);
  EXPECT_TRUE(plat::SetFilePointerEx(Handle, -3, &Position, plat::FILE_END));
  EXPECT_EQ(Position, FiveGiB);
  // A negative result is refused and the pointer stays.
  EXPECT_FALSE(plat::SetFilePointerEx(Handle, -1, &Position, plat::FILE_BEGIN));
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EINVAL));
  EXPECT_TRUE(plat::SetFilePointerEx(Handle, 0, &Position, plat::FILE_CURRENT));
  EXPECT_EQ(Position, FiveGiB);
  EXPECT_FALSE(plat::SetFilePointerEx(Handle, 0, &Position, 7));
  EXPECT_TRUE(plat::CloseHandle(Handle));
}

// ---- DeleteFileA -------------------------------------------------------------

TEST_F(PlatformPosixTest, DeleteFileARefusesWhatWindowsRefuses) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  WriteFileBytes(At("readonly"), "ro");
  ASSERT_EQ(::chmod(At("readonly").c_str(), 0444), 0);
  WriteFileBytes(At("groupwrite"), "gw");  // writable by someone: deletable
  ASSERT_EQ(::chmod(At("groupwrite").c_str(), 0464), 0);
  WriteFileBytes(At("held"), "held");
  plat::THandle Held = OpenExisting(At("held"));
  ASSERT_NE(Held, plat::INVALID_HANDLE_VALUE);
  WriteFileBytes(At("heldtoo"), "held");
  ASSERT_EQ(::link(At("heldtoo").c_str(), At("heldlink").c_str()), 0);
  plat::THandle HeldToo = CreateNew(At("made"));
  ASSERT_NE(HeldToo, plat::INVALID_HANDLE_VALUE);
  plat::THandle HeldByLink = OpenExisting(At("heldtoo"));
  ASSERT_NE(HeldByLink, plat::INVALID_HANDLE_VALUE);
  // A device node, where this machine lets us make one.
  bool HaveDevice = ::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct TCase {
    const char* Name;
  } Refused[] = {{"dir"}, {"fifo"}, {"readonly"}, {"held"}, {"made"},
                 {"heldlink"}, {"missing"}, {"device"}};
  for (const TCase& Case : Refused) {
    if (std::string(Case.Name) == "device" && !HaveDevice) continue;
    SCOPED_TRACE(Case.Name);
    bool Existed = PathExists(At(Case.Name));
    plat::SetLastError(0);
    EXPECT_FALSE(plat::DeleteFileA(At(Case.Name).c_str()));
    EXPECT_NE(plat::GetLastError(), 0u);
    EXPECT_EQ(PathExists(At(Case.Name)), Existed);
  }
  EXPECT_EQ(ReadFileBytes(At("readonly")), "ro");
  EXPECT_TRUE(plat::DeleteFileA(At("groupwrite").c_str()));
  EXPECT_FALSE(PathExists(At("groupwrite")));

  // Once closed, a file can be deleted.
  EXPECT_TRUE(plat::CloseHandle(Held));
  EXPECT_TRUE(plat::CloseHandle(HeldToo));
  EXPECT_TRUE(plat::CloseHandle(HeldByLink));
  for (const char* Name : {"held", "made", "heldlink"}) {
    SCOPED_TRACE(Name);
    EXPECT_TRUE(plat::DeleteFileA(At(Name).c_str()));
    EXPECT_FALSE(PathExists(At(Name)));
  }
}

// Makes each link in the test's directory, then checks that CanReplaceFile,
// MoveFileExA (of the file "new", which stays) and DeleteFileA judge it alike,
// as Removable says.
void PlatformPosixTest::ExpectLinksJudged(const std::vector<TLinkCase>& Cases) {
  for (const TLinkCase& Case : Cases)
    ASSERT_EQ(::symlink(Case.Target.c_str(), At(Case.Link).c_str()), 0) << Case.Link;
  for (const TLinkCase& Case : Cases) {
    SCOPED_TRACE(Case.Link);
    const std::string Link = At(Case.Link);
    EXPECT_EQ(plat::CanReplaceFile(Link.c_str()), Case.Removable);
    if (!Case.Removable) {
      EXPECT_FALSE(plat::MoveFileExA(At("new").c_str(), Link.c_str(),
                                     plat::MOVEFILE_REPLACE_EXISTING));
      EXPECT_NE(plat::GetLastError(), 0u);
    }
    plat::SetLastError(0);
    EXPECT_EQ(plat::DeleteFileA(Link.c_str()), Case.Removable);
    if (!Case.Removable) {
      EXPECT_NE(plat::GetLastError(), 0u);
    }
    EXPECT_EQ(PathExists(Link), !Case.Removable);
  }
  EXPECT_EQ(ReadFileBytes(At("new")), "replacement");
}

// A link that leads to a regular file, or nowhere, is removed itself, its
// target untouched (held open or read-only as it may be). A link that leads
// to what may not be replaced (a directory, a device, a FIFO, directly or
// through another link) is refused like its target, by DeleteFileA,
// CanReplaceFile and MoveFileExA alike.
TEST_F(PlatformPosixTest, LinksAreJudgedByWhereTheyLead) {
  WriteFileBytes(At("target"), "target");
  WriteFileBytes(At("readonly"), "ro");
  ASSERT_EQ(::chmod(At("readonly").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  const bool HaveDevice = ::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  WriteFileBytes(At("new"), "replacement");
  plat::THandle Held = OpenExisting(At("target"));  // the target is held open

  std::vector<TLinkCase> Cases = {
      {"tofile", "target", true},
      {"toreadonly", "readonly", true},
      {"dangling", "missing", true},
      {"tolink", "tofile2", true},  // a chain that ends at a file
      {"todir", "dir", false},
      {"tofifo", "fifo", false},
      {"tonull", "/dev/null", false},
      {"tolinktodir", "todir", false},
  };
  if (HaveDevice) Cases.push_back({"todevice", "device", false});
  ASSERT_EQ(::symlink("target", At("tofile2").c_str()), 0);
  ExpectLinksJudged(Cases);
  EXPECT_TRUE(plat::CloseHandle(Held));
  EXPECT_EQ(ReadFileBytes(At("target")), "target");
  EXPECT_EQ(ReadFileBytes(At("readonly")), "ro");
  struct stat Info {};
  EXPECT_EQ(::stat(At("dir").c_str(), &Info), 0);
  EXPECT_EQ(::lstat(At("fifo").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISFIFO(Info.st_mode));
}

// A link into the process file system, directly or through /dev/stdout,
// stands for whatever a process has open (/proc/self/fd/N): it is refused
// like what may not be replaced, also when the descriptor is on a plain file.
TEST_F(PlatformPosixTest, LinksToAProcessFileDescriptorAreRefused) {
  ARK_LINUX_ONLY("a link is known to lead into the process file system by its type");
  WriteFileBytes(At("new"), "replacement");
  // A descriptor of this process on a plain file: its /proc link leads to a
  // regular file, and is refused all the same.
  WriteFileBytes(At("plain"), "plain");
  const int PlainFd = ::open(At("plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(PlainFd, 0);
  ExpectLinksJudged({
                               {"tostdout", "/dev/stdout", false},
                               {"tofd", "/proc/self/fd/1", false},
                               {"tofdoffile", "/proc/self/fd/" + std::to_string(PlainFd), false},
                           });
  ::close(PlainFd);
  EXPECT_EQ(ReadFileBytes(At("plain")), "plain");
}

// A file that another process holds open through this layer (an input being
// read, an archive being written) is neither deleted nor replaced, as on
// Windows; once that process has closed it, it is.
TEST_F(PlatformPosixTest, FilesHeldOpenByAnotherProcessAreNeitherDeletedNorReplaced) {
  WriteFileBytes(At("read"), "being read");
  WriteFileBytes(At("new"), "replacement");
  for (bool Create : {false, true}) {
    SCOPED_TRACE(Create ? "created by the holder" : "opened by the holder");
    const std::string Name = At(Create ? "written" : "read");
    int Ready[2], Release[2];
    ASSERT_EQ(::pipe(Ready), 0);
    ASSERT_EQ(::pipe(Release), 0);
    pid_t Holder = ::fork();
    if (Holder == 0) {
      plat::THandle H = Create ? CreateNew(Name) : OpenExisting(Name);
      char Byte = H == plat::INVALID_HANDLE_VALUE ? 'x' : 'k';
      if (::write(Ready[1], &Byte, 1) != 1) ::_exit(2);
      if (::read(Release[0], &Byte, 1) < 0) ::_exit(2);
      ::_exit(0);  // the handle goes with the process
    }
    char Byte = 0;
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 'k');

    plat::SetLastError(0);
    EXPECT_FALSE(plat::CanReplaceFile(Name.c_str()));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBUSY));
    EXPECT_FALSE(plat::DeleteFileA(Name.c_str()));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBUSY));
    EXPECT_FALSE(plat::MoveFileExA(At("new").c_str(), Name.c_str(),
                                   plat::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBUSY));
    EXPECT_TRUE(PathExists(Name));
    EXPECT_TRUE(PathExists(At("new")));

    ASSERT_EQ(::write(Release[1], "g", 1), 1);
    int Status = 0;
    ASSERT_EQ(::waitpid(Holder, &Status, 0), Holder);
    for (int Fd : {Ready[0], Ready[1], Release[0], Release[1]}) ::close(Fd);
    EXPECT_TRUE(plat::CanReplaceFile(Name.c_str()));
    EXPECT_TRUE(plat::DeleteFileA(Name.c_str()));
    EXPECT_FALSE(PathExists(Name));
  }
}

// Another program that keeps an exclusive lock on a file for good makes it a
// file in use: opening it fails after a short wait, it never hangs.
TEST_F(PlatformPosixTest, AFileLockedForGoodByAnotherProgramIsInUse) {
  WriteFileBytes(At("locked"), "locked");
  int Fd = ::open(At("locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::flock(Fd, LOCK_EX), 0);
  plat::SetLastError(0);
  EXPECT_EQ(OpenExisting(At("locked")), plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(EBUSY));
  ::close(Fd);
  plat::THandle H = OpenExisting(At("locked"));
  EXPECT_NE(H, plat::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(plat::CloseHandle(H));
}

// A run removes what it made by its identity, not by the rules for a user's
// file: a read-only file of its own goes, held open by another or not; a name
// that holds another file by now, or nothing, is left as it is and counts as
// gone. Judged while the run's handle is still open, the identity cannot
// have passed to a new file.
TEST_F(PlatformPosixTest, ARunsOwnFileGoesByItsIdentityWhateverItsMode) {
  struct TCase {
    const char* What;
    bool Replaced;  // another file holds the name by the time of the removal
    bool StillOpen; // removed through the run's own open handle
  } Cases[] = {{"read-only, closed", false, false},
               {"read-only, still open", false, true},
               {"replaced by another file, closed", true, false},
               {"replaced by another file, still open", true, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::string Name = At("own");
    plat::THandle Own = CreateNew(Name);
    ASSERT_NE(Own, plat::INVALID_HANDLE_VALUE);
    plat::TFileIdentity Identity;
    ASSERT_TRUE(plat::GetFileIdentity(Own, &Identity));
    ASSERT_EQ(::chmod(Name.c_str(), 0444), 0);
    EXPECT_FALSE(plat::DeleteFileA(Name.c_str())) << "a user's read-only file stays";
    plat::THandle Other = OpenExisting(Name);  // another holder
    if (Case.Replaced) {
      WriteFileBytes(At("theirs"), "another file");
      ASSERT_EQ(::rename(At("theirs").c_str(), Name.c_str()), 0);
    }
    bool Removed = false;
    if (Case.StillOpen) {
      Removed = plat::DeleteOwnFile(Name.c_str(), Own);
    } else {
      EXPECT_TRUE(plat::CloseHandle(Own));
      Removed = plat::DeleteOwnFile(Name.c_str(), Identity);
    }
    EXPECT_TRUE(Removed);
    EXPECT_EQ(PathExists(Name), Case.Replaced);
    if (Case.Replaced) {
      EXPECT_EQ(ReadFileBytes(Name), "another file");
    }
    EXPECT_TRUE(plat::CloseHandle(Other));
    ::unlink(Name.c_str());
  }
  EXPECT_FALSE(plat::DeleteOwnFile("NUL", plat::TFileIdentity{}));
}

// ---- the wait for the console ------------------------------------------------

// A wait for a full pipe that an interrupt must end: the request came while
// the interrupt signals were held back, just before the wait (the moment
// between the caller's look at the request and the wait itself). The wait
// lets the signal in, and ends at once, with -1 and EINTR (not a code left
// over from an earlier call), the request recorded. Each backend's wait
// (ppoll on Linux; the portable build's rounds of poll) is met at that
// moment. A wait that never ends is killed after a minute, and fails.
TEST(PollLettingInTest, ARequestHeldBackUntilTheWaitEndsIt) {
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(Signal);
    const pid_t Child = ::fork();
    if (Child == 0) {
      plat::StartProcess();
      int Pipe[2];
      if (::pipe(Pipe) != 0) ::_exit(100);
      // Full: no write could go now.
      ::fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
      const std::string Block(4096, '#');
      while (::write(Pipe[1], Block.data(), Block.size()) > 0) {
      }
      sigset_t Interrupts, Before;
      ::sigemptyset(&Interrupts);
      for (int Each : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&Interrupts, Each);
      ::pthread_sigmask(SIG_BLOCK, &Interrupts, &Before);
      ::raise(Signal);  // held back: the request is pending
      if (plat::InterruptRequest() != 0) ::_exit(101);
      struct pollfd Wanted {Pipe[1], POLLOUT, 0};
      errno = EAGAIN;  // what an earlier write left
      const int Ready = plat::posix::PollLettingIn(&Wanted, &Before);
      const int Error = errno;
      if (Ready != -1) ::_exit(102);
      if (Error != EINTR) ::_exit(103);
      ::_exit(plat::InterruptRequest() == Signal ? 0 : 104);
    }
    ASSERT_GT(Child, 0);
    int Status = 0;
    const bool Ended = WaitUntil([&] { return ::waitpid(Child, &Status, WNOHANG) == Child; });
    if (!Ended) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
    }
    EXPECT_TRUE(Ended) << "the wait went on after the request";
    ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status);
    // 102: not -1; 103: not EINTR; 104: the request not recorded.
    EXPECT_EQ(WEXITSTATUS(Status), 0);
  }
}

TEST(DirectoryPrefixTest, SplitsAtTheLastSlashOnly) {
  struct TCase {
    const char* Name;
    const char* Prefix;
  } Cases[] = {{"out", ""},         {"dir/out", "dir/"},   {"/out", "/"},
               {"a/b/c", "a/b/"},   {"report:2024", ""},   {"x:\\y\\z", ""},
               {"d:e/f\\g", "d:e/"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(plat::DirectoryPrefix(Case.Name), Case.Prefix);
  }
}

// ---- the last error ----------------------------------------------------------

TEST_F(PlatformPosixTest, LastErrorIsTheFailedCallsCodeAndBelongsToTheThread) {
  EXPECT_EQ(OpenExisting(At("missing")), plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(ENOENT));
  std::uint32_t OtherThread = 0;
  std::thread Other([&] {
    ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
    EXPECT_EQ(OpenExisting(At("dir")), plat::INVALID_HANDLE_VALUE);
    OtherThread = plat::GetLastError();
  });
  Other.join();
  EXPECT_EQ(OtherThread, static_cast<std::uint32_t>(EISDIR));
  EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(ENOENT));
  plat::SetLastError(1234);
  EXPECT_EQ(plat::GetLastError(), 1234u);
}

// ---- the OS error ------------------------------------------------------------

TEST(OSErrorTest, MessageHasTheCodeALineBreakAndTheSystemText) {
  EXPECT_EQ(OSErrorMessage(ENOENT), "System Error.  Code: 2.\r\nNo such file or directory");
  EXPECT_EQ(OSErrorMessage(EFBIG), "System Error.  Code: 27.\r\nFile too large");
  EXPECT_EQ(OSErrorMessage(0), "A call to an OS function failed");
  // The code prints as a signed number.
  EXPECT_EQ(OSErrorMessage(0xFFFFFFFFu).rfind("System Error.  Code: -1.\r\n", 0), 0u);
  EXPECT_EQ(plat::SystemErrorText(EACCES), "Permission denied");
}

TEST(OSErrorTest, SystemTextLosesTrailingControlsBlanksAndFullStops) {
  struct TCase {
    std::string Raw, Trimmed;
  } Cases[] = {
      {"The system cannot find the file specified.\r\n",
       "The system cannot find the file specified"},
      {"Text. . \n\t", "Text"},
      {"Version 1.5 ", "Version 1.5"},
      {"Inner. Dots.\x01", "Inner. Dots"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // bytes from 0x80 up are text
      {"\xE9.\r\n", "\xE9"},
      {"!", "!"},
      {"...\r\n", ""},
      {"", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Raw);
    EXPECT_EQ(TrimSystemText(Case.Raw), Case.Trimmed);
  }
}

TEST_F(PlatformPosixTest, RaiseLastOSErrorKeepsTheCode) {
  EXPECT_EQ(OpenExisting(At("missing")), plat::INVALID_HANDLE_VALUE);
  try {
    RaiseLastOSError();
    FAIL() << "nothing raised";
  } catch (const EOSError& Failure) {
    EXPECT_EQ(Failure.Code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_STREQ(Failure.what(), "System Error.  Code: 2.\r\nNo such file or directory");
    const Exception* Base = &Failure;  // caught by a handler for Exception
    EXPECT_NE(Base, nullptr);
  }
}

// ---- the run-time helpers ----------------------------------------------------

TEST_F(PlatformPosixTest, FileExistsIsTrueForFilesNotDirectories) {
  WriteFileBytes(At("file"), "x");
  WriteFileBytes(At("empty"), "");
  WriteFileBytes(At("locked"), "x");
  ASSERT_EQ(::chmod(At("locked").c_str(), 0), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("file", At("tofile").c_str()), 0);
  ASSERT_EQ(::symlink("dir", At("todir").c_str()), 0);
  ASSERT_EQ(::symlink("missing", At("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  struct TCase {
    std::string Name;
    bool Exists;
  } Cases[] = {
      {At("file"), true},       {At("empty"), true},      {At("locked"), true},
      {At("tofile"), true},     {At("dangling"), true},   {At("fifo"), true},
      {At("dir"), false},       {At("todir"), false},     {At("missing"), false},
      {At("missing/file"), false}, {At("file/"), false},  {At("file/x"), false},
      {"", false},              {"NUL", false},           {"nul", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(plat::FileExists(Case.Name.c_str()), Case.Exists);
  }
}

TEST(SameTextTest, FoldsOnlyTheLettersAToZ) {
  struct TCase {
    std::string A, B;
    bool Same;
  } Cases[] = {
      {"NUL", "nul", true},     {"Nul", "nUL", true},  {"", "", true},
      {"NUL", "NUL ", false},   {"NUL", "NU", false},  {"NUL.txt", "NUL", false},
      {"abc{", "ABC[", false},  // { and [ are 32 apart but are no letters
      {"`", "@", false},        {"\xE4", "\xC4", false},  // no folding above 0x7F
      {"a1-Z", "A1-z", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.A + " / " + Case.B);
    EXPECT_EQ(plat::SameText(Case.A, Case.B), Case.Same);
    EXPECT_EQ(plat::SameText(Case.B, Case.A), Case.Same);
  }
}

TEST_F(PlatformPosixTest, SameFileByNameOrByIdentity) {
  WriteFileBytes(At("in"), "data");
  WriteFileBytes(At("copy"), "data");
  ASSERT_EQ(::link(At("in").c_str(), At("hard").c_str()), 0);
  ASSERT_EQ(::symlink("in", At("soft").c_str()), 0);
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  struct TCase {
    std::string A, B;
    bool Same;
  } Cases[] = {
      {At("in"), At("in"), true},
      {At("in"), Dir.Path() + "/sub/../in", true},
      {At("in"), At("hard"), true},
      {At("in"), At("soft"), true},
      {At("in"), At("copy"), false},
      {At("in"), At("missing"), false},
      {At("missing"), At("other"), false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.A + " / " + Case.B);
    EXPECT_EQ(plat::SameFile(Case.A.c_str(), Case.B.c_str()), Case.Same);
  }
}

TEST(GetParamsTest, ArgumentsAsPassedWithEmptyOnesSkipped) {
  std::string Args[] = {"arkpak", "", "in file", "", "\"quoted\"", "a\\b", ""};
  char* Argv[8];
  for (int I = 0; I < 7; ++I) Argv[I] = Args[I].data();
  Argv[7] = nullptr;
  EXPECT_EQ(plat::GetParams(7, Argv),
            (std::vector<std::string>{"in file", "\"quoted\"", "a\\b"}));
  EXPECT_TRUE(plat::GetParams(1, Argv).empty());
}

}  // namespace
