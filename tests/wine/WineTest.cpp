// The Windows programs as a Windows user meets them: the cross-built .exe
// files run under Wine in a temporary directory, with their exit status,
// their exact console bytes and what they leave on disk. The Windows file
// API's own semantics are the point here: read-only files and files held
// open without delete sharing cannot be deleted, "NUL" is the null device,
// the raw command line is split by the programs themselves, and the OS error
// carries the system's own text.
//
// winehelper.exe (WineHelper.cpp) does what a Linux process cannot do to a
// Windows one: start a program with an exact raw command line, hold a file
// open through a Windows handle, raise Ctrl-C on a console it shares with a
// program, and ask the platform layer directly.
//
// Interrupts: SIGINT sent to the Wine process of a program reaches its
// console handler as Ctrl-C. A run that must still be running when it comes
// is made long by a sparse input of zeros, and the signal is sent once the
// run is seen to be under way (its new archive holds the 8-byte placeholder,
// its temporary file holds a block), never after a pause.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

bool IsExecutable(const std::string& Path) { return ::access(Path.c_str(), X_OK) == 0; }

bool IsFile(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// The MinGW compiler that makes the .exe files, looked for on PATH.
bool MingwInstalled() {
  const char* Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "/usr/bin";
  std::size_t Start = 0;
  for (;;) {
    std::size_t End = Dirs.find(':', Start);
    std::string Dir = Dirs.substr(Start, End == std::string::npos ? End : End - Start);
    if (!Dir.empty() && IsExecutable(Dir + "/x86_64-w64-mingw32-g++")) return true;
    if (End == std::string::npos) return false;
    Start = End + 1;
  }
}

std::string WindowsBinary(const std::string& Name) {
  return std::string(ARKPAK_WINDOWS_BIN_DIR) + "/" + Name + ".exe";
}

// The name under which a Windows program sees a Linux path: drive Z: is /.
std::string WindowsPath(const std::string& Path) {
  std::string Name = "Z:" + Path;
  for (char& C : Name)
    if (C == '/') C = '\\';
  return Name;
}

// Every line break is CR LF: no LF without its CR, no CR without its LF.
void ExpectCrLfOnly(const std::string& Out) {
  for (std::size_t I = 0; I < Out.size(); ++I) {
    if (Out[I] == '\n') {
      EXPECT_TRUE(I > 0 && Out[I - 1] == '\r') << "bare LF at " << I;
    } else if (Out[I] == '\r') {
      EXPECT_TRUE(I + 1 < Out.size() && Out[I + 1] == '\n') << "bare CR at " << I;
    }
  }
  EXPECT_TRUE(Out.size() >= 2 && Out.compare(Out.size() - 2, 2, "\r\n") == 0)
      << "output does not end with CR LF";
}

std::string UsageText() {
  return ArkpakBanner() + CrLfLines({"Syntax: arkpak infile outfile", ""});
}

// STATUS_CONTROL_C_EXIT, the status of a run stopped by an interrupt, and
// what a Linux parent sees of it from Wine: its low byte.
constexpr unsigned ControlCExitStatus = 0xC000013A;
constexpr int InterruptedStatus = ControlCExitStatus & 0xff;

class WineTest : public TempDirTest {
 protected:
  static void SetUpTestSuite() {
    // A prefix of our own, quiet, with no display and a known locale; the
    // children of this process inherit it.
    ::setenv("WINEPREFIX", ARKPAK_WINEPREFIX, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_NUMERIC", "LC_TIME",
                             "LANG", "LANGUAGE"})
      ::unsetenv(Name);
  }

  void SetUp() override {
    if (!IsExecutable(ARKPAK_WINE)) GTEST_SKIP() << "Wine is not installed (" ARKPAK_WINE ")";
    if (!IsFile(WindowsBinary("arkpak")) || !IsFile(WindowsBinary("winehelper"))) {
      if (!MingwInstalled()) GTEST_SKIP() << "MinGW-w64 is not installed";
      if (ARKPAK_WINDOWS_REQUIRED)
        FAIL() << "the Windows binaries are missing in " ARKPAK_WINDOWS_BIN_DIR;
      GTEST_SKIP() << "the Windows binaries are not built (./test.sh builds them in "
                      ARKPAK_WINDOWS_BIN_DIR ")";
    }
  }

  // Runs the Windows program Name with Args under Wine, in the test's
  // directory.
  RunResult Run(const std::string& Name, const std::vector<std::string>& Args,
                RunOptions Options = {}) {
    std::vector<std::string> WineArgs{WindowsBinary(Name)};
    WineArgs.insert(WineArgs.end(), Args.begin(), Args.end());
    Options.Cwd = Dir.Path();
    return RunProgram(ARKPAK_WINE, WineArgs, Options);
  }

  RunResult Arkpak(const std::vector<std::string>& Args, const RunOptions& Options = {}) {
    return Run("arkpak", Args, Options);
  }

  // Starts the Windows program Name with Args under Wine, in the test's
  // directory, for a test that acts while it runs; FinishProgram collects it.
  RunningProgram Start(const std::string& Name, const std::vector<std::string>& Args) {
    std::vector<std::string> WineArgs{WindowsBinary(Name)};
    WineArgs.insert(WineArgs.end(), Args.begin(), Args.end());
    RunOptions Options;
    Options.Cwd = Dir.Path();
    return StartProgram(ARKPAK_WINE, WineArgs, Options);
  }

  // winehelper's "spawn" or "hold" for program Name with the raw command line
  // Line; HoldArgs (file and share mode) make it "hold".
  RunResult RunWithCommandLine(const std::string& Name, const std::string& Line,
                               const std::vector<std::string>& HoldArgs = {}) {
    const std::string LineFile = Scratch / "commandline";
    WriteFileBytes(LineFile, Line);
    std::vector<std::string> Args;
    if (HoldArgs.empty()) {
      Args = {"spawn"};
    } else {
      Args = {"hold"};
      Args.insert(Args.end(), HoldArgs.begin(), HoldArgs.end());
    }
    Args.push_back(WindowsPath(WindowsBinary(Name)));
    Args.push_back(WindowsPath(LineFile));
    return Run("winehelper", Args);
  }

  // The system's text for Code, as the OS error shows it: trailing blanks,
  // control characters and full stops removed.
  std::string SystemText(int Code) {
    RunResult R = Run("winehelper", {"errtext", std::to_string(Code)});
    EXPECT_EQ(R.Status, 0) << R.Err;
    std::string Text = R.Out;
    while (!Text.empty() && (static_cast<unsigned char>(Text.back()) < 0x21 || Text.back() == '.'))
      Text.pop_back();
    EXPECT_FALSE(Text.empty()) << "the system has no text for code " << Code;
    return Text;
  }

  void ExpectArchiveOf(const std::string& ArchiveName, const std::string& Data) {
    std::string Archive = ReadFileBytes(At(ArchiveName));
    ASSERT_GE(Archive.size(), 8u) << ArchiveName;
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data) << ArchiveName << " does not restore";
  }

  TempDir Scratch;  // the helper's command-line file, outside the test's directory
};

