// Interrupts at the edges of a run: a second one, of any kind; one that was
// ignored when the run started; one in the last block; one during the final
// flush; one that comes while the run waits for a lock; one that comes while
// the run is blocked on its standard output.
//
// The test build of a command (faultbin/) raises the signal itself at the
// call named (ARKPAK_FAULTS=ReadFile@2=SIGINT: during the second block's
// read), so that it arrives at that moment on every machine. A run blocked on
// a full pipe is the product itself, met by a real signal once the system
// shows it waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class InterruptTest : public TempDirTest {
 protected:
  RunResult Run(const std::string& Program, const std::vector<std::string>& Args,
                const std::string& Faults, const RunOptions* With = nullptr) {
    RunOptions Chosen = With != nullptr ? *With : Here();
    Chosen.Env = {"ARKPAK_FAULTS=" + Faults};
    return RunProgram(Program, Args, Chosen);
  }

  // Two blocks of input and more: the second block's read is the last.
  const std::string Data = TextBytes(ChunkSize + 1000, 21);
};

// The first interrupt is a request: the run stops at its next check and
// cleans up. Any second one, of any of the three kinds, that comes before the
// run has met the first ends the process at once, killed by that signal, with
// one line on standard output, the one the run had said for that moment: what
// it leaves ("; the unfinished archive is left: out"). A change and the word
// of it go together: a second interrupt in the middle of the archive's
// creation, of the temporary file's or of the rename into place ends the
// process once that is done, and says so. One that comes once the run has met
// the first (it is removing what it made), or once its work is done, changes
// nothing: the run ends by itself, with its own line, or its "Done.".
TEST_F(InterruptTest, ASecondInterruptEndsTheProcessAtOnceWithALineThatSaysWhatItLeaves) {
  enum class TLeft { Old, Unfinished, Whole, Temporary, Gone };
  struct TRow {
    const char* What;
    std::string Command;
    std::string Faults;
    int Second;         // the signal that ends the process; 0: the run ends by itself
    std::string Said;   // after "Interrupted by <signal>"; <T>: the temporary file's name
    TLeft Left;         // what the output's name holds, and what else is there
  };
  auto Twice = [](const std::string& At, int First, int Second) {
    return At + "=" + SignalName(First) + "," + At + "=" + SignalName(Second);
  };
  const std::string InPlace = " is in place, but its name may not be on the disk yet: out";
  const TRow Rows[] = {
      {"before any change", "arkpak", Twice("CreateFileA@1", SIGINT, SIGTERM), SIGTERM,
       "; nothing was changed", TLeft::Old},
      {"during the copy", "arkpak", Twice("ReadFile@2", SIGHUP, SIGINT), SIGINT,
       "; the unfinished archive is left: out", TLeft::Unfinished},
      {"as the archive is made", "arkpak", Twice("FileCreated@1", SIGINT, SIGTERM), SIGTERM,
       "; the unfinished archive is left: out", TLeft::Unfinished},
      {"as the finished archive is flushed", "arkpak", Twice("FlushFileBuffers@2", SIGINT, SIGHUP),
       SIGHUP, "; the archive is left, perhaps unfinished: out", TLeft::Unfinished},
      // The name is synced before the archive is closed: until it is, a
      // failure would still put the placeholder back.
      {"as the archive's name is synced", "arkpak", Twice("SyncDirectoryOf@1", SIGTERM, SIGINT),
       SIGINT, "; the archive is left, perhaps unfinished: out", TLeft::Whole},
      {"once it stops by itself", "arkpak", "ReadFile@2=SIGINT,DeleteOwnFile@1=SIGTERM", 0,
       "; the unfinished archive was removed: out", TLeft::Gone},
      {"once its work is done", "arkpak", Twice("ConsoleLine@5", SIGINT, SIGTERM), 0, "",
       TLeft::Whole},
      {"before any change", "arkunpak", Twice("CreateFileA@1", SIGTERM, SIGHUP), SIGHUP,
       "; nothing was restored", TLeft::Old},
      {"during the copy", "arkunpak", Twice("ReadFile@2", SIGINT, SIGTERM), SIGTERM,
       "; the temporary file is left: <T>", TLeft::Temporary},
      {"as the temporary file is made", "arkunpak", Twice("FileCreated@1", SIGINT, SIGINT),
       SIGINT, "; the temporary file is left: <T>", TLeft::Temporary},
      {"within the rename into place", "arkunpak", Twice("Renaming@2", SIGINT, SIGTERM), SIGTERM,
       "; the restored file" + InPlace, TLeft::Whole},
      {"as the restored file's name is synced", "arkunpak",
       Twice("SyncDirectoryOf@1", SIGINT, SIGTERM), SIGTERM, "; the restored file" + InPlace,
       TLeft::Whole},
      {"during the check", "arkcheck", Twice("ReadFile@2", SIGINT, SIGHUP), SIGHUP, "",
       TLeft::Old},
  };
  for (const TRow& Row : Rows) {
    const TCommandRow& Command = CommandNamed(Row.Command);
    SCOPED_TRACE(Command.Name + ", " + Row.What + ": " + Row.Faults);
    Command.WriteInputs(Dir.Path(), Data);
    WriteFileBytes(At("out"), "the old output");
    RunResult R = Run(Command.FaultPath(), Command.Args(), Row.Faults);
    // What else is in the directory: a temporary file, at most.
    std::string Temporary;
    const std::vector<std::string> Inputs = Command.Inputs();
    for (const std::string& Name : Listing())
      if (std::find(Inputs.begin(), Inputs.end(), Name) == Inputs.end() && Name != "out")
        Temporary = Name;
    const std::string Left = PathExists(At("out")) ? ReadFileBytes(At("out")) : "";
    if (Row.Second != 0) {
      EXPECT_EQ(R.Signal, Row.Second) << R.Out;
      std::string Said = Row.Said;
      if (const auto At = Said.find("<T>"); At != std::string::npos) Said.replace(At, 3, Temporary);
      EXPECT_EQ(R.Out, Command.Banner() + Fatal("Interrupted by " + SignalName(Row.Second) + Said));
    } else if (Row.Left == TLeft::Whole) {
      ExpectDone(R, Command.Banner());
    } else {
      EXPECT_EQ(R.Status, 128 + SIGINT);
      EXPECT_EQ(R.Out, Command.Banner() + Fatal("Interrupted by SIGINT" + Row.Said));
    }
    EXPECT_EQ(R.Err, "");
    switch (Row.Left) {
      case TLeft::Old:
      case TLeft::Temporary:
        EXPECT_EQ(Left, "the old output");
        EXPECT_EQ(Temporary.rfind(".arkunpak-", 0) == 0, Row.Left == TLeft::Temporary) << Temporary;
        break;
      case TLeft::Unfinished:
        EXPECT_TRUE(Left.size() >= static_cast<std::size_t>(HeaderSize) &&
                    ArchiveHeader(Left) == UnfinishedMark)
            << "an unfinished archive";
        EXPECT_EQ(Temporary, "");
        break;
      case TLeft::Whole:
        EXPECT_TRUE(Left == (Command.Writes == TWrites::Archive ? ArchiveOf(Data) : Data))
            << "the whole result";
        EXPECT_EQ(Temporary, "");
        break;
      case TLeft::Gone:
        EXPECT_FALSE(PathExists(At("out")));
        EXPECT_EQ(Temporary, "");
        break;
    }
    for (const std::string& Name : Listing()) ::unlink(At(Name).c_str());
  }
}

