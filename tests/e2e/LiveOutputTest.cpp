// What a user watching a long run sees. Standard output gets each line as it
// is printed, also through a pipe (the banner arrives while the copy still
// runs); a terminal on standard error shows the progress line, rewritten in
// place and erased before the next line, so that the terminal ends up
// showing exactly the lines of a run without it; standard error that is no
// terminal gets nothing at all.
//
// The input is 1 GiB of zeros in a sparse file: it costs no disk, and packing
// or restoring it takes a few seconds, long enough for the progress line
// (which waits a second before it appears) to show.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "tests/TestUtil.h"


namespace {

using namespace arktest;

constexpr std::int64_t InputSize = std::int64_t{1} << 30;

// Where the child's standard output or error goes.
enum class TSink { Pipe, Terminal };

struct TLiveRun {
  int Status = -1;
  std::string Out;       // standard output, when it is a pipe
  std::string Err;       // standard error, when it is a pipe
  std::string Terminal;  // what reached the pseudo-terminal
  // Standard output as it stood when the banner was complete, and whether
  // the child was still running then.
  std::string OutAtBanner;
  bool RunningAtBanner = false;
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

// Runs Program with Args in Cwd, in the "C" locale, its standard output and
// error connected as given, reading everything they send while it runs. A
// pseudo-terminal is in raw mode: the bytes arrive as written.
TLiveRun RunLive(const std::string& Program, const std::vector<std::string>& Args,
                 const std::string& Cwd, TSink Out, TSink Err, const std::string& Banner) {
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
  const pid_t Child = ::fork();
  if (Child == 0) {
    if (::chdir(Cwd.c_str()) != 0) ::_exit(125);
    ::dup2(Out == TSink::Pipe ? OutPipe[1] : Slave, 1);
    ::dup2(Err == TSink::Pipe ? ErrPipe[1] : Slave, 2);
    const int Null = ::open("/dev/null", O_RDONLY);
    if (Null >= 0) ::dup2(Null, 0);
    ExecProgram(Program, Args, {"LC_ALL=C"});
  }
  for (int Fd : {Slave, OutPipe[1], ErrPipe[1]})
    if (Fd >= 0) ::close(Fd);

  struct pollfd Fds[3] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}, {Master, POLLIN, 0}};
  std::string* Targets[3] = {&Run.Out, &Run.Err, &Run.Terminal};
  bool BannerSeen = false;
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
    if (!BannerSeen && Out == TSink::Pipe && Run.Out.size() >= Banner.size()) {
      BannerSeen = true;
      Run.OutAtBanner = Run.Out;
      siginfo_t Info {};
      Run.RunningAtBanner =
          ::waitid(P_PID, static_cast<id_t>(Child), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          Info.si_pid == 0;
    }
  }
  int WaitStatus = 0;
  while (::waitpid(Child, &WaitStatus, 0) < 0 && errno == EINTR) {
  }
  Run.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  return Run;
}

// Splits Text at each of Separator's occurrences.
std::vector<std::string> Split(const std::string& Text, const std::string& Separator) {
  std::vector<std::string> Parts;
  std::size_t At = 0;
  for (std::size_t End; (End = Text.find(Separator, At)) != std::string::npos;
       At = End + Separator.size())
    Parts.push_back(Text.substr(At, End - At));
  Parts.push_back(Text.substr(At));
  return Parts;
}

