// The name "-" as a user meets it, with real pipes, terminals (ptys), closed
// descriptors and the null device: standard input packed, restored and
// checked as a file is; standard output carrying an archive or a restored
// file and nothing else, every line of text on standard error; the refusals
// made before any work; a reader that stops early; interrupts while a run
// waits on a pipe; an input that shrinks while its archive streams out.
//
// Moments come from events the test can see: a pipe drained or full, a file
// grown, the run asleep in a wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "tests/DamagedArchives.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr std::size_t MiB = 1048576;

// A pipe whose both ends the test holds (neither is inherited by a run).
class TPipe {
 public:
  TPipe() {
    if (::pipe2(Ends, O_CLOEXEC) != 0) Ends[0] = Ends[1] = -1;
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  int ReadEnd() const { return Ends[0]; }
  int WriteEnd() const { return Ends[1]; }
  void CloseRead() { Close(0); }
  void CloseWrite() { Close(1); }
  // The bytes it holds, and how many it can hold.
  int Queued() const {
    int Count = -1;
    return ::ioctl(Ends[0], FIONREAD, &Count) == 0 ? Count : -1;
  }
  int Capacity() const { return ::fcntl(Ends[0], F_GETPIPE_SZ); }
  // Writes all of Data, waiting while the pipe is full; false when the
  // reader went away first.
  bool WriteAll(const std::string& Data) const {
    std::size_t Done = 0;
    while (Done < Data.size()) {
      const ssize_t Put = ::write(Ends[1], Data.data() + Done, Data.size() - Done);
      if (Put < 0 && errno == EINTR) continue;
      if (Put <= 0) return false;
      Done += static_cast<std::size_t>(Put);
    }
    return true;
  }
  // Reads exactly Count bytes (fewer at the pipe's end).
  std::string Read(std::size_t Count) const {
    std::string Got;
    char Buffer[4096];
    while (Got.size() < Count) {
      const ssize_t N = ::read(Ends[0], Buffer, std::min(sizeof Buffer, Count - Got.size()));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Got.append(Buffer, static_cast<std::size_t>(N));
    }
    return Got;
  }

 private:
  void Close(int I) {
    if (Ends[I] >= 0) ::close(Ends[I]);
    Ends[I] = -1;
  }
  int Ends[2];
};

// A pseudo-terminal: its device side is given to a run as a standard
// stream. What the run writes there is taken from the other side as it comes
// (a run that wrote to it is never held up by a full terminal), and the
// input it offers ends at once (an end-of-file character waits in it), so a
// run that read from it would end rather than wait.
class TPty {
 public:
  TPty() {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) return;
    const char* Name = ::ptsname(Master);
    if (Name != nullptr) Device = ::open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Device < 0) return;
    // Line by line, no echo, the bytes written as they are.
    struct termios Modes {};
    if (::tcgetattr(Device, &Modes) == 0) {
      Modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      Modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(Device, TCSANOW, &Modes);
    }
    const char EndOfFile = 4;  // Ctrl-D
    if (::write(Master, &EndOfFile, 1) != 1) return;
    Taker = std::thread([this] {
      char Buffer[4096];
      while (!Stopping) {
        struct pollfd Wanted {Master, POLLIN, 0};
        if (::poll(&Wanted, 1, 10) != 1 || (Wanted.revents & POLLIN) == 0) continue;
        const ssize_t N = ::read(Master, Buffer, sizeof Buffer);
        if (N <= 0) break;
        const std::lock_guard<std::mutex> Hold(Guard);
        Taken.append(Buffer, static_cast<std::size_t>(N));
      }
    });
  }
  ~TPty() {
    Stop();
    if (Device >= 0) ::close(Device);
    if (Master >= 0) ::close(Master);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  bool Made() const { return Taker.joinable(); }
  int DeviceFd() const { return Device; }
  // What runs wrote to the terminal (once they have ended).
  std::string Written() {
    Stop();
    const std::lock_guard<std::mutex> Hold(Guard);
    return Taken;
  }

 private:
  void Stop() {
    Stopping = true;
    if (Taker.joinable()) Taker.join();
  }
  int Master = -1;
  int Device = -1;
  std::atomic<bool> Stopping{false};
  std::mutex Guard;
  std::string Taken;
  std::thread Taker;
};