TEST_F(WineTest, BannerAndUsageForAnyOtherNumberOfParameters) {
  const std::vector<std::vector<std::string>> ArgLists = {{}, {"a"}, {"a", "b", "c"}};
  for (const auto& Args : ArgLists) {
    SCOPED_TRACE(Args.size());
    RunResult R = Arkpak(Args);
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_EQ(R.Out, UsageText());
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_TRUE(Listing().empty());
}

// Every command of the build is there as a .exe, and prints its banner and
// its usage text for a wrong number of parameters, with status 2.
TEST_F(WineTest, EachCommandPrintsItsBannerAndUsage) {
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Name);
    ASSERT_TRUE(IsFile(WindowsBinary(Command.Name))) << Command.Name << ".exe is missing";
    RunResult R = Run(Command.Name, {"a", "b", "c"});
    EXPECT_EQ(R.Status, 2) << R.Err;
    // The Windows programs restore with zlib.
    const std::string Banner = Command.Banner(false);
    EXPECT_EQ(R.Out.substr(0, Banner.size()), Banner);
    EXPECT_EQ(R.Out.substr(Banner.size(), 8), "Syntax: ");
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(WineTest, PacksAcrossABlockBoundaryWithCrLfLines) {
  // One byte over the 7 MiB block: two blocks, two cache refills, the header
  // rewritten through SetFilePointerEx at the end.
  const std::string Data = TextBytes(7340033, 7);
  WriteFileBytes(At("in.txt"), Data);
  RunResult R = Arkpak({"in.txt", "out.ark"});
  ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(R.Out.substr(0, ArkpakBanner().size() + 7), ArkpakBanner() + "Done.\r\n");
  ExpectCrLfOnly(R.Out);
  ExpectArchiveOf("out.ark", Data);
}

// arkpak.exe -T 2 and -T 3 make, on Windows threads, the very archive the
// Linux arkpak -T 2 makes: the chunked stream's bytes depend on the input
// alone.
TEST_F(WineTest, PacksOnThreadsTheSameArchiveAsLinux) {
  const std::string Data = TextBytes(ChunkSize + 3 * 1024 * 1024 + 77, 13);
  WriteFileBytes(At("in"), Data);
  ASSERT_EQ(RunProgram(ArkpakPath(), {"-T", "2", "in", "linux.ark"}, Here()).Status, 0);
  for (const char* Threads : {"2", "3"}) {
    SCOPED_TRACE(Threads);
    RunResult R = Arkpak({"-T", Threads, "in", "win.ark"});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_TRUE(ReadFileBytes(At("win.ark")) == ReadFileBytes(At("linux.ark")));
  }
  ExpectArchiveOf("win.ark", Data);
}

TEST_F(WineTest, EmptyInputGivesTheSixteenByteArchive) {
  WriteFileBytes(At("in.txt"), "");
  RunResult R = Arkpak({"in.txt", "out.ark"});
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(ReadFileBytes(At("out.ark")),
            std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
}

TEST_F(WineTest, SplitsItsRawCommandLineByTheRule) {
  struct TCase {
    const char* What;
    std::string Line;
    int Status;
    const char* Input;    // the file packed, if any
    const char* Archive;  // the archive made, if any
  };
  const TCase Cases[] = {
      {"quoted blanks, \"\" skipped, touching stretches",
       "arkpak  \"in file.txt\"  \"\"  out\"\".ark", 0, "in file.txt", "out.ark"},
      {"tab and code 1 are blanks, backslash before a quote is no escape",
       "arkpak\t\"sub dir\\\"in.txt\x01out.ark\t", 0, "sub dir/in.txt", "out.ark"},
      {"an unterminated quote runs to the end", "arkpak in.txt \"out file.ark", 0, "in.txt",
       "out file.ark"},
      {"\"\" is no parameter", "arkpak in.txt \"\"", 2, nullptr, nullptr},
      {"one quoted stretch is one parameter", "arkpak \"in.txt out.ark\"", 2, nullptr, nullptr},
  };
  ASSERT_EQ(::mkdir(At("sub dir").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> Inputs = {
      {"in file.txt", TextBytes(5000, 1)},
      {"sub dir/in.txt", TextBytes(6000, 2)},
      {"in.txt", TextBytes(7000, 3)}};
  for (const auto& [Name, Data] : Inputs) WriteFileBytes(At(Name), Data);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    RunResult R = RunWithCommandLine("arkpak", Case.Line);
    EXPECT_EQ(R.Status, Case.Status) << R.Out << R.Err;
    if (Case.Status == 2) {
      EXPECT_EQ(R.Out, UsageText());
    }
    std::vector<std::string> Expected = {"in file.txt", "in.txt", "sub dir"};
    if (Case.Archive != nullptr) {
      for (const auto& [Name, Data] : Inputs)
        if (Name == Case.Input) ExpectArchiveOf(Case.Archive, Data);
      Expected.push_back(Case.Archive);
      std::sort(Expected.begin(), Expected.end());
    }
    EXPECT_EQ(Listing(), Expected) << "a file with a wrong name was made";
    if (Case.Archive != nullptr) ::unlink(At(Case.Archive).c_str());
  }
}

TEST_F(WineTest, MissingInputIsReportedAndTouchesNothing) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  WriteFileBytes(At("out.ark"), "keep");
  for (const std::string Input : {"missing.txt", "dir", "nodir\\in.txt"}) {
    SCOPED_TRACE(Input);
    RunResult R = Arkpak({Input, "out.ark"});
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_EQ(R.Out, ArkpakBanner() + CrLfLines({"Fatal error: File not found: " + Input}));
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "keep");
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dir", "out.ark"}));
}

TEST_F(WineTest, NulIsTheNullDeviceAndNoFileIsMade) {
  const std::string Data = TextBytes(100000, 4);
  WriteFileBytes(At("in.txt"), Data);
  for (const std::string Output : {"NUL", "nul", "Nul"}) {
    SCOPED_TRACE(Output);
    RunResult R = Arkpak({"in.txt", Output});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("Done.\r\n"), std::string::npos) << R.Out;
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.txt"});
  }
  EXPECT_EQ(ReadFileBytes(At("in.txt")), Data);
}

TEST_F(WineTest, OutputThatCannotBeDeletedIsRefusedAndKept) {
  // Read-only, or held open by another handle with read and write sharing but
  // no delete sharing: Windows deletes neither, and both commands refuse.
  struct TCase {
    const char* Command;
    const char* Input;
    const char* Hold;  // nullptr: the output is made read-only instead
  };
  const TCase Cases[] = {{"arkpak", "in.txt", nullptr},
                         {"arkpak", "in.txt", "rw"},
                         {"arkunpak", "in.ark", nullptr},
                         {"arkunpak", "in.ark", "rw"}};
  WriteFileBytes(At("in.txt"), "data");
  WriteFileBytes(At("in.ark"), ArchiveOf("data"));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Command) + (Case.Hold ? " held open" : " read-only"));
    ASSERT_TRUE(IsFile(WindowsBinary(Case.Command))) << Case.Command << ".exe is missing";
    WriteFileBytes(At("out.bin"), "keep");
    RunResult R;
    if (Case.Hold != nullptr) {
      R = RunWithCommandLine(Case.Command,
                             std::string(Case.Command) + " " + Case.Input + " out.bin",
                             {"out.bin", Case.Hold});
    } else {
      RunResult Attribute = Run("winehelper", {"readonly", "out.bin"});
      ASSERT_EQ(Attribute.Status, 0) << Attribute.Err;
      R = Run(Case.Command, {Case.Input, "out.bin"});
    }
    EXPECT_EQ(R.Status, 1) << R.Err;
    const std::string Last = "\r\n\r\nFatal error: Cannot delete file: out.bin\r\n";
    EXPECT_TRUE(R.Out.size() > Last.size() &&
                R.Out.compare(R.Out.size() - Last.size(), Last.size(), Last) == 0)
        << R.Out;
    if (std::string(Case.Command) == "arkpak") {
      EXPECT_EQ(R.Out, ArkpakBanner() + CrLfLines({"Fatal error: Cannot delete file: out.bin"}));
    }
    EXPECT_EQ(ReadFileBytes(At("out.bin")), "keep");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.ark", "in.txt", "out.bin"}));
    ::chmod(At("out.bin").c_str(), 0644);
  }
}