// A run started with SIGHUP ignored (nohup, a background job) keeps it
// ignored: a hang-up changes nothing, and does not take the place of the
// first request, so a later Ctrl-C is still handled as one.
TEST_F(InterruptTest, AHangupIgnoredAtTheStartStaysIgnored) {
  WriteFileBytes(At("in"), Data);
  RunOptions NoHangup = Here();
  NoHangup.IgnoreHangup = true;
  RunResult R = Run(FaultArkpakPath(), {"in", "out.ark"}, "ReadFile@1=SIGHUP", &NoHangup);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("out.ark")).substr(0, HeaderSize)),
            static_cast<std::int64_t>(Data.size()));

  R = Run(FaultArkpakPath(), {"in", "out.ark"}, "ReadFile@1=SIGHUP,ReadFile@2=SIGINT", &NoHangup);
  EXPECT_EQ(R.Status, 128 + SIGINT);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by SIGINT" +
                                          CommandNamed("arkpak").Interrupted("out.ark")));
  EXPECT_FALSE(PathExists(At("out.ark")));
}

// An interrupt during the last block's read is still seen, after the last
// block, by every command: no "Done.", what the run made given up (an
// archive removed, a restore not put in place), nothing left but the inputs.
// The last read is found by a run that stops at each of its reads: the input
// is two blocks long, an archive of it one block (read after its header);
// a file compared with is read in smaller pieces.
TEST_F(InterruptTest, AnInterruptInTheLastBlockStopsTheRun) {
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Label);
    Command.WriteInputs(Dir.Path(), Data);
    int Reads = 0;
    RunningProgram Counted =
        Start(Command.FaultPath(), Command.ArgsTo("out.ark"), "ReadFile@1..=stop");
    while (WaitForStop(Counted)) {
      ++Reads;
      Continue(Counted);
    }
    ExpectDone(FinishProgram(Counted), Command.Banner());
    ::unlink(At("out.ark").c_str());
    ASSERT_GE(Reads, 2) << "no block is read after the first read";
    RunResult R = Run(Command.FaultPath(), Command.ArgsTo("out.ark"),
                      "ReadFile@" + std::to_string(Reads) + "=SIGINT");
    EXPECT_EQ(R.Status, 128 + SIGINT);
    EXPECT_EQ(R.Out, Command.Banner() + Fatal("Interrupted by SIGINT" +
                                              Command.Interrupted("out.ark")));
    EXPECT_EQ(Listing(), Command.InputsAnd());
    Command.RemoveInputs(Dir.Path());
  }
}