// Whether process Pid's main thread sleeps in a system call that waits for a
// descriptor: read(2) or write(2) themselves, or the poll before them.
bool AsleepInAWait(int Pid) { return AsleepOnADescriptor(Pid, /*Reading=*/true); }

// Text with its figures (times, speeds, sizes) each made "9": two runs'
// reports compared line by line, whatever they measured.
std::string Shape(const std::string& Text) {
  std::string Shaped;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const bool Digit = Text[I] >= '0' && Text[I] <= '9';
    if (!Digit) {
      Shaped += Text[I];
    } else if (Shaped.empty() || Shaped.back() != '9') {
      Shaped += '9';
    }
  }
  return Shaped;
}

// Counts the occurrences of Part in Text.
std::size_t CountOf(const std::string& Text, const std::string& Part) {
  std::size_t Count = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Count;
  return Count;
}

// Waits for a run to end by itself; one still running a minute later (a
// wait that the interrupt did not end) is killed, and the test fails.
void AwaitEnd(RunningProgram& Running) {
  const bool Ended = WaitUntil([&] {
    int Status = 0;
    if (::waitpid(Running.Pid, &Status, WNOHANG) != Running.Pid) return false;
    Running.Ended = Status;
    return true;
  });
  if (!Ended) {
    ADD_FAILURE() << "still running a minute after its interrupt";
    ::kill(Running.Pid, SIGKILL);
  }
}

class PipeTest : public TempDirTest {
 protected:
  // A pipe whose reader went away answers EPIPE, and does not end the test.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  static const TCommandRow& Arkpak() { return CommandNamed("arkpak"); }
  static const TCommandRow& Arkunpak() { return CommandNamed("arkunpak"); }
  static const TCommandRow& Arkcheck() { return CommandNamed("arkcheck"); }

  // Program run in the test's directory with Bytes fed to its standard
  // input through a pipe, in pieces.
  RunResult Fed(const std::string& Program, const std::vector<std::string>& Args,
                const std::string& Bytes, const std::string& Faults = "") const {
    RunOptions Options = Here(Faults);
    Options.FeedStdin = true;
    Options.Stdin = Bytes;
    return RunProgram(Program, Args, Options);
  }
  RunResult RunWith(const std::string& Program, const std::vector<std::string>& Args,
                    const RunOptions& Options) const {
    return RunProgram(Program, Args, Options);
  }

  // A run that wrote its data to standard output and failed: what reached
  // standard output is a prefix of Truth (all of it at most), with no text in it, and
  // standard error holds Banner and one "Fatal error: " line (Message, when
  // given) as the last.
  static void ExpectPrefixAndOneFatal(const RunResult& R, const std::string& Truth,
                                      const std::string& Banner, const std::string& Message) {
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_EQ(R.Signal, 0);
    EXPECT_LE(R.Out.size(), Truth.size());
    EXPECT_TRUE(Truth.compare(0, R.Out.size(), R.Out) == 0)
        << "standard output is no prefix of the true data (" << R.Out.size() << " bytes)";
    EXPECT_EQ(R.Out.find("Fatal error: "), std::string::npos);
    EXPECT_EQ(R.Out.find(Banner), std::string::npos);
    EXPECT_EQ(CountOf(R.Err, "Fatal error: "), 1u) << R.Err;
    if (!Message.empty()) {
      EXPECT_EQ(R.Err, Banner + Fatal(Message));
    } else {
      EXPECT_EQ(R.Err.substr(0, Banner.size() + 13), Banner + "Fatal error: ") << R.Err;
      EXPECT_EQ(R.Err.substr(R.Err.size() - 2), "\r\n");
    }
  }
};

// ---- round trips ----------------------------------------------------------

