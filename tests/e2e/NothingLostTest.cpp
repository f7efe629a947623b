// Nothing the user owns is lost to another run, another user, an interrupt,
// a link, an odd umask or an input that cannot be read: the built commands,
// run as real processes in a temporary directory, several at once where that
// is the point.
//
// No moment is a guess. Where a run must be at a given point while the test
// acts, the test build of the command (faultbin/) stops itself there
// (ARKPAK_FAULTS=Op@N=stop), the test waits for the stop, acts, and lets it
// go on; where a signal must come at a given point, the seam raises it there,
// or the test sends it while the run is stopped, to be taken when it goes on.
// Where a real signal must meet a run of the product itself, the run is made
// long by construction (a sparse input far larger than any machine packs
// while the test waits), and the signal goes once an event shows the copy is
// under way.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class NothingLostTest : public TempDirTest {
 protected:
  // The names in directory Sub of the test's directory that a restore leaves
  // only while it runs.
  std::vector<std::string> TempFiles(const std::string& Sub = ".") const {
    std::vector<std::string> Names;
    for (const std::string& Name : Listing(Sub))
      if (Name.rfind(".arkunpak-", 0) == 0) Names.push_back(Name);
    return Names;
  }

  // Whether archive Name is sound and holds Size bytes: arkunpak verifies it
  // whole.
  void ExpectSoundArchive(const std::string& Name, std::int64_t Size) {
    EXPECT_EQ(ArchiveHeader(ReadFileBytes(At(Name)).substr(0, HeaderSize)), Size);
    RunResult R = Run(ArkunpakPath(), {Name, "NUL"});
    EXPECT_EQ(R.Status, 0) << R.Out;
  }
};

// ---- other runs ---------------------------------------------------------------

// A run's files are its own while it runs: the archive it writes and the input
// it reads can be neither deleted nor replaced by a second run of any
// command, which is refused; the archive, read while it is written, is
// refused as unfinished (its header still holds the placeholder), never
// taken for a short archive; the first finishes untouched.
TEST_F(NothingLostTest, FilesOfARunningRunAreRefusedToASecondRun) {
  const std::string Data = TextBytes(2 * ChunkSize + 10, 3);
  WriteFileBytes(At("big"), Data);
  WriteFileBytes(At("small"), "a small input");
  ASSERT_EQ(Run(ArkpakPath(), {"small", "small.ark"}).Status, 0);

  // Stopped before its second block is read: the archive is made and held.
  RunningProgram First = Start(FaultArkpakPath(), {"big", "out.ark"}, "ReadFile@2=stop");
  ASSERT_TRUE(WaitForStop(First));
  ASSERT_EQ(ReadFileBytes(At("out.ark")), Int64LE(UnfinishedMark));

  for (const TCommandRow& Command : EachCommand()) {
    // Its inputs, small ones: "small", "small.ark".
    const std::vector<std::string> Small = Command.Inputs("small");
    struct TRow {
      std::string Name;
      std::vector<std::string> Args;
      std::string Said;
    };
    std::vector<TRow> Rows;
    if (Command.Writes != TWrites::Nothing) {
      Rows.push_back({"into the running run's archive", Command.Args(Small, "out.ark"),
                      "Cannot delete file: out.ark"});
      Rows.push_back({"into the running run's input", Command.Args(Small, "big"),
                      "Cannot delete file: big"});
    }
    // Each input that is an archive, the running run's.
    for (std::size_t Input = 0; Input < Small.size(); ++Input) {
      if (Command.InputRole(Input) != TParamRole::ArchiveIn) continue;
      std::vector<std::string> Inputs = Small;
      Inputs[Input] = "out.ark";
      Rows.push_back({"reading the running run's archive", Command.Args(Inputs, "new"),
                      "Archive was never finished (its writing was cut short) in "
                      "TLargeCachedFile.OpenZip"});
    }
    for (const TRow& Row : Rows) {
      SCOPED_TRACE(Command.Label + " " + Row.Name);
      RunResult R = Run(Command.Path(), Row.Args);
      EXPECT_EQ(R.Status, 1);
      EXPECT_EQ(R.Out, Command.Banner() + Fatal(Row.Said));
      EXPECT_EQ(R.Err, "");
      EXPECT_FALSE(PathExists(At("new")));
    }
  }
  EXPECT_TRUE(TempFiles().empty());

  Continue(First);
  RunResult R = FinishProgram(First);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(ReadFileBytes(At("big")), Data);
  ExpectSoundArchive("out.ark", static_cast<std::int64_t>(Data.size()));
}

// The output is checked again just before the restored file takes its
// place: one made read-only while the restore ran is refused then, as it
// would have been at the start, and kept.
TEST_F(NothingLostTest, AnOutputMadeReadOnlyDuringARestoreIsKept) {
  WriteFileBytes(At("a.ark"), ArchiveOf(TextBytes(100000, 4)));
  WriteFileBytes(At("out"), "the old output");
  // Stopped at the restored file's final flush: finished, not yet in place.
  RunningProgram Restore = Start(FaultArkunpakPath(), {"a.ark", "out"}, "FlushFileBuffers@1=stop");
  ASSERT_TRUE(WaitForStop(Restore));
  ASSERT_EQ(TempFiles().size(), 1u);
  ASSERT_EQ(::chmod(At("out").c_str(), 0444), 0);
  Continue(Restore);
  RunResult R = FinishProgram(Restore);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, ArkunpakBanner() + Fatal("Cannot delete file: out"));
  EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
  EXPECT_TRUE(TempFiles().empty());
}

