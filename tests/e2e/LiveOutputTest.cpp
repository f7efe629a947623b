// What a user watching a long run sees. Standard output gets each line as it
// is printed, also through a pipe (the banner arrives while the copy still
// runs); a terminal on standard error shows the progress line, rewritten in
// place and erased before the next line, so that the terminal ends up
// showing exactly the lines of a run without it; standard error that is no
// terminal gets nothing at all.
//
// Nothing here depends on the machine's speed. The moments are placed by the
// test build of the commands (faultbin/): "stopped before the first block"
// for the banner, and a monotonic clock that steps by an eighth of a second
// at every reading (ARKPAK_FAULTS=Clock=0.125) for the progress line, whose
// every byte is then known in advance. One run of the product itself, on a
// real terminal with its real clock, is made long by construction (a
// terabyte of zeros in a sparse file) and interrupted once its progress line
// has appeared.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr std::int64_t Block = ChunkSize;
// Fourteen blocks of zeros: 98.0 MiB, which the progress line shows in MiB.
constexpr std::int64_t InputSize = 14 * Block;

// Where the child's standard output or error goes.
enum class TSink { Pipe, Terminal };

struct TLiveRun {
  int Status = -1;
  std::string Out;       // standard output, when it is a pipe
  std::string Err;       // standard error, when it is a pipe
  std::string Terminal;  // what reached the pseudo-terminal
};

// Reads what is there on Fd into Target; false at its end (a closed pipe, or
// a terminal whose other side is closed: EIO).
bool ReadSome(int Fd, std::string* Target) {
  char Buffer[65536];
  for (;;) {
    const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    Target->append(Buffer, static_cast<std::size_t>(Got));
    return true;
  }
}

