// Nothing the user owns is lost to another run, an interrupt, a link or an
// input that cannot be read: the built commands, run as real processes in a
// temporary directory, several at once where that is the point.
//
// A run that must still be running while the test acts is made long by a
// sparse input of zeros (no disk space, and no time to make), and where two
// runs must overlap, the first is stopped with SIGSTOP as soon as it holds
// its file, and continued once the second has had its turn.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

std::string Fatal(const std::string& Message) { return "Fatal error: " + Message + "\r\n"; }

// The length of Path, or -1 when there is no such file.
std::int64_t LengthOf(const std::string& Path) {
  struct stat Info {};
  return ::stat(Path.c_str(), &Info) == 0 ? static_cast<std::int64_t>(Info.st_size) : -1;
}

class NothingLostTest : public TempDirTest {
 protected:
  // Waits until Ready holds (polling), for at most a minute.
  static bool WaitUntil(const std::function<bool()>& Ready) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Ready()) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  RunningProgram Start(const std::string& Program, const std::vector<std::string>& Args) {
    RunOptions Options;
    Options.Cwd = Dir.Path();
    return StartProgram(Program, Args, Options);
  }

  RunResult Run(const std::string& Program, const std::vector<std::string>& Args) {
    RunningProgram Running = Start(Program, Args);
    return FinishProgram(Running);
  }

  // The restore's temporary files in the test directory.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> Names;
    if (DIR* D = ::opendir(Dir.Path().c_str())) {
      while (dirent* E = ::readdir(D)) {
        std::string Name = E->d_name;
        if (Name.rfind(".arkunpak-", 0) == 0) Names.push_back(Name);
      }
      ::closedir(D);
    }
    return Names;
  }

  // Whether archive Name is sound and holds Size bytes: arkunpak verifies it
  // whole.
  void ExpectSoundArchive(const std::string& Name, std::int64_t Size) {
    const std::string Archive = ReadFileBytes(At(Name)).substr(0, 8);
    EXPECT_EQ(ArchiveHeader(Archive), Size);
    RunResult R = Run(ArkunpakPath(), {Name, "NUL"});
    EXPECT_EQ(R.Status, 0) << R.Out;
  }
};

// ---- other runs ---------------------------------------------------------------

// A run's files are its own while it runs: the archive it writes and the input
// it reads can be neither deleted nor replaced by a second run, which is
// refused; the first finishes untouched.
TEST_F(NothingLostTest, FilesOfARunningRunAreRefusedToASecondRun) {
  constexpr std::int64_t Size = 256 << 20;
  MakeSparseFile(At("big"), Size);
  WriteFileBytes(At("small"), "a small input");
  ASSERT_EQ(Run(ArkpakPath(), {"small", "small.ark"}).Status, 0);

  RunningProgram First = Start(ArkpakPath(), {"big", "out.ark"});
  // The placeholder header is written once the archive is created and held.
  ASSERT_TRUE(WaitUntil([&] { return LengthOf(At("out.ark")) >= 8; }));
  ASSERT_EQ(::kill(First.Pid, SIGSTOP), 0);
  ASSERT_EQ(ArchiveHeader(ReadFileBytes(At("out.ark")).substr(0, 8)), 8)
      << "the first run finished before the test could stop it";

  struct TRow {
    const char* Name;
    std::string Program;
    std::string Banner;
    std::vector<std::string> Args;
    std::string Refused;  // the name refused
  } Rows[] = {
      {"pack into the running run's archive", ArkpakPath(), ArkpakBanner(),
       {"small", "out.ark"}, "out.ark"},
      {"restore into the running run's archive", ArkunpakPath(), ArkunpakBanner(),
       {"small.ark", "out.ark"}, "out.ark"},
      {"pack into the running run's input", ArkpakPath(), ArkpakBanner(),
       {"small", "big"}, "big"},
      {"restore into the running run's input", ArkunpakPath(), ArkunpakBanner(),
       {"small.ark", "big"}, "big"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    RunResult R = Run(Row.Program, Row.Args);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, Row.Banner + Fatal("Cannot delete file: " + Row.Refused));
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_TRUE(TempFiles().empty());

  ASSERT_EQ(::kill(First.Pid, SIGCONT), 0);
  RunResult R = FinishProgram(First);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(LengthOf(At("big")), Size);
  ExpectSoundArchive("out.ark", Size);
}

// The output is checked again just before the restored file takes its
// place: one made read-only while the restore ran is refused then, as it
// would have been at the start, and kept.
TEST_F(NothingLostTest, AnOutputMadeReadOnlyDuringARestoreIsKept) {
  WriteFileBytes(At("big.ark"), ZerosArchive(std::int64_t{256} << 20));
  WriteFileBytes(At("out"), "the old output");
  RunningProgram Restore = Start(ArkunpakPath(), {"big.ark", "out"});
  ASSERT_TRUE(WaitUntil([&] { return !TempFiles().empty(); }));
  ASSERT_EQ(::kill(Restore.Pid, SIGSTOP), 0);
  ASSERT_EQ(::chmod(At("out").c_str(), 0444), 0);
  ASSERT_EQ(::kill(Restore.Pid, SIGCONT), 0);
  RunResult R = FinishProgram(Restore);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, ArkunpakBanner() + Fatal("Cannot delete file: out"));
  EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
  EXPECT_TRUE(TempFiles().empty());
}

