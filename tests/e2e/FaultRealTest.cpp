// The product commands meet real faults that the machine makes: an input that
// shrinks while it is read, a directory they may not write, standard output on
// a full device (a node made here) or a closed pipe, too little memory, and
// a system call that fails as a failing disk or a process out of descriptors
// makes it fail (strace's inject). No seam is involved: these run the
// programs in bin/. (File-size limits are met in ArkpakTest and
// ArkunpakTest.)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/TestUtil.h"
#include "tests/Tracer.h"

namespace {

using namespace arktest;

bool IsRoot() { return ::geteuid() == 0; }

bool Runnable(const char* Path) { return ::access(Path, X_OK) == 0; }

class FaultRealTest : public TempDirTest {
 protected:
  // Expects "out.ark" to be a finished archive of Data.
  void ExpectArchiveOf(const std::string& Data, const std::string& Name = "out.ark") {
    std::string Archive = ReadFileBytes(At(Name));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data) << "the archive must hold exactly the data";
  }
};

// ---------------------------------------------------------------------------
// An input that shrinks while it is packed. The test traces arkpak's system
// calls (ptrace) and cuts the input file, for real, right before the read of
// the second block: the read then delivers fewer bytes than the file held
// when it was opened.

struct TTraced {
  int Status = -1;
  bool Truncated = false;
};

// Runs Program with Args in Cwd, standard output and error going to files
// OutPath and ErrPath, traced (RunTracingCalls). Before the second read of a
// block of FirstReadSize bytes' descriptor (the read after the first one of
// exactly that size), Victim is cut to NewLength; then the program runs on
// untraced.
TTraced RunCuttingBeforeSecondRead(const std::string& Program,
                                   const std::vector<std::string>& Args,
                                   const std::string& Cwd, const std::string& OutPath,
                                   const std::string& ErrPath, std::uint64_t FirstReadSize,
                                   const std::string& Victim, off_t NewLength) {
  TTraced Result;
  long FileDescriptor = -1;
  const TTracedRun Run =
      RunTracingCalls(Program, Args, Cwd, OutPath, ErrPath, [&](const TCallEntry& Call) {
        if (Call.Number != SYS_read) return TTraceNext::GoOn;
        if (FileDescriptor < 0) {
          if (Call.Args[2] == FirstReadSize) FileDescriptor = static_cast<long>(Call.Args[0]);
          return TTraceNext::GoOn;
        }
        if (static_cast<long>(Call.Args[0]) != FileDescriptor) return TTraceNext::GoOn;
        Result.Truncated = ::truncate(Victim.c_str(), NewLength) == 0;
        return TTraceNext::Detach;
      });
  Result.Status = Run.Status;
  return Result;
}

TEST_F(FaultRealTest, InputThatShrinksWhilePackedEndsClearlyWithNoStaleBytes) {
  if (!CanTraceCalls) GTEST_SKIP() << "system-call tracing is written for x86-64";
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
    // The archive is left unfinished: never taken for the whole input.
    ExpectNeverFinished(At("out.ark"));
  }
}

// The same for an archive that shrinks while it is restored: its second
// compressed block comes up short. The output is left as it was.
TEST_F(FaultRealTest, ArchiveThatShrinksWhileRestoredChangesNothing) {
  if (!CanTraceCalls) GTEST_SKIP() << "system-call tracing is written for x86-64";
  const std::string Data = RandomBytes(2 * ChunkSize + 1000, 26);  // three compressed blocks
  WriteFileBytes(At("in"), Data);
  RunResult Packed = RunProgram(ArkpakPath(), {At("in"), At("a.ark")});
  ASSERT_EQ(Packed.Status, 0);
  ::unlink(At("in").c_str());
  WriteFileBytes(At("out"), "older output");
  TTraced T = RunCuttingBeforeSecondRead(ArkunpakPath(), {"a.ark", "out"}, Dir.Path(),
                                         At("stdout"), At("stderr"), ChunkSize, At("a.ark"),
                                         ChunkSize + 2000);
  ASSERT_TRUE(T.Truncated) << "the second block of the archive was never read";
  EXPECT_EQ(T.Status, 1);
  EXPECT_EQ(ReadFileBytes(At("stdout")),
            ArkunpakBanner() + Fatal("Unexpected end of file in TLargeCachedFile.ReadBufferZip"));
  EXPECT_EQ(ReadFileBytes(At("stderr")), "");
  EXPECT_EQ(ReadFileBytes(At("out")), "older output");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "out", "stderr", "stdout"}));
}