// Runs Program with Args in Cwd, in the "C" locale with the extra environment
// Env, its standard output and error connected as given, reading everything
// they send while it runs. After each read Watch (if given) sees what came so
// far and the child's process id. A pseudo-terminal is in raw mode: the bytes
// arrive as written.
TLiveRun RunLive(const std::string& Program, const std::vector<std::string>& Args,
                 const std::string& Cwd, TSink Out, TSink Err, std::vector<std::string> Env,
                 const std::function<void(const TLiveRun&, int)>& Watch = nullptr) {
  TLiveRun Run;
  int Master = -1, Slave = -1;
  if (Out == TSink::Terminal || Err == TSink::Terminal) {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return Run;
    }
    Slave = ::open(::ptsname(Master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios Mode {};
    if (Slave < 0 || ::tcgetattr(Slave, &Mode) != 0) {
      ADD_FAILURE() << "cannot open the terminal: " << std::strerror(errno);
      return Run;
    }
    ::cfmakeraw(&Mode);
    ::tcsetattr(Slave, TCSANOW, &Mode);
  }
  int OutPipe[2] = {-1, -1}, ErrPipe[2] = {-1, -1};
  if ((Out == TSink::Pipe && ::pipe2(OutPipe, O_CLOEXEC) != 0) ||
      (Err == TSink::Pipe && ::pipe2(ErrPipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return Run;
  }
  Env.push_back("LC_ALL=C");
  const pid_t Child = ::fork();
  if (Child == 0) {
    if (::chdir(Cwd.c_str()) != 0) ::_exit(125);
    ::dup2(Out == TSink::Pipe ? OutPipe[1] : Slave, 1);
    ::dup2(Err == TSink::Pipe ? ErrPipe[1] : Slave, 2);
    const int Null = ::open("/dev/null", O_RDONLY);
    if (Null >= 0) ::dup2(Null, 0);
    ExecProgram(Program, Args, Env);
  }
  for (int Fd : {Slave, OutPipe[1], ErrPipe[1]})
    if (Fd >= 0) ::close(Fd);

  struct pollfd Fds[3] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}, {Master, POLLIN, 0}};
  std::string* Targets[3] = {&Run.Out, &Run.Err, &Run.Terminal};
  while (Fds[0].fd >= 0 || Fds[1].fd >= 0 || Fds[2].fd >= 0) {
    if (::poll(Fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int I = 0; I < 3; ++I) {
      if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
      if (!ReadSome(Fds[I].fd, Targets[I])) {
        ::close(Fds[I].fd);
        Fds[I].fd = -1;
      }
    }
    if (Watch) Watch(Run, Child);
  }
  int WaitStatus = 0;
  while (::waitpid(Child, &WaitStatus, 0) < 0 && errno == EINTR) {
  }
  Run.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  return Run;
}

std::string TrimRight(std::string Text) {
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// What a terminal shows after Bytes: a carriage return goes back to the start
// of the line, a line feed down to the next one, ESC [ J erases from the
// cursor to the end of the screen, every other byte overwrites the one under
// the cursor. Each line without trailing blanks, joined by CR LF as the
// commands print them.
std::string Screen(const std::string& Bytes) {
  std::vector<std::string> Lines(1);
  std::size_t Row = 0, Column = 0;
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    const char C = Bytes[I];
    if (C == '\r') {
      Column = 0;
    } else if (C == '\n') {
      if (++Row == Lines.size()) Lines.emplace_back();
      Column = 0;
    } else if (Bytes.compare(I, 3, "\033[J") == 0) {
      I += 2;
      Lines[Row].resize(std::min(Lines[Row].size(), Column));
      Lines.resize(Row + 1);
    } else {
      std::string& Line = Lines[Row];
      if (Line.size() <= Column) Line.resize(Column + 1, ' ');
      Line[Column++] = C;
    }
  }
  std::string Text;
  for (std::size_t I = 0; I + 1 < Lines.size(); ++I) Text += TrimRight(Lines[I]) + "\r\n";
  return Text + TrimRight(Lines.back());
}

class LiveOutputTest : public TempDirTest {
 protected:
  // The inputs of every command for the whole suite: the zeros, in a sparse
  // file, and their archive.
  static void SetUpTestSuite() {
    Shared = new TempDir;
    for (const TCommandRow& Command : EachCommand()) {
      const std::vector<std::string> Inputs = Command.Inputs("zeros");
      for (std::size_t I = 0; I < Inputs.size(); ++I) {
        if (PathExists(*Shared / Inputs[I])) continue;
        if (Command.InputRole(I) == TParamRole::ArchiveIn)
          WriteFileBytes(*Shared / Inputs[I], ZerosArchive(InputSize));
        else
          MakeSparseFile(*Shared / Inputs[I], InputSize);
      }
    }
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }

  // A run of Command over the shared files: arkpak packs the zeros into a
  // new archive; a command that reads archives reads their archive (arkunpak
  // into the output NUL).
  static std::vector<std::string> ArgsOf(const TCommandRow& Command) {
    return Command.Args(Command.Inputs("zeros"),
                        Command.Writes == TWrites::Archive ? "out.ark" : "NUL");
  }

  // A run of Command over the shared files (ArgsOf), which stops itself at
  // its first read, before any block: the caller waits for the stop.
  static RunningProgram StartStoppedAtFirstRead(const TCommandRow& Command) {
    RunOptions Options;
    Options.Cwd = Shared->Path();
    Options.Env = {"ARKPAK_FAULTS=ReadFile@1=stop"};
    return StartProgram(Command.FaultPath(), ArgsOf(Command), Options);
  }

  static TempDir* Shared;
};

TempDir* LiveOutputTest::Shared = nullptr;

// Each line goes out when it is printed, through a pipe too: stopped at its
// first read (of an archive's header, or of a file's first block), before
// any block, a run has sent its whole banner, and nothing else. A long
// run whose standard error is no terminal writes nothing there.
TEST_F(LiveOutputTest, EachLineReachesAPipeWhenPrintedAndNothingGoesToStandardError) {
  for (const TCommandRow& C : EachCommand()) {
    SCOPED_TRACE(C.Label);
    RunningProgram Running = StartStoppedAtFirstRead(C);
    ASSERT_TRUE(WaitForStop(Running));
    // What has reached the pipe while the run is stopped.
    std::string Early;
    ::fcntl(Running.OutFd, F_SETFL, O_NONBLOCK);
    while (ReadSome(Running.OutFd, &Early)) {
    }
    ::fcntl(Running.OutFd, F_SETFL, 0);
    EXPECT_EQ(Early, C.Banner());
    const RunResult R = FinishProgram(Running);
    EXPECT_EQ(R.Status, 0) << R.Out;
    EXPECT_EQ(Early + R.Out.substr(0, 7), C.Banner() + "Done.\r\n");
    EXPECT_EQ(R.Err, "");
  }
}

// A reader that goes away once it has the banner (arkpak big.iso big.ark |
// head -n 4): the work is done and the status 0, and standard error holds
// one line, with one ending, that says what cut the console, with the
// system's error inline, and names the result.
TEST_F(LiveOutputTest, AReaderGoneAfterTheBannerLeavesOneLineOnStandardError) {
  for (const TCommandRow& C : EachCommand()) {
    SCOPED_TRACE(C.Label);
    RunningProgram Running = StartStoppedAtFirstRead(C);
    ASSERT_TRUE(WaitForStop(Running));
    ::close(Running.OutFd);  // the banner stays unread in the pipe: it went out
    Running.OutFd = -1;
    const RunResult R = FinishProgram(Running);
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, C.Name + ": Cannot write to standard output: " + OSErrorInline(EPIPE) +
                         "; " + C.Finished(ArgsOf(C)) + "\n");
  }
}

// On a clock that steps by an eighth of a second at each reading, block k of
// the copy comes (k + 1) eighths after the start of the run, and the line
// shows its first figures after a second (at block 8, not 7), then no more
// often than every quarter second (blocks 10 and 12, not 9, 11, 13), each
// rewriting the one before in place; "Done." erases it. The report reads the
// same clock: 15 readings, 1.875 seconds, for both commands.
TEST_F(LiveOutputTest, TheProgressLineAppearsIsRewrittenAtMostFourTimesASecondAndIsErased) {
  // Each line erases what the one before covers, from its start, where the
  // cursor rests.
  const std::string Erase = "\r\033[J";
  const std::string Progress = Erase + "57%  56.0 of 98.0 MiB  56.0 MiB/s  0:01 left\r" +  //
                               Erase + "71%  70.0 of 98.0 MiB  56.0 MiB/s  0:01 left\r" +  //
                               Erase + "85%  84.0 of 98.0 MiB  56.0 MiB/s  0:00 left\r" +  //
                               Erase;
  for (const TCommandRow& C : EachCommand()) {
    SCOPED_TRACE(C.Label);
    const TLiveRun R = RunLive(C.FaultPath(), ArgsOf(C), Shared->Path(), TSink::Pipe,
                               TSink::Terminal, {"ARKPAK_FAULTS=Clock=0.125"});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Terminal;
    EXPECT_EQ(R.Terminal, Progress);
    // The run's lines, the same as without a terminal.
    const std::regex Lines(
        "Done\\.\r\n" +
        C.TimeLabel + " time: 00:00:01\r\n"
        "Input  speed: [0-9]+\\.[0-9]{2} MB/Sec\r\n"
        "Output speed: [0-9]+\\.[0-9]{2} MB/Sec\r\n"
        "In/Out ratio: [0-9]+\\.[0-9]{2}%\r\n" +
        C.AfterReport(InputSize));
    ASSERT_EQ(R.Out.substr(0, C.Banner().size()), C.Banner());
    EXPECT_TRUE(std::regex_match(R.Out.substr(C.Banner().size()), Lines)) << R.Out;
    if (C.Name == "arkpak") {
      EXPECT_NE(R.Out.find("Input  speed: 52.27 MB/Sec"), std::string::npos) << R.Out;
    }
  }
}

// A second interrupt while the progress line shows: the line is erased on
// the terminal before the process's last line goes to standard output.
TEST_F(LiveOutputTest, ASecondInterruptErasesTheProgressLineBeforeItsLine) {
  const TCommandRow& C = CommandNamed("arkpak");
  const TLiveRun R = RunLive(C.FaultPath(), ArgsOf(C), Shared->Path(), TSink::Pipe,
                             TSink::Terminal,
                             {"ARKPAK_FAULTS=Clock=0.125,ReadFile@12=SIGINT,ReadFile@12=SIGTERM"});
  EXPECT_EQ(R.Status, 128 + SIGTERM);
  EXPECT_NE(R.Terminal.find(" left"), std::string::npos) << "the line was shown";
  EXPECT_EQ(Screen(R.Terminal), "") << ::testing::PrintToString(R.Terminal);
  EXPECT_EQ(R.Out, C.Banner() + Fatal("Interrupted by SIGTERM; the unfinished archive is left: "
                                      "out.ark"));
}

// A terminal that says it is dumb (TERM=dumb: an editor's shell window)
// would show the line's control sequences as text: it gets nothing, and the
// run's lines are those of any run.
TEST_F(LiveOutputTest, ADumbTerminalGetsNoProgressLine) {
  const TCommandRow& C = CommandNamed("arkpak");
  const TLiveRun R = RunLive(C.FaultPath(), ArgsOf(C), Shared->Path(), TSink::Pipe,
                             TSink::Terminal, {"ARKPAK_FAULTS=Clock=0.125", "TERM=dumb"});
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(R.Terminal, "");
  EXPECT_EQ(R.Out.substr(0, C.Banner().size() + 7), C.Banner() + "Done.\r\n");
}

// The product itself, its standard output and error on one real terminal,
// its real clock: the progress line appears while a long copy runs; an
// interrupt then erases it before the last line, so the terminal shows
// exactly the lines printed. The input, a terabyte of zeros, outlasts the
// test on any machine; the interrupt goes once the line has appeared.
TEST_F(LiveOutputTest, OneTerminalForBothEndsShowsExactlyTheLinesPrinted) {
  MakeSparseFile(At("huge"), std::int64_t{1} << 40);
  const std::regex Line("[0-9]+%  [0-9]+\\.[0-9]{2} of 1024\\.00 GiB  [0-9]+\\.[0-9] MiB/s  "
                        "([0-9]+:)?[0-9]+:[0-9]{2} left");
  bool Interrupted = false;
  const TLiveRun R = RunLive(ArkpakPath(), {"huge", "huge.ark"}, Dir.Path(), TSink::Terminal,
                             TSink::Terminal, {}, [&](const TLiveRun& SoFar, int Pid) {
                               if (!Interrupted && std::regex_search(SoFar.Terminal, Line)) {
                                 Interrupted = true;
                                 ::kill(Pid, SIGINT);
                               }
                             });
  EXPECT_TRUE(Interrupted) << "no progress line appeared: " << R.Terminal;
  EXPECT_EQ(R.Status, 128 + SIGINT);
  EXPECT_EQ(Screen(R.Terminal),
            ArkpakBanner() +
                Fatal("Interrupted by SIGINT" + CommandNamed("arkpak").Interrupted("huge.ark")));
  EXPECT_FALSE(PathExists(At("huge.ark")));
}

// A window narrowed while the line shows, on a terminal that reflows its
// lines: tmux spreads the line over two rows of a window half as wide. The
// run is interrupted then; its last line erases every row the line now
// covers, so the window shows exactly the lines printed (tmux's own record,
// its history included, each line joined again). The product, its real
// clock, a terabyte of zeros that outlasts the test; the moments are what
// tmux shows.
TEST_F(LiveOutputTest, AWindowNarrowedWhileTheLineShowsKeepsNothingOfIt) {
  const std::string Tmux = "/usr/bin/tmux";
  if (::access(Tmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is missing: apt-get install tmux";
  MakeSparseFile(At("huge"), std::int64_t{1} << 40);
  const std::string Socket = At("tmux.socket");
  RunOptions Options = Here();
  Options.Env = {"TMUX="};
  auto Ask = [&](std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-S", Socket, "-f", "/dev/null"});
    return RunProgram(Tmux, Args, Options);
  };
  ASSERT_EQ(Ask({"new-session", "-d", "-s", "run", "-x", "80", "-y", "24", "-c", Dir.Path(),
                 "exec env LC_ALL=C " + ArkpakPath() + " huge huge.ark", ";", "set-option", "-g",
                 "remain-on-exit", "on"})
                .Status,
            0);
  auto Shown = [&] { return Ask({"capture-pane", "-p", "-J", "-S", "-", "-t", "run"}).Out; };
  const std::regex Line("[0-9]+%  [0-9]+\\.[0-9]{2} of 1024\\.00 GiB  [0-9]+\\.[0-9] MiB/s  "
                        "([0-9]+:)?[0-9]+:[0-9]{2} left");
  const bool Appeared = WaitUntil([&] { return std::regex_search(Shown(), Line); });
  EXPECT_TRUE(Appeared) << "no progress line appeared: " << Shown();
  ASSERT_EQ(Ask({"resize-window", "-t", "run", "-x", "40", "-y", "24"}).Status, 0);
  const int Pid = std::atoi(Ask({"display-message", "-p", "-t", "run", "#{pane_pid}"}).Out.c_str());
  ASSERT_GT(Pid, 0);
  ::kill(Pid, SIGINT);
  EXPECT_TRUE(WaitUntil(
      [&] { return Ask({"display-message", "-p", "-t", "run", "#{pane_dead}"}).Out == "1\n"; }));
  // What tmux holds, each line without trailing blanks, but for its own note
  // on the ended pane and the empty rows below.
  std::vector<std::string> Lines;
  std::istringstream Text(Shown());
  for (std::string L; std::getline(Text, L);) {
    while (!L.empty() && L.back() == ' ') L.pop_back();
    if (L.rfind("Pane is dead", 0) != 0) Lines.push_back(L);
  }
  while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
  Ask({"kill-server"});
  std::string Expected = ArkpakBanner() +
                         Fatal("Interrupted by SIGINT; the unfinished archive was removed: huge.ark");
  std::string Got;
  for (const std::string& L : Lines) Got += L + "\r\n";
  EXPECT_EQ(Got, Expected);
  EXPECT_FALSE(PathExists(At("huge.ark")));
}

}  // namespace
