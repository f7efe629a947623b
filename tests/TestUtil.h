// Helpers shared by the tests: a temporary directory per test, whole-file
// reads and writes, zlib round trips, running the built commands as a user
// does, and a check that a statement raised exactly a given text.
#pragma once

#include <gtest/gtest.h>

#include "command/Frame.h"  // TCommand, the product's command
#include "libLargeCachedFile/ArchiveFormat.h"  // the format, and ChunkSize

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arktest {

// Whether this is the sanitizers' build (AddressSanitizer, with
// UndefinedBehaviorSanitizer: scripts/sanitize.sh). Their runtime needs
// address space and descriptors of its own (it checks memory through a
// pipe), so a test that starves a run of either skips itself there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool Sanitized = true;
#else
inline constexpr bool Sanitized = false;
#endif
#else
inline constexpr bool Sanitized = false;
#endif

// The header's length and what it holds while an archive is unfinished.
using archive::HeaderSize;
using archive::UnfinishedMark;

// A fresh directory, removed with everything in it (read-only parts too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return Dir; }
  // Path() + "/" + Name.
  std::string operator/(const std::string& Name) const { return Dir + "/" + Name; }

 private:
  std::string Dir;
};

// The names in directory Path, without "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& Path);

struct RunOptions;
struct RunResult;
struct RunningProgram;

// A test fixture with its own TempDir.
class TempDirTest : public ::testing::Test {
 protected:
  std::string At(const std::string& Name) const { return Dir / Name; }
  // The names in the test's directory (or in Sub of it), sorted.
  std::vector<std::string> Listing(const std::string& Sub = ".") const {
    return ListDirectory(At(Sub));
  }
  // Options for a run in the test's directory, with the test seam's Faults
  // (seam/Fault.h) in its environment when there are any.
  RunOptions Here(const std::string& Faults = "") const;
  // Starts, or runs and collects, Program in the test's directory, with
  // Faults as Here gives them.
  RunningProgram Start(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& Faults = "") const;
  RunResult Run(const std::string& Program, const std::vector<std::string>& Args,
                const std::string& Faults = "") const;
  TempDir Dir;
};

// Makes Path the working directory until the end of the scope, so that a
// bare name ("NUL") can be tried without leaving anything behind elsewhere.
class TWorkingDir {
 public:
  explicit TWorkingDir(const std::string& Path);
  ~TWorkingDir();
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;
  bool Changed = false;

 private:
  char Saved[4096];
};

std::string ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::string& Data);
bool PathExists(const std::string& Path);  // lstat: links count, dangling too
std::int64_t FileLength(const std::string& Path);
// A file of Size bytes that holds no data blocks (all zeros).
void MakeSparseFile(const std::string& Path, std::int64_t Size);
// Size pseudo-random bytes from Seed: incompressible.
std::string RandomBytes(std::size_t Size, std::uint32_t Seed);
// Size bytes of text-like data from Seed: compresses well.
std::string TextBytes(std::size_t Size, std::uint32_t Seed);

// zlib's own one-shot level-6 stream of Data (the archive body arkpak must
// produce for the same bytes).
std::string DeflateLevel6(const std::string& Data);
// Inflates one whole zlib stream; fails the test (and returns what it got)
// unless the stream ends exactly at the end of Stream with its checksum.
std::string Inflate(const std::string& Stream);
// Value as 8 little-endian bytes, as an archive's header holds it.
std::string Int64LE(std::int64_t Value);
// The archive of Data as zlib makes it: the header, then the level-6 stream.
std::string ArchiveOf(const std::string& Data);
// The archive of Size zero bytes, made with zlib at its fastest level: any
// zlib stream is an archive's body, and its restore is Size bytes long. Made
// in moments, for a restore that must last.
std::string ZerosArchive(std::int64_t Size);
// An archive's header value (the first 8 bytes, little-endian).
std::int64_t ArchiveHeader(const std::string& Archive);
// A zlib stream of Data that needs the preset dictionary Dictionary.
std::string DictionaryStream(const std::string& Data, const std::string& Dictionary);