// ---------------------------------------------------------------------------
// Places the commands may not write.

// Args run without the power to pass over permission bits: as root, through
// setpriv with the DAC capabilities dropped.
RunResult RunUnprivileged(std::vector<std::string> Args, const std::string& Cwd) {
  RunOptions Options;
  Options.Cwd = Cwd;
  if (::geteuid() != 0) {
    std::string Program = Args.front();
    Args.erase(Args.begin());
    return RunProgram(Program, Args, Options);
  }
  Args.insert(Args.begin(),
              {"--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  return RunProgram("/usr/bin/setpriv", Args, Options);
}

TEST_F(FaultRealTest, ReadOnlyPlacesForTheOutput) {
  if (IsRoot() && !Runnable("/usr/bin/setpriv"))
    GTEST_SKIP() << "running as root without setpriv: permission bits do not bind";
  const std::string Data = TextBytes(5000, 23);
  WriteFileBytes(At("in"), Data);
  ASSERT_EQ(RunProgram(ArkpakPath(), {At("in"), At("a.ark")}).Status, 0);
  ASSERT_EQ(::mkdir(At("ro").c_str(), 0555), 0);
  WriteFileBytes(At("readonly"), "keep me");
  ASSERT_EQ(::chmod(At("readonly").c_str(), 0444), 0);
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::vector<std::string> Args;
    std::string Printed;
  } Rows[] = {
      {"arkpak, a read-only directory", ArkpakPath(), ArkpakBanner(), {"in", "ro/out"},
       Fatal(OSError(EACCES))},
      {"arkpak, a read-only file", ArkpakPath(), ArkpakBanner(), {"in", "readonly"},
       Fatal("Cannot delete file: readonly")},
      {"arkunpak, a read-only directory", ArkunpakPath(), ArkunpakBanner(), {"a.ark", "ro/out"},
       Fatal(OSError(EACCES))},
      {"arkunpak, a read-only file", ArkunpakPath(), ArkunpakBanner(), {"a.ark", "readonly"},
       Fatal("Cannot delete file: readonly")},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    std::vector<std::string> Args{Row.Program};
    Args.insert(Args.end(), Row.Args.begin(), Row.Args.end());
    RunResult R = RunUnprivileged(Args, Dir.Path());
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, Row.Banner + Row.Printed);
    EXPECT_EQ(R.Err, "");
    DIR* D = ::opendir(At("ro").c_str());
    ASSERT_NE(D, nullptr);
    int Names = 0;
    while (dirent* E = ::readdir(D)) Names += E->d_name[0] != '.' || E->d_name[1] > '.';
    ::closedir(D);
    EXPECT_EQ(Names, 0) << "nothing may appear in the read-only directory";
    EXPECT_EQ(ReadFileBytes(At("readonly")), "keep me");
  }
  EXPECT_EQ(ReadFileBytes(At("in")), Data);
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: the archive is still made and
// finished, or the file restored, the failure goes to standard error, and
// the status is 1.

TEST_F(FaultRealTest, StandardOutputThatFails) {
  const std::string Data = TextBytes(ChunkSize + 1000, 24);
  WriteFileBytes(At("in"), Data);
  ASSERT_EQ(RunProgram(ArkpakPath(), {At("in"), At("a.ark")}).Status, 0);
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
    ::unlink(At("restored").c_str());
    // Each line is written when it is printed: the first line of the banner
    // fails, which ends the run before anything is made; reported once.
    RunResult R = RunProgram(ArkpakPath(), {"in", "out.ark"}, Row.Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "arkpak: Cannot write to standard output: " + OSErrorInline(Row.Error) + "\n");
    EXPECT_FALSE(PathExists(At("out.ark")));
    R = RunProgram(ArkunpakPath(), {"a.ark", "restored"}, Row.Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "arkunpak: Cannot write to standard output: " + OSErrorInline(Row.Error) + "\n");
    EXPECT_FALSE(PathExists(At("restored")));
    std::vector<std::string> Names = Listing();
    Names.erase(std::remove(Names.begin(), Names.end(), "full"), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"a.ark", "in"}));
  }
}