// Each way through "-" gives the same bytes as the way through files: the
// archive of standard input is the archive of the file (one thread and two),
// the archive on standard output is the archive in a file, a restore to
// standard output is the input, a restore and a check of an archive from
// standard input succeed, and a comparison names the first differing byte
// with "-" for the archive.
TEST_F(PipeTest, EveryWayThroughStandardStreamsGivesTheBytesOfTheFileWay) {
  struct TRow {
    const char* What;
    std::string Data;
  } Rows[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"a block less a byte", TextBytes(ChunkSize - 1, 31)},
      // With -T 2 from standard input, an input of whole blocks is red: the
      // last block, not known to be the last until a read finds the end,
      // is closed with a sync flush and an empty final block after it, where
      // the file's run finishes it (7 bytes more; the archive restores).
      {"one block", TextBytes(ChunkSize, 32)},
      {"a block and a byte", TextBytes(ChunkSize + 1, 33)},
      {"20 MiB of text", TextBytes(20 * MiB, 34)},
      {"20 MiB of random bytes", RandomBytes(20 * MiB, 35)},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    const std::string& Data = Row.Data;
    WriteFileBytes(At("in"), Data);
    // Another file: the input with a byte changed, or one byte more.
    std::string Other = Data.empty() ? "x" : Data;
    const std::size_t Changed = Data.size() / 2;
    if (!Data.empty()) Other[Changed] = static_cast<char>(Other[Changed] ^ 0x20);
    WriteFileBytes(At("other"), Other);

    ExpectDone(Run(Arkpak().Path(), {"in", "file.ark"}), ArkpakBanner());
    const std::string FileArchive = ReadFileBytes(At("file.ark"));
    ExpectDone(Fed(Arkpak().Path(), {"-", "piped.ark"}, Data), ArkpakBanner());
    EXPECT_TRUE(ReadFileBytes(At("piped.ark")) == FileArchive) << "arkpak - piped.ark";

    ExpectDone(Run(Arkpak().Path(), {"-T", "2", "in", "t2.ark"}), ArkpakBanner());
    ExpectDone(Fed(Arkpak().Path(), {"-T", "2", "-", "piped-t2.ark"}, Data), ArkpakBanner());
    EXPECT_TRUE(ReadFileBytes(At("piped-t2.ark")) == ReadFileBytes(At("t2.ark")))
        << "arkpak -T 2 - piped-t2.ark";

    RunResult R = Run(Arkpak().Path(), {"in", "-"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(R.Out == FileArchive) << "arkpak in -: " << R.Out.size() << " bytes";
    EXPECT_EQ(R.Err.substr(0, ArkpakBanner().size() + 7), ArkpakBanner() + "Done.\r\n");

    R = Run(Arkunpak().Path(), {"file.ark", "-"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(R.Out == Data) << "arkunpak file.ark -: " << R.Out.size() << " bytes";
    EXPECT_EQ(R.Err.substr(0, ArkunpakBanner().size() + 7), ArkunpakBanner() + "Done.\r\n");

    ExpectDone(Fed(Arkunpak().Path(), {"-", "restored"}, FileArchive), ArkunpakBanner());
    EXPECT_TRUE(ReadFileBytes(At("restored")) == Data) << "arkunpak - restored";

    ExpectDone(Fed(Arkcheck().Path(), {"-"}, FileArchive), Arkcheck().Banner());
    ExpectDone(Fed(Arkcheck().Path(), {"-", "in"}, FileArchive), Arkcheck().Banner());
    ExpectFatal(Fed(Arkcheck().Path(), {"-", "other"}, FileArchive), Arkcheck().Banner(),
                Data.empty() ? "Lengths differ: - holds 0 bytes, other 1"
                             : "Files differ at byte " + std::to_string(Changed) + ": - and other");
    for (const std::string& Name : Listing()) ::unlink(At(Name).c_str());
  }
}

// ---- damaged archives -----------------------------------------------------

// Every damaged archive read from standard input is refused as the same
// archive read from a file: the same status, the same lines (the stream is
// decoded by zlib alone, the file by the build's engine with zlib's
// verdict), and arkunpak leaves no file behind.
TEST_F(PipeTest, EachDamagedArchiveFromStandardInputIsRefusedAsFromAFile) {
  for (const TDamagedArchive& Damaged : DamagedArchives()) {
    SCOPED_TRACE(Damaged.Name);
    WriteFileBytes(At("a.ark"), Damaged.Archive);

    const RunResult FileCheck = Run(Arkcheck().Path(), {"a.ark"});
    const RunResult PipeCheck = Fed(Arkcheck().Path(), {"-"}, Damaged.Archive);
    EXPECT_EQ(FileCheck.Status, 1);
    if (!Damaged.Text.empty()) {
      EXPECT_EQ(FileCheck.Out, Arkcheck().Banner() + Fatal(Damaged.Text));
    }
    EXPECT_EQ(PipeCheck.Status, FileCheck.Status);
    EXPECT_EQ(PipeCheck.Out, FileCheck.Out) << "arkcheck -";
    EXPECT_EQ(PipeCheck.Err, "");

    const RunResult FileRestore = Run(Arkunpak().Path(), {"a.ark", "out"});
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark"}));
    const RunResult PipeRestore = Fed(Arkunpak().Path(), {"-", "out"}, Damaged.Archive);
    EXPECT_EQ(PipeRestore.Status, FileRestore.Status);
    EXPECT_EQ(PipeRestore.Out, FileRestore.Out) << "arkunpak - out";
    EXPECT_EQ(PipeRestore.Err, "");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark"})) << "arkunpak - out left a file";
    ::unlink(At("a.ark").c_str());
  }
}

// ---- text never in the data -----------------------------------------------

// A good run whose output is "-": standard output holds the data alone, byte
// for byte, and standard error holds every line the run would print with a
// file for its output (the banner, "Done.", the report), in the same CR LF
// form.
TEST_F(PipeTest, StandardOutputHoldsTheDataAndStandardErrorTheLines) {
  const std::string Data = TextBytes(ChunkSize + 4000, 41);
  WriteFileBytes(At("in"), Data);
  const RunResult FilePack = Run(Arkpak().Path(), {"in", "file.ark"});
  ExpectDone(FilePack, ArkpakBanner());
  const std::string Archive = ReadFileBytes(At("file.ark"));
  const RunResult FileRestore = Run(Arkunpak().Path(), {"file.ark", "restored"});
  ExpectDone(FileRestore, ArkunpakBanner());

  struct TRow {
    const char* What;
    std::string Program;
    std::vector<std::string> Args;
    std::string Data;   // what standard output must hold
    std::string Lines;  // what the same run to a file printed
  } Rows[] = {
      {"arkpak in -", Arkpak().Path(), {"in", "-"}, Archive, FilePack.Out},
      {"arkunpak file.ark -", Arkunpak().Path(), {"file.ark", "-"}, Data, FileRestore.Out},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    const RunResult R = Run(Row.Program, Row.Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(R.Out == Row.Data) << "standard output is not the data alone: " << R.Out.size()
                                   << " bytes";
    EXPECT_EQ(Shape(R.Err), Shape(Row.Lines));
    EXPECT_EQ(CountOf(R.Err, "\n"), CountOf(R.Err, "\r\n")) << "every line ends with CR LF";
  }
}

// A run whose output is "-" and that fails after some of its data went out:
// standard output holds a prefix of the true data and nothing else, standard
// error the banner and one "Fatal error: " line, and no file is left. (Damage
// that only the checksum tells, a flipped bit in a stored block, is found
// after its block went out: the bytes reach the reader before the verdict,
// so such an archive is no row here.)
TEST_F(PipeTest, AFailedRestoreToStandardOutputLeavesAPrefixOfTheDataAndOneLine) {
  const std::string Data = RandomBytes(2 * ChunkSize + ChunkSize / 2, 42);
  const std::string Good = ArchiveOf(Data);
  const std::string Stream = Good.substr(HeaderSize);
  struct TRow {
    const char* What;
    std::string Archive;
    const std::string& Truth;
    std::string Message;
  } Rows[] = {
      {"cut in its third block", Good.substr(0, Good.size() - 1000), Data,
       "Read beyond EOF in TLargeCachedFile.ReadBufferZip"},
      {"cut by one byte", Good.substr(0, Good.size() - 1), Data,
       "Compressed stream ends before its end mark in TLargeCachedFile.CheckZipEnd"},
      {"the header one larger", Int64LE(static_cast<std::int64_t>(Data.size()) + 1) + Stream, Data,
       "Read beyond EOF in TLargeCachedFile.ReadBufferZip"},
      {"bytes after the stream", Good + "trailing", Data,
       "Data follows the end of the compressed stream in TLargeCachedFile.CheckZipEnd"},
      {"the header one smaller", Int64LE(static_cast<std::int64_t>(Data.size()) - 1) + Stream,
       Data, "Compressed stream holds more bytes than the header states in "
             "TLargeCachedFile.CheckZipEnd"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    WriteFileBytes(At("a.ark"), Row.Archive);
    const RunResult R = Run(Arkunpak().Path(), {"a.ark", "-"});
    ExpectPrefixAndOneFatal(R, Row.Truth, ArkunpakBanner(), Row.Message);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark"}));
  }
}

// ---- refusals -------------------------------------------------------------

// What "-" cannot stand for is refused before any work: the status, the
// exact line (on standard error when standard output was to carry data),
// nothing on the other stream, an old output kept.
TEST_F(PipeTest, WhatCannotBeDoneIsRefusedBeforeAnyWork) {
  const std::string Data = TextBytes(300000, 51);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  enum class TStream { Null, Fed, Terminal };
  struct TRow {
    const char* What;
    const TCommandRow& Command;
    std::vector<std::string> Args;
    TStream In;
    TStream Out;  // Null here: a pipe the test reads
    std::string Message;
  } Rows[] = {
      {"standard input to standard output", Arkpak(), {"-", "-"}, TStream::Fed, TStream::Null,
       "Standard input cannot be packed to standard output: the archive's length is known only "
       "at the input's end; name a file for the archive"},
      {"an archive to a terminal", Arkpak(), {"in", "-"}, TStream::Null, TStream::Terminal,
       "Standard output is a terminal: an archive is not written to one; redirect it to a file "
       "or a pipe"},
      {"a restore from a terminal", Arkunpak(), {"-", "out"}, TStream::Terminal, TStream::Null,
       "Standard input is a terminal: an archive is not read from one; redirect it from a file "
       "or a pipe"},
      {"a check from a terminal", Arkcheck(), {"-"}, TStream::Terminal, TStream::Null,
       "Standard input is a terminal: an archive is not read from one; redirect it from a file "
       "or a pipe"},
      {"a comparison from a terminal", Arkcheck(), {"-", "in"}, TStream::Terminal, TStream::Null,
       "Standard input is a terminal: an archive is not read from one; redirect it from a file "
       "or a pipe"},
      {"standard input as the file compared with", Arkcheck(), {"a.ark", "-"}, TStream::Fed,
       TStream::Null,
       "Standard input is read as the archive only: name the file to compare with"},
      {"a FIFO by name as the archive restored", Arkunpak(), {"fifo", "out"}, TStream::Null,
       TStream::Null, NoLengthInput("fifo")},
      {"a FIFO by name as the archive checked", Arkcheck(), {"fifo"}, TStream::Null,
       TStream::Null, NoLengthInput("fifo")},
      {"a FIFO by name as the file compared with", Arkcheck(), {"a.ark", "fifo"}, TStream::Null,
       TStream::Null, NoLengthInput("fifo")},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    WriteFileBytes(At("out"), "the old output");
    const std::vector<std::string> Before = Listing();
    TPty Terminal;
    ASSERT_TRUE(Terminal.Made());
    RunOptions Options = Here();
    if (Row.In == TStream::Fed) {
      Options.FeedStdin = true;
      Options.Stdin = ArchiveOf(Data);
    }
    if (Row.In == TStream::Terminal) Options.StdinFd = Terminal.DeviceFd();
    if (Row.Out == TStream::Terminal) Options.StdoutFd = Terminal.DeviceFd();
    const RunResult R = RunWith(Row.Command.Path(), Row.Args, Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Signal, 0);
    // The lines go where they always go, unless standard output was to
    // carry the data.
    const bool DataOut = Row.Command.Writes != TWrites::Nothing && Row.Args.back() == "-";
    const std::string Lines = Row.Command.Banner() + Fatal(Row.Message);
    EXPECT_EQ(DataOut ? R.Err : R.Out, Lines);
    EXPECT_EQ(DataOut ? R.Out : R.Err, "");
    const std::string Shown = Terminal.Written();
    EXPECT_TRUE(Shown.empty()) << Shown.size() << " bytes reached the terminal";
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    EXPECT_EQ(Listing(), Before);
  }
}

// ---- closed and odd standard streams --------------------------------------

// A standard stream the run was started without is no stream to read or
// write data: "-" for it fails with the OS error EBADF, its line where lines
// go, and nothing changed.
TEST_F(PipeTest, AClosedStandardStreamIsRefusedAsABadDescriptor) {
  const std::string Data = TextBytes(300000, 61);
  WriteFileBytes(At("in"), Data);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  struct TRow {
    const char* What;
    const TCommandRow& Command;
    std::vector<std::string> Args;
    bool NoStdin;  // else no standard output
  } Rows[] = {
      {"arkpak - out, no standard input", Arkpak(), {"-", "out"}, true},
      {"arkunpak - out, no standard input", Arkunpak(), {"-", "out"}, true},
      {"arkcheck -, no standard input", Arkcheck(), {"-"}, true},
      {"arkpak in -, no standard output", Arkpak(), {"in", "-"}, false},
      {"arkunpak a.ark -, no standard output", Arkunpak(), {"a.ark", "-"}, false},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    WriteFileBytes(At("out"), "the old output");
    RunOptions Options = Here();
    Options.NoStdin = Row.NoStdin;
    Options.NoStdout = !Row.NoStdin;
    const RunResult R = RunWith(Row.Command.Path(), Row.Args, Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Signal, 0);
    // With standard output closed its pipe gives nothing; the lines are on
    // standard error.
    EXPECT_EQ(Row.NoStdin ? R.Out : R.Err, Row.Command.Banner() + Fatal(OSError(EBADF)));
    EXPECT_EQ(Row.NoStdin ? R.Err : R.Out, "");
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "in", "out"}));
  }
}

// The null device as standard input is an empty input, and as standard
// output takes a restore whole.
TEST_F(PipeTest, TheNullDeviceIsAnEmptyInputAndAnOutputThatTakesAll) {
  WriteFileBytes(At("empty"), "");
  ExpectDone(Run(Arkpak().Path(), {"empty", "file.ark"}), ArkpakBanner());
  WriteFileBytes(At("out.ark"), "the old output");
  RunOptions FromNull = Here();
  const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Null, 0);
  FromNull.StdinFd = Null;
  ExpectDone(RunWith(Arkpak().Path(), {"-", "out.ark"}, FromNull), ArkpakBanner());
  ::close(Null);
  EXPECT_EQ(ReadFileBytes(At("out.ark")), ReadFileBytes(At("file.ark")));
  EXPECT_EQ(ReadFileBytes(At("out.ark")), ArchiveOf(""));

  WriteFileBytes(At("a.ark"), ArchiveOf(TextBytes(ChunkSize + 1000, 62)));
  RunOptions ToNull = Here();
  ToNull.StdoutPath = "/dev/null";
  const RunResult R = RunWith(Arkunpak().Path(), {"a.ark", "-"}, ToNull);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err.substr(0, ArkunpakBanner().size() + 7), ArkunpakBanner() + "Done.\r\n");
  EXPECT_EQ(CountOf(R.Err, "Fatal error: "), 0u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "empty", "file.ark", "out.ark"}));
}