// The input is opened and sized before the old output is deleted: an input
// that another program holds without sharing costs no old output.
TEST_F(WineTest, AnInputThatCannotBeOpenedLeavesTheOldOutput) {
  WriteFileBytes(At("in.txt"), "data");
  WriteFileBytes(At("out.bin"), "keep");
  RunResult R = RunWithCommandLine("arkpak", "arkpak in.txt out.bin", {"in.txt", "none"});
  EXPECT_EQ(R.Status, 1) << R.Err;
  EXPECT_EQ(R.Out.rfind(ArkpakBanner() + "Fatal error: System Error.  Code: 32.", 0), 0u)
      << R.Out;
  EXPECT_EQ(ReadFileBytes(At("out.bin")), "keep");
}

// The held input is a file of its own, which no run before has opened: the
// helper starts the program only once its hold is seen in force (winehelper
// "hold"), and a helper that fails says why on standard error, with its
// status 100.
TEST_F(WineTest, OSErrorCarriesTheSystemsOwnText) {
  struct TCase {
    const char* What;
    std::string Line;
    std::vector<std::string> Hold;
    int Code;
  };
  const TCase Cases[] = {
      {"output in a folder that does not exist", "arkpak in.txt nodir\\out.ark", {}, 3},
      {"input held open with no sharing", "arkpak held.txt out.ark", {"held.txt", "none"}, 32},
  };
  WriteFileBytes(At("in.txt"), "data");
  WriteFileBytes(At("held.txt"), "data");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    RunResult R = RunWithCommandLine("arkpak", Case.Line, Case.Hold);
    EXPECT_EQ(R.Status, 1) << "standard error: " << R.Err;
    // The message is two lines: the code, then the system's text.
    EXPECT_EQ(R.Out, ArkpakBanner() + CrLfLines({"Fatal error: System Error.  Code: " +
                                                     std::to_string(Case.Code) + ".",
                                                 SystemText(Case.Code)}));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"held.txt", "in.txt"}));
  }
}

