// The product commands meet real faults that the machine makes: a file-size
// limit, an input that shrinks while it is packed, a directory they may not
// write, standard output on a full device or a closed pipe, too little
// memory. No seam is involved: these run the programs in bin/.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/TestUtil.h"

extern char** environ;

namespace {

using namespace arktest;

constexpr std::int64_t ChunkSize = 7340032;

std::string OSError(int Code) {
  return "System Error.  Code: " + std::to_string(Code) + ".\r\n" + std::strerror(Code);
}

std::string Fatal(const std::string& Message) { return "Fatal error: " + Message + "\r\n"; }

bool IsRoot() { return ::geteuid() == 0; }

bool Runnable(const char* Path) { return ::access(Path, X_OK) == 0; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

class FaultRealTest : public TempDirTest {
 protected:
  RunResult Pack(const std::vector<std::string>& Args, RunOptions Options = {}) {
    if (Options.Cwd.empty()) Options.Cwd = Dir.Path();
    return RunProgram(ArkpakPath(), Args, Options);
  }
  // Expects "out.ark" to be a finished archive of Data.
  void ExpectArchiveOf(const std::string& Data, const std::string& Name = "out.ark") {
    std::string Archive = ReadFileBytes(At(Name));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(Inflate(Archive.substr(8)) == Data) << "the archive must hold exactly the data";
  }
};

// ---------------------------------------------------------------------------
// A file-size limit (RLIMIT_FSIZE): a write past it fails with EFBIG; the
// process is not killed.

TEST_F(FaultRealTest, FileSizeLimitWhilePacking) {
  const std::string Data = TextBytes(ChunkSize + 1000, 21);
  WriteFileBytes(At("in"), Data);
  struct TRow {
    const char* Name;
    std::int64_t Limit;
    std::string Printed;
  } Rows[] = {
      // The placeholder header cannot be written in full.
      {"limit below the header", 4, Fatal(OSError(EFBIG))},
      // The compressed tail is written while the archive is finished: the
      // copy is done, finishing fails, the header still holds 8.
      {"limit inside the stream", 1000, "Done.\r\n" + Fatal(OSError(EFBIG))},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    RunOptions Options;
    Options.FileSizeLimit = Row.Limit;
    RunResult R = Pack({"in", "out.ark"}, Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, ArkpakBanner() + Row.Printed);
    EXPECT_EQ(R.Err, "");
    std::string Archive = ReadFileBytes(At("out.ark"));
    EXPECT_LE(static_cast<std::int64_t>(Archive.size()), Row.Limit);
    if (Archive.size() >= 8) {
      EXPECT_EQ(ArchiveHeader(Archive), 8);
    }
  }
  // A limit the archive stays below changes nothing.
  RunOptions Options;
  Options.FileSizeLimit = 2 * ChunkSize;
  RunResult R = Pack({"in", "out.ark"}, Options);
  EXPECT_EQ(R.Status, 0) << R.Out;
  ExpectArchiveOf(Data);
}

// ---------------------------------------------------------------------------
// An input that shrinks while it is packed. The test traces arkpak's system
// calls (ptrace) and cuts the input file, for real, right before the read of
// the second block: the read then delivers fewer bytes than the file held
// when it was opened.

#if defined(__x86_64__)
constexpr bool CanTrace = true;
#else
constexpr bool CanTrace = false;
#endif

struct TTraced {
  int Status = -1;
  bool Truncated = false;
};

// Runs Program with Args in Cwd, standard output and error going to files
// OutPath and ErrPath. Before the second read of a block of FirstReadSize
// bytes' descriptor (the read after the first one of exactly that size),
// Victim is cut to NewLength; then the program runs on untraced.
TTraced RunCuttingBeforeSecondRead(const std::string& Program,
                                   const std::vector<std::string>& Args,
                                   const std::string& Cwd, const std::string& OutPath,
                                   const std::string& ErrPath, std::uint64_t FirstReadSize,
                                   const std::string& Victim, off_t NewLength) {
  TTraced Result;
#if defined(__x86_64__)
  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> ArgvP;
  for (std::string& A : Argv) ArgvP.push_back(A.data());
  ArgvP.push_back(nullptr);
  pid_t Child = ::fork();
  if (Child == 0) {
    int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Out < 0 || Err < 0 || ::chdir(Cwd.c_str()) != 0) ::_exit(125);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execve(Program.c_str(), ArgvP.data(), environ);
    ::_exit(127);
  }
  int WaitStatus = 0;
  ::waitpid(Child, &WaitStatus, 0);  // the SIGSTOP before exec
  ::ptrace(PTRACE_SETOPTIONS, Child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  long FileDescriptor = -1;
  int Deliver = 0;
  bool Detached = false;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, Child, nullptr, reinterpret_cast<void*>(static_cast<long>(Deliver))) != 0)
      break;
    Deliver = 0;
    if (::waitpid(Child, &WaitStatus, 0) < 0 || WIFEXITED(WaitStatus) || WIFSIGNALED(WaitStatus))
      break;
    if (!WIFSTOPPED(WaitStatus)) continue;
    if (WSTOPSIG(WaitStatus) != (SIGTRAP | 0x80)) {
      Deliver = WSTOPSIG(WaitStatus) == SIGTRAP ? 0 : WSTOPSIG(WaitStatus);
      continue;
    }
    user_regs_struct Regs{};
    ::ptrace(PTRACE_GETREGS, Child, nullptr, &Regs);
    const bool Entry = static_cast<long>(Regs.rax) == -ENOSYS;
    if (!Entry || Regs.orig_rax != SYS_read) continue;
    if (FileDescriptor < 0) {
      if (Regs.rdx == FirstReadSize) FileDescriptor = static_cast<long>(Regs.rdi);
      continue;
    }
    if (static_cast<long>(Regs.rdi) != FileDescriptor) continue;
    Result.Truncated = ::truncate(Victim.c_str(), NewLength) == 0;
    ::ptrace(PTRACE_DETACH, Child, nullptr, nullptr);
    Detached = true;
    break;
  }
  if (Detached || !(WIFEXITED(WaitStatus) || WIFSIGNALED(WaitStatus)))
    ::waitpid(Child, &WaitStatus, 0);
  if (WIFEXITED(WaitStatus)) Result.Status = WEXITSTATUS(WaitStatus);
  else if (WIFSIGNALED(WaitStatus)) Result.Status = 128 + WTERMSIG(WaitStatus);