// A directory that another program keeps locked (flock DIR command, a lock
// that is never given back) is waited for, within a bound, and then refused:
// status 1, one line that names the directory as the output names it ("."
// for a bare name), and nothing changed. The bound is counted, not timed: the
// wait pauses about 2,000 times (5 ms each, some ten seconds), and a run
// that pauses five times as often waits without one; the seam then kills it
// (two interrupts at once).
TEST_F(NothingLostTest, ADirectoryLockedByAnotherProgramIsRefusedWithinItsBound) {
  const std::string Data = TextBytes(100000, 10);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  const std::string Unbounded = "LockPause@10000=SIGTERM,LockPause@10000=SIGINT";
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::vector<std::string> Args;
    std::string Locked;  // the directory locked, as the test's directory names it
    std::string Said;    // as the run names it
  } Rows[] = {
      {"arkpak, a bare name", FaultArkpakPath(), ArkpakBanner(), {"in", "out"}, ".", "."},
      {"arkunpak, a name in a directory", FaultArkunpakPath(), ArkunpakBanner(),
       {"in.ark", "sub/out"}, "sub", "sub"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const std::string Output = At(Row.Args[1]);
    WriteFileBytes(Output, "the old output");
    const int Holder = ::open(At(Row.Locked).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Holder, 0);
    ASSERT_EQ(::flock(Holder, LOCK_EX), 0);
    RunResult R = Run(Row.Program, Row.Args, Unbounded);
    ::close(Holder);
    EXPECT_EQ(R.Signal, 0) << "its wait has no bound";
    ExpectFatal(R, Row.Banner, "Directory is locked by another program: " + Row.Said);
    EXPECT_EQ(ReadFileBytes(Output), "the old output");
    EXPECT_TRUE(TempFiles(Row.Locked).empty());
  }
}

// A directory that another program locks while the run's work is done, and
// holds over the run's last step, the sync of the output's name: the run
// waits for it within its bound, then fails with one line that names the
// locked directory as the output names it and says what the run leaves: a
// pack's archive left unfinished, a restore's file in place.
TEST_F(NothingLostTest, ADirectoryLockedOverTheLastSyncIsNamed) {
  const std::string Data = TextBytes(100000, 11);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::string Input;
    std::string Left;  // what the line says the run leaves
  } Rows[] = {
      {"arkpak", FaultArkpakPath(), ArkpakBanner(), "in", "; the archive was left unfinished: d/x"},
      {"arkunpak", FaultArkunpakPath(), ArkunpakBanner(), "in.ark",
       "; the restored file is in place, but its name may not be on the disk yet: d/x"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    WriteFileBytes(At("d/x"), "the old output");
    // Stopped as it comes to the sync, its work done; then the lock is taken.
    RunningProgram Running = Start(Row.Program, {Row.Input, "d/x"}, "SyncDirectoryOf@1=stop");
    ASSERT_TRUE(WaitForStop(Running));
    const int Holder = ::open(At("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Holder, 0);
    ASSERT_EQ(::flock(Holder, LOCK_EX), 0);
    Continue(Running);
    RunResult R = FinishProgram(Running);
    ::close(Holder);
    ExpectFatal(R, Row.Banner, "Directory is locked by another program: d" + Row.Left);
    if (Row.Input == "in")
      ExpectNeverFinished(At("d/x"));
    else
      EXPECT_TRUE(ReadFileBytes(At("d/x")) == Data) << "the restored file is in place";
    EXPECT_TRUE(TempFiles("d").empty());
  }
}

// ---- other users ----------------------------------------------------------------

// In a directory that a group shares (setgid, not sticky), a file another
// member writes under umask 077 can be neither read nor written by this user,
// so whether a run holds it cannot be seen: it is refused like a held file,
// by both commands, and the run that writes it finishes untouched.
TEST_F(NothingLostTest, AnotherUsersFileThatCannotBeSeenIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr int Group = 61000, UserA = 61001, UserB = 61002;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("shared").c_str(), 0770), 0);
  ASSERT_EQ(::chown(At("shared").c_str(), 0, Group), 0);
  ASSERT_EQ(::chmod(At("shared").c_str(), 02770), 0);
  const std::string Data = TextBytes(3 * ChunkSize, 5);
  WriteFileBytes(At("shared/inA"), Data);
  ASSERT_EQ(::chown(At("shared/inA").c_str(), UserA, Group), 0);
  // User b's inputs for every command ("inB", "inB.ark"), b's own.
  for (const TCommandRow& Command : EachCommand()) {
    Command.WriteInputs(At("shared"), "user b's bytes", "inB");
    for (const std::string& Input : Command.Inputs("inB")) {
      ASSERT_EQ(::chown(At("shared/" + Input).c_str(), UserB, Group), 0);
      ASSERT_EQ(::chmod(At("shared/" + Input).c_str(), 0644), 0);
    }
  }

  RunOptions AsA = Here("ReadFile@2=stop");
  AsA.Cwd = At("shared");
  AsA.Uid = UserA;
  AsA.Gid = Group;
  AsA.Umask = 077;
  RunningProgram A = StartProgram(FaultArkpakPath(), {"inA", "shared.ark"}, AsA);
  if (!WaitForStop(A)) {
    RunResult R = FinishProgram(A);
    GTEST_SKIP() << "the programs cannot be run as another user here: " << R.Status << R.Out;
  }
  struct stat Info {};
  ASSERT_EQ(::stat(At("shared/shared.ark").c_str(), &Info), 0);
  ASSERT_EQ(Info.st_mode & 0777, 0600u);

  RunOptions AsB = Here();
  AsB.Cwd = At("shared");
  AsB.Uid = UserB;
  AsB.Gid = Group;
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    SCOPED_TRACE(Command.Label);
    RunResult R = RunProgram(Command.Path(), Command.Args(Command.Inputs("inB"), "shared.ark"), AsB);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, Command.Banner() + Fatal("Cannot delete file: shared.ark"));
  }
  EXPECT_TRUE(TempFiles("shared").empty());
  Continue(A);
  RunResult R = FinishProgram(A);
  EXPECT_EQ(R.Status, 0) << R.Out;
  ExpectSoundArchive("shared/shared.ark", static_cast<std::int64_t>(Data.size()));
}

// A user's own file that the user may write but not read (mode 0200) is the
// user's to replace: no lock can be taken through a read, but one can through
// a write, so whether a run holds it can still be seen, and both commands
// replace it (every command that writes). As root the read never fails; the
// runs are another user's, in that user's own directory.
TEST_F(NothingLostTest, AUsersWriteOnlyFileIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr int User = 61003, Group = 61000;
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("home").c_str(), 0755), 0);
  ASSERT_EQ(::chown(At("home").c_str(), User, Group), 0);
  const std::string Data = TextBytes(ChunkSize + 20, 11);
  WriteEveryInput(At("home"), Data);
  RunOptions AsUser = Here();
  AsUser.Cwd = At("home");
  AsUser.Uid = User;
  AsUser.Gid = Group;
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    SCOPED_TRACE(Command.Label);
    WriteFileBytes(At("home/out"), "the user's old output");
    ASSERT_EQ(::chown(At("home/out").c_str(), User, Group), 0);
    ASSERT_EQ(::chmod(At("home/out").c_str(), 0200), 0);
    RunResult R = RunProgram(Command.Path(), Command.Args(), AsUser);
    if (R.Status == 125 || R.Status == 127)
      GTEST_SKIP() << "the programs cannot be run as another user here: " << R.Status;
    ExpectDone(R, Command.Banner());
    const std::string Made = ReadFileBytes(At("home/out"));
    if (Command.Writes == TWrites::Archive) {
      ASSERT_GE(Made.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Made), static_cast<std::int64_t>(Data.size()));
      EXPECT_TRUE(Inflate(Made.substr(8)) == Data);
    } else {
      EXPECT_TRUE(Made == Data);
    }
  }
}