// Each line is written when it is printed: the banner's first line fails,
// which ends the run before anything is made, with one report.
TEST_F(WineTest, FailedConsoleOutputIsReportedOnceAndNothingIsMade) {
  struct TCase {
    const char* What;
    RunOptions Options;
  };
  TCase Cases[2] = {{"a pipe whose reader is gone", {}}, {"a full device", {}}};
  Cases[0].Options.CloseStdout = true;
  Cases[1].Options.StdoutPath = "/dev/full";
  const std::string Data = TextBytes(300000, 9);
  WriteFileBytes(At("in.txt"), Data);
  const std::regex Report(
      "arkpak: Cannot write to standard output: System Error\\.  Code: ([0-9]+)\\. ([^\r\n]*)\n");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    RunResult R = Arkpak({"in.txt", "out.ark"}, Case.Options);
    EXPECT_EQ(R.Status, 1);
    std::smatch Match;
    ASSERT_TRUE(std::regex_match(R.Err, Match, Report)) << R.Err;
    EXPECT_EQ(Match[2].str(), SystemText(std::stoi(Match[1].str())));
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.txt"});
  }
}

TEST_F(WineTest, InputAndOutputAsOneFileUnderAnotherNameAreRefused) {
  const std::string Data = TextBytes(3000, 5);
  WriteFileBytes(At("in.txt"), Data);
  ASSERT_EQ(::link(At("in.txt").c_str(), At("link.txt").c_str()), 0);
  for (const std::string Output : {"IN.TXT", ".\\in.txt", "link.txt"}) {
    SCOPED_TRACE(Output);
    RunResult R = Arkpak({"in.txt", Output});
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_NE(R.Out.find("Fatal error: "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find(Output), std::string::npos) << R.Out;
    EXPECT_EQ(ReadFileBytes(At("in.txt")), Data);
  }
}

TEST_F(WineTest, RoundTripThroughArkunpak) {
  ASSERT_TRUE(IsFile(WindowsBinary("arkunpak"))) << "arkunpak.exe is missing";
  const std::string Data = RandomBytes(300000, 6) + TextBytes(ChunkSize, 6);
  WriteFileBytes(At("in.bin"), Data);
  RunResult Pack = Arkpak({"in.bin", "out.ark"});
  ASSERT_EQ(Pack.Status, 0) << Pack.Out << Pack.Err;
  // An existing output is replaced, and no temporary file stays behind.
  WriteFileBytes(At("back.bin"), "old");
  RunResult Unpack = Run("arkunpak", {"out.ark", "back.bin"});
  ASSERT_EQ(Unpack.Status, 0) << Unpack.Out << Unpack.Err;
  ExpectCrLfOnly(Unpack.Out);
  EXPECT_TRUE(ReadFileBytes(At("back.bin")) == Data) << "the restored file differs";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"back.bin", "in.bin", "out.ark"}));
}

