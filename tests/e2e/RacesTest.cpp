// Races between a check and its change, each forced every time: the test
// build of a command (faultbin/) stops itself at the moment in question
// (ARKPAK_FAULTS=Point@N=stop), and in that pause a second run, or a program
// that takes no lock (the test itself), acts. Whatever the order, no run
// that says "Done." loses its file, and no file that is refused by name is
// changed by a detour.
//
// The points (platform/Seam.h): NameJudged, a name judged for removal or
// replacement (or found free) under its directory's lock, before the file's
// lock (arkpak judges its old output twice: up front, @1, and at its removal,
// @2); NameLocked, the file locked, before the name changes; FileCreated, a
// new file made, before its own lock; DirectoryBusy, a directory's lock found
// taken by another run; Unlinking, the system call that removes a name;
// DeleteOwnFile, the start of a run's removal of what it made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class RacesTest : public TempDirTest {
 protected:
  // Lets Running go on through every stop still ahead of it, and collects
  // it.
  static RunResult FinishThroughStops(RunningProgram& Running) {
    Continue(Running);
    while (WaitForStop(Running)) Continue(Running);
    return FinishProgram(Running);
  }

  // Whether Name is a sound archive of Data.
  bool ArchiveOfData(const std::string& Name, const std::string& Data) {
    const std::string Archive = ReadFileBytes(At(Name));
    return static_cast<std::int64_t>(Archive.size()) >= HeaderSize && ArchiveHeader(Archive) == static_cast<std::int64_t>(Data.size()) &&
           Inflate(Archive.substr(HeaderSize)) == Data;
  }
};

// Two packs into a fresh dangling link. The second has judged the link (a
// link goes itself: no file to lock) and stops under the directory's lock;
// the first arrives. Were the name not held from the judgement to the
// removal, the first would create its archive there and the second remove
// it while the first still wrote: both "Done.", the first's archive gone.
// Here the first waits for the directory, and the run that finishes last
// holds the name.
TEST_F(RacesTest, TwoPacksIntoADanglingLinkLoseNothing) {
  const std::string First = TextBytes(2 * ChunkSize + 3, 11), Second = TextBytes(5000, 12);
  WriteFileBytes(At("in1"), First);
  WriteFileBytes(At("in2"), Second);
  ASSERT_EQ(::symlink("nowhere", At("out.ark").c_str()), 0);

  RunningProgram Judged = Start(FaultArkpakPath(), {"in2", "out.ark"}, "NameJudged@2=stop");
  ASSERT_TRUE(WaitForStop(Judged));
  // Stopped where it must wait for the directory, or else with its archive
  // made and held.
  RunningProgram Arriving =
      Start(FaultArkpakPath(), {"in1", "out.ark"}, "DirectoryBusy@1=stop,ReadFile@2=stop");
  ASSERT_TRUE(WaitForStop(Arriving));

  Continue(Judged);
  RunResult R2 = FinishProgram(Judged);
  EXPECT_EQ(R2.Status, 0) << R2.Out;
  RunResult R1 = FinishThroughStops(Arriving);
  EXPECT_EQ(R1.Status, 0) << R1.Out;
  // The first finished last: its archive holds the name.
  EXPECT_TRUE(ArchiveOfData("out.ark", First)) << "the archive of the run that finished last is gone";
}