#else
  (void)Program, (void)Args, (void)Cwd, (void)OutPath, (void)ErrPath;
  (void)FirstReadSize, (void)Victim, (void)NewLength;
#endif
  return Result;
}

TEST_F(FaultRealTest, InputThatShrinksWhilePackedEndsClearlyWithNoStaleBytes) {
  if (!CanTrace) GTEST_SKIP() << "system-call tracing is written for x86-64";
  const std::string Data = TextBytes(ChunkSize + 5000, 22);
  for (off_t NewLength : {static_cast<off_t>(ChunkSize + 1000), static_cast<off_t>(100)}) {
    SCOPED_TRACE(NewLength);
    WriteFileBytes(At("in"), Data);
    TTraced T = RunCuttingBeforeSecondRead(ArkpakPath(), {"in", "out.ark"}, Dir.Path(),
                                           At("stdout"), At("stderr"), ChunkSize, At("in"),
                                           NewLength);
    ASSERT_TRUE(T.Truncated) << "the second read of the input was never reached";
    EXPECT_EQ(T.Status, 1);
    EXPECT_EQ(ReadFileBytes(At("stdout")),
              ArkpakBanner() + Fatal("Unexpected end of file in TLargeCachedFile.ReadBuffer"));
    EXPECT_EQ(ReadFileBytes(At("stderr")), "");
    // The archive holds the first block, the bytes copied before the input
    // shrank, and nothing else.
    ExpectArchiveOf(Data.substr(0, ChunkSize));
  }
}

// ---------------------------------------------------------------------------
// Places the commands may not write.

// The program and arguments that run Args without the power to pass over
// permission bits: as root, through setpriv with the DAC capabilities dropped.
std::vector<std::string> Unprivileged(std::vector<std::string> Args) {
  if (!IsRoot()) return Args;
  std::vector<std::string> Wrapped{"--bounding-set=-dac_override,-dac_read_search,-fowner",
                                   "--"};
  Wrapped.insert(Wrapped.end(), Args.begin(), Args.end());
  return Wrapped;
}