struct RunOptions {
  std::string Cwd;                  // empty: the current directory
  std::int64_t FileSizeLimit = -1;  // RLIMIT_FSIZE for the child; -1: none
  std::string StdoutPath;           // non-empty: stdout goes to this file
  bool CloseStdout = false;         // stdout is a pipe whose reader is gone
  std::vector<std::string> Env;     // NAME=VALUE entries, replacing inherited ones
  int Umask = -1;                   // the child's umask; -1: this process's
  bool IgnoreHangup = false;        // the child starts with SIGHUP ignored (nohup)
  int Uid = -1;                     // the child runs as this user (root only) ...
  int Gid = -1;                     // ... and group, with no other groups
  int StdoutFd = -1;                // this descriptor is the child's stdout
  std::int64_t AddressSpaceLimit = -1;  // RLIMIT_AS for the child, in bytes; -1: none
  // Standard input: /dev/null, unless one of these is set.
  std::string StdinPath = {};       // non-empty: stdin reads this file
  int StdinFd = -1;                 // this descriptor is the child's stdin
  bool FeedStdin = false;           // Stdin's bytes through a pipe, in pieces of
  std::string Stdin = {};           // StdinPiece bytes, the pipe closed after
  std::size_t StdinPiece = 4093;    // the last (FinishProgram feeds it)
  bool NoStdin = false;             // the child starts with descriptor 0 closed
  bool NoStdout = false;            // ... with descriptor 1 closed
};

struct RunResult {
  int Status = -1;  // exit status; 128 + signal when killed by one
  int Signal = 0;   // the signal that killed it; 0 when it exited
  std::string Out;  // standard output (empty with StdoutPath/CloseStdout/StdoutFd)
  std::string Err;  // standard error
};

// A pipe that holds Bytes whole, its writing end closed: the reading end, for
// a run's standard input (RunOptions::StdinFd; the caller closes it). Its
// reader finds every byte there from the start, so that each of its reads
// takes what it asks for, as from a file, and the run's calls are the same
// every time. -1 when the pipe cannot be made that large (F_SETPIPE_SZ over
// the system's limit needs CAP_SYS_RESOURCE).
int FilledPipe(const std::string& Bytes);

// In a child process just forked: replaces it with Program and Args, its
// environment this one's with ExtraEnv's NAME=VALUE entries put in place of
// inherited ones of the same name, SIGINT, SIGTERM, SIGHUP and SIGPIPE at
// their defaults (SIGHUP ignored with IgnoreHangup). Ends the child with 127
// when that fails.
[[noreturn]] void ExecProgram(const std::string& Program, const std::vector<std::string>& Args,
                              const std::vector<std::string>& ExtraEnv,
                              bool IgnoreHangup = false);

// Runs Program with Args (not counting the program itself) and waits for it.
// The child starts with SIGINT, SIGTERM, SIGHUP and SIGPIPE at their defaults.
RunResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
              const RunOptions& Options = {});

// strace, through which a test makes a system call of a run fail for real
// (its -e inject=...), and Program run under it with the strace options
// Strace (their output, the trace, goes nowhere; strace's own notes are
// taken out of standard error). A test that needs it skips itself where it
// is not installed (StraceMissing).
extern const char* const StracePath;
bool StraceMissing();
RunResult RunStraced(const std::vector<std::string>& Strace, const std::string& Program,
                     const std::vector<std::string>& Args, const RunOptions& Options = {});

// The same in two steps, for a test that acts while the program runs: start
// it, then collect its output and status. Standard output and error are
// pipes that FinishProgram reads; a program that fills one before that
// waits. With FeedStdin, FinishProgram also writes standard input's bytes as
// the program takes them (a program that stops reading early leaves the
// rest unfed).
struct RunningProgram {
  int Pid = -1;
  int OutFd = -1;
  int ErrFd = -1;
  int Ended = -1;  // the wait status, once WaitForStop has seen it end
  bool Stopped = false;  // WaitForStop saw it stop, and it was not let go on since
  int InFd = -1;   // FeedStdin: the pipe's writing end, until all is fed
  std::string Feed;
  std::size_t Fed = 0;
  std::size_t Piece = 0;
};
RunningProgram StartProgram(const std::string& Program, const std::vector<std::string>& Args,
                            const RunOptions& Options = {});
RunResult FinishProgram(RunningProgram& Running);

// Waits until the program has stopped (the test seam's "stop" action: it
// stopped itself at the moment the test placed). False when it ended
// instead, or was still running after a minute (a hung run).
bool WaitForStop(RunningProgram& Running);
// Lets a stopped program go on.
void Continue(RunningProgram& Running);

// Waits until Ready holds, looking again every millisecond; false when it
// still does not after a minute (a hung run). For events the test cannot be
// told of (a file has grown, a process sleeps).
bool WaitUntil(const std::function<bool()>& Ready);