// A pack holds its output's directory from the old output's removal to its
// archive's creation: no run can put a file under the name in between. A
// restore that arrives while the pack stands between the two finds the
// directory's lock taken and waits; once the archive is made (and held by
// its pack) the restore judges the name and is refused, losing nothing. Were
// the directory given back between the removal and the creation, the
// restore would take the free name there, and the pack fail with a bare
// "File exists" after it had removed the old output.
TEST_F(RacesTest, ARestoreNeverReplacesAnArchiveMadeMeanwhile) {
  const std::string Restored = TextBytes(100000, 13), Packed = TextBytes(2 * ChunkSize, 14);
  WriteFileBytes(At("a.ark"), ArchiveOf(Restored));
  WriteFileBytes(At("in"), Packed);
  WriteFileBytes(At("out"), "the old output");

  // The pack has removed the old output and is about to create its archive
  // (stopped again before its second block, with the archive made and held).
  RunningProgram Pack = Start(FaultArkpakPath(), {"in", "out"}, "CreateFileA@2=stop,ReadFile@2=stop");
  ASSERT_TRUE(WaitForStop(Pack));
  ASSERT_FALSE(PathExists(At("out")));
  RunningProgram Restore = Start(FaultArkunpakPath(), {"a.ark", "out"}, "DirectoryBusy@1=stop");
  ASSERT_TRUE(WaitForStop(Restore)) << "the restore did not find the directory held";
  Continue(Pack);
  ASSERT_TRUE(WaitForStop(Pack));
  ASSERT_TRUE(PathExists(At("out")));

  RunResult Restoring = FinishThroughStops(Restore);
  EXPECT_EQ(Restoring.Status, 1) << Restoring.Out;
  EXPECT_EQ(Restoring.Out, ArkunpakBanner() + Fatal("Cannot delete file: out"));
  RunResult Packing = FinishThroughStops(Pack);
  EXPECT_EQ(Packing.Status, 0) << Packing.Out;
  EXPECT_TRUE(ArchiveOfData("out", Packed));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "in", "out"}));
}

// An interrupted pack removes its unfinished archive by identity, and holds
// it until then. In the pause before the removal, another run that packs
// into the same name is refused, for the archive is still held; a program
// that takes no lock and puts a file of its own there (rename) keeps it: the
// interrupted run removes only what it made.
TEST_F(RacesTest, AnInterruptedPackRemovesOnlyItsOwnArchive) {
  WriteFileBytes(At("big"), TextBytes(3 * ChunkSize, 15));
  WriteFileBytes(At("small"), "a small input");
  for (bool OtherRun : {true, false}) {
    SCOPED_TRACE(OtherRun ? "another run" : "a program that takes no lock");
    RunningProgram Interrupted =
        Start(FaultArkpakPath(), {"big", "out.ark"}, "ReadFile@2=SIGINT,DeleteOwnFile@1=stop");
    ASSERT_TRUE(WaitForStop(Interrupted));
    if (OtherRun) {
      RunResult Other = Run(ArkpakPath(), {"small", "out.ark"});
      EXPECT_EQ(Other.Status, 1);
      EXPECT_EQ(Other.Out, ArkpakBanner() + Fatal("Cannot delete file: out.ark"));
    } else {
      WriteFileBytes(At("theirs"), "a file of another program");
      ASSERT_EQ(::rename(At("theirs").c_str(), At("out.ark").c_str()), 0);
    }
    RunResult R = FinishThroughStops(Interrupted);
    EXPECT_EQ(R.Status, 128 + SIGINT);
    EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by SIGINT; the unfinished archive was "
                                            "removed: out.ark"));
    if (OtherRun) {
      EXPECT_FALSE(PathExists(At("out.ark")));
    } else {
      EXPECT_EQ(ReadFileBytes(At("out.ark")), "a file of another program");
      ::unlink(At("out.ark").c_str());
    }
  }
}