// ---------------------------------------------------------------------------
// The input's look-up, each command's first check. "File not found" is for a
// name that is not there: none of that name (nor its directory), a
// directory, a name in a directory this user may not search. A look-up that
// fails (an I/O error on the name, no descriptor left for its directory)
// says nothing of whether the input is there: it is the system's error.
// Either way nothing is changed.

TEST_F(FaultRealTest, TheInputsLookUpSaysNotFoundOnlyForWhatIsNotThere) {
  if (StraceMissing()) GTEST_SKIP() << "strace is missing: scripts/install-deps.sh test";
  const std::string Data = TextBytes(1000, 26);
  constexpr int User = 61010, Group = 61000;  // for the directory it may not search
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("shut").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(At("out").c_str(), 0777), 0);
  struct TRow {
    const char* Name;
    std::string Input;            // where the command's input is looked up
    std::vector<std::string> Strace;  // how the look-up fails; empty: it does not
    std::string Message;          // what follows "Fatal error: "
    bool AsUser = false;          // run by another user (root only)
  };
  for (const TCommandRow& Command : EachCommand()) {
    // The first input is looked up where each row says; any other is there.
    const std::string First = Command.Inputs()[0];
    const std::string In = "d/" + First;
    WriteFileBytes(At(In), Command.InputOf(0, Data));
    Command.WriteInputs(Dir.Path(), Data);
    WriteFileBytes(At("shut/" + First), Command.InputOf(0, Data));
    const TRow Rows[] = {
        {"no such name", "d/none", {}, "File not found: d/none"},
        {"no such directory", "none/in", {}, "File not found: none/in"},
        {"a directory", "d", {}, "File not found: d"},
        {"in a directory this user may not search", "shut/" + First, {},
         "File not found: shut/" + First, true},
        // strace -P takes a name as the call gives it: the look-up's is the
        // name within its directory.
        {"an I/O error on the name", First,
         {"-P", First, "-e", "inject=newfstatat:error=EIO:when=1"}, OSError(EIO)},
        {"no descriptor left for its directory", In,
         {"-P", "d", "-e", "inject=openat:error=EMFILE"}, OSError(EMFILE)},
    };
    for (const TRow& Row : Rows) {
      SCOPED_TRACE(Command.Name + ": " + Row.Name);
      if (Row.AsUser && !IsRoot()) continue;  // root searches every directory
      WriteFileBytes(At("out/old"), "the old output");
      RunOptions Options;
      Options.Cwd = Dir.Path();
      if (Row.AsUser) Options.Uid = User, Options.Gid = Group;
      const std::vector<std::string> Args = Command.ArgsWith(0, Row.Input, "out/old");
      const RunResult R = Row.Strace.empty()
                              ? RunProgram(Command.Path(), Args, Options)
                              : RunStraced(Row.Strace, Command.Path(), Args, Options);
      if (Row.AsUser && (R.Status == 125 || R.Status == 127)) continue;  // cannot act as another
      ExpectFatal(R, Command.Banner(), Row.Message);
      EXPECT_EQ(ReadFileBytes(At("out/old")), "the old output");
      EXPECT_EQ(ListDirectory(At("out")), std::vector<std::string>{"old"});
    }
    Command.RemoveInputs(Dir.Path());
  }
}

// ---------------------------------------------------------------------------
// Too little memory (RLIMIT_AS, through prlimit). Swept over the limits
// around the least that a run needs (the compressor's own set-up fails among
// them), every run that fails says "Out of memory", wherever memory ran out,
// and memory that runs out costs the old output nothing: everything a run
// needs is had before the old output goes.

TEST_F(FaultRealTest, TooLittleMemoryEndsInAnAllowedWay) {
  if (Sanitized) GTEST_SKIP() << "AddressSanitizer needs unlimited address space";
  if (!Runnable("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string Data = TextBytes(1000, 25);
  WriteFileBytes(At("in"), Data);
  auto RunWith = [&](std::int64_t Limit) {
    WriteFileBytes(At("out.ark"), "old output");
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
  bool SawObjects = false;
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
    SawObjects = true;  // a buffer, the compressor, or anything else a run allocates
    EXPECT_EQ(Said, Fatal("Out of memory"));
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "old output");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "out.ark"}));
  }
  EXPECT_TRUE(SawObjects);
}

}  // namespace