// Standard input and output ("-") carry bytes as they are on Windows too:
// no line ending or end-of-file mark is changed on the way through a pipe,
// and while standard output carries the data every line goes to standard
// error. The archive piped in or out is the one the Linux arkpak makes.
TEST_F(WineTest, PipesArchivesThroughStandardInputAndOutput) {
  ASSERT_TRUE(IsFile(WindowsBinary("arkunpak"))) << "arkunpak.exe is missing";
  const std::string Data = std::string("\n\r\n\x1a\r\0\n", 7) + RandomBytes(300000, 8) +
                           TextBytes(ChunkSize + 5000, 8) + std::string("\x1a\r\n", 3);
  WriteFileBytes(At("in.bin"), Data);
  ASSERT_EQ(RunProgram(ArkpakPath(), {"in.bin", "linux.ark"}, Here()).Status, 0);
  // A pipeline in the test's directory: the Windows programs under Wine,
  // between Linux's cat on both sides.
  auto Shell = [&](const std::string& Line) {
    auto Win = [&](const std::string& Name) {
      return std::string(ARKPAK_WINE) + " " + WindowsBinary(Name);
    };
    std::string Command = Line;
    for (const char* Name : {"arkpak", "arkunpak", "arkcheck"}) {
      const std::string Mark = std::string("@") + Name;
      for (std::size_t At = Command.find(Mark); At != std::string::npos;
           At = Command.find(Mark, At + 1))
        Command.replace(At, Mark.size(), Win(Name));
    }
    return RunProgram("/bin/sh", {"-c", Command}, Here());
  };
  // The lines go to standard output unless it carries the data.
  auto ExpectDone = [&](const std::string& Text) {
    EXPECT_NE(Text.find("\r\nDone.\r\n"), std::string::npos) << Text;
    ExpectCrLfOnly(Text);
  };
  auto ExpectTextOnErrorOnly = [&](const RunResult& R) {
    EXPECT_EQ(R.Status, 0) << R.Err;
    ExpectDone(R.Err);
  };
  RunResult FromInput = Shell("cat in.bin | @arkpak - piped.ark");
  EXPECT_EQ(FromInput.Status, 0) << FromInput.Out << FromInput.Err;
  ExpectDone(FromInput.Out);
  EXPECT_TRUE(ReadFileBytes(At("piped.ark")) == ReadFileBytes(At("linux.ark")));
  RunResult ToOutput = Shell("@arkpak in.bin - | cat > out.ark");
  ExpectTextOnErrorOnly(ToOutput);
  EXPECT_TRUE(ReadFileBytes(At("out.ark")) == ReadFileBytes(At("linux.ark")));
  RunResult Restored = Shell("@arkunpak linux.ark - | cat > back.bin");
  ExpectTextOnErrorOnly(Restored);
  EXPECT_TRUE(ReadFileBytes(At("back.bin")) == Data) << "the bytes through the pipe differ";
  RunResult FromPipe = Shell("cat linux.ark | @arkunpak - back2.bin");
  EXPECT_EQ(FromPipe.Status, 0) << FromPipe.Out << FromPipe.Err;
  ExpectDone(FromPipe.Out);
  EXPECT_TRUE(ReadFileBytes(At("back2.bin")) == Data);
  RunResult Checked = Shell("cat linux.ark | @arkcheck - in.bin");
  EXPECT_EQ(Checked.Status, 0) << Checked.Out << Checked.Err;
  EXPECT_EQ(Checked.Out.substr(0, 5), "arkch") << Checked.Out;
}

TEST_F(WineTest, DamagedArchiveLeavesTheOutputAndNoTemporaryFile) {
  // The restore fails at the checksum, after its temporary file has been
  // written: Windows deletes that file only once it has been closed.
  std::string Archive = ArchiveOf(TextBytes(100000, 10));
  Archive[Archive.size() - 1] = static_cast<char>(Archive.back() ^ 1);
  WriteFileBytes(At("in.ark"), Archive);
  WriteFileBytes(At("back.bin"), "old");
  RunResult R = Run("arkunpak", {"in.ark", "back.bin"});
  EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("\r\nFatal error: "), std::string::npos) << R.Out;
  EXPECT_EQ(ReadFileBytes(At("back.bin")), "old");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"back.bin", "in.ark"}));
}

// arkcheck.exe reads a whole archive back across a block boundary and reports
// its stored length; a damaged one it refuses with the line arkunpak.exe
// gives; either way the directory holds what it held.
TEST_F(WineTest, ArkcheckVerifiesAndRefusesAsArkunpakDoes) {
  const std::string Banner = CommandNamed("arkcheck").Banner(false);  // zlib's read-back
  const std::string Data = TextBytes(ChunkSize + 1000, 11);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  RunResult R = Run("arkcheck", {"in.ark"});
  ExpectDone(R, Banner);
  ExpectCrLfOnly(R.Out);
  EXPECT_NE(R.Out.find("\r\n" + CommandNamed("arkcheck").TimeLabel + " time: "), std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("\r\nStored length: " + std::to_string(Data.size()) + "\r\n"),
            std::string::npos)
      << R.Out;
  std::string Archive = ArchiveOf(TextBytes(100000, 10));
  Archive[Archive.size() - 1] = static_cast<char>(Archive.back() ^ 1);
  WriteFileBytes(At("bad.ark"), Archive);
  RunResult Checked = Run("arkcheck", {"bad.ark"});
  ExpectFatal(Checked, Banner, "Inflate error in TLargeThreadedFile.ReadBufferZip");
  RunResult Restored = Run("arkunpak", {"bad.ark", "out"});
  EXPECT_EQ(Checked.Out.substr(Banner.size()), Restored.Out.substr(ArkunpakBanner(false).size()));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.ark", "in.ark"}));
}