// A directory in the output's path is switched (a link renamed over another)
// while a pack holds the old output for removal. Every step of the run goes
// through the directory it opened first: the old output there is replaced,
// and the read-only file of the same name in the other directory, which the
// run would refuse if it were named, is untouched.
TEST_F(RacesTest, ADirectorySwitchedInThePathCannotRedirectTheRemoval) {
  ASSERT_EQ(::mkdir(At("rel1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("rel2").c_str(), 0755), 0);
  WriteFileBytes(At("rel1/data.ark"), "the old output");
  WriteFileBytes(At("rel2/data.ark"), "keep me");
  ASSERT_EQ(::chmod(At("rel2/data.ark").c_str(), 0444), 0);
  ASSERT_EQ(::symlink("rel1", At("current").c_str()), 0);
  const std::string Data = TextBytes(20000, 16);
  WriteFileBytes(At("in"), Data);

  RunningProgram Pack = Start(FaultArkpakPath(), {"in", "current/data.ark"}, "NameLocked@2=stop");
  ASSERT_TRUE(WaitForStop(Pack));
  // mv -T: the link "current" now leads to rel2.
  ASSERT_EQ(::symlink("rel2", At("current.new").c_str()), 0);
  ASSERT_EQ(::rename(At("current.new").c_str(), At("current").c_str()), 0);
  RunResult R = FinishThroughStops(Pack);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(ReadFileBytes(At("rel2/data.ark")), "keep me");
  EXPECT_TRUE(ArchiveOfData("rel1/data.ark", Data));
}

// The file held for removal is the file that was judged: one swapped in by
// a program that takes no lock between the judgement and the lock (a
// read-only file, which the rules refuse) is not removed unjudged.
TEST_F(RacesTest, AFileSwappedInAfterTheJudgementIsNotRemoved) {
  WriteFileBytes(At("in"), "input");
  WriteFileBytes(At("out.ark"), "the old output");
  WriteFileBytes(At("precious"), "a read-only file");
  ASSERT_EQ(::chmod(At("precious").c_str(), 0444), 0);
  RunningProgram Pack = Start(FaultArkpakPath(), {"in", "out.ark"}, "NameJudged@2=stop");
  ASSERT_TRUE(WaitForStop(Pack));
  ASSERT_EQ(::rename(At("precious").c_str(), At("out.ark").c_str()), 0);
  RunResult R = FinishThroughStops(Pack);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Cannot delete file: out.ark"));
  EXPECT_EQ(ReadFileBytes(At("out.ark")), "a read-only file");
}

// The exclusive lock on a file being removed is held until its name is gone:
// another run of any command that opens the file in that moment (as any of
// its inputs) finds it in use and is refused, instead of reading a file
// deleted under it. The moment is tried twice: with the file locked, before
// anything else, and at the removal's own system call, after everything else
// the removal does (a lock given back just before the name goes leaves the
// file open to the reader there, and there only).
TEST_F(RacesTest, AFileBeingRemovedCannotBeOpenedByAnotherRun) {
  WriteFileBytes(At("in"), "input");
  ASSERT_EQ(::mkdir(At("elsewhere").c_str(), 0755), 0);
  for (const TCommandRow& Command : EachCommand()) {
    // The reader's other inputs, good ones.
    Command.WriteInputs(Dir.Path(), "the reader's other input", "reader");
    for (std::size_t Input = 0; Input < Command.Inputs().size(); ++Input) {
      std::vector<std::string> Inputs = Command.Inputs("reader");
      Inputs[Input] = "out.ark";
      for (const char* Moment : {"NameLocked@2=stop", "Unlinking@1=stop"}) {
        SCOPED_TRACE(Command.Label + " reading it as input " + std::to_string(Input + 1) +
                     ", the pack stopped at " + Moment);
        // The old output is an archive, which a reader of archives would take.
        const std::string Old = ArchiveOf("the old output, read by another run");
        WriteFileBytes(At("out.ark"), Old);
        RunningProgram Pack = Start(FaultArkpakPath(), {"in", "out.ark"}, Moment);
        ASSERT_TRUE(WaitForStop(Pack));
        ASSERT_EQ(ReadFileBytes(At("out.ark")), Old);
        // What it writes goes to another directory, whose lock nobody holds:
        // only the file's lock can refuse it.
        RunResult Reader = Run(Command.Path(), Command.Args(Inputs, "elsewhere/other"));
        EXPECT_EQ(Reader.Status, 1);
        EXPECT_EQ(Reader.Out, Command.Banner() + Fatal(OSError(EBUSY)));
        EXPECT_TRUE(Listing("elsewhere").empty());
        RunResult R = FinishThroughStops(Pack);
        EXPECT_EQ(R.Status, 0) << R.Out;
        EXPECT_TRUE(ArchiveOfData("out.ark", "input"));
      }
    }
    Command.RemoveInputs(Dir.Path(), "reader");
  }
}

// The directory's lock is held for the moment of a change only. A run
// stopped after a change in a directory (the old output removed and the
// archive made; a temporary file made; a restore renamed into place) holds
// it no longer, and a second run in the same directory works there at once:
// should it find the lock taken, the seam interrupts it, rather than let it
// wait out the lock's bound and fail.
TEST_F(RacesTest, ARunStoppedAfterAChangeLeavesTheDirectoryToOthers) {
  const std::string Data = TextBytes(ChunkSize + 10, 17);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  WriteFileBytes(At("other"), "the second run's input");
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Input;
    std::string Faults;
  } Rows[] = {
      {"a pack with its archive made", FaultArkpakPath(), "in", "WriteFile@1=stop"},
      {"a restore with its temporary file made", FaultArkunpakPath(), "in.ark",
       "WriteFile@1=stop"},
      {"a restore renamed into place", FaultArkunpakPath(), "in.ark", "SyncDirectoryOf@1=stop"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    WriteFileBytes(At("out"), "the old output");
    ::unlink(At("other.ark").c_str());
    RunningProgram First = Start(Row.Program, {Row.Input, "out"}, Row.Faults);
    ASSERT_TRUE(WaitForStop(First));
    RunResult Second = Run(FaultArkpakPath(), {"other", "other.ark"}, "DirectoryBusy@1=SIGTERM");
    ExpectDone(Second, ArkpakBanner());
    EXPECT_TRUE(ArchiveOfData("other.ark", "the second run's input"));
    RunResult R = FinishThroughStops(First);
    EXPECT_EQ(R.Status, 0) << R.Out;
  }
}

// A program that takes no lock (rm, a temp cleaner, mv) removes or replaces
// the output while a run writes it, or once a restore has renamed it into
// place. "Done." promises the result is under its name: the run checks, at
// its directory's sync, that the name still holds its file, and otherwise
// fails with one line that says so.
TEST_F(RacesTest, AnOutputRemovedByAnotherProgramIsNeverReportedDone) {
  const std::string Data = TextBytes(ChunkSize + 50, 18);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::string Input;
    std::string Faults;  // stopped with its file under the name
    bool Replace;        // another file put there, else the name removed
    std::string Said;
  } Rows[] = {
      {"a pack's archive removed while written", FaultArkpakPath(), ArkpakBanner(), "in",
       "ReadFile@2=stop", false, "Archive was removed or replaced by another program: out"},
      {"a pack's archive replaced while written", FaultArkpakPath(), ArkpakBanner(), "in",
       "ReadFile@2=stop", true, "Archive was removed or replaced by another program: out"},
      {"a restored file removed once renamed", FaultArkunpakPath(), ArkunpakBanner(), "in.ark",
       "SyncDirectoryOf@1=stop", false,
       "Restored file was removed or replaced by another program: out"},
      {"a restored file replaced once renamed", FaultArkunpakPath(), ArkunpakBanner(), "in.ark",
       "SyncDirectoryOf@1=stop", true,
       "Restored file was removed or replaced by another program: out"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    RunningProgram Running = Start(Row.Program, {Row.Input, "out"}, Row.Faults);
    ASSERT_TRUE(WaitForStop(Running));
    ASSERT_TRUE(PathExists(At("out")));
    if (Row.Replace) {
      WriteFileBytes(At("theirs"), "another program's file");
      ASSERT_EQ(::rename(At("theirs").c_str(), At("out").c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(At("out").c_str()), 0);
    }
    RunResult R = FinishThroughStops(Running);
    ExpectFatal(R, Row.Banner, Row.Said);
    if (Row.Replace) EXPECT_EQ(ReadFileBytes(At("out")), "another program's file");
    else EXPECT_FALSE(PathExists(At("out")));
    ::unlink(At("out").c_str());
  }
}

// A new archive removed by a program that takes no lock, before its creator
// has locked it, is gone: the run fails then, rather than write a file that
// no name holds and say "Done." over nothing, and the line says what
// happened to which file.
TEST_F(RacesTest, AnArchiveRemovedBeforeItIsLockedFailsTheRun) {
  WriteFileBytes(At("in"), "input");
  RunningProgram Pack = Start(FaultArkpakPath(), {"in", "out.ark"}, "FileCreated@1=stop");
  ASSERT_TRUE(WaitForStop(Pack));
  ASSERT_EQ(::unlink(At("out.ark").c_str()), 0);
  RunResult R = FinishThroughStops(Pack);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out,
            ArkpakBanner() + Fatal("Archive was removed or replaced by another program: out.ark"));
  EXPECT_FALSE(PathExists(At("out.ark")));
}

// The output's whole directory removed by a program that takes no lock (rm
// -r) while a pack writes into it, or once a restore has renamed its file
// there: the name is gone with its directory, and the run says so as it
// does for the name alone, never with a bare "No such file or directory".
TEST_F(RacesTest, AnOutputsDirectoryRemovedWholeIsNeverReportedDone) {
  const std::string Data = TextBytes(ChunkSize + 50, 19);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::string Input;
    std::string Faults;  // stopped with its file under the name
    std::string Said;
  } Rows[] = {
      {"a pack's archive", FaultArkpakPath(), ArkpakBanner(), "in", "ReadFile@2=stop",
       "Archive was removed or replaced by another program: d/out"},
      {"a restored file", FaultArkunpakPath(), ArkunpakBanner(), "in.ark",
       "SyncDirectoryOf@1=stop", "Restored file was removed or replaced by another program: d/out"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
    RunningProgram Running = Start(Row.Program, {Row.Input, "d/out"}, Row.Faults);
    ASSERT_TRUE(WaitForStop(Running));
    ASSERT_TRUE(PathExists(At("d/out")));
    for (const std::string& Name : Listing("d")) ASSERT_EQ(::unlink(At("d/" + Name).c_str()), 0);
    ASSERT_EQ(::rmdir(At("d").c_str()), 0);
    RunResult R = FinishThroughStops(Running);
    ExpectFatal(R, Row.Banner, Row.Said);
    EXPECT_FALSE(PathExists(At("d")));
  }
}

}  // namespace

namespace {

// A program that takes no lock removes a restore's temporary file while the
// restore runs, or puts a file of its own under that name. The restore holds
// its file's identity: at the rename, under the directory's lock, the
// temporary name must still hold it. Otherwise nothing is renamed, the old
// output stays, the line names the temporary file and what happened to it,
// and a file of another program is left where that program put it: it is
// never renamed over the user's output.
TEST_F(RacesTest, AForeignFileUnderTheTemporaryNameNeverTakesTheOutputsPlace) {
  const std::string Data = TextBytes(ChunkSize + 60, 19);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  for (bool Replace : {true, false}) {
    SCOPED_TRACE(Replace ? "another file put under the temporary name" : "the temporary file removed");
    WriteFileBytes(At("out"), "the old output");
    // Stopped at the restored file's final flush: written, not yet in place.
    RunningProgram Running = Start(FaultArkunpakPath(), {"in.ark", "out"}, "FlushFileBuffers@1=stop");
    ASSERT_TRUE(WaitForStop(Running));
    std::string Temporary;
    for (const std::string& Name : Listing())
      if (Name.rfind(".arkunpak-", 0) == 0) Temporary = Name;
    ASSERT_FALSE(Temporary.empty());
    if (Replace) {
      WriteFileBytes(At("theirs"), "another program's file");
      ASSERT_EQ(::rename(At("theirs").c_str(), At(Temporary).c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(At(Temporary).c_str()), 0);
    }
    RunResult R = FinishThroughStops(Running);
    ExpectFatal(R, ArkunpakBanner(),
                "Temporary file was removed or replaced by another program: " + Temporary);
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    if (Replace) {
      EXPECT_EQ(ReadFileBytes(At(Temporary)), "another program's file");
      ::unlink(At(Temporary).c_str());
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.ark", "out"}));
  }
}

// ---- a file system without locks ---------------------------------------------
//
// Where no lock can be had (a network mount without lock support: every
// flock fails with ENOLCK, made by strace), nothing could tell a file that
// another run writes from any other: a run there is refused before it
// changes anything, with the system's error, which names what could not be
// locked: the first thing the run locks (a pack's input, a restore's
// output directory, a check's archive), or, where only the output's
// directory has no locks (strace -P), that directory.

// Program under strace, every flock on Only (an absolute path; every flock
// when empty) failing with ENOLCK.
RunResult RunWithoutLocks(const std::string& Program, const std::vector<std::string>& Args,
                          const RunOptions& Options, const std::string& Only = "") {
  std::vector<std::string> Strace;
  if (!Only.empty()) Strace = {"-P", Only};
  Strace.insert(Strace.end(), {"-e", "inject=flock:error=ENOLCK"});
  return RunStraced(Strace, Program, Args, Options);
}

TEST_F(RacesTest, WithoutLocksEveryRunIsRefusedBeforeAnyChange) {
  if (StraceMissing()) GTEST_SKIP() << "strace is missing: scripts/install-deps.sh test";
  const std::string Data = TextBytes(ChunkSize + 1000, 31);
  ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
  for (const TCommandRow& Command : EachCommand()) {
    const bool Writes = Command.Writes != TWrites::Nothing;
    struct TCase {
      std::string Name;
      std::string Only;    // the one thing without locks; empty: nothing has locks
      std::string Locked;  // what the line says could not be locked
    };
    // A pack locks its input first; a check against a file, that file (it is
    // opened before the archive); a restore, the output's directory.
    std::vector<TCase> Cases = {
        {"no locks anywhere", "",
         Command.Writes == TWrites::RestoredFile ? "directory: d" : ": " + Command.Inputs().back()}};
    if (Writes) Cases.push_back({"no locks in the output's directory", "d", "directory: d"});
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Command.Name + ", " + Case.Name);
      Command.WriteInputs(Dir.Path(), Data);
      if (Writes) WriteFileBytes(At("d/out"), "the old output");
      RunResult R = RunWithoutLocks(Command.Path(), Command.ArgsTo("d/out"),
                                    Here(), Case.Only.empty() ? "" : At(Case.Only));
      ExpectFatal(R, Command.Banner(), OSError(ENOLCK) + "; cannot lock" +
                                           (Case.Locked[0] == ':' ? "" : " ") + Case.Locked);
      if (Writes) {
        EXPECT_EQ(ReadFileBytes(At("d/out")), "the old output");
      }
      EXPECT_EQ(Listing("d"), Writes ? std::vector<std::string>{"out"} : std::vector<std::string>{})
          << "nothing made, nothing left";
      ::unlink(At("d/out").c_str());
    }
    Command.RemoveInputs(Dir.Path());
  }
}

// The harm it prevents: a pack writes its archive, holding it; a second
// pack into the same name, where the locks fail, would remove that archive
// as a file nobody holds, put its own there and say "Done.", and the first
// would fail later. It is refused instead, and the first finishes.
TEST_F(RacesTest, WithoutLocksASecondRunNeverRemovesAnArchiveBeingWritten) {
  if (StraceMissing()) GTEST_SKIP() << "strace is missing: scripts/install-deps.sh test";
  const std::string First = TextBytes(2 * ChunkSize + 3, 32), Second = TextBytes(5000, 33);
  WriteFileBytes(At("in1"), First);
  WriteFileBytes(At("in2"), Second);
  RunningProgram Writing = Start(FaultArkpakPath(), {"in1", "out.ark"}, "ReadFile@2=stop");
  ASSERT_TRUE(WaitForStop(Writing));
  const RunResult R = RunWithoutLocks(ArkpakPath(), {"in2", "out.ark"}, Here());
  ExpectFatal(R, ArkpakBanner(), OSError(ENOLCK) + "; cannot lock: in2");
  const RunResult Done = FinishThroughStops(Writing);
  ExpectDone(Done, ArkpakBanner());
  EXPECT_TRUE(ArchiveOfData("out.ark", First));
}

}  // namespace