// An interrupted archive is given up, not finished: nothing more is written
// or flushed before it is removed. A flush that would fail (every one after
// the placeholder's) is never reached, so the run ends as interrupted, not as
// a failed flush.
TEST_F(InterruptTest, AnInterruptedArchiveIsNeitherFinishedNorFlushed) {
  WriteFileBytes(At("in"), Data);
  RunResult R = Run(FaultArkpakPath(), {"in", "out.ark"},
                    "ReadFile@2=SIGINT,FlushFileBuffers@2..=5,WriteFile@2..=5");
  EXPECT_EQ(R.Status, 128 + SIGINT) << R.Out;
  EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by SIGINT" +
                                          CommandNamed("arkpak").Interrupted("out.ark")));
  EXPECT_FALSE(PathExists(At("out.ark")));
}

// An interrupt while the restored file is flushed, its last step before it
// takes the output's place: the output stays as it was.
TEST_F(InterruptTest, AnInterruptDuringARestoresLastFlushKeepsTheOldOutput) {
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  WriteFileBytes(At("out"), "the old output");
  RunResult R = Run(FaultArkunpakPath(), {"a.ark", "out"}, "FlushFileBuffers@1=SIGINT");
  EXPECT_EQ(R.Status, 128 + SIGINT);
  EXPECT_EQ(R.Out, ArkunpakBanner() +
                       Fatal("Interrupted by SIGINT" + CommandNamed("arkunpak").Interrupted()));
  EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
}