// ---- inputs that cannot be read -----------------------------------------------

// The input is opened and sized before an existing output is deleted, so an
// input that cannot be read (no permission to read, a FIFO, a pipe) costs the
// user no old output.
TEST_F(NothingLostTest, AnInputThatCannotBeReadLeavesTheOldOutput) {
  WriteFileBytes(At("secret"), "no one may read this");
  ASSERT_EQ(::chmod(At("secret").c_str(), 0200), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);  // inherited by the child: a pipe it can name
  const std::string PipeName = "/proc/self/fd/" + std::to_string(Pipe[0]);
  const bool Root = ::geteuid() == 0;
  const bool CanDropPower = ::access("/usr/bin/setpriv", X_OK) == 0;

  struct TRow {
    const char* Name;
    std::string Input;
    bool Unprivileged;
  } Rows[] = {{"no read permission", "secret", true},
              {"a FIFO", "fifo", false},
              {"a pipe", PipeName, false}};
  for (const TRow& Row : Rows) {
    if (Row.Unprivileged && Root && !CanDropPower) continue;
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
    EXPECT_EQ(R.Out.rfind(ArkpakBanner() + "Fatal error: System Error.  Code: ", 0), 0u) << R.Out;
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "the old archive");
  }
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

// ---- links ----------------------------------------------------------------------

// An output that is a link to a device, a directory or a process's file
// descriptor is refused by both commands, the link left as it was. (A link to
// a regular file is replaced itself: ArkpakTest and ArkunpakTest.)
TEST_F(NothingLostTest, LinksToWhatMustNotBeReplacedAreRefused) {
  WriteFileBytes(At("in"), "input bytes");
  ASSERT_EQ(Run(ArkpakPath(), {"in", "in.ark"}).Status, 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  const bool HaveDevice = ::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct TLink {
    const char* Name;
    const char* Target;
    bool CannotDelete;  // refused as "Cannot delete file: "; else an OS error
  } Links[] = {
      {"todevice", "device", true},        {"tonull", "/dev/null", true},
      {"tostdout", "/dev/stdout", true},   {"tofd", "/proc/self/fd/1", true},
      {"todir", "dir", false},
  };
  for (const TLink& Link : Links) {
    if (std::string(Link.Target) == "device" && !HaveDevice) continue;
    ASSERT_EQ(::symlink(Link.Target, At(Link.Name).c_str()), 0);
    for (bool Restore : {false, true}) {
      SCOPED_TRACE(std::string(Link.Name) + (Restore ? ", arkunpak" : ", arkpak"));
      RunResult R = Restore ? Run(ArkunpakPath(), {"in.ark", Link.Name})
                            : Run(ArkpakPath(), {"in", Link.Name});
      EXPECT_EQ(R.Status, 1);
      const std::string Banner = Restore ? ArkunpakBanner() : ArkpakBanner();
      if (Link.CannotDelete) {
        EXPECT_EQ(R.Out, Banner + Fatal(std::string("Cannot delete file: ") + Link.Name));
      } else {
        EXPECT_EQ(R.Out.rfind(Banner + "Fatal error: System Error.  Code: ", 0), 0u) << R.Out;
      }
      char Target[256] = {};
      EXPECT_GT(::readlink(At(Link.Name).c_str(), Target, sizeof Target - 1), 0);
      EXPECT_STREQ(Target, Link.Target);
    }
  }
  struct stat Info {};
  ASSERT_EQ(::stat(At("dir").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISDIR(Info.st_mode));
  EXPECT_TRUE(TempFiles().empty());
}

// ---- interrupts -----------------------------------------------------------------

// SIGINT, SIGTERM or SIGHUP in the middle of a pack: the copy stops at the
// next block, the unfinished archive goes, one "Fatal error: " line says so,
// and the status is 128 + the signal.
TEST_F(NothingLostTest, AnInterruptedPackLeavesNoArchive) {
  MakeSparseFile(At("big"), std::int64_t{16} << 30);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(Signal);
    WriteFileBytes(At("out.ark"), "the old archive");
    RunningProgram Pack = Start(ArkpakPath(), {"big", "out.ark"});
    // The new archive exists once the old one has been replaced by it.
    ASSERT_TRUE(WaitUntil([&] { return LengthOf(At("out.ark")) == 8; }));
    ASSERT_EQ(::kill(Pack.Pid, Signal), 0);
    RunResult R = FinishProgram(Pack);
    const std::string Name = Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_EQ(R.Status, 128 + Signal);
    EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by " + Name +
                                            "; the unfinished archive was removed: out.ark"));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(LengthOf(At("out.ark")), -1);
  }
}