// arkcheck.exe ARCHIVE FILE: Done. for the very bytes, the first differing
// byte or the lengths otherwise, a missing file as an input is; nothing
// written. And every command answers --help and --version.
TEST_F(WineTest, ArkcheckComparesWithTheOriginalAndEachCommandAnswersItsOptions) {
  const std::string Banner = CommandNamed("arkcheck").Banner(false);  // zlib's read-back
  const std::string Data = TextBytes(ChunkSize + 1000, 12);
  WriteFileBytes(At("in.ark"), ArchiveOf(Data));
  WriteFileBytes(At("same"), Data);
  std::string Changed = Data;
  Changed[ChunkSize + 3] = static_cast<char>(Changed[ChunkSize + 3] ^ 1);
  WriteFileBytes(At("changed"), Changed);
  WriteFileBytes(At("longer"), Data + "!");
  ExpectDone(Run("arkcheck", {"in.ark", "same"}), Banner);
  ExpectFatal(Run("arkcheck", {"in.ark", "changed"}), Banner,
              "Files differ at byte " + std::to_string(ChunkSize + 3) + ": in.ark and changed");
  ExpectFatal(Run("arkcheck", {"in.ark", "longer"}), Banner,
              "Lengths differ: in.ark holds " + std::to_string(Data.size()) + " bytes, longer " +
                  std::to_string(Data.size() + 1));
  ExpectFatal(Run("arkcheck", {"in.ark", "missing"}), Banner, "File not found: missing");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"changed", "in.ark", "longer", "same"}));
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Name);
    const std::string Own = Command.Banner(false);
    RunResult Version = Run(Command.Name, {"--version"});
    EXPECT_EQ(Version.Status, 0);
    EXPECT_EQ(Version.Out, Own);
    RunResult Help = Run(Command.Name, {"--help"});
    EXPECT_EQ(Help.Status, 0);
    EXPECT_EQ(Help.Out.substr(0, Own.size() + Command.Name.size() + 3), Own + Command.Name + " - ")
        << Help.Out;
    EXPECT_NE(Help.Out.find("\r\nSyntax: " + Command.Name + " "), std::string::npos) << Help.Out;
  }
}

// ---- Interrupts --------------------------------------------------------------

// SIGINT in the middle of the copy, sent from Linux, reaches arkpak.exe's
// console handler as Ctrl-C: the copy stops and the run's unfinished archive
// goes, known by its identity, whatever became of it meanwhile. Made
// read-only, it still goes; a name that holds another file by then is left as
// it is (the run's own file is no longer under that name, which is all the
// run answers for).
TEST_F(WineTest, CtrlCInTheMiddleOfAPackRemovesItsUnfinishedArchive) {
  MakeSparseFile(At("big"), std::int64_t{16} << 30);
  struct TCase {
    const char* What;
    std::function<void()> Meanwhile;  // done to the archive while the copy runs
    const char* Outcome;
    std::vector<std::string> Left;
  };
  const TCase Cases[] = {
      {"left as it is", [] {}, "was removed", {"big"}},
      {"made read-only",
       [&] { ASSERT_EQ(::chmod(At("out.ark").c_str(), 0444), 0); },
       "was removed",
       {"big"}},
      {"moved aside, another file under its name",
       [&] {
         ASSERT_EQ(::rename(At("out.ark").c_str(), At("moved.ark").c_str()), 0);
         WriteFileBytes(At("out.ark"), "another file");
       },
       "was removed",
       {"big", "moved.ark", "out.ark"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    ::unlink(At("out.ark").c_str());  // whatever an earlier case left
    WriteFileBytes(At("out.ark"), "the old archive");
    RunningProgram Pack = Start("arkpak", {"big", "out.ark"});
    // The new archive, with its placeholder, has taken the old one's place.
    ASSERT_TRUE(WaitUntil([&] { return FileLength(At("out.ark")) == HeaderSize; }));
    Case.Meanwhile();
    ASSERT_EQ(::kill(Pack.Pid, SIGINT), 0);
    RunResult R = FinishProgram(Pack);
    EXPECT_EQ(R.Status, InterruptedStatus) << R.Err;
    EXPECT_EQ(R.Out, ArkpakBanner() + Fatal(std::string("Interrupted by Ctrl-C; the unfinished "
                                                        "archive ") +
                                            Case.Outcome + ": out.ark"));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Listing(), Case.Left);
    if (PathExists(At("moved.ark"))) {
      EXPECT_EQ(ReadFileBytes(At("out.ark")), "another file");
      ::unlink(At("moved.ark").c_str());
      ::unlink(At("out.ark").c_str());
    }
  }
}

// Ctrl-C raised on the console arkpak.exe shares with winehelper, whose pipe
// is the run's standard output. A run that waits to write to it (the pipe is
// full and nobody reads), or whose output is full when Ctrl-C comes, ends at
// that first Ctrl-C all the same: the write that waits, and every later one
// that cannot go out at once, fails, and nothing more gets through: the
// Fatal line goes to standard error instead. The old output stays when the
// run had not come to it yet.
TEST_F(WineTest, ARunWhoseOutputIsFullEndsAtTheFirstCtrlC) {
  MakeSparseFile(At("big"), std::int64_t{16} << 30);
  struct TCase {
    const char* What;
    const char* Moment;  // winehelper ctrlc's
    std::string Out;     // what got through the pipe
    std::string Err;     // what went to standard error
    std::vector<std::string> Left;
  };
  const std::string Removed =
      Fatal("Interrupted by Ctrl-C" + CommandNamed("arkpak").Interrupted("out.ark"));
  const TCase Cases[] = {
      {"waiting to write its first line", "blocked", "",
       Fatal("Interrupted by Ctrl-C" + CommandNamed("arkpak").Unchanged()), {"big", "out.ark"}},
      {"copying, its output full", "copying-full", ArkpakBanner(), Removed, {"big"}},
      {"copying, its output free", "copying", ArkpakBanner() + Removed, "", {"big"}},
  };
  const std::string LineFile = Scratch / "commandline";
  WriteFileBytes(LineFile, "arkpak big out.ark");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    WriteFileBytes(At("out.ark"), "the old archive");
    RunResult R = Run("winehelper", {"ctrlc", Case.Moment, WindowsPath(WindowsBinary("arkpak")),
                                     WindowsPath(LineFile), "out.ark"});
    EXPECT_EQ(R.Status, InterruptedStatus) << R.Err;
    EXPECT_EQ(R.Out, Case.Out);
    EXPECT_EQ(R.Err, Case.Err);
    EXPECT_EQ(Listing(), Case.Left);
    if (PathExists(At("out.ark"))) {
      EXPECT_EQ(ReadFileBytes(At("out.ark")), "the old archive");
    }
  }
}