// An interrupt while a run waits for a lock that another program holds (the
// output's directory, or the input itself) ends the wait at once, not when
// the wait runs out: the seam raises SIGINT in the first pause, and a second
// pause, which must not come, raises SIGTERM, a second interrupt that kills
// the process. The run ends by itself with 130, and nothing was changed.
TEST_F(InterruptTest, AnInterruptEndsAWaitForALockAtOnce) {
  for (const TCommandRow& Command : EachCommand()) {
    Command.WriteInputs(Dir.Path(), Data);
    // What another program keeps locked: the output's directory, for a
    // command that writes, and each input, for every command.
    std::vector<std::string> Locks = Command.Inputs();
    if (Command.Writes != TWrites::Nothing) Locks.insert(Locks.begin(), ".");
    for (const std::string& Locked : Locks) {
      SCOPED_TRACE(Command.Label + (Locked == "." ? ", waiting for the output's directory"
                                                  : ", waiting for its input " + Locked));
      WriteFileBytes(At("out"), "the old output");
      const int Holder = ::open(At(Locked).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(Holder, 0);
      ASSERT_EQ(::flock(Holder, LOCK_EX), 0);
      RunResult R =
          Run(Command.FaultPath(), Command.Args(), "LockPause@1=SIGINT,LockPause@2=SIGTERM");
      ::close(Holder);
      EXPECT_EQ(R.Signal, 0) << "it paused again after the interrupt";
      EXPECT_EQ(R.Status, 128 + SIGINT);
      EXPECT_EQ(R.Out, Command.Banner() + Fatal("Interrupted by SIGINT" +
                                                Command.InterruptedBefore()));
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
      EXPECT_EQ(Listing(), Command.InputsAnd({"out"}));
    }
    Command.RemoveInputs(Dir.Path());
  }
}

// ---- a run blocked on its standard output ---------------------------------

// A pipe that nobody reads, filled to the brim; the test keeps both ends.
class TFullPipe {
 public:
  TFullPipe() {
    if (::pipe2(Ends, O_CLOEXEC) != 0) Ends[0] = Ends[1] = -1;
  }
  ~TFullPipe() {
    for (int Fd : Ends)
      if (Fd >= 0) ::close(Fd);
  }
  int WriteEnd() const { return Ends[1]; }
  // Fills what room is left, through an opening of its own that does not
  // wait (the run's standard output, the same pipe, still waits).
  bool Fill() const {
    const int Filler = ::open(("/proc/self/fd/" + std::to_string(Ends[1])).c_str(),
                              O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (Filler < 0) return false;
    const std::string Block(4096, 'x');
    while (::write(Filler, Block.data(), Block.size()) > 0) {
    }
    for (char Byte = 'x'; ::write(Filler, &Byte, 1) == 1;) {
    }
    ::close(Filler);
    return true;
  }

 private:
  int Ends[2];
};

// Whether process Pid sleeps in a system call that waits for a descriptor
// to take a write: write(2) itself, or the poll before it.
bool BlockedOnOutput(int Pid) { return AsleepOnADescriptor(Pid, /*Reading=*/false); }

// A single SIGTERM (what timeout(1) and service managers send) ends a run
// that is blocked on a full pipe, whether it waits to print its banner,
// before any work, or its "Done.", after it: the status is the signal's, the
// run ended by itself, its Fatal line went to standard error (standard output
// could not take it), nothing was changed before the work, and after it the
// archive, finished and on the disk before "Done." was due, is kept.
TEST_F(InterruptTest, ASingleSigtermEndsARunBlockedOnItsOutput) {
  WriteFileBytes(At("in"), Data);
  for (bool AfterTheWork : {false, true}) {
    SCOPED_TRACE(AfterTheWork ? "blocked on Done." : "blocked on the banner");
    WriteFileBytes(At("out.ark"), "the old archive");
    TFullPipe Pipe;
    ASSERT_GE(Pipe.WriteEnd(), 0);
    RunOptions Into = Here(AfterTheWork ? "SyncDirectoryOf@1=stop" : "");
    Into.StdoutFd = Pipe.WriteEnd();
    if (!AfterTheWork) {
      ASSERT_TRUE(Pipe.Fill());
    }
    RunningProgram Pack =
        StartProgram(AfterTheWork ? FaultArkpakPath() : ArkpakPath(), {"in", "out.ark"}, Into);
    if (AfterTheWork) {
      // The banner went out; the archive is finished. Now the pipe fills.
      ASSERT_TRUE(WaitForStop(Pack));
      ASSERT_TRUE(Pipe.Fill());
      Continue(Pack);
    }
    ASSERT_TRUE(WaitUntil([&] { return BlockedOnOutput(Pack.Pid); }));
    ASSERT_EQ(::kill(Pack.Pid, SIGTERM), 0);
    // A run that waits on regardless is ended after a minute, and fails.
    if (!WaitUntil([&] { return !BlockedOnOutput(Pack.Pid); })) ::kill(Pack.Pid, SIGKILL);
    RunResult R = FinishProgram(Pack);
    // Before the work: interrupted, nothing changed. After it: the archive
    // is done, and only the console was cut.
    EXPECT_EQ(R.Status, AfterTheWork ? 0 : 128 + SIGTERM);
    EXPECT_EQ(R.Signal, 0) << "it must end by itself";
    // Standard output cannot take the line: it goes to standard error.
    const TCommandRow& Arkpak = CommandNamed("arkpak");
    EXPECT_EQ(R.Err, AfterTheWork ? "arkpak: Interrupted by SIGTERM while standard output was "
                                    "blocked; " + Arkpak.Finished({"in", "out.ark"}) + "\n"
                                  : Fatal("Interrupted by SIGTERM" + Arkpak.Unchanged()));
    const std::string Archive = ReadFileBytes(At("out.ark"));
    if (AfterTheWork) {
      ASSERT_GE(Archive.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
      EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data);
    } else {
      EXPECT_EQ(Archive, "the old archive");
    }
  }
}

// A second interrupt whose line standard output cannot take at once (a full
// pipe that no one reads): the line goes to standard error, and the process
// still ends at once.
TEST_F(InterruptTest, ASecondInterruptsLineGoesToStandardErrorWhenStandardOutputIsFull) {
  WriteFileBytes(At("in"), Data);
  TFullPipe Pipe;
  ASSERT_GE(Pipe.WriteEnd(), 0);
  RunOptions Into = Here("ReadFile@1=stop,ReadFile@2=SIGINT,ReadFile@2=SIGTERM");
  Into.StdoutFd = Pipe.WriteEnd();
  RunningProgram Pack = StartProgram(FaultArkpakPath(), {"in", "out.ark"}, Into);
  ASSERT_TRUE(WaitForStop(Pack));  // the banner is out
  ASSERT_TRUE(Pipe.Fill());
  RunResult R = FinishProgram(Pack);
  EXPECT_EQ(R.Signal, SIGTERM);
  EXPECT_EQ(R.Err, Fatal("Interrupted by SIGTERM; the unfinished archive is left: out.ark"));
  const std::string Archive = ReadFileBytes(At("out.ark"));
  EXPECT_TRUE(Archive.size() >= static_cast<std::size_t>(HeaderSize) &&
              ArchiveHeader(Archive) == UnfinishedMark);
}

// Every command blocked on a full pipe before its banner is out: a single
// SIGTERM ends it by itself with the signal's status, its Fatal line on
// standard error, and nothing was done (the frame's own stage, before any
// work).
TEST_F(InterruptTest, ASingleSigtermEndsEachCommandBlockedOnItsBanner) {
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Label);
    Command.WriteInputs(Dir.Path(), Data);
    TFullPipe Pipe;
    ASSERT_GE(Pipe.WriteEnd(), 0);
    ASSERT_TRUE(Pipe.Fill());
    RunOptions Into = Here();
    Into.StdoutFd = Pipe.WriteEnd();
    RunningProgram Running = StartProgram(Command.Path(), Command.Args(), Into);
    ASSERT_TRUE(WaitUntil([&] { return BlockedOnOutput(Running.Pid); }));
    ASSERT_EQ(::kill(Running.Pid, SIGTERM), 0);
    if (!WaitUntil([&] { return !BlockedOnOutput(Running.Pid); })) ::kill(Running.Pid, SIGKILL);
    RunResult R = FinishProgram(Running);
    EXPECT_EQ(R.Status, 128 + SIGTERM);
    EXPECT_EQ(R.Signal, 0) << "it must end by itself";
    // Each command's own word for nothing done: arkunpak's every interrupt
    // before its commit says "nothing was restored".
    EXPECT_EQ(R.Err, Fatal("Interrupted by SIGTERM" + Command.Unchanged()));
    EXPECT_EQ(Listing(), Command.InputsAnd());
    Command.RemoveInputs(Dir.Path());
  }
}