// ---- a reader that stops early --------------------------------------------

// A restore into a pipe whose reader goes away after 100 bytes (| head -c
// 100) ends by itself with status 1, not killed by SIGPIPE, and says why in
// one line on standard error; it leaves no file.
TEST_F(PipeTest, AReaderThatStopsEarlyEndsTheRestoreWithBrokenPipe) {
  const std::string Data = RandomBytes(2 * ChunkSize, 71);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  TPipe Pipe;
  ASSERT_GE(Pipe.ReadEnd(), 0);
  RunOptions Into = Here();
  Into.StdoutFd = Pipe.WriteEnd();
  RunningProgram Restore = StartProgram(Arkunpak().Path(), {"a.ark", "-"}, Into);
  Pipe.CloseWrite();
  EXPECT_TRUE(Pipe.Read(100) == Data.substr(0, 100));
  Pipe.CloseRead();
  const RunResult R = FinishProgram(Restore);
  EXPECT_EQ(R.Signal, 0) << "killed by a signal";
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, ArkunpakBanner() + Fatal(OSError(EPIPE)));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark"}));
}

// ---- interrupts -----------------------------------------------------------

// A restore to standard output blocked on a pipe no one reads: SIGINT ends
// the wait, the run ends with 130 and its line on standard error, nothing on
// the disk.
TEST_F(PipeTest, AnInterruptEndsARestoreBlockedOnAFullPipe) {
  WriteFileBytes(At("big.ark"), ZerosArchive(4 * static_cast<std::int64_t>(ChunkSize)));
  TPipe Pipe;
  ASSERT_GE(Pipe.Capacity(), 4096);
  RunOptions Into = Here();
  Into.StdoutFd = Pipe.WriteEnd();
  RunningProgram Restore = StartProgram(Arkunpak().Path(), {"big.ark", "-"}, Into);
  ASSERT_TRUE(WaitUntil([&] { return Pipe.Queued() >= Pipe.Capacity(); }));
  ASSERT_TRUE(WaitUntil([&] { return AsleepInAWait(Restore.Pid); }));
  ASSERT_EQ(::kill(Restore.Pid, SIGINT), 0);
  AwaitEnd(Restore);
  Pipe.CloseWrite();
  const RunResult R = FinishProgram(Restore);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.Status, 128 + SIGINT);
  // Bytes went out: the line claims no "nothing was restored", as a restore
  // to the null device does not.
  EXPECT_EQ(R.Err, ArkunpakBanner() + Fatal("Interrupted by SIGINT"));
  EXPECT_EQ(R.Out, "");
  const auto Capacity = static_cast<std::size_t>(Pipe.Capacity());
  EXPECT_TRUE(Pipe.Read(Capacity) == std::string(Capacity, '\0'));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"big.ark"}));
}