// An output named in any of the forms a Windows name takes, the folder
// separated by backslashes, slashes or a drive's colon. In the middle of a
// restore, its temporary file is in the output's folder, and SIGINT (Ctrl-C)
// removes it again, leaving the old output as it was; a whole restore
// renames it into place there. Nothing else stays behind.
TEST_F(WineTest, RestoresBesideAnOutputNamedInAnyWindowsForm) {
  struct TCase {
    std::string Output;  // as arkunpak is given it
    std::string Folder;  // the output's folder, in the test's directory
  };
  const TCase Cases[] = {
      {"sub\\out", "sub"},
      {"sub/out", "sub"},
      {"sub\\deeper/out", "sub/deeper"},
      {"sub/deeper\\out", "sub/deeper"},
      {"Z:sub\\out", "sub"},  // relative to drive Z:'s current folder
      {"Z:out", ""},
      {WindowsPath(At("sub/deeper/out")), "sub/deeper"},
  };
  const std::vector<std::string> Folders = {"", "sub", "sub/deeper"};
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("sub/deeper").c_str(), 0755), 0);
  WriteFileBytes(At("big.ark"), ZerosArchive(std::int64_t{2} << 30));
  const std::string Data = TextBytes(300000, 11);
  WriteFileBytes(At("small.ark"), ArchiveOf(Data));
  // Every file in the three folders, as "folder/name".
  auto Files = [&] {
    std::vector<std::string> Found;
    for (const std::string& Folder : Folders) {
      for (const std::string& Name : Listing(Folder)) {
        const std::string Path = Folder.empty() ? Name : Folder + "/" + Name;
        if (Path != "sub" && Path != "sub/deeper") Found.push_back(Path);
      }
    }
    std::sort(Found.begin(), Found.end());
    return Found;
  };
  // The folder of a temporary file that holds a block, or "?" while there is
  // none.
  auto TemporaryFolder = [&] {
    for (const std::string& Folder : Folders)
      for (const std::string& Name : Listing(Folder))
        if (Name.rfind(".arkunpak-", 0) == 0 &&
            FileLength(At(Folder.empty() ? Name : Folder + "/" + Name)) > 0)
          return Folder;
    return std::string("?");
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    const std::string File = Case.Folder.empty() ? "out" : Case.Folder + "/out";
    std::vector<std::string> Expected{"big.ark", "small.ark", File};
    std::sort(Expected.begin(), Expected.end());
    WriteFileBytes(At(File), "the old output");

    RunningProgram Restore = Start("arkunpak", {"big.ark", Case.Output});
    // Under way once a temporary file holds a block, wherever it was made.
    ASSERT_TRUE(WaitUntil([&] { return TemporaryFolder() != "?"; }));
    EXPECT_EQ(TemporaryFolder(), Case.Folder) << "the temporary file is not beside the output";
    ASSERT_EQ(::kill(Restore.Pid, SIGINT), 0);
    RunResult R = FinishProgram(Restore);
    EXPECT_EQ(R.Status, InterruptedStatus) << R.Err;
    EXPECT_EQ(R.Out, ArkunpakBanner(false) +
                         Fatal("Interrupted by Ctrl-C" + CommandNamed("arkunpak").Interrupted()));
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(ReadFileBytes(At(File)), "the old output");
    EXPECT_EQ(Files(), Expected) << "a temporary file stayed behind";

    R = Run("arkunpak", {"small.ark", Case.Output});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_TRUE(ReadFileBytes(At(File)) == Data) << "the restored file differs";
    EXPECT_EQ(Files(), Expected) << "a temporary file stayed behind";
    ::unlink(At(File).c_str());
  }
}

// The Windows backend asked directly.

TEST_F(WineTest, ExistenceTest) {
  WriteFileBytes(At("file.txt"), "x");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  RunResult R = Run("winehelper", {"exists", "file.txt", "FILE.TXT", "dir", "NUL", "nul",
                                   "missing", "nodir\\file.txt", "file*", "fil?.txt", ""});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "1100000000");
}