std::string TrimRight(std::string Text) {
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// What a terminal shows after Bytes: a carriage return goes back to the start
// of the line, a line feed down to the next one, every other byte overwrites
// the one under the cursor. Each line without trailing blanks.
std::vector<std::string> Screen(const std::string& Bytes) {
  std::vector<std::string> Lines(1);
  std::size_t Column = 0;
  for (char C : Bytes) {
    if (C == '\r') {
      Column = 0;
    } else if (C == '\n') {
      Lines.emplace_back();
      Column = 0;
    } else {
      std::string& Line = Lines.back();
      if (Line.size() <= Column) Line.resize(Column + 1, ' ');
      Line[Column++] = C;
    }
  }
  for (std::string& Line : Lines) Line = TrimRight(Line);
  return Lines;
}

const std::regex ProgressLine(
    "([0-9]+)%  [0-9]+\\.[0-9]{2} of 1\\.00 GiB  [0-9]+\\.[0-9] MiB/s  "
    "([0-9]+:)?[0-9]+:[0-9]{2} left");

// Checks that Out is Banner, "Done." and the four report lines, each ended by
// CR LF: the lines of today's run, whatever its figures.
void ExpectTheRunsLines(const std::string& Out, const std::string& Banner) {
  ASSERT_EQ(Out.substr(0, Banner.size()), Banner);
  const std::regex Report(
      "Done\\.\r\n"
      "Packing time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
      "Input  speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
      "Output speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
      "In/Out ratio: [0-9]+\\.[0-9]{2}%\r\n");
  EXPECT_TRUE(std::regex_match(Out.substr(Banner.size()), Report)) << Out;
}

// Checks that Bytes, all that reached a terminal on standard error, are
// progress lines, each rewriting the one before, with rising percentages,
// and then the erasure of the last one.
void ExpectProgressThenErased(const std::string& Bytes) {
  const std::vector<std::string> Parts = Split(Bytes, "\r");
  // "", the lines shown, the erasure, "".
  ASSERT_GE(Parts.size(), 4u) << "no progress line was shown: [" << Bytes << "]";
  EXPECT_EQ(Parts.front(), "");
  EXPECT_EQ(Parts.back(), "");
  const std::string& Erasure = Parts[Parts.size() - 2];
  EXPECT_EQ(Erasure.find_first_not_of(' '), std::string::npos) << Erasure;
  EXPECT_GE(Erasure.size(), TrimRight(Parts[Parts.size() - 3]).size());
  long Percent = -1;
  for (std::size_t I = 1; I + 2 < Parts.size(); ++I) {
    std::smatch Match;
    const std::string Line = TrimRight(Parts[I]);
    ASSERT_TRUE(std::regex_match(Line, Match, ProgressLine)) << "[" << Line << "]";
    const long Now = std::stol(Match[1].str());
    EXPECT_GE(Now, Percent);
    EXPECT_LT(Now, 100);
    Percent = Now;
  }
}

// The archive of Size zeros (a whole number of MiB), made in moments instead
// of a run: a MiB of zeros compressed with a full flush is a piece of stream
// that needs nothing before it, so the stream is the zlib header with the
// first piece, the same piece again for every further MiB, an empty last
// block, and the Adler-32 of the zeros (1 + 65536 * (Size mod 65521)).
std::string ArchiveOfZeros(std::int64_t Size) {
  const std::string Zeros(1 << 20, '\0');
  z_stream Stream {};
  EXPECT_EQ(deflateInit(&Stream, 6), Z_OK);
  auto Compress = [&](const std::string& In, int Flush) {
    std::string Out(1 << 16, '\0');
    Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
    Stream.avail_in = static_cast<uInt>(In.size());
    Stream.next_out = reinterpret_cast<Bytef*>(Out.data());
    Stream.avail_out = static_cast<uInt>(Out.size());
    EXPECT_GE(deflate(&Stream, Flush), Z_OK);
    EXPECT_EQ(Stream.avail_in, 0u);
    Out.resize(Out.size() - Stream.avail_out);
    return Out;
  };
  const std::string First = Compress(Zeros, Z_FULL_FLUSH);  // with the header
  const std::string Piece = Compress(Zeros, Z_FULL_FLUSH);
  std::string Last = Compress("", Z_FINISH);
  deflateEnd(&Stream);
  const auto Adler = static_cast<std::uint32_t>(Size % 65521) << 16 | 1u;
  for (int I = 0; I < 4; ++I)
    Last[Last.size() - 4 + static_cast<std::size_t>(I)] = static_cast<char>(Adler >> (24 - 8 * I));
  std::string Archive = Int64LE(Size) + First;
  for (std::int64_t Done = 2 << 20; Done <= Size; Done += 1 << 20) Archive += Piece;
  return Archive + Last;
}

class LiveOutputTest : public ::testing::Test {
 protected:
  // One input and its archive for the whole suite.
  static void SetUpTestSuite() {
    Shared = new TempDir;
    MakeSparseFile(*Shared / "zeros", InputSize);
    WriteFileBytes(*Shared / "zeros.ark", ArchiveOfZeros(InputSize));
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }

  struct TCommand {
    const char* Name;
    std::string Program;
    std::vector<std::string> Args;
    std::string Banner;
  };
  // arkpak packs the zeros into a new archive; arkunpak verifies their
  // archive (the output NUL).
  static std::vector<TCommand> Commands() {
    return {{"arkpak", ArkpakPath(), {"zeros", "out.ark"}, ArkpakBanner()},
            {"arkunpak", ArkunpakPath(), {"zeros.ark", "NUL"}, ArkunpakBanner()}};
  }

  static TempDir* Shared;
};

TempDir* LiveOutputTest::Shared = nullptr;

TEST_F(LiveOutputTest, EachLineReachesAPipeWhenPrintedAndNothingGoesToStandardError) {
  for (const TCommand& C : Commands()) {
    SCOPED_TRACE(C.Name);
    const TLiveRun R = RunLive(C.Program, C.Args, Shared->Path(), TSink::Pipe, TSink::Pipe, C.Banner);
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    // The banner came in while the copy ran, before any later line.
    EXPECT_EQ(R.OutAtBanner, C.Banner);
    EXPECT_TRUE(R.RunningAtBanner);
    ExpectTheRunsLines(R.Out, C.Banner);
    // A long run, but standard error is no terminal: no progress, nothing.
    EXPECT_EQ(R.Err, "");
  }
}

TEST_F(LiveOutputTest, TerminalOnStandardErrorShowsProgressAndStandardOutputIsUnchanged) {
  for (const TCommand& C : Commands()) {
    SCOPED_TRACE(C.Name);
    const TLiveRun R =
        RunLive(C.Program, C.Args, Shared->Path(), TSink::Pipe, TSink::Terminal, C.Banner);
    EXPECT_EQ(R.Status, 0) << R.Out << R.Terminal;
    ExpectTheRunsLines(R.Out, C.Banner);
    ExpectProgressThenErased(R.Terminal);
  }
}

TEST_F(LiveOutputTest, OneTerminalForBothEndsShowingExactlyTheLinesPrinted) {
  const TCommand C = Commands()[1];
  const TLiveRun R =
      RunLive(C.Program, C.Args, Shared->Path(), TSink::Terminal, TSink::Terminal, C.Banner);
  EXPECT_EQ(R.Status, 0) << R.Terminal;
  // The progress line was there while the copy ran ...
  EXPECT_TRUE(std::regex_search(R.Terminal, ProgressLine)) << R.Terminal;
  // ... and what stays on the screen is the run's lines and nothing else.
  const std::vector<std::string> Shown = Screen(R.Terminal);
  std::string Lines;
  for (const std::string& Line : Shown) Lines += Line + "\r\n";
  ExpectTheRunsLines(Lines.substr(0, Lines.size() - 2), C.Banner);  // the cursor's empty line
}

}  // namespace