// ---- what the system itself would refuse ---------------------------------------

// The directory part of a name as the test's directory names it: "." for a
// bare name.
std::string DirectoryOfName(const std::string& Name) {
  const std::string::size_type Slash = Name.rfind('/');
  return Slash == std::string::npos ? "." : Name.substr(0, Slash);
}

// Sets or clears inode flags (chattr +i, +a) on Path; false where the file
// system keeps none.
bool SetInodeFlags(const std::string& Path, int Flags, bool On) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) return false;
  int Now = 0;
  bool Done = ::ioctl(Fd, FS_IOC_GETFLAGS, &Now) == 0;
  Now = On ? (Now | Flags) : (Now & ~Flags);
  Done = Done && ::ioctl(Fd, FS_IOC_SETFLAGS, &Now) == 0;
  ::close(Fd);
  return Done;
}

// An output that the system itself would refuse to remove (an immutable or
// append-only file, a file in an immutable directory, another user's file in
// a sticky directory) is judged by what removing it would really do: both
// commands refuse it up front with "Cannot delete file: NAME", before any
// work (arkunpak no longer restores the whole archive first and then fails
// with the rename's error), and it is kept.
TEST_F(NothingLostTest, WhatTheSystemWouldNotRemoveIsRefusedUpFrontByBoth) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set inode flags and act as two users";
  constexpr int Owner = 61004, Other = 61005, Group = 61000;
  const std::string Data = TextBytes(ChunkSize + 30, 31);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  WriteEveryInput(Dir.Path(), Data);
  ASSERT_EQ(::mkdir(At("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(At("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(At("frozen").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(At("growing").c_str(), 0777), 0);
  struct TRow {
    const char* Name;
    std::string Output;  // as the runs name it, from the test's directory
    int Flags;           // set on the output, or on its directory ("frozen")
    bool AsOther;        // run as another user than the output's owner
  } Rows[] = {
      {"an immutable file", "out", FS_IMMUTABLE_FL, false},
      {"an append-only file", "out", FS_APPEND_FL, false},
      {"a file in an immutable directory", "frozen/out", FS_IMMUTABLE_FL, false},
      {"a file in an append-only directory", "growing/out", FS_APPEND_FL, false},
      {"another user's file in a sticky directory", "sticky/out", 0, true},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const std::string Output = At(Row.Output);
    WriteFileBytes(Output, "the old output");
    ASSERT_EQ(::chmod(Output.c_str(), 0666), 0);
    ASSERT_EQ(::chown(Output.c_str(), Owner, Group), 0);
    // A flag on a directory ("frozen/out", "growing/out") is set on the directory.
    const std::string::size_type Slash = Row.Output.find('/');
    const std::string Flagged =
        Slash == std::string::npos ? Output : At(Row.Output.substr(0, Slash));
    if (Row.Flags != 0 && !SetInodeFlags(Flagged, Row.Flags, true))
      GTEST_SKIP() << "this file system keeps no inode flags";
    RunOptions As = Here();
    if (Row.AsOther) {
      As.Uid = Other;
      As.Gid = Group;
    }
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(Command.Label);
      RunResult R = RunProgram(Command.Path(), Command.ArgsTo(Row.Output), As);
      if (R.Status == 125 || R.Status == 127) GTEST_SKIP() << "cannot run as another user here";
      ExpectFatal(R, Command.Banner(), "Cannot delete file: " + Row.Output);
      EXPECT_EQ(ReadFileBytes(Output), "the old output");
      EXPECT_TRUE(TempFiles(DirectoryOfName(Row.Output)).empty());
    }
    if (Row.Flags != 0) {
      ASSERT_TRUE(SetInodeFlags(Flagged, Row.Flags, false));
    }
    ASSERT_EQ(::unlink(Output.c_str()), 0);
  }
  // The owner of the sticky directory's file may replace it; so may root.
  WriteFileBytes(At("sticky/out"), "the old output");
  ASSERT_EQ(::chown(At("sticky/out").c_str(), Owner, Group), 0);
  RunOptions AsOwner = Here();
  AsOwner.Uid = Owner;
  AsOwner.Gid = Group;
  ExpectDone(RunProgram(ArkpakPath(), {"in", "sticky/out"}, AsOwner), ArkpakBanner());
  ExpectDone(Run(ArkunpakPath(), {"in.ark", "sticky/out"}), ArkunpakBanner());
  EXPECT_TRUE(ReadFileBytes(At("sticky/out")) == Data);
}

// In a sticky directory the directory's owner may remove any file, and so
// may root, whoever owns the directory: neither is refused where rm would
// succeed. (Another user's file in a sticky directory is refused above.)
TEST_F(NothingLostTest, AStickyDirectorysOwnerAndRootReplaceAnyFileThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as three users";
  constexpr int FileOwner = 61007, DirectoryOwner = 61008, Group = 61000;
  const std::string Data = TextBytes(ChunkSize + 30, 34);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  WriteEveryInput(Dir.Path(), Data);
  ASSERT_EQ(::mkdir(At("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(At("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chown(At("sticky").c_str(), DirectoryOwner, Group), 0);
  struct TRow {
    const char* Name;
    int Uid;  // -1: root
  } Rows[] = {
      {"the directory's owner", DirectoryOwner},
      {"root, in a directory a third user owns", -1},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    RunOptions As = Here();
    if (Row.Uid >= 0) {
      As.Uid = Row.Uid;
      As.Gid = Group;
    }
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(Command.Label);
      WriteFileBytes(At("sticky/out"), "the old output");
      ASSERT_EQ(::chown(At("sticky/out").c_str(), FileOwner, Group), 0);
      RunResult R = RunProgram(Command.Path(), Command.ArgsTo("sticky/out"), As);
      if (R.Status == 125 || R.Status == 127) GTEST_SKIP() << "cannot run as another user here";
      ExpectDone(R, Command.Banner());
      EXPECT_NE(ReadFileBytes(At("sticky/out")), "the old output");
      ASSERT_EQ(::unlink(At("sticky/out").c_str()), 0);
    }
  }
}

// A directory the user may not write (mode 0555, or a read-only mount) takes
// no new name and gives up none: an output there is refused up front as one
// that cannot be deleted, by both commands, before any work (not with the
// error of a file the run then fails to create), and it is kept.
TEST_F(NothingLostTest, AnOutputInADirectoryThatCannotBeWrittenIsRefusedUpFront) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to mount";
  constexpr int User = 61009, Group = 61000;
  const std::string Data = TextBytes(ChunkSize + 30, 35);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  WriteEveryInput(Dir.Path(), Data);
  ASSERT_EQ(::mkdir(At("shut").c_str(), 0755), 0);
  WriteFileBytes(At("shut/out"), "the old output");
  ASSERT_EQ(::chmod(At("shut/out").c_str(), 0666), 0);
  ASSERT_EQ(::chown(At("shut/out").c_str(), User, Group), 0);
  ASSERT_EQ(::chmod(At("shut").c_str(), 0555), 0);
  // The same directory again, read-only, for root too.
  ASSERT_EQ(::mkdir(At("ro").c_str(), 0755), 0);
  struct TBindMount {
    std::string Path;
    bool Bound = false;
    ~TBindMount() {
      if (Bound) ::umount2(Path.c_str(), MNT_DETACH);
    }
  } ReadOnly{At("ro")};
  ReadOnly.Bound = ::mount(At("shut").c_str(), At("ro").c_str(), nullptr, MS_BIND, nullptr) == 0;
  const bool Mounted =
      ReadOnly.Bound && ::mount(nullptr, At("ro").c_str(), nullptr,
                                MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  struct TRow {
    const char* Name;
    const char* Output;
    int Uid;  // -1: root
  } Rows[] = {
      {"a directory the user may not write", "shut/out", User},
      {"a read-only mount", "ro/out", -1},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    // The last row: the one before has been checked.
    if (std::string(Row.Output) == "ro/out" && !Mounted)
      GTEST_SKIP() << "cannot mount read-only here: " << std::strerror(errno);
    RunOptions As = Here();
    if (Row.Uid >= 0) {
      As.Uid = Row.Uid;
      As.Gid = Group;
    }
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(Command.Label);
      RunResult R = RunProgram(Command.Path(), Command.ArgsTo(Row.Output), As);
      if (R.Status == 125 || R.Status == 127) GTEST_SKIP() << "cannot run as another user here";
      ExpectFatal(R, Command.Banner(), "Cannot delete file: " + std::string(Row.Output));
      EXPECT_EQ(ReadFileBytes(At("shut/out")), "the old output");
      EXPECT_EQ(Listing("shut"), std::vector<std::string>{"out"});
    }
  }
  ASSERT_EQ(::chmod(At("shut").c_str(), 0755), 0);
}

// The changes a run makes in its output's directory are judged before the
// work, in both commands: a directory that takes new files but never lets
// one go or be renamed (append-only, chattr +a) is refused up front for a
// new name too (arkunpak would otherwise restore the whole archive, fail at
// its rename and leave a temporary file only root can remove); and a name
// that something is mounted over (mount --bind FILE NAME), which the system
// refuses to remove or replace, is refused by name, up front, as a file that
// cannot be deleted (not an unnamed "Device or resource busy" after the
// work). Nothing is left, and the old output stays.
TEST_F(NothingLostTest, ADirectoryThatCannotTakeTheLastChangeIsRefusedBeforeTheWork) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set inode flags and to mount";
  const std::string Data = TextBytes(ChunkSize + 70, 34);
  WriteEveryInput(Dir.Path(), Data);
  ASSERT_EQ(::mkdir(At("log").c_str(), 0755), 0);
  if (!SetInodeFlags(At("log"), FS_APPEND_FL, true))
    GTEST_SKIP() << "this file system keeps no inode flags";
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    SCOPED_TRACE(Command.Label + ", a new name in an append-only directory");
    RunResult R = Run(Command.Path(), Command.ArgsTo("log/new"));
    ExpectFatal(R, Command.Banner(), OSError(EPERM));
    EXPECT_TRUE(Listing("log").empty());
  }
  ASSERT_TRUE(SetInodeFlags(At("log"), FS_APPEND_FL, false));

  WriteFileBytes(At("mounted"), "a file mounted over the output");
  WriteFileBytes(At("out"), "the old output");
  if (::mount(At("mounted").c_str(), At("out").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    SCOPED_TRACE(Command.Label + ", a name something is mounted over");
    RunResult R = Run(Command.Path(), Command.Args());
    ExpectFatal(R, Command.Banner(), "Cannot delete file: out");
    EXPECT_EQ(ReadFileBytes(At("out")), "a file mounted over the output");
    EXPECT_TRUE(TempFiles().empty());
  }
  ASSERT_EQ(::umount2(At("out").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
}

// A directory that takes new files but lets none be renamed or removed
// (append-only), on a system whose inode flags a run cannot see (the
// portable build): arkunpak's trial rename of its temporary file, still
// empty, fails before the work, so what is left there is that empty file,
// named in the line, never a restored one that only root could remove.
// Where the flags are seen (Linux) the directory is refused before anything
// is made. Either way no byte of the restore is left, and no output.
TEST_F(NothingLostTest, AnAppendOnlyDirectoryIsNeverLeftAFullTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set inode flags";
  const std::string Data = TextBytes(ChunkSize + 70, 35);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  ASSERT_EQ(::mkdir(At("log").c_str(), 0755), 0);
  if (!SetInodeFlags(At("log"), FS_APPEND_FL, true))
    GTEST_SKIP() << "this file system keeps no inode flags";
  // The flag goes again whatever happens, so that the directory can go.
  struct TClear {
    std::string Path;
    ~TClear() { (void)SetInodeFlags(Path, FS_APPEND_FL, false); }
  } Clear{At("log")};
  const RunResult R = Run(ArkunpakPath(), {"in.ark", "log/new"});
  ExpectFatal(R, ArkunpakBanner(), "");
  EXPECT_NE(R.Out.find("Fatal error: " + OSError(EPERM)), std::string::npos) << R.Out;
  EXPECT_FALSE(PathExists(At("log/new")));
  for (const std::string& Name : Listing("log")) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(FileLength(At("log/" + Name)), 0) << "a temporary file with the restore in it";
    EXPECT_NE(R.Out.find("; the temporary file could not be removed: log/" + Name + "\r\n"),
              std::string::npos)
        << R.Out;
  }
}

// A directory that can be searched but not listed (mode 0333, the user's own)
// cannot take the run's lock or be synced: both commands refuse it before
// anything changes, with a line that names it, and the old output stays.
TEST_F(NothingLostTest, ADirectoryThatCannotBeListedIsRefusedBeforeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr int User = 61006, Group = 61000;
  const std::string Data = TextBytes(5000, 32);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  WriteEveryInput(Dir.Path(), Data);
  ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
  WriteFileBytes(At("d/out"), "the old output");
  ASSERT_EQ(::chown(At("d/out").c_str(), User, Group), 0);
  ASSERT_EQ(::chown(At("d").c_str(), User, Group), 0);
  ASSERT_EQ(::chmod(At("d").c_str(), 0333), 0);
  RunOptions AsUser = Here();
  AsUser.Uid = User;
  AsUser.Gid = Group;
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    SCOPED_TRACE(Command.Label);
    RunResult R = RunProgram(Command.Path(), Command.ArgsTo("d/out"), AsUser);
    if (R.Status == 125 || R.Status == 127) GTEST_SKIP() << "cannot run as another user here";
    ExpectFatal(R, Command.Banner(), "Cannot open directory: d (Permission denied)");
    EXPECT_EQ(ReadFileBytes(At("d/out")), "the old output");
  }
  ASSERT_EQ(::chmod(At("d").c_str(), 0755), 0);
  EXPECT_EQ(Listing("d"), std::vector<std::string>{"out"});
}