// The same in the middle of a restore: the temporary file goes, unflushed, and
// the existing output is exactly as it was.
TEST_F(NothingLostTest, AnInterruptedRestoreLeavesTheOldOutput) {
  WriteFileBytes(At("big.ark"), ZerosArchive(std::int64_t{2} << 30));
  for (int Signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(Signal);
    WriteFileBytes(At("out"), "the old output");
    RunningProgram Restore = Start(ArkunpakPath(), {"big.ark", "out"});
    // Under way once its temporary file holds a block.
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<std::string> Temp = TempFiles();
      return !Temp.empty() && LengthOf(At(Temp[0])) > 0;
    }));
    ASSERT_EQ(::kill(Restore.Pid, Signal), 0);
    RunResult R = FinishProgram(Restore);
    EXPECT_EQ(R.Status, 128 + Signal);
    EXPECT_EQ(R.Out, ArkunpakBanner() +
                         Fatal(std::string("Interrupted by ") +
                               (Signal == SIGINT ? "SIGINT" : "SIGTERM") +
                               "; nothing was restored"));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    EXPECT_TRUE(TempFiles().empty());
  }
}

// ---- an unfinished archive ------------------------------------------------------

// A pack whose archive could not be written to its end (a file-size limit)
// leaves the archive unfinished; arkunpak says so, rather than calling it a
// mismatch of header and stream.
TEST_F(NothingLostTest, AnUnfinishedArchiveIsNamedAsSuch) {
  WriteFileBytes(At("in"), RandomBytes(3 * 7340032, 5));
  RunOptions Limited;
  Limited.Cwd = Dir.Path();
  Limited.FileSizeLimit = 10 << 20;
  ASSERT_EQ(RunProgram(ArkpakPath(), {"in", "cut.ark"}, Limited).Status, 1);
  ASSERT_EQ(ArchiveHeader(ReadFileBytes(At("cut.ark")).substr(0, 8)), 8);
  WriteFileBytes(At("bare.ark"), Int64LE(8));  // the placeholder and nothing else
  struct TRow {
    const char* Archive;
    const char* Operation;
  } Rows[] = {{"cut.ark", "CheckZipEnd"}, {"bare.ark", "OpenZip"}};
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Archive);
    RunResult R = Run(ArkunpakPath(), {Row.Archive, "out"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, ArkunpakBanner() +
                         Fatal(std::string("Archive was never finished (its writing was cut "
                                           "short) in TLargeCachedFile.") +
                               Row.Operation));
    EXPECT_EQ(LengthOf(At("out")), -1);
    EXPECT_TRUE(TempFiles().empty());
  }
}

}  // namespace