// Once the work is done the files are whole, whatever the console does:
// every command blocked on a full pipe as it prints "Done." (its result on
// the disk already) and then interrupted ends by itself with status 0, the
// status of a run whose result is whole, and one line on standard error that
// says the console was cut and names the finished result; never 128 + N,
// which says that what the run made was removed.
TEST_F(InterruptTest, EachCommandBlockedOnDoneKeepsItsResultAndSaysSo) {
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Label);
    Command.WriteInputs(Dir.Path(), Data);
    WriteFileBytes(At("out"), "the old output");
    TFullPipe Pipe;
    ASSERT_GE(Pipe.WriteEnd(), 0);
    RunOptions Into = Here("ConsoleLine@5=stop");  // the fifth line: "Done."
    Into.StdoutFd = Pipe.WriteEnd();
    RunningProgram Running = StartProgram(Command.FaultPath(), Command.Args(), Into);
    ASSERT_TRUE(WaitForStop(Running));
    ASSERT_TRUE(Pipe.Fill());
    Continue(Running);
    ASSERT_TRUE(WaitUntil([&] { return BlockedOnOutput(Running.Pid); }));
    ASSERT_EQ(::kill(Running.Pid, SIGTERM), 0);
    if (!WaitUntil([&] { return !BlockedOnOutput(Running.Pid); })) ::kill(Running.Pid, SIGKILL);
    RunResult R = FinishProgram(Running);
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Signal, 0) << "it must end by itself";
    EXPECT_EQ(R.Err, Command.Name + ": Interrupted by SIGTERM while standard output was blocked; " +
                         Command.Finished(Command.Args()) + "\n");
    const std::string Left = ReadFileBytes(At("out"));
    if (Command.Writes == TWrites::Archive) {
      ASSERT_GE(Left.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Left), static_cast<std::int64_t>(Data.size()));
      EXPECT_TRUE(Inflate(Left.substr(HeaderSize)) == Data);
    } else if (Command.Writes == TWrites::RestoredFile) {
      EXPECT_TRUE(Left == Data) << "the restored file";
    } else {
      EXPECT_EQ(Left, "the old output");
    }
    EXPECT_EQ(Listing(), Command.InputsAnd({"out"}));
    Command.RemoveInputs(Dir.Path());
    ::unlink(At("out").c_str());
  }
}