// A pack of standard input waiting for more of it, in a pipe the test keeps
// open: SIGINT ends the wait. Before the first block is whole nothing was
// changed (the old output kept); once blocks have gone into the archive,
// which was made with its placeholder header and has grown, the unfinished
// archive is removed.
TEST_F(PipeTest, AnInterruptEndsAPackWaitingForItsInput) {
  struct TRow {
    const char* What;
    std::string Given;  // what the test writes before it waits
    bool Begun;         // the archive was made and has grown
  } Rows[] = {
      {"in its first block", TextBytes(1000, 81), false},
      {"after two blocks", RandomBytes(2 * ChunkSize + 1000, 82), true},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    WriteFileBytes(At("out"), "the old output");
    TPipe Pipe;
    ASSERT_GE(Pipe.ReadEnd(), 0);
    RunOptions From = Here();
    From.StdinFd = Pipe.ReadEnd();
    RunningProgram Pack = StartProgram(Arkpak().Path(), {"-", "out"}, From);
    std::thread Writer([&] { EXPECT_TRUE(Pipe.WriteAll(Row.Given)); });
    Writer.join();
    // Every byte taken, and the run asleep waiting for more.
    ASSERT_TRUE(WaitUntil([&] { return Pipe.Queued() == 0; }));
    if (Row.Begun) {
      // The archive was made, with the placeholder, and grew.
      ASSERT_TRUE(WaitUntil([&] { return FileLength(At("out")) > HeaderSize; }));
      EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("out")).substr(0, HeaderSize)), UnfinishedMark);
    }
    ASSERT_TRUE(WaitUntil([&] { return AsleepInAWait(Pack.Pid); }));
    ASSERT_EQ(::kill(Pack.Pid, SIGINT), 0);
    AwaitEnd(Pack);
    const RunResult R = FinishProgram(Pack);
    EXPECT_EQ(R.Signal, 0);
    EXPECT_EQ(R.Status, 128 + SIGINT);
    EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by SIGINT" +
                                            (Row.Begun ? Arkpak().Interrupted("out")
                                                       : Arkpak().Unchanged())));
    EXPECT_EQ(R.Err, "");
    if (Row.Begun) {
      EXPECT_FALSE(PathExists(At("out")));
    } else {
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    }
    EXPECT_EQ(Listing(), Row.Begun ? std::vector<std::string>{} : std::vector<std::string>{"out"});
  }
}