// Whether process Pid's main thread sleeps in a system call that waits for a
// descriptor: one that can take a write (write(2), or the poll before it),
// or, with Reading, one that has data (read(2) too). Where the call cannot
// be read (not x86-64, no record of it), sleeping must do.
bool AsleepOnADescriptor(int Pid, bool Reading);

// What a command's good run leaves on disk, as its output parameter's role
// says.
enum class TWrites {
  Archive,       // an archive of its input, under the output's name (ArchiveOut)
  RestoredFile,  // the file its archive holds, under the output's name (FileOut)
  Nothing,       // nothing anywhere (no output parameter)
};

// One command as the tests run it, made from the product's own command
// (Commands(), command/Commands.h: the build's list), in one of its forms:
// the parameters it takes at least, and for each optional one a form more
// (arkcheck ARCHIVE, and arkcheck ARCHIVE FILE). The tests that hold for
// every command (interrupts, races, nothing lost, sweeps, live output,
// output places, progress) iterate EachCommand() and make each run's inputs
// and parameters from the row, so that a new command joins them all by its
// place in the build's list, whatever inputs it reads and whether it writes.
struct TCommandRow {
  const TCommand* Command = nullptr;  // the product's: its texts
  std::vector<TParamRole> Roles;      // this form's parameters, in order
  std::string Name;       // "arkpak": the program's name
  std::string Label;      // "arkcheck", "arkcheck with file": the name and this form, in messages
  std::string TestName;   // "Arkcheck", "ArkcheckWithFile": the label as a test's name
  std::string Purpose;    // what banner line 1 says after "<Name> <version> -- "
  std::string TimeLabel;  // what the run report's time line names: "<TimeLabel> time: "
  bool ReadsArchive = false;  // it reads archives back (its credit line says with what)
  TWrites Writes = TWrites::Nothing;  // what a good run leaves on disk

  // The built command, and its test build with the seam (faultbin/), which
  // reads ARKPAK_FAULTS from the environment (seam/Fault.h).
  std::string Path() const;
  std::string FaultPath() const;
  // The banner it prints first on every run (four lines, CR LF each): its
  // title with the project's version as the build gives it, the maker's
  // line, the credit line, which for a command that reads archives also
  // names the read-back's engine when this build restores with ISA-L
  // (ReaderCredit; the Windows programs restore with zlib:
  // EngineOfThisBuild false), and the empty line.
  std::string Banner(bool EngineOfThisBuild = true) const;

  // The inputs of a run, in the order of its parameters, named from Base: a
  // file Base, an archive Base + ".ark" ("in", "in.ark"; a second of one
  // kind Base + "2" ...).
  std::vector<std::string> Inputs(const std::string& Base = "in") const;
  // The role of input I (FileIn or ArchiveIn).
  TParamRole InputRole(std::size_t I) const;
  // What input I holds in a good run over Data: Data itself, or its archive.
  std::string InputOf(std::size_t I, const std::string& Data) const;
  // Writes the inputs of a good run over Data, named from Base, into the
  // directory Where; removes them again.
  void WriteInputs(const std::string& Where, const std::string& Data,
                   const std::string& Base = "in") const;
  void RemoveInputs(const std::string& Where, const std::string& Base = "in") const;
  // The inputs' names and Others, sorted, as ListDirectory gives them.
  std::vector<std::string> InputsAnd(const std::vector<std::string>& Others = {},
                                     const std::string& Base = "in") const;

  // The parameters of a run that reads the inputs named Ins (as many as
  // Inputs()) and, when the command writes, writes Out.
  std::vector<std::string> Args(const std::vector<std::string>& Ins,
                                const std::string& Out = "out") const;
  // A good run's: the inputs as Inputs() names them, the output "out" or Out.
  std::vector<std::string> Args() const { return Args(Inputs()); }
  std::vector<std::string> ArgsTo(const std::string& Out) const { return Args(Inputs(), Out); }
  // A run whose input I is named Named, the others as Inputs() names them.
  std::vector<std::string> ArgsWith(std::size_t I, const std::string& Named,
                                    const std::string& Out = "out") const;