// The directory part of a name, which arkunpak's temporary file is put
// after: up to the last backslash or slash, or a drive's colon; a stream's
// colon is no separator.
TEST_F(WineTest, DirectoryPrefixEndsAtTheLastSeparator) {
  struct TCase {
    const char* Name;
    const char* Prefix;
  };
  const TCase Cases[] = {
      {"out.bin", ""},
      {"sub\\out.bin", "sub\\"},
      {"sub/out.bin", "sub/"},
      {"a\\b/c\\out.bin", "a\\b/c\\"},
      {"a/b\\out.bin", "a/b\\"},
      {"C:out.bin", "C:"},
      {"c:out.bin", "c:"},
      {"C:\\dir\\out.bin", "C:\\dir\\"},
      {"\\\\server\\share\\out.bin", "\\\\server\\share\\"},
      {"\\\\?\\C:\\out.bin", "\\\\?\\C:\\"},
      {"sub\\", "sub\\"},
      {"out.bin:stream", ""},
      {"sub\\out.bin:stream", "sub\\"},
      {"1:out.bin", ""},
  };
  std::vector<std::string> Args{"prefix"};
  std::string Expected;
  for (const TCase& Case : Cases) {
    Args.push_back(Case.Name);
    Expected += std::string(Case.Prefix) + "|";
  }
  RunResult R = Run("winehelper", Args);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, Expected);
}

// DeleteOwnFile removes the file a run made, while its name still holds it:
// read-only, or held open by another program that shares delete access (it
// goes once that program lets it go). A name that holds another file (held
// open or not), a folder or nothing is left as it is, and the run's file
// counts as gone; the run's file held without delete sharing stays
// (ERROR_SHARING_VIOLATION); the null device is refused (ERROR_ACCESS_DENIED).
TEST_F(WineTest, DeleteOwnFileRemovesOnlyTheFileTheRunMade) {
  struct TCase {
    const char* Case;
    const char* Name;
    const char* Outcome;  // removed, error code, exists while held, exists after
  };
  const TCase Cases[] = {
      {"plain", "own.tmp", "1 0 0 0"},      {"readonly", "own.tmp", "1 0 0 0"},
      {"shared", "own.tmp", "1 0 1 0"},     {"held", "own.tmp", "0 32 1 1"},
      {"replaced", "own.tmp", "1 0 1 1"},   {"replaced-held", "own.tmp", "1 0 1 1"},
      {"folder", "own.tmp", "1 0 1 1"},
      {"gone", "own.tmp", "1 0 0 0"},       {"null", "NUL", "0 5 1 1"},  // the device stays
      {"null", "nul", "0 5 1 1"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Case + std::string(" ") + Case.Name);
    RunResult R = Run("winehelper", {"ownfile", Case.Case, Case.Name});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Case.Outcome);
    if (std::string(Case.Case).rfind("replaced", 0) == 0) {
      EXPECT_EQ(FileLength(At("own.tmp.moved")), 0) << "the run's own file was not kept aside";
    }
    ::chmod(At("own.tmp").c_str(), 0644);
    ::unlink(At("own.tmp").c_str());
    ::rmdir(At("own.tmp").c_str());
    ::unlink(At("own.tmp.moved").c_str());
    EXPECT_EQ(Listing(), std::vector<std::string>{});
  }
}

TEST_F(WineTest, LocaleSeparatorsComeFromTheUsersLocale) {
  struct TCase {
    const char* Locale;
    const char* Separators;  // decimal, then time
  };
  const TCase Cases[] = {{nullptr, ".:"}, {"de_DE.UTF-8", ",:"}, {"fi_FI.UTF-8", ",."}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Locale != nullptr ? Case.Locale : "default");
    RunOptions Options;
    if (Case.Locale != nullptr) Options.Env.push_back(std::string("LC_ALL=") + Case.Locale);
    RunResult R = Run("winehelper", {"locale"}, Options);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Case.Separators);
  }
}

TEST_F(WineTest, RunReportUsesTheWindowsLocalesSeparators) {
  struct TCase {
    const char* Locale;
    const char* Point;  // the decimal separator, as a regular expression
    const char* Colon;  // the time separator, likewise
  };
  const TCase Cases[] = {{nullptr, "\\.", ":"}, {"fi_FI.UTF-8", ",", "\\."}};
  WriteFileBytes(At("in.txt"), TextBytes(2000000, 8));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Locale != nullptr ? Case.Locale : "default");
    RunOptions Options;
    if (Case.Locale != nullptr) Options.Env.push_back(std::string("LC_ALL=") + Case.Locale);
    RunResult R = Arkpak({"in.txt", "out.ark"}, Options);
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    const std::string Number = std::string("([0-9]+") + Case.Point + "[0-9][0-9]|n/a)";
    const std::regex Report(
        "Done\\.\r\n"
        "Packing time: [0-9][0-9]" + std::string(Case.Colon) + "[0-9][0-9]" + Case.Colon +
        "[0-9][0-9]\r\n"
        "Input  speed: " + Number + " MB/Sec\r\n"
        "Output speed: " + Number + " MB/Sec\r\n"
        "In/Out ratio: " + Number + "%\r\n$");
    EXPECT_TRUE(std::regex_search(R.Out, Report)) << R.Out;
  }
}

TEST_F(WineTest, LongDoubleIsExtendedPrecision) {
  RunResult R = Run("winehelper", {"extended"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "1");
}

TEST_F(WineTest, MonotonicClockAdvances) {
  RunResult R = Run("winehelper", {"clock"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "1");
}

}  // namespace