TEST_F(FaultRealTest, ReadOnlyPlacesForTheOutput) {
  if (IsRoot() && !Runnable("/usr/bin/setpriv"))
    GTEST_SKIP() << "running as root without setpriv: permission bits do not bind";
  const std::string Data = TextBytes(5000, 23);
  WriteFileBytes(At("in"), Data);
  ASSERT_EQ(::mkdir(At("ro").c_str(), 0555), 0);
  WriteFileBytes(At("readonly.ark"), "keep me");
  ASSERT_EQ(::chmod(At("readonly.ark").c_str(), 0444), 0);
  struct TRow {
    const char* Name;
    std::string Output;
    std::string Printed;
  } Rows[] = {
      {"a read-only directory", "ro/out.ark", Fatal(OSError(EACCES))},
      {"a read-only file", "readonly.ark", Fatal("Cannot delete file: readonly.ark")},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const std::string Program = IsRoot() ? "/usr/bin/setpriv" : ArkpakPath();
    RunOptions Options;
    Options.Cwd = Dir.Path();
    RunResult R = RunProgram(Program,
                             IsRoot() ? Unprivileged({ArkpakPath(), "in", Row.Output})
                                      : std::vector<std::string>{"in", Row.Output},
                             Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, ArkpakBanner() + Row.Printed);
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_FALSE(PathExists(At("ro/out.ark")));
  EXPECT_EQ(ReadFileBytes(At("readonly.ark")), "keep me");
  EXPECT_EQ(ReadFileBytes(At("in")), Data);
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: the archive is still made and
// finished, the failure goes to standard error, the status is 1.

TEST_F(FaultRealTest, StandardOutputThatFails) {
  const std::string Data = TextBytes(ChunkSize + 1000, 24);
  WriteFileBytes(At("in"), Data);
  // The full device, made here (character device 1,7); /dev/full where
  // device nodes cannot be made.
  std::string Full = At("full");
  if (::mknod(Full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) Full = "/dev/full";
  struct TRow {
    const char* Name;
    RunOptions Options;
    int Error;
  } Rows[] = {
      {"a full device", RunOptions{Dir.Path(), -1, Full, false, {}}, ENOSPC},
      {"a pipe whose reader is gone", RunOptions{Dir.Path(), -1, "", true, {}}, EPIPE},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    ::unlink(At("out.ark").c_str());
    RunResult R = RunProgram(ArkpakPath(), {"in", "out.ark"}, Row.Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "arkpak: Cannot write to standard output: " + OSError(Row.Error) + "\n");
    ExpectArchiveOf(Data);
  }
}

// ---------------------------------------------------------------------------
// Too little memory (RLIMIT_AS, through prlimit). Swept over the limits
// around the least that a run needs, every run ends in one of the ways the
// failure table allows, and the compressor's own set-up fails among them.

TEST_F(FaultRealTest, TooLittleMemoryEndsInAnAllowedWay) {
  if (AddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs unlimited address space";
  if (!Runnable("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string Data = TextBytes(1000, 25);
  WriteFileBytes(At("in"), Data);
  auto RunWith = [&](std::int64_t Limit) {
    ::unlink(At("out.ark").c_str());
    RunOptions Options;
    Options.Cwd = Dir.Path();
    return RunProgram("/usr/bin/prlimit",
                      {"--as=" + std::to_string(Limit), ArkpakPath(), "in", "out.ark"}, Options);
  };
  // The least limit that lets a run succeed, to 64 KiB.
  std::int64_t Low = 1 << 20, High = 1 << 30;
  ASSERT_EQ(RunWith(High).Status, 0);
  while (High - Low > 65536) {
    std::int64_t Middle = (Low + High) / 2;
    (RunWith(Middle).Status == 0 ? High : Low) = Middle;
  }
  bool SawDeflateInit = false, SawCopyBuffer = false, SawObjects = false;
  for (std::int64_t Limit = High - ChunkSize - (3 << 19); Limit <= High; Limit += 131072) {
    SCOPED_TRACE(Limit);
    RunResult R = RunWith(Limit);
    if (R.Status == 0) {
      ExpectArchiveOf(Data);
      continue;
    }
    if (R.Out.substr(0, ArkpakBanner().size()) != ArkpakBanner()) continue;  // did not start
    EXPECT_EQ(R.Status, 1);
    const std::string Said = R.Out.substr(ArkpakBanner().size());
    const std::string Archive = ReadFileBytes(At("out.ark"));
    if (Said == Fatal("DeflateInit failed in TLargeCachedFile.CreateNewZip")) {
      SawDeflateInit = true;  // the archive was created, empty
      EXPECT_TRUE(PathExists(At("out.ark")));
      EXPECT_EQ(Archive.size(), 0u);
    } else if (Said == Fatal("Out of memory") && PathExists(At("out.ark"))) {
      SawCopyBuffer = true;  // the copy buffer: the archive of nothing, finished
      EXPECT_EQ(Archive, std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
    } else {
      SawObjects = true;  // a cached file: nothing was created
      EXPECT_EQ(Said, Fatal("Out of memory"));
      EXPECT_FALSE(PathExists(At("out.ark")));
    }
  }
  EXPECT_TRUE(SawObjects);
  EXPECT_TRUE(SawCopyBuffer);
  EXPECT_TRUE(SawDeflateInit);
}

}  // namespace