// Running out of a resource (descriptors, here) is the system's error, never
// "Cannot delete file" for a file that could be deleted. Swept over the
// descriptor limits around the least a run needs: every run succeeds, or says
// "Too many open files" and leaves the old output as it was.
TEST_F(NothingLostTest, RunningOutOfDescriptorsIsTheSystemsErrorAndCostsNothing) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  const std::string Data = TextBytes(ChunkSize + 40, 33);
  WriteEveryInput(Dir.Path(), Data);
  for (const TCommandRow& Row : EachCommand()) {
    bool Refused = false, Done = false;
    for (int Limit = 3; Limit <= 10; ++Limit) {
      SCOPED_TRACE(Row.Label + ", descriptors: " + std::to_string(Limit));
      WriteFileBytes(At("out"), "the old output");
      std::vector<std::string> Args = {"--nofile=" + std::to_string(Limit), Row.Path()};
      for (const std::string& Arg : Row.Args()) Args.push_back(Arg);
      RunResult R = RunProgram("/usr/bin/prlimit", Args, Here());
      // Too few for the loader itself: the program never started.
      if (R.Out.rfind(Row.Banner(), 0) != 0) {
        EXPECT_EQ(R.Status, 127) << R.Err;
        continue;
      }
      if (R.Status == 0) {
        Done = true;
        ExpectDone(R, Row.Banner());
        continue;
      }
      Refused = true;
      ExpectFatal(R, Row.Banner(), OSError(EMFILE));
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
      EXPECT_TRUE(TempFiles().empty());
    }
    EXPECT_TRUE(Refused);
    EXPECT_TRUE(Done);
  }
}