  // What an interrupt in the banner adds to "Interrupted by <signal>": the
  // command's own word for nothing done ("; nothing was changed").
  std::string Unchanged() const;
  // What an interrupt before any work of its own is made (while its inputs
  // are opened, or waited for) adds: its Unchanged for a command that
  // writes, nothing for one that does not.
  std::string InterruptedBefore() const;
  // What an interrupt that stops its copy adds when it writes Out: what it
  // gave up (the unfinished archive removed, nothing restored).
  std::string Interrupted(const std::string& Out = "out") const;
  // The finished result as a run on Args names it once its console is cut
  // ("the archive is finished: out").
  std::string Finished(const std::vector<std::string>& Args) const;
  // The lines a good run prints after the run report, for a stored length of
  // Stored bytes (CR LF each): the length, for a command that writes nothing.
  std::string AfterReport(std::int64_t Stored) const;
};

// Every command of the build's list, in its order, each in every form.
const std::vector<TCommandRow>& EachCommand();
// The row of the command Name in the fewest parameters it takes; fails the
// test (and aborts) when there is none.
const TCommandRow& CommandNamed(const std::string& Name);
// Writes the inputs of every row's good run over Data into the directory
// Where ("in", "in.ark"), for a test whose every command runs there.
void WriteEveryInput(const std::string& Where, const std::string& Data);

// The paths of the two commands most tests run (EachCommand's rows).
std::string ArkpakPath();
std::string ArkunpakPath();
std::string FaultArkpakPath();
std::string FaultArkunpakPath();

// "SIGINT", "SIGTERM" or "SIGHUP", as the commands name them.
std::string SignalName(int Signal);

// The OS error as the commands print it: "System Error.  Code: <code>." CR LF
// and the system's text.
std::string OSError(int Code);
// The same on one line, as the notices on standard error carry it: "System
// Error.  Code: <code>. " and the system's text.
std::string OSErrorInline(int Code);
// What a run says of an input Name that has no length (a pipe by name, a
// file of the kernel's that claims a length it does not hold): the OS
// error ESPIPE and the way to read it.
std::string NoLengthInput(const std::string& Name);
// The line a failed run prints last: "Fatal error: " Message CR LF.
std::string Fatal(const std::string& Message);

// Joins lines, each ended by CR LF, as the commands print them.
std::string CrLfLines(const std::vector<std::string>& Lines);

// The banners of arkpak and arkunpak (their rows' Banner()).
std::string ArkpakBanner();
// arkunpak's: the Windows programs restore with zlib: ArkunpakBanner(false).
std::string ArkunpakBanner(bool EngineOfThisBuild = true);
// ", and ISA-L <version> by Intel Corporation" in a build that restores
// with ISA-L; empty otherwise.
std::string ReaderCredit();

// A run that succeeded as a user sees it: exit status 0, Banner, then
// "Done." (the run report may follow), no "Fatal error: " line and nothing on
// standard error.
void ExpectDone(const RunResult& R, const std::string& Banner);

// A run that failed: exit status 1, Banner, then Before (the lines printed
// before the failure), and "Fatal error: " + Message as its one "Fatal error"
// line, the last; nothing on standard error. An empty Message: any message.
void ExpectFatal(const RunResult& R, const std::string& Banner, const std::string& Message,
                 const std::string& Before = "");

// An archive left unfinished, as a failed or killed pack leaves it: its
// header holds the placeholder (8), and arkunpak refuses it with "Archive was
// never finished ...", restoring nothing.
void ExpectNeverFinished(const std::string& ArchivePath);

}  // namespace arktest

// Expects Statement to raise an exception derived from std::exception whose
// what() equals Text exactly.
#define EXPECT_THROW_TEXT(Statement, Text)                                  \
  do {                                                                      \
    bool ArkThrew_ = false;                                                 \
    try {                                                                   \
      Statement;                                                            \
    } catch (const std::exception& ArkFailure_) {                           \
      ArkThrew_ = true;                                                     \
      EXPECT_EQ(std::string(ArkFailure_.what()), std::string(Text));        \
    }                                                                       \
    EXPECT_TRUE(ArkThrew_) << "expected an exception: " << (Text);          \
  } while (0)

// Skips the running test, saying why, in a build whose POSIX backend has no
// Linux port file (ARKPAK_PORTABLE_POSIX, platform/PosixPort.h): for a
// behaviour that only Linux offers. Reason names what Linux offers.
#if defined(ARKPAK_PORTABLE_POSIX)
#define ARK_LINUX_ONLY(Reason)                                              \
  GTEST_SKIP() << ::testing::UnitTest::GetInstance()->current_test_info()->name() \
               << ": Linux only: " << (Reason)
#else
#define ARK_LINUX_ONLY(Reason) static_cast<void>(0)
#endif