// A pack to standard output blocked on a pipe no one reads: SIGINT ends the
// wait, with 130 and the line on standard error.
TEST_F(PipeTest, AnInterruptEndsAPackBlockedOnAFullPipe) {
  const std::string Data = RandomBytes(2 * ChunkSize + 1000, 91);
  WriteFileBytes(At("in"), Data);
  TPipe Pipe;
  RunOptions Into = Here();
  Into.StdoutFd = Pipe.WriteEnd();
  RunningProgram Pack = StartProgram(Arkpak().Path(), {"in", "-"}, Into);
  // Full: the 8-byte header holds a page of the pipe's to itself, so no
  // room for another page is full.
  ASSERT_TRUE(WaitUntil([&] { return Pipe.Queued() > Pipe.Capacity() - 4096; }));
  ASSERT_TRUE(WaitUntil([&] { return AsleepInAWait(Pack.Pid); }));
  ASSERT_EQ(::kill(Pack.Pid, SIGINT), 0);
  AwaitEnd(Pack);
  Pipe.CloseWrite();
  const RunResult R = FinishProgram(Pack);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.Status, 128 + SIGINT);
  EXPECT_EQ(CountOf(R.Err, "Fatal error: "), 1u) << R.Err;
  const std::string Head = ArkpakBanner() + "Fatal error: Interrupted by SIGINT";
  EXPECT_EQ(R.Err.substr(0, Head.size()), Head) << R.Err;
  EXPECT_EQ(R.Out, "");
  // What went out is the archive's beginning.
  const std::string Sent = Pipe.Read(static_cast<std::size_t>(Pipe.Capacity()));
  EXPECT_GT(Sent.size(), static_cast<std::size_t>(Pipe.Capacity() - 4096));
  EXPECT_EQ(ArchiveHeader(Sent.substr(0, HeaderSize)), static_cast<std::int64_t>(Data.size()));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in"}));
}