// arkunpak's commit point is its rename: an interrupt that comes at any moment
// up to it (the output judged again, its lock, the rename's own judgement and
// lock) restores nothing: 130, the old output kept, no temporary file left.
// One that comes after it finds the restore in place, and the run finishes.
TEST_F(InterruptTest, AnInterruptUpToTheRenameRestoresNothing) {
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  struct TRow {
    std::string Moment;  // where the seam raises SIGINT
    bool Restored;
  } Rows[] = {
      // The output is judged up front (@1), again before the rename (@2),
      // and by the rename itself (@3).
      {"NameJudged@2=SIGINT", false}, {"NameLocked@2=SIGINT", false},
      {"MoveFileExA@1=SIGINT", false}, {"NameJudged@3=SIGINT", false},
      {"NameLocked@3=SIGINT", false},  {"SyncDirectoryOf@1=SIGINT", true},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Moment);
    WriteFileBytes(At("out"), "the old output");
    RunResult R = Run(FaultArkunpakPath(), {"in.ark", "out"}, Row.Moment);
    if (Row.Restored) {
      ExpectDone(R, ArkunpakBanner());
      EXPECT_TRUE(ReadFileBytes(At("out")) == Data);
    } else {
      EXPECT_EQ(R.Status, 128 + SIGINT);
      EXPECT_EQ(R.Out, ArkunpakBanner() + Fatal("Interrupted by SIGINT" +
                                                CommandNamed("arkunpak").Interrupted()));
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.ark", "out"}));
  }
}

}  // namespace