// ---- what a run made, under any umask ----------------------------------------------

// A run removes its own files by their identity, whatever their mode bits:
// under umask 0222 (or 0777) its unfinished archive and its temporary file
// are read-only, like a user's file that must not be deleted, and still go.
TEST_F(NothingLostTest, ARunRemovesItsOwnFilesUnderAnyUmask) {
  WriteFileBytes(At("in"), TextBytes(2 * ChunkSize + 5, 6));
  const std::string Data = RandomBytes(3 * ChunkSize, 7);
  std::string Damaged = ArchiveOf(Data);
  Damaged[Damaged.size() / 2] = static_cast<char>(Damaged[Damaged.size() / 2] ^ 0x10);
  WriteFileBytes(At("damaged.ark"), Damaged);
  WriteFileBytes(At("good.ark"), ArchiveOf(Data));
  for (int Umask : {0222, 0777}) {
    SCOPED_TRACE(Umask);
    struct TRow {
      const char* Name;
      std::string Program;
      std::vector<std::string> Args;
      std::string Faults;
      std::int64_t FileSizeLimit;
      int Status;
      std::string Said;
    } Rows[] = {
        {"an interrupted pack", FaultArkpakPath(), {"in", "out"}, "ReadFile@2=SIGINT", -1, 130,
         Fatal("Interrupted by SIGINT" + CommandNamed("arkpak").Interrupted("out"))},
        {"a damaged archive", ArkunpakPath(), {"damaged.ark", "out"}, "", -1, 1,
         Fatal("Inflate error in TLargeThreadedFile.ReadBufferZip")},
        {"a full disk", ArkunpakPath(), {"good.ark", "out"}, "", 10 << 20, 1,
         Fatal(OSError(EFBIG))},
    };
    for (const TRow& Row : Rows) {
      SCOPED_TRACE(Row.Name);
      RunOptions Under = Here(Row.Faults);
      Under.Umask = Umask;
      Under.FileSizeLimit = Row.FileSizeLimit;
      RunResult R = RunProgram(Row.Program, Row.Args, Under);
      EXPECT_EQ(R.Status, Row.Status);
      EXPECT_EQ(R.Out.substr(R.Out.find("\r\n\r\n") + 4), Row.Said);
      EXPECT_FALSE(PathExists(At("out")));
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

// ---- inputs that cannot be read -----------------------------------------------

// The input is opened and sized before an existing output is deleted, so an
// input that cannot be read (no permission to read, a FIFO, a pipe, a file
// whose length is not its content) costs the user no old output.
TEST_F(NothingLostTest, AnInputThatCannotBeReadLeavesTheOldOutput) {
  WriteFileBytes(At("secret"), "no one may read this");
  ASSERT_EQ(::chmod(At("secret").c_str(), 0200), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);  // inherited by the child: a pipe it can name
  const std::string PipeName = "/proc/self/fd/" + std::to_string(Pipe[0]);
  const bool Root = ::geteuid() == 0;
  const bool CanDropPower = ::access("/usr/bin/setpriv", X_OK) == 0;
  const std::string NoLength = "no length";

  struct TRow {
    const char* Name;
    std::string Input;
    bool Unprivileged;
    std::string Said;  // empty: an OS error of any code; else the input has no length
  } Rows[] = {{"no read permission", "secret", true, ""},
              {"a FIFO", "fifo", false, NoLength},
              {"a pipe", PipeName, false, NoLength},
              // Files of the kernel's own claim a length that is not what
              // they hold (0, or a page).
              {"a procfs file of length 0", "/proc/cpuinfo", false, NoLength},
              {"a procfs file of this process", "/proc/self/status", false, NoLength},
              {"a sysfs file of length 4096", "/sys/kernel/mm/transparent_hugepage/enabled",
               false, NoLength},
              {"another sysfs file", "/sys/devices/system/cpu/online", false, NoLength}};
  for (const TRow& Row : Rows) {
    if (Row.Unprivileged && Root && !CanDropPower) continue;
    if (Row.Input[0] == '/' && Row.Input.rfind("/proc/self/fd/", 0) != 0 &&
        ::access(Row.Input.c_str(), R_OK) != 0)
      continue;  // not on this machine
    SCOPED_TRACE(Row.Name);
    WriteFileBytes(At("out.ark"), "the old archive");
    std::vector<std::string> Args{ArkpakPath(), Row.Input, "out.ark"};
    // As root, permission bits bind only without the power to pass them.
    if (Row.Unprivileged && Root)
      Args.insert(Args.begin(), {"/usr/bin/setpriv",
                                 "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
    const std::string Program = Args.front();
    Args.erase(Args.begin());
    RunResult R = Run(Program, Args);
    EXPECT_EQ(R.Status, 1);
    if (Row.Said.empty()) {
      EXPECT_EQ(R.Out.rfind(ArkpakBanner() + "Fatal error: System Error.  Code: ", 0), 0u) << R.Out;
    } else {
      EXPECT_EQ(R.Out, ArkpakBanner() + Fatal(NoLengthInput(Row.Input)));
    }
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "the old archive");
  }
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

// ---- files of the kernel's pseudo file systems ----------------------------------

// A pseudo file system of the kernel, mounted for real, and a file there whose
// length is not its content, for an input.
struct TKernelFiles {
  const char* Type;     // also the test's name
  const char* Options;  // the mount's data; null: none
  // What the test makes there first and removes again (a child cgroup, a
  // message queue), a name of its own; empty: nothing.
  const char* MadeDirectory;
  const char* MadeFile;
  // The input within the mount (with the made name in place of "%");
  // empty: the first file there that can be read, if any.
  const char* Input;
  // Mounted nowhere by the test (it cannot be); Input is a path of its own.
  bool Unmounted = false;
  // The test's name, for a second row of one type; null: the type's.
  const char* Name = nullptr;
};

void PrintTo(const TKernelFiles& Row, std::ostream* Out) { *Out << Row.Type; }

const TKernelFiles KernelFiles[] = {
    // A child cgroup holds no process: its cgroup.procs claims 0 bytes and
    // holds 0, so only the file system's type can tell, also once a length
    // is proven by reading.
    {"cgroup", "none,name=arkpaktest", "%", "", "%/cgroup.procs"},
    {"cgroup2", nullptr, "%", "", "%/cgroup.procs"},
    // A message queue claims 80 bytes and holds fewer.
    {"mqueue", nullptr, "", "%", "%"},
    // The rest claim 0 bytes and hold text (binfmt_misc's status "enabled";
    // tracefs's set_event nothing while no event is traced), or any file
    // there that can be read.
    {"binfmt_misc", nullptr, "", "", "status"},
    {"tracefs", nullptr, "", "", "set_event"},
    {"debugfs", nullptr, "", "", "sleep_time"},
    // A file that is empty only for now (the list of devices whose probe is
    // deferred): what it holds agrees with its length, so only the type can
    // tell.
    {"debugfs", nullptr, "", "", "devices_deferred", false, "debugfs_empty_for_now"},
    {"securityfs", nullptr, "", "", "lsm"},
    {"bpf", nullptr, "", "", "progs.debug"},
    {"configfs", nullptr, "", "", ""},
    {"pstore", nullptr, "", "", ""},
    {"fusectl", nullptr, "", "", ""},
    {"efivarfs", nullptr, "", "", ""},
    {"selinuxfs", nullptr, "", "", "enforce"},
    {"smackfs", nullptr, "", "", ""},
    {"rpc_pipefs", nullptr, "", "", ""},
    // Never mounted on its own: a process's namespaces are its files.
    {"nsfs", nullptr, "", "", "/proc/self/ns/net", true},
};

// One pseudo file system mounted in the test's directory, with what the
// test made there; all of it removed and unmounted at the end of the test,
// also when it fails (before the directory itself goes).
class KernelFileSystemTest : public TempDirTest,
                             public ::testing::WithParamInterface<TKernelFiles> {
 protected:
  ~KernelFileSystemTest() override {
    if (!Made.empty()) {
      if (::rmdir(Made.c_str()) != 0) ::unlink(Made.c_str());
    }
    if (Mounted) ::umount2(Mount.c_str(), MNT_DETACH);
  }

  // Mounts the row's file system and makes what it asks for; the input's
  // path, or a reason to skip in *Skip.
  std::string Prepare(const TKernelFiles& Row, std::string* Skip) {
    if (Row.Unmounted) {
      if (::access(Row.Input, R_OK) != 0) *Skip = std::string(Row.Input) + " is not here";
      return Row.Input;
    }
    if (::geteuid() != 0) {
      *Skip = "mounting needs root";
      return "";
    }
    Mount = At("mnt");
    if (::mkdir(Mount.c_str(), 0755) != 0) {
      *Skip = "no mount point";
      return "";
    }
    if (::mount(Row.Type, Mount.c_str(), Row.Type, 0, Row.Options) != 0) {
      *Skip = std::string(Row.Type) + " cannot be mounted here: " + std::strerror(errno);
      return "";
    }
    Mounted = true;
    const std::string Name = "arkpak-test-" + std::to_string(::getpid());
    auto Named = [&](std::string Text) {
      for (std::string::size_type At = Text.find('%'); At != std::string::npos;
           At = Text.find('%'))
        Text.replace(At, 1, Name);
      return Text;
    };
    if (*Row.MadeDirectory != 0) {
      Made = Mount + "/" + Named(Row.MadeDirectory);
      if (::mkdir(Made.c_str(), 0755) != 0) {
        *Skip = "cannot make " + Made + ": " + std::strerror(errno);
        Made.clear();
        return "";
      }
    }
    if (*Row.MadeFile != 0) {
      Made = Mount + "/" + Named(Row.MadeFile);
      const int Fd = ::open(Made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (Fd < 0) {
        *Skip = "cannot make " + Made + ": " + std::strerror(errno);
        Made.clear();
        return "";
      }
      ::close(Fd);
    }
    if (*Row.Input != 0) {
      const std::string Input = Mount + "/" + Named(Row.Input);
      const int Fd = ::open(Input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (Fd < 0) *Skip = Input + " cannot be read here: " + std::strerror(errno);
      if (Fd >= 0) ::close(Fd);
      return Input;
    }
    std::error_code Error;
    for (std::filesystem::recursive_directory_iterator It(
             Mount, std::filesystem::directory_options::skip_permission_denied, Error), End;
         !Error && It != End; It.increment(Error)) {
      if (!It->is_regular_file(Error)) continue;
      const int Fd = ::open(It->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (Fd < 0) continue;
      ::close(Fd);
      return It->path().string();
    }
    *Skip = std::string("no file that can be read on this ") + Row.Type;
    return "";
  }

  std::string Mount;
  bool Mounted = false;
  std::string Made;  // a directory or a file the test made in the mount
};

// A file of any of the kernel's pseudo file systems, which claims a length
// that is not what it holds, is refused as an input as a pipe is, before
// anything changes: the old output stays as it was.
TEST_P(KernelFileSystemTest, AFileThereIsRefusedAsAnInput) {
  std::string Skip;
  const std::string Input = Prepare(GetParam(), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  WriteFileBytes(At("out.ark"), "the old archive");
  RunResult R = Run(ArkpakPath(), {Input, "out.ark"});
  ExpectFatal(R, ArkpakBanner(), NoLengthInput(Input));
  EXPECT_EQ(ReadFileBytes(At("out.ark")), "the old archive");
}

INSTANTIATE_TEST_SUITE_P(Types, KernelFileSystemTest, ::testing::ValuesIn(KernelFiles),
                         [](const ::testing::TestParamInfo<TKernelFiles>& Info) {
                           return std::string(Info.param.Name != nullptr ? Info.param.Name
                                                                         : Info.param.Type);
                         });

// A file that was deleted while a program still has it open lives on behind
// /proc/PID/fd/N, a common way to rescue it: that name is an input like any
// other, read whole.
TEST_F(NothingLostTest, ADeletedFileStillOpenElsewhereIsPacked) {
  const std::string Data = TextBytes(ChunkSize + 77, 8);
  WriteFileBytes(At("rescued"), Data);
  const int Fd = ::open(At("rescued").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::unlink(At("rescued").c_str()), 0);
  const std::string Name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(Fd);
  RunResult R = Run(ArkpakPath(), {Name, "rescued.ark"});
  ::close(Fd);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_TRUE(Inflate(ReadFileBytes(At("rescued.ark")).substr(HeaderSize)) == Data);
}

// ---- links ----------------------------------------------------------------------

// An output that is a link to a device, a directory or a process's file
// descriptor is refused by both commands, the link left as it was. Standard
// output is a plain file here, so that a link to the process's descriptor 1
// leads to a regular file and only the rule about process descriptors can
// refuse it. A link that leads into /proc through a relative link in another
// directory is judged from that link's own directory, not the working one
// (where a decoy of the same name leads to a plain file). (A link to a
// regular file is replaced itself: ArkpakTest and ArkunpakTest.)
TEST_F(NothingLostTest, LinksToWhatMustNotBeReplacedAreRefused) {
  WriteEveryInput(Dir.Path(), "input bytes");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/proc/self/fd/1", At("sub/fdlink").c_str()), 0);
  WriteFileBytes(At("decoy"), "a plain file");
  ASSERT_EQ(::symlink("decoy", At("fdlink").c_str()), 0);
  const bool HaveDevice = ::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct TLink {
    const char* Name;
    const char* Target;
    bool CannotDelete;  // refused as "Cannot delete file: "; else an OS error
  } Links[] = {
      {"todevice", "device", true},        {"tonull", "/dev/null", true},
      {"tostdout", "/dev/stdout", true},   {"tofd", "/proc/self/fd/1", true},
      {"sub/out", "fdlink", true},         {"todir", "dir", false},
  };
  for (const TLink& Link : Links) {
    if (std::string(Link.Target) == "device" && !HaveDevice) continue;
    ASSERT_EQ(::symlink(Link.Target, At(Link.Name).c_str()), 0);
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(std::string(Link.Name) + ", " + Command.Label);
      RunOptions ToFile = Here();
      ToFile.StdoutPath = At("stdout.txt");
      RunResult R = RunProgram(Command.Path(), Command.ArgsTo(Link.Name), ToFile);
      const std::string Out = ReadFileBytes(At("stdout.txt"));
      EXPECT_EQ(R.Status, 1);
      const std::string Banner = Command.Banner();
      if (Link.CannotDelete) {
        EXPECT_EQ(Out, Banner + Fatal(std::string("Cannot delete file: ") + Link.Name));
      } else {
        EXPECT_EQ(Out.rfind(Banner + "Fatal error: System Error.  Code: ", 0), 0u) << Out;
      }
      char Target[256] = {};
      EXPECT_GT(::readlink(At(Link.Name).c_str(), Target, sizeof Target - 1), 0);
      EXPECT_STREQ(Target, Link.Target);
    }
  }
  struct stat Info {};
  ASSERT_EQ(::stat(At("dir").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISDIR(Info.st_mode));
  EXPECT_EQ(ReadFileBytes(At("decoy")), "a plain file");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(TempFiles("sub").empty());
}

// ---- interrupts -----------------------------------------------------------------

// SIGINT, SIGTERM or SIGHUP in the middle of a pack of the product: the copy
// stops at the next block, the unfinished archive goes, one "Fatal error: "
// line says so, and the status is 128 + the signal. The input, a terabyte of
// zeros in a sparse file, outlasts the test on any machine.
TEST_F(NothingLostTest, AnInterruptedPackLeavesNoArchive) {
  MakeSparseFile(At("big"), std::int64_t{1} << 40);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(Signal);
    WriteFileBytes(At("out.ark"), "the old archive");
    RunningProgram Pack = Start(ArkpakPath(), {"big", "out.ark"});
    // The new archive exists once the old one has been replaced by it.
    ASSERT_TRUE(WaitUntil([&] { return FileLength(At("out.ark")) == HeaderSize; }));
    ASSERT_EQ(::kill(Pack.Pid, Signal), 0);
    RunResult R = FinishProgram(Pack);
    EXPECT_EQ(R.Status, 128 + Signal);
    EXPECT_EQ(R.Signal, 0) << "it must end by itself, after its cleanup";
    EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by " + SignalName(Signal) +
                                            CommandNamed("arkpak").Interrupted("out.ark")));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(FileLength(At("out.ark")), -1);
  }
}

// The same in the middle of a restore, sent while the run is stopped with a
// block written and taken when it goes on: the temporary file goes,
// unflushed, and the existing output is exactly as it was.
TEST_F(NothingLostTest, AnInterruptedRestoreLeavesTheOldOutput) {
  WriteFileBytes(At("big.ark"), ZerosArchive(std::int64_t{64} << 20));
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(Signal);
    WriteFileBytes(At("out"), "the old output");
    RunningProgram Restore = Start(FaultArkunpakPath(), {"big.ark", "out"}, "WriteFile@2=stop");
    ASSERT_TRUE(WaitForStop(Restore));
    ASSERT_EQ(TempFiles().size(), 1u);
    ASSERT_EQ(::kill(Restore.Pid, Signal), 0);
    Continue(Restore);
    RunResult R = FinishProgram(Restore);
    EXPECT_EQ(R.Status, 128 + Signal);
    EXPECT_EQ(R.Out, ArkunpakBanner() + Fatal("Interrupted by " + SignalName(Signal) +
                                              CommandNamed("arkunpak").Interrupted()));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    EXPECT_TRUE(TempFiles().empty());
  }
}

// An interrupt that comes before the old output is removed changes nothing:
// while the input is opened, or while the run waits for the input's lock
// (another program holds it), for every command.
TEST_F(NothingLostTest, AnInterruptBeforeTheOldOutputGoesChangesNothing) {
  WriteEveryInput(Dir.Path(), TextBytes(100000, 9));
  for (const TCommandRow& Command : EachCommand()) {
    // Nothing held, or one input whose exclusive lock another program keeps.
    std::vector<std::string> Held = {""};
    for (const std::string& Input : Command.Inputs()) Held.push_back(Input);
    for (const std::string& HeldInput : Held) {
      const bool HoldInput = !HeldInput.empty();
      SCOPED_TRACE(Command.Label + (HoldInput ? ", waiting for its input " + HeldInput
                                              : ", opening its input"));
      WriteFileBytes(At("out"), "the old output");
      int Holder = -1;
      if (HoldInput) {
        Holder = ::open(At(HeldInput).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(Holder, LOCK_EX), 0);
      }
      RunResult R = Run(Command.FaultPath(), Command.Args(),
                        HoldInput ? "FileBusy@1=SIGTERM" : "CreateFileA@1=SIGTERM");
      if (Holder >= 0) ::close(Holder);
      EXPECT_EQ(R.Status, 128 + SIGTERM);
      EXPECT_EQ(R.Out, Command.Banner() +
                           Fatal("Interrupted by SIGTERM" + Command.InterruptedBefore()));
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

// ---- an unfinished archive ------------------------------------------------------

// A pack whose archive could not be written to its end (a file-size limit)
// leaves the archive unfinished; arkunpak says so, rather than calling it a
// mismatch of header and stream. A limit that stops even the placeholder
// leaves no file (it would hold nothing); an empty file (a copy cut at its
// start) is shorter than a header.
TEST_F(NothingLostTest, AnUnfinishedArchiveIsNamedAsSuch) {
  WriteFileBytes(At("in"), RandomBytes(3 * ChunkSize, 5));
  RunOptions Limited = Here();
  Limited.FileSizeLimit = 10 << 20;
  ASSERT_EQ(RunProgram(ArkpakPath(), {"in", "cut.ark"}, Limited).Status, 1);
  ASSERT_EQ(ArchiveHeader(ReadFileBytes(At("cut.ark")).substr(0, HeaderSize)), UnfinishedMark);
  Limited.FileSizeLimit = 0;
  ASSERT_EQ(RunProgram(ArkpakPath(), {"in", "none.ark"}, Limited).Status, 1);
  ASSERT_FALSE(PathExists(At("none.ark")));
  WriteFileBytes(At("empty.ark"), "");
  WriteFileBytes(At("bare.ark"), Int64LE(UnfinishedMark));  // the placeholder and nothing else
  WriteFileBytes(At("short.ark"),
                 Int64LE(UnfinishedMark) + DeflateLevel6(TextBytes(1000, 6)).substr(0, 5));
  struct TRow {
    const char* Archive;
    std::string Said;
  } Rows[] = {
      {"cut.ark", "Archive was never finished (its writing was cut short) in "
                  "TLargeCachedFile.CheckZipEnd"},
      {"bare.ark", "Archive was never finished (its writing was cut short) in "
                   "TLargeCachedFile.OpenZip"},
      {"empty.ark", "Archive is shorter than its header in TLargeCachedFile.OpenZip"},
      // Killed before its stream reached 8 bytes on the disk.
      {"short.ark", "Archive was never finished (its writing was cut short) in "
                    "TLargeCachedFile.ReadBufferZip"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Archive);
    RunResult R = Run(ArkunpakPath(), {Row.Archive, "out"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, ArkunpakBanner() + Fatal(Row.Said));
    EXPECT_EQ(FileLength(At("out")), -1);
    EXPECT_TRUE(TempFiles().empty());
  }
}

}  // namespace