// ---- an input that shrinks ------------------------------------------------

// An input that delivers fewer bytes than its length said, once part of its
// archive has gone to standard output (the test build's read gives less):
// status 1, the line on standard error, standard output a prefix of the
// archive the whole input makes, which a check from standard input refuses.
TEST_F(PipeTest, AnInputThatShrinksLeavesNoWholeArchiveOnStandardOutput) {
  const std::string Data = RandomBytes(2 * ChunkSize + 1000, 101);
  WriteFileBytes(At("in"), Data);
  const RunResult Whole = Run(Arkpak().Path(), {"in", "-"});
  ASSERT_EQ(Whole.Status, 0) << Whole.Err;
  // The third block's read gives 999 of its 1,000 bytes.
  const RunResult R = Run(Arkpak().FaultPath(), {"in", "-"}, "ReadFile@3=0/999");
  ExpectPrefixAndOneFatal(R, Whole.Out, ArkpakBanner(),
                          "Unexpected end of file in TLargeCachedFile.ReadBuffer");
  EXPECT_GE(R.Out.size(), static_cast<std::size_t>(HeaderSize) + ChunkSize)
      << "the first blocks' stream went out before the failure";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in"}));

  const RunResult Check = Fed(Arkcheck().Path(), {"-"}, R.Out);
  EXPECT_EQ(Check.Status, 1);
  EXPECT_EQ(CountOf(Check.Out, "Fatal error: "), 1u) << Check.Out;
  const RunResult Restore = Fed(Arkunpak().Path(), {"-", "out"}, R.Out);
  EXPECT_EQ(Restore.Status, 1);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in"}));
}

}  // namespace
