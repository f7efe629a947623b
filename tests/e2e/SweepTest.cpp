// Every moment of a run, tried: each command (EachCommand(), bin/, no seam)
// runs over its inputs, made from its row: a file of two blocks, or its
// archive (a restore, a check; a check with a file, both), beside an old
// output (which a pack and a restore are to replace),
// once for each system call it makes, with that call
//   - interrupted (SIGINT delivered as it is entered),
//   - failing with each error it really gives,
// and once for each address-space limit in a band just below the least that
// lets the run succeed (every page over 512 KiB); and each flock it makes
// failing as on a file system without locks (ENOLCK: the run is refused,
// with the system's error naming what could not be locked, and before its
// point of no return nothing is changed) or cut short by a signal that is
// no interrupt (EINTR: tried again, the run done); and SIGINT at each call
// with a second interrupt at the next one (a process that the second ends
// at once leaves one line, which says what is there). Nothing here knows the code: the calls are those of
// one clean traced run, and after every run the same invariants are checked,
// whatever the moment:
//   - status 0 exactly when "Done." was printed and the whole result is under
//     the output's name (the archive of the clean run; the input restored;
//     for a command that writes nothing, the old output as it was), with
//     nothing on standard error and nothing else left in the directory;
//   - otherwise one failure report: exactly one "Fatal error: " line, on
//     standard output (on standard error only when standard output could not
//     take it), or, when standard output failed before any work, the
//     program's "<name>: Cannot write to standard output: ..." on standard
//     error; the status by cause (130 for SIGINT, 1 for an error); and on disk
//     the old output unchanged (same file, same bytes), or, for a pack past
//     its point of no return, an unfinished archive (its header 8) or no
//     output at all (an empty file is neither). Never a
//     leftover: a restore's temporary file only when the failure line names
//     it;
//   - a pack that fails once its header's rewrite has begun takes it back:
//     the header holds 8 again and the line says "; the archive was left
//     unfinished: out" (or, when the 8 could not be put back, says that, and
//     not to use the archive); a failed pack never leaves a finished archive;
//   - a restore that fails from its rename on may leave its whole result,
//     with status 1 and its one failure line, which says so;
//   - a fault placed before a pack removes the old output costs nothing: the
//     old output stays unless the run is done; an interrupt there, or before
//     a restore's rename, ends the run with 130 and the old output kept. Too
//     little memory costs nothing either: a run has all it needs before its
//     point of no return; and its line says memory ran out ("Out of
//     memory", or the system's "Cannot allocate memory"), wherever it did.
// The outcomes are counted by kind and printed, never judged by their
// numbers; with ARKPAK_SWEEP_LOG set in the environment, every run's moment
// and outcome are printed too.
//
// The interrupts and errors are injected by strace (-e inject=...:when=N,
// where N counts the calls of one name from the program's start). The
// programs run with their address space unrandomised (setarch -R) so that
// every run makes the same calls as the clean one; a failing brk is given
// the kernel's own answer, the break before the call, which that makes
// known. An injected error replaces the call, which is not made: a close
// that "fails" keeps its descriptor open, and its lock (harsher than the
// kernel, which always releases the descriptor; the invariants hold either
// way).
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "tests/TestUtil.h"
#include "tests/Tracer.h"

namespace {

using namespace arktest;

const char* const SetarchPath = "/usr/bin/setarch";

// ---- the calls of a clean run ------------------------------------------------

struct TCall {
  std::string Name;     // as strace names it ("openat", "newfstatat")
  int Occurrence = 0;   // counted from the program's start, per name
  std::string Line;     // the clean run's trace line, to name the moment
  std::string Break;    // brk only: the break before the call
};

struct TTrace {
  std::vector<TCall> Calls;  // from the first write of the banner on
};

// The calls of strace's output Text, from the program's first write to its
// console on (its banner; the console is standard error while standard
// output carries data, ConsoleFd 2): what the dynamic loader and the C
// library do before that, loading and starting the program, is not the
// program's. The occurrences still count from the start, as strace's "when"
// does.
TTrace ParseTrace(const std::string& Text, int ConsoleFd) {
  const std::string FirstLine = "write(" + std::to_string(ConsoleFd) + ", ";
  TTrace Trace;
  std::map<std::string, int> Seen;
  std::string Break;
  bool Started = false;
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    const std::string::size_type Paren = Line.find('(');
    if (Paren == std::string::npos || Paren == 0) continue;  // "+++ exited", "--- SIG..."
    const std::string Name = Line.substr(0, Paren);
    if (Name.find_first_of(" -+") != std::string::npos) continue;
    TCall Call{Name, ++Seen[Name], Line, Break};
    if (Name == "brk") {
      const std::string::size_type Equals = Line.rfind("= ");
      if (Equals != std::string::npos) Break = Line.substr(Equals + 2);
    }
    if (!Started && Line.rfind(FirstLine, 0) == 0) Started = true;
    if (Started) Trace.Calls.push_back(Call);
  }
  return Trace;
}

// ---- the errors each call really gives -----------------------------------------

// Per call, the errors the system gives it in real life (a disk that fails,
// a full disk, memory or descriptors that run out, a lock table that is
// full, a signal), a short list each. A call that cannot fail has none; a
// call that has no real error (its arguments are the program's own) gets the
// error its manual names. A call not listed here fails the sweep, to be
// given its errors: the sweep never skips a call.
const std::map<std::string, std::vector<std::string>>& ErrorsOfCalls() {
  static const std::map<std::string, std::vector<std::string>> Table = {
      {"read", {"EIO", "EINTR"}},
      {"pread64", {"EIO", "EINTR"}},
      {"write", {"EIO", "ENOSPC"}},
      {"pwrite64", {"EIO", "ENOSPC"}},
      {"openat", {"EACCES", "EMFILE"}},
      {"open", {"EACCES", "EMFILE"}},
      {"newfstatat", {"ENOMEM"}},  // for a name and for a descriptor alike
      {"fstat", {"EIO", "ENOMEM"}},
      {"statx", {"EACCES", "ENOMEM"}},
      {"fstatfs", {"EIO", "ENOMEM"}},
      {"statfs", {"EIO", "ENOMEM"}},
      {"fcntl", {"EINVAL"}},
      {"flock", {"EAGAIN", "ENOLCK"}},  // EAGAIN: held by another (LOCK_NB never waits)
      {"unlinkat", {"EIO", "EPERM"}},
      {"unlink", {"EIO", "EPERM"}},
      {"renameat", {"EIO", "ENOSPC"}},
      {"renameat2", {"EIO", "ENOSPC"}},
      {"rename", {"EIO", "ENOSPC"}},
      {"close", {"EIO", "EINTR"}},
      {"fsync", {"EIO", "ENOSPC"}},
      {"fdatasync", {"EIO", "ENOSPC"}},
      {"sync_file_range", {"EIO", "ENOSPC"}},
      {"fadvise64", {"EINVAL", "ESPIPE"}},  // a hint: its failure changes nothing
      {"lseek", {"EINVAL"}},
      {"ftruncate", {"EIO", "EFBIG"}},
      {"mmap", {"ENOMEM"}},
      {"munmap", {"ENOMEM"}},
      {"mprotect", {"ENOMEM"}},
      {"mremap", {"ENOMEM"}},
      {"madvise", {"ENOMEM"}},
      {"brk", {"ENOMEM"}},  // given as the kernel fails it: the old break
      {"ppoll", {"EINTR", "ENOMEM"}},
      {"poll", {"EINTR", "ENOMEM"}},
      {"ioctl", {"EIO"}},
      {"getrandom", {"EAGAIN", "EINTR"}},
      // A wait cut short is a spurious wake, which every wait on a lock or a
      // condition looks past; a wake cannot fail. (Failed by strace, a wake
      // would be lost: no system does that.)
      {"futex", {}},
      // A worker thread that cannot be started: fewer workers.
      {"clone3", {"EAGAIN", "ENOMEM"}},
      {"clone", {"EAGAIN", "ENOMEM"}},
      {"getdents64", {"EIO"}},
      {"rt_sigprocmask", {"EINVAL"}},
      {"rt_sigaction", {"EINVAL"}},
      {"sigaltstack", {"ENOMEM"}},
      {"prlimit64", {"EINVAL"}},
      {"getcwd", {"ENOMEM"}},
      {"readlink", {"EIO"}},
      {"readlinkat", {"EIO"}},
      {"faccessat2", {"EACCES", "ENOMEM"}},
      {"faccessat", {"EACCES", "ENOMEM"}},
      {"access", {"EACCES", "ENOMEM"}},
      {"geteuid", {}},  // never fails
      {"getuid", {}},
      {"exit_group", {}},  // never returns
      {"getpid", {}},      // these cannot fail
      {"gettid", {}},
      {"getuid", {}},
      {"geteuid", {}},
      {"getgid", {}},
      {"getegid", {}},
  };
  return Table;
}

// ---- one run, and what it left --------------------------------------------------

enum class TSweep { Interrupt, Error, Memory, Foreign, Lock, Twice };

enum TKind { Done, OldKept, Unfinished, Nothing, WholeAfterLateFailure, ConsoleFailedAfterDone,
             DataCut, Kinds };
const char* const KindNames[Kinds] = {
    "done", "old output kept", "unfinished archive", "nothing",
    "whole result, late failure", "done, console cut", "part of the data"};

// Where a row's standard streams come from and go: its input named "-" and
// read from standard input, the file redirected there or a pipe that holds
// it; or its output named "-", the data on standard output (a file the test
// reads), every line of the console on standard error.
enum class TStream { None, InputFromFile, InputFromPipe, OutputToStandard };

// What another program puts under a restore's temporary name (the foreign
// file sweep).
const char* const ForeignBytes = "another program's file, under the temporary name";

// ---- a program acted on at one of its calls -------------------------------------

// Whether Call is a system call that renames (rename(2) is not on every
// machine's list: arm64 has only renameat and renameat2).
bool IsRenameCall(long Call) {
#ifdef SYS_rename
  if (Call == SYS_rename) return true;
#endif
  return Call == SYS_renameat || Call == SYS_renameat2;
}

// Runs Program with Args in Cwd, its standard output and error into files in
// Spool, traced (RunTracingCalls): at the entry of its Nth system call
// (counted from its exec), Act runs while the program waits, and the program
// then goes on untraced. *Calls receives the number of calls seen (all of
// them, for a run that ends before the Nth); *ActedAt, the call acted at.
RunResult RunActingAt(const std::string& Program, const std::vector<std::string>& Args,
                      const std::string& Cwd, const std::string& Spool, long N,
                      const std::function<void()>& Act, long* Calls, long* ActedAt = nullptr) {
  const std::string OutPath = Spool + "/stdout", ErrPath = Spool + "/stderr";
  const TTracedRun Traced =
      RunTracingCalls(Program, Args, Cwd, OutPath, ErrPath, [&](const TCallEntry& Call) {
        if (Call.Count < N) return TTraceNext::GoOn;
        if (ActedAt != nullptr) *ActedAt = Call.Number;
        Act();
        return TTraceNext::Detach;
      });
  *Calls = Traced.Calls;
  RunResult Result;
  Result.Status = Traced.Status;
  Result.Signal = Traced.Signal;
  if (CanTraceCalls) {
    Result.Out = ReadFileBytes(OutPath);
    Result.Err = ReadFileBytes(ErrPath);
  }
  return Result;
}

// What the output's name holds after a run.
enum class TState { Whole, Old, Unfinished, Missing, Empty, Other };


class SweepTest : public TempDirTest {
 protected:
  static constexpr const char* Out = "out";

  // The inputs, from the data of two blocks (a little more than one, mostly
  // compressible, so that it packs fast; its period does not divide the
  // block): the data itself, or its archive, made by zlib here. The old
  // output, of its own content. The result a clean run leaves.
  void Prepare(const TCommandRow& Command, TStream Streams = TStream::None) {
    Cmd = &Command;
    Stream = Streams;
    // The parameters: the first input "-" when it comes from standard
    // input, the output "-" when it goes to standard output.
    Names = Stream == TStream::None || DataOut() ? Cmd->ArgsTo(DataOut() ? "-" : Out)
                                                 : Cmd->ArgsWith(0, "-", Out);
    const std::string Period = TextBytes(4099, 22);
    Data.clear();
    while (Data.size() < static_cast<std::size_t>(ChunkSize) + 100000) Data += Period;
    Data.resize(static_cast<std::size_t>(ChunkSize) + 100000);
    Inputs = Cmd->Inputs();
    InBytes.clear();
    for (std::size_t I = 0; I < Inputs.size(); ++I) InBytes.push_back(Cmd->InputOf(I, Data));
    Cmd->WriteInputs(Dir.Path(), Data);
    OldBytes = "the old output, which only a finished run may replace\n" + TextBytes(3000, 23);
    Program = Cmd->Path();
    Banner = Cmd->Banner();
    // What standard output must carry when it carries data: the archive a
    // run into a file makes of the same input, or the input restored.
    if (DataOut()) {
      if (Cmd->Writes == TWrites::Archive) {
        const std::string FileRun = OutSpool / "file-run";
        ExpectDone(RunProgram(Program, Cmd->ArgsTo(FileRun), Here()), Banner);
        Streamed = ReadFileBytes(FileRun);
        EXPECT_EQ(ArchiveHeader(Streamed), static_cast<std::int64_t>(Data.size()));
        EXPECT_TRUE(Inflate(Streamed.substr(8)) == Data) << "the file run's archive";
      } else {
        Streamed = Data;
      }
    }
  }

  bool DataOut() const { return Stream == TStream::OutputToStandard; }
  // The row in messages: the command's label, or with "-" its words
  // ("arkpak - out", from a pipe: "arkpak - out, from a pipe").
  std::string RowLabel() const {
    if (Stream == TStream::None) return Cmd->Label;
    std::string Label = Cmd->Name;
    for (const std::string& Name : Names) Label += " " + Name;
    return Stream == TStream::InputFromPipe ? Label + ", from a pipe" : Label;
  }
  // Where the console's lines go.
  int ConsoleFd() const { return DataOut() ? 2 : 1; }
  // What the console printed, as the user sees it when standard output is
  // the console: R itself, or, while standard output carries data, its
  // standard error in standard output's place.
  RunResult Console(const RunResult& R) const {
    if (!DataOut()) return R;
    RunResult Lines = R;
    Lines.Out = R.Err;
    Lines.Err.clear();
    return Lines;
  }

  // Runs Runner (the command, or setarch and strace before it) with the
  // row's standard streams: its input redirected from the file, or from a
  // pipe that holds it; its standard output into a file, whose bytes become
  // R.Out, while it carries data. Otherwise as RunProgram.
  RunResult RunWithStreams(const std::string& Runner, const std::vector<std::string>& Args,
                           RunOptions Options) {
    int Pipe = -1;
    if (Stream == TStream::InputFromFile) Options.StdinPath = At(Inputs[0]);
    if (Stream == TStream::InputFromPipe) {
      Pipe = FilledPipe(InBytes[0]);
      EXPECT_GE(Pipe, 0) << "a pipe that holds the input";
      Options.StdinFd = Pipe;
    }
    if (DataOut()) Options.StdoutPath = OutSpool / "stdout";
    RunResult R = RunProgram(Runner, Args, Options);
    if (Pipe >= 0) ::close(Pipe);
    if (DataOut()) R.Out = ReadFileBytes(OutSpool / "stdout");
    return R;
  }

  // The words of a run: the row's options (a pack on threads), then its names.
  std::vector<std::string> RunArgs() const {
    std::vector<std::string> Words = OptionWords;
    for (const std::string& Name : Names) Words.push_back(Name);
    return Words;
  }

  // Removes everything the last run left and puts the old output back.
  void Reset() {
    for (const std::string& Name : Listing())
      if (!IsInput(Name)) ::unlink(At(Name).c_str());
    WriteFileBytes(At(Out), OldBytes);
    struct stat Info {};
    ASSERT_EQ(::stat(At(Out).c_str(), &Info), 0);
    OldInode = Info.st_ino;
  }

  // Runs the program under strace with Inject ("inject=..."), or traced into
  // TraceFile when Inject is empty.
  RunResult RunTraced(const std::string& Inject, const std::string& TraceFile = "") {
    std::vector<std::string> Args{"-R", StracePath, "-qq", "-o",
                                  TraceFile.empty() ? "/dev/null" : TraceFile};
    // Several injections are separated by ';'.
    for (std::string::size_type From = 0; From < Inject.size();) {
      std::string::size_type To = Inject.find(';', From);
      if (To == std::string::npos) To = Inject.size();
      Args.insert(Args.end(), {"-e", Inject.substr(From, To - From)});
      From = To + 1;
    }
    Args.insert(Args.end(), {"--", Program});
    for (const std::string& Arg : RunArgs()) Args.push_back(Arg);
    RunResult R = RunWithStreams(SetarchPath, Args, Here());
    // strace's own note on an injected return value (brk's) is no output of
    // the program's.
    const std::string Note = "strace: Injected return value ";
    for (std::string::size_type At = R.Err.find(Note); At != std::string::npos;
         At = R.Err.find(Note)) {
      const std::string::size_type Start = R.Err.rfind('\n', At);
      const std::string::size_type From = Start == std::string::npos ? 0 : Start + 1;
      const std::string::size_type End = R.Err.find('\n', At);
      R.Err.erase(From, End == std::string::npos ? std::string::npos : End + 1 - From);
    }
    return R;
  }

  // The calls of a clean traced run, which must succeed; its result is the
  // one every run must leave to succeed.
  TTrace CleanTrace() {
    Reset();
    TempDir Traces;
    TakeResult(RunTraced("", Traces / "trace"));
    return ParseTrace(ReadFileBytes(Traces / "trace"), ConsoleFd());
  }

  // Takes what clean run R left as the result every run must leave to
  // succeed, once it is seen to be right.
  void TakeResult(const RunResult& R) {
    ExpectDone(Console(R), Banner);
    if (DataOut()) {
      EXPECT_TRUE(R.Out == Streamed) << "the clean run's standard output: the data, and only it";
      EXPECT_EQ(State(), TState::Old) << "the clean run left the old output";
      Result = R.Out;
      return;
    }
    Result = ReadFileBytes(At(Out));
    switch (Cmd->Writes) {
      case TWrites::Archive:
        EXPECT_EQ(ArchiveHeader(Result), static_cast<std::int64_t>(Data.size()));
        EXPECT_TRUE(Inflate(Result.substr(8)) == Data) << "the clean run's archive";
        break;
      case TWrites::RestoredFile:
        EXPECT_TRUE(Result == Data) << "the clean run's restore";
        break;
      case TWrites::Nothing:
        EXPECT_EQ(State(), TState::Old) << "the clean run left the old output";
        break;
    }
  }

  TState State() const {
    if (!PathExists(At(Out))) return TState::Missing;
    const std::string Bytes = ReadFileBytes(At(Out));
    struct stat Info {};
    ::stat(At(Out).c_str(), &Info);
    if (Bytes == OldBytes && Info.st_ino == OldInode) return TState::Old;
    if (Bytes == Result) return TState::Whole;
    // A pack's archive left unfinished: its header still 8.
    if (Cmd->Writes == TWrites::Archive && Bytes.size() >= 8 &&
        ArchiveHeader(Bytes) == archive::UnfinishedMark)
      return TState::Unfinished;
    return Bytes.empty() ? TState::Empty : TState::Other;
  }

  static std::string Describe(TState S) {
    switch (S) {
      case TState::Whole: return "the whole result";
      case TState::Old: return "the old output";
      case TState::Unfinished: return "an unfinished archive";
      case TState::Missing: return "no output";
      case TState::Empty: return "an empty file";
      default: return "something else";
    }
  }

  static int Count(const std::string& Text, const std::string& What) {
    int N = 0;
    for (auto At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) ++N;
    return N;
  }

  // Where a fault was placed, as the moments that matter stand to it.
  struct TPosition {
    bool BeforeRemoval = false;   // pack: before the old output's removal
    bool BeforeRename = false;    // restore: before its rename
    bool AfterWhole = false;      // the whole result may be in place
    bool WithinTheRename = false;  // another program acted within the rename's system call
    bool NameInPlace = false;     // a failure here finds the result under its name: a
                                  // restore after its rename
    bool HeaderRewrite = false;   // pack: from its header's rewrite (its last write) on
  };

  bool IsInput(const std::string& Name) const {
    return std::find(Inputs.begin(), Inputs.end(), Name) != Inputs.end();
  }

  // The names in the directory besides the inputs and the output (and
  // another program's file that a Foreign sweep put under a temporary name).
  std::vector<std::string> Extras(TSweep Sweep) const {
    std::vector<std::string> Extra;
    for (const std::string& Name : Listing())
      if (!IsInput(Name) && Name != Out &&
          !(Sweep == TSweep::Foreign && ReadFileBytes(At(Name)) == ForeignBytes))
        Extra.push_back(Name);
    return Extra;
  }

  // Requires of each input that it still holds the bytes it had.
  template <typename TRequire>
  void RequireInputsUnchanged(TRequire& Require) const {
    for (std::size_t I = 0; I < Inputs.size(); ++I)
      Require(ReadFileBytes(At(Inputs[I])) == InBytes[I], "the input is unchanged: " + Inputs[I]);
  }

  // Checks the invariants after run R, made with Sweep's fault placed at
  // Where (a call's position; none for a limit), which Moment describes.
  // Returns the outcome's kind, or Kinds when an invariant broke (reported
  // as a failure that names the moment).
  TKind Check(const RunResult& R, TSweep Sweep, const TPosition& Where,
              const std::string& Moment) {
    if (DataOut()) return CheckStreamed(R, Sweep, Moment);
    const TState S = State();
    std::vector<std::string> Broken;
    auto Require = [&](bool Holds, const std::string& What) {
      if (!Holds) Broken.push_back(What);
    };

    // What else is in the directory: nothing, or a restore's temporary file
    // that the failure line names.
    const std::vector<std::string> Extra = Extras(Sweep);
    RequireInputsUnchanged(Require);

    const std::string DoneHead = Banner + "Done.\r\n";
    const bool SaidDone = R.Out.rfind(DoneHead, 0) == 0;
    const std::string ConsoleFailure = Cmd->Name + ": Cannot write to standard output: ";
    // What a run that is done leaves under the output's name: its whole
    // result, or for a command that writes nothing the old output.
    const TState DoneState = Cmd->Writes == TWrites::Nothing ? TState::Old : TState::Whole;
    const int FatalLines = Count(R.Out, "Fatal error: ") + Count(R.Err, "Fatal error: ");
    // A pack's line when the placeholder could not be put back.
    const bool CouldNotUnfinish =
        (R.Out + R.Err).find("; the archive could not be marked unfinished (") != std::string::npos &&
        (R.Out + R.Err).find("), do not use it: " + std::string(Out) + "\r\n") != std::string::npos;

    TKind Kind = Kinds;
    if (R.Status == 0 && R.Err.empty()) {
      Kind = Done;
      Require(SaidDone, "status 0 comes with \"Done.\" after the banner");
      Require(FatalLines == 0, "no \"Fatal error: \" line after \"Done.\"");
      Require(S == DoneState, "status 0 leaves the whole result under the output's name");
      Require(Extra.empty(), "no leftover");
    } else if (R.Status == 0) {
      // The work was done, and standard output could not take "Done." or a
      // line after it (it failed, or it was blocked when an interrupt
      // came): the status is the result's, and one line on standard error
      // says what cut the console and names the result.
      Kind = ConsoleFailedAfterDone;
      const std::string Tail = "; " + Cmd->Finished(Names) + "\n";
      Require(R.Err.rfind(Cmd->Name + ": ", 0) == 0 && R.Err.size() > Tail.size() &&
                  R.Err.compare(R.Err.size() - Tail.size(), Tail.size(), Tail) == 0 &&
                  Count(R.Err, Cmd->Name + ": ") == 1 && Count(R.Err, "\n") == 1 &&
                  R.Err.find('\r') == std::string::npos,
              "one line on standard error, with one ending, that names the finished result");
      Require(FatalLines == 0, "no \"Fatal error: \" line once the work is done");
      Require(R.Out.rfind(Banner, 0) == 0, "standard output begins with the banner");
      Require(S == DoneState, "status 0 leaves the whole result under the output's name");
      Require(Extra.empty(), "no leftover");
    } else {
      Require(!SaidDone, "\"Done.\" only with status 0 (or a console that failed after it)");
      // The status by cause.
      const int Expected = Sweep == TSweep::Interrupt ? 130 : 1;
      (void)ConsoleFailure;
      Require(R.Status == Expected, "status " + std::to_string(Expected) + " by cause");
      // One report of the failure.
      const bool OnOut = Count(R.Out, "Fatal error: ") == 1;
      if (OnOut) {
        Require(FatalLines == 1, "exactly one \"Fatal error: \" line");
        Require(R.Out.rfind(Banner + "Fatal error: ", 0) == 0,
                "the failure line follows the banner");
        Require(R.Err.empty(), "nothing on standard error when standard output took the line");
      } else {
        Require(Banner.rfind(R.Out, 0) == 0,
                "the failure goes to standard error only when standard output failed");
        Require(FatalLines == 1 || (FatalLines == 0 && R.Err.rfind(ConsoleFailure, 0) == 0),
                "exactly one failure line, on standard error");
      }
      if (Sweep == TSweep::Interrupt)
        Require((R.Out + R.Err).find("Fatal error: Interrupted by SIGINT") != std::string::npos,
                "the failure line says the run was interrupted by SIGINT");
      // A pack that failed once its header's rewrite had begun says what it
      // left.
      if (Where.HeaderRewrite && Sweep == TSweep::Error && OnOut)
        Require(R.Out.find("; the archive was left unfinished: " + std::string(Out) + "\r\n") !=
                        std::string::npos ||
                    CouldNotUnfinish,
                "a failure after the header's rewrite says the archive was left unfinished");
      // What is left under the output's name.
      switch (S) {
        case TState::Old: Kind = OldKept; break;
        case TState::Unfinished:
          Kind = Unfinished;
          Require(Sweep != TSweep::Interrupt,
                  "an interrupt removes the unfinished archive");
          break;
        case TState::Missing:
          Kind = Nothing;
          Require(Cmd->Writes == TWrites::Archive, "only a failed pack may leave no output");
          break;
        case TState::Whole:
          Kind = WholeAfterLateFailure;
          Require(Sweep == TSweep::Error && Where.AfterWhole,
                  "a failed run leaves the whole result only when it failed once the result "
                  "was in place");
          Require(Cmd->Writes != TWrites::Archive || CouldNotUnfinish,
                  "a failed pack leaves no finished archive, unless its line says the "
                  "placeholder could not be put back");
          // A failure that finds the result under its name says so, and names it.
          if (Where.NameInPlace)
            Require((R.Out + R.Err).find(" is in place, but its name may not be on the disk yet: " +
                                         std::string(Out) + "\r\n") != std::string::npos ||
                        (R.Out + R.Err).find(" was removed or replaced by another program: " +
                                             std::string(Out) + "\r\n") != std::string::npos,
                    "a failure once the result is in place names the output and says so");
          break;
        default:
          if (Where.WithinTheRename && R.Out.find("Fatal error: Restored file was removed or "
                                                  "replaced by another program: " +
                                                  std::string(Out)) != std::string::npos) {
            Kind = OldKept;  // counted with the refusals: the run said what it found
            break;
          }
          Require(false, "the output's name holds the old output, an unfinished archive or "
                         "nothing, never a part of the result");
      }
      // Leftovers: a restore's temporary file, named in the failure line.
      for (const std::string& Name : Extra)
        Require(Cmd->Writes == TWrites::RestoredFile && Name.rfind(".arkunpak-", 0) == 0 &&
                    (R.Out + R.Err).find(Name) != std::string::npos,
                "no leftover (" + Name + ")");
    }
    if (Where.BeforeRemoval)
      Require(Kind == Done || S == TState::Old,
              "a fault before the old output's removal changes nothing");
    // Memory is acquired before the point of no return, all of it: too little
    // costs nothing.
    if (Sweep == TSweep::Memory) {
      Require(Kind == Done || S == TState::Old, "too little memory changes nothing");
      // And it is said as memory, wherever it ran out (the buffers, the
      // compressor's or the decompressor's set-up, a system call).
      if (FatalLines > 0)
        Require(R.Out.find("Fatal error: Out of memory\r\n") != std::string::npos ||
                    R.Out.find("Fatal error: " + OSError(ENOMEM) + "\r\n") != std::string::npos,
                "memory that runs out is said so: \"Out of memory\"");
    }
    if (Sweep == TSweep::Interrupt && (Where.BeforeRemoval || Where.BeforeRename))
      Require(R.Status == 130, "an interrupt before the point of no return is taken (status 130)");

    if (std::getenv("ARKPAK_SWEEP_LOG") != nullptr)
      std::cout << Cmd->Label << ", " << Moment << ": "
                << (Broken.empty() ? KindNames[Kind] : "invariant broken") << std::endl;
    if (!Broken.empty()) {
      std::string Why;
      for (const std::string& B : Broken) Why += "\n  broken: " + B;
      ADD_FAILURE() << Cmd->Label << ", " << Moment << ":" << Why << "\n  status " << R.Status
                    << ", the output's name holds " << Describe(S) << ", left: "
                    << ::testing::PrintToString(Extra) << "\n  standard output: "
                    << ::testing::PrintToString(R.Out.substr(std::min(R.Out.size(), Banner.size())))
                    << "\n  standard error: " << ::testing::PrintToString(R.Err);
      return Kinds;
    }
    return Kind;
  }

  // Checks the invariants after run R of a row whose standard output
  // carries data (Check's part for such rows). Standard output holds data
  // and nothing else, whatever the moment: after a good run exactly the
  // data (Streamed), after a failed one a part of it from its start, never
  // a byte of console text. Every line is on standard error: the banner,
  // then "Done." and the report, or exactly one failure line, "Fatal error:
  // " (or, when standard error itself failed, the program's "<name>:
  // Cannot write to standard error: ..."), with the status by cause; once
  // the work is done a cut console leaves status 0 and one line naming the
  // result. The directory is as it was: the old output beside untouched,
  // nothing made.
  TKind CheckStreamed(const RunResult& R, TSweep Sweep, const std::string& Moment) {
    const TState S = State();
    std::vector<std::string> Broken;
    auto Require = [&](bool Holds, const std::string& What) {
      if (!Holds) Broken.push_back(What);
    };
    const std::vector<std::string> Extra = Extras(Sweep);
    RequireInputsUnchanged(Require);
    Require(S == TState::Old, "the old output beside is untouched");
    Require(Extra.empty(), "nothing is made in the directory");
    const bool Part = R.Out.size() <= Streamed.size() &&
                      Streamed.compare(0, R.Out.size(), R.Out) == 0;
    Require(Part, "standard output holds the data alone, from its start (no console text)");
    const std::string& Text = R.Err;  // the console
    const int FatalLines = Count(Text, "Fatal error: ");
    // Whole lines of the banner, and what follows them.
    std::string::size_type Lines = 0;
    while (Lines < Text.size() && Lines < Banner.size()) {
      const std::string::size_type End = Banner.find("\r\n", Lines);
      if (End == std::string::npos || Text.compare(Lines, End + 2 - Lines, Banner, Lines,
                                                   End + 2 - Lines) != 0)
        break;
      Lines = End + 2;
    }
    const std::string After = Text.substr(Lines);
    // One line, Head first (the system's error, "System Error.  Code: N."
    // and its text, is one line broken in two).
    auto OneLineOf = [&](const std::string& Head, const std::string& Ending) {
      return After.rfind(Head, 0) == 0 && After.size() >= Head.size() + Ending.size() &&
             After.compare(After.size() - Ending.size(), Ending.size(), Ending) == 0 &&
             Count(After, "\n") -
                     (Head == "Fatal error: " ? Count(After, "System Error.  Code: ") : 0) ==
                 1;
    };
    const std::string ConsoleFailure = Cmd->Name + ": Cannot write to standard error: ";
    TKind Kind = Kinds;
    if (R.Status == 0) {
      Require(R.Out == Streamed, "status 0 comes with all of the data on standard output");
      Require(FatalLines == 0, "no \"Fatal error: \" line with status 0");
      if (Text.rfind(Banner + "Done.\r\n", 0) == 0 &&
          Text.find(Cmd->Name + ": ") == std::string::npos) {
        Kind = Done;
      } else {
        // The work was done, and standard error could not take "Done." or
        // a line after it: one line there says what cut it and names the
        // result.
        Kind = ConsoleFailedAfterDone;
        const std::string Tail = "; " + Cmd->Finished(Names) + "\n";
        const std::string::size_type Note = Text.find(Cmd->Name + ": ");
        const std::string Line = Note == std::string::npos ? "" : Text.substr(Note);
        Require(Line.size() > Tail.size() &&
                    Line.compare(Line.size() - Tail.size(), Tail.size(), Tail) == 0 &&
                    Count(Line, "\n") == 1 && Line.find('\r') == std::string::npos &&
                    (Banner + "Done.\r\n").rfind(Text.substr(0, std::min(Note, Banner.size())),
                                                 0) == 0,
                "the console's lines, then one line that names the finished result");
      }
    } else {
      const int ExpectedStatus = Sweep == TSweep::Interrupt ? 130 : 1;
      Require(R.Status == ExpectedStatus, "status " + std::to_string(ExpectedStatus) + " by cause");
      Require(Text.find("Done.") == std::string::npos, "\"Done.\" only with status 0");
      Require((FatalLines == 1 && OneLineOf("Fatal error: ", "\r\n")) ||
                  (FatalLines == 0 && OneLineOf(ConsoleFailure, "\n")),
              "the banner's whole lines, then exactly one failure line, on standard error");
      if (Sweep == TSweep::Interrupt)
        Require(Text.find("Fatal error: Interrupted by SIGINT") != std::string::npos,
                "the failure line says the run was interrupted by SIGINT");
      if (Sweep == TSweep::Memory && FatalLines > 0)
        Require(Text.find("Fatal error: Out of memory\r\n") != std::string::npos ||
                    Text.find("Fatal error: " + OSError(ENOMEM) + "\r\n") != std::string::npos,
                "memory that runs out is said so: \"Out of memory\"");
      Kind = R.Out == Streamed ? WholeAfterLateFailure : DataCut;
    }
    if (std::getenv("ARKPAK_SWEEP_LOG") != nullptr)
      std::cout << RowLabel() << ", " << Moment << ": "
                << (Broken.empty() ? KindNames[Kind] : "invariant broken") << " (" << R.Out.size()
                << " bytes of data)" << std::endl;
    if (!Broken.empty()) {
      std::string Why;
      for (const std::string& B : Broken) Why += "\n  broken: " + B;
      std::string::size_type Same = 0;
      while (Same < R.Out.size() && Same < Streamed.size() && R.Out[Same] == Streamed[Same]) ++Same;
      ADD_FAILURE() << RowLabel() << ", " << Moment << ":" << Why
                    << "\n  status " << R.Status << ", the output's name holds " << Describe(S)
                    << ", left: " << ::testing::PrintToString(Extra) << "\n  standard output: "
                    << R.Out.size() << " bytes, the data's first " << Same << " of them; then: "
                    << ::testing::PrintToString(R.Out.substr(Same, 120))
                    << "\n  standard error: " << ::testing::PrintToString(Text);
      return Kinds;
    }
    return Kind;
  }

  // Prints the counts by kind, and records them as the test's properties.
  void Report(const std::string& Sweep, int Moments, const std::vector<int>& Counts) {
    std::string Line = RowLabel() + ", " + Sweep + ": " + std::to_string(Moments) +
                       " runs;";
    RecordProperty("runs", Moments);
    for (int K = 0; K <= Kinds; ++K) {
      const std::string Name = K < Kinds ? KindNames[K] : "invariant broken";
      Line += " " + Name + " " + std::to_string(Counts[K]) + (K < Kinds ? "," : "");
      std::string Key = Name;
      for (char& C : Key)
        if (C == ' ' || C == ',') C = '_';
      RecordProperty(Key, Counts[K]);
    }
    std::cout << Line << std::endl;
  }

  // Where each call of the clean run stands to the moments that matter:
  // before a pack removes the old output (its unlinkat of the name), from
  // the archive's last write (its header's rewrite) on and after it (the
  // whole archive is in the file), before and from a restore's rename into
  // the output's name.
  std::vector<TPosition> PositionsOf(const TTrace& Trace) const {
    const std::size_t Calls = Trace.Calls.size();
    std::size_t Removal = Calls, LastWrite = Calls, Rename = Calls;
    const std::string Quoted = std::string(1, '"') + Out + '"';
    for (std::size_t I = 0; I < Calls; ++I) {
      const std::string& L = Trace.Calls[I].Line;
      if (Removal == Calls && L.rfind("unlinkat(", 0) == 0 && L.find(Quoted) != std::string::npos)
        Removal = I;
      if (L.rfind("write(", 0) == 0 && L.rfind("write(1,", 0) != 0 && L.rfind("write(2,", 0) != 0)
        LastWrite = I;
      // The rename into the output's name (a restore renames its empty
      // temporary file once before, under another temporary name).
      if (Rename == Calls && L.rfind("rename", 0) == 0 && L.find(Quoted) != std::string::npos)
        Rename = I;
    }
    if (DataOut()) {
      EXPECT_EQ(Removal, Calls) << "a run onto standard output removes nothing";
      EXPECT_EQ(Rename, Calls) << "a run onto standard output renames nothing";
    } else if (Cmd->Writes == TWrites::Archive) {
      EXPECT_LT(Removal, Calls) << "the clean pack removes the old output";
      EXPECT_LT(LastWrite, Calls) << "the clean pack writes its archive";
    } else if (Cmd->Writes == TWrites::RestoredFile) {
      EXPECT_LT(Rename, Calls) << "the clean restore renames its file into place";
    } else {
      EXPECT_EQ(Removal, Calls) << "the clean run removes nothing";
      EXPECT_EQ(Rename, Calls) << "the clean run renames nothing";
    }
    std::vector<TPosition> Positions(Calls);
    // Standard output, which carries the data, has no old output to remove
    // or rename over: no moment stands apart.
    if (DataOut()) return Positions;
    for (std::size_t I = 0; I < Calls; ++I) {
      if (Cmd->Writes == TWrites::Archive) {
        Positions[I].BeforeRemoval = I < Removal;
        Positions[I].AfterWhole = LastWrite < Calls && I > LastWrite;
        Positions[I].HeaderRewrite = LastWrite < Calls && I >= LastWrite;
      } else if (Cmd->Writes == TWrites::RestoredFile) {
        Positions[I].BeforeRename = I < Rename;
        Positions[I].AfterWhole = I >= Rename && Rename < Calls;
        Positions[I].NameInPlace = Positions[I].AfterWhole && I > Rename;
      }
    }
    return Positions;
  }

  // The sweep of one fault over every call of the clean run.
  void SweepCalls(TSweep Sweep) {
    const TTrace Trace = CleanTrace();
    ASSERT_FALSE(Trace.Calls.empty()) << "no write to standard output in the clean trace";
    const std::vector<TPosition> Positions = PositionsOf(Trace);
    std::vector<int> Counts(Kinds + 1, 0);
    int Runs = 0;
    for (std::size_t I = 0; I < Trace.Calls.size(); ++I) {
      const TCall& Call = Trace.Calls[I];
      const TPosition& Position = Positions[I];
      // On threads, how many waits come before a moment is the timing's:
      // "the Nth futex" is no fixed moment.
      if (!OptionWords.empty() && Call.Name == "futex") continue;
      const std::string When = ":when=" + std::to_string(Call.Occurrence);
      std::vector<std::pair<std::string, std::string>> Faults;  // inject=..., the moment
      if (Sweep == TSweep::Twice) {
        // SIGINT as this call is entered, and a second interrupt as the next
        // one is (SIGTERM; SIGINT again where both are of one name).
        if (I + 1 == Trace.Calls.size()) continue;
        const TCall& Next = Trace.Calls[I + 1];
        if (Next.Name == Call.Name)
          Faults.push_back({"inject=" + Call.Name + ":signal=SIGINT:when=" +
                                std::to_string(Call.Occurrence) + ".." +
                                std::to_string(Next.Occurrence),
                            "SIGINT, then SIGINT at the next call,"});
        else
          Faults.push_back({"inject=" + Call.Name + ":signal=SIGINT" + When + ";inject=" +
                                Next.Name + ":signal=SIGTERM:when=" +
                                std::to_string(Next.Occurrence),
                            "SIGINT, then SIGTERM at " + Next.Name + " #" +
                                std::to_string(Next.Occurrence) + ","});
      } else if (Sweep == TSweep::Lock) {
        if (Call.Name != "flock") continue;
        for (const char* Error : {"ENOLCK", "EINTR"})
          Faults.push_back({"inject=flock:error=" + std::string(Error) + When, Error});
      } else if (Sweep == TSweep::Interrupt) {
        Faults.push_back({"inject=" + Call.Name + ":signal=SIGINT" + When, "SIGINT"});
        // The wait before a line to standard output, as a full pipe makes
        // it: the interrupt ends the wait, and the look that follows finds
        // the pipe full still (the banner's lines, "Done.", the report).
        // The same for the waits of standard output that carries data, of
        // standard error that carries the lines then, and of standard input
        // (an empty pipe).
        const char* Waiting =
            Call.Name != "ppoll"                                              ? nullptr
            : Call.Line.find("fd=1,") != std::string::npos                    ? "standard output blocked"
            : DataOut() && Call.Line.find("fd=2,") != std::string::npos       ? "standard error blocked"
            : Stream != TStream::None && !DataOut() &&
                    Call.Line.find("fd=0,") != std::string::npos              ? "standard input empty"
                                                                              : nullptr;
        if (Waiting != nullptr)
          Faults.push_back({"inject=ppoll:signal=SIGINT" + When + ";inject=poll:retval=0:when=1",
                            "SIGINT, " + std::string(Waiting) + ","});
      } else {
        const auto Errors = ErrorsOfCalls().find(Call.Name);
        if (Errors == ErrorsOfCalls().end()) {
          ADD_FAILURE() << "no errors chosen for " << Call.Name << ": add them to ErrorsOfCalls";
          continue;
        }
        for (const std::string& Error : Errors->second) {
          if (Call.Name == "brk")
            Faults.push_back({"inject=brk:retval=" + Call.Break + When, "ENOMEM"});
          else
            Faults.push_back({"inject=" + Call.Name + ":error=" + Error + When, Error});
        }
      }
      for (const auto& [Inject, What] : Faults) {
        Reset();
        RunResult R = RunTraced(Inject);
        const std::string Moment = What + " at " + Call.Name + " #" +
                                   std::to_string(Call.Occurrence) + ": " +
                                   Call.Line.substr(0, 100);
        const TKind Kind =
            Sweep == TSweep::Twice && R.Signal != 0 ? CheckLastLine(R, Moment)
            : Check(R, Sweep == TSweep::Lock    ? TSweep::Error
                       : Sweep == TSweep::Twice ? TSweep::Interrupt
                                                : Sweep,
                    Position, Moment);
        if (Sweep == TSweep::Lock && Kind != Kinds) CheckLock(R, Kind, What, Call, Position, Moment);
        ++Counts[Kind];
        ++Runs;
      }
    }
    Report(Sweep == TSweep::Interrupt ? "an interrupt at every call"
           : Sweep == TSweep::Lock    ? "a lock that cannot be had, or is cut short, at every flock"
           : Sweep == TSweep::Twice   ? "two interrupts, at every call and the next"
                                      : "an error at every call",
           Runs, Counts);
  }

  // A run that a second interrupt ended at once (killed by it): one line,
  // "Fatal error: Interrupted by <signal>" and what it says is left, and
  // that is what is there: the old output as it was (nothing was changed or
  // restored; the temporary file it names beside it), no output (no archive
  // was made, the old output removed), an unfinished archive, a whole result
  // in place, or, for an archive being finished, either of the two. Nothing
  // else is left.
  TKind CheckLastLine(const RunResult& R, const std::string& Moment) {
    const TState S = State();
    std::vector<std::string> Extra;
    for (const std::string& Name : Listing())
      if (!IsInput(Name) && Name != Out) Extra.push_back(Name);
    // Standard output: whole lines of the banner, then the line; or the
    // line on standard error. While standard output carries data, standard
    // error is the console, and standard output holds a part of the data.
    const std::string& Text = DataOut() ? R.Err : R.Out;
    const std::string Rest = DataOut() ? "" : R.Err;
    const std::string::size_type Line = Text.find("Fatal error: ");
    const std::string Before = Text.substr(0, std::min(Line, Text.size()));
    const std::string Said = (Line == std::string::npos ? "" : Text.substr(Line)) + Rest;
    const std::string Head = "Fatal error: Interrupted by " + SignalName(R.Signal);
    std::string Consequence;
    bool OneLine = Banner.rfind(Before, 0) == 0 &&
                   (Before.empty() || Before.compare(Before.size() - 2, 2, "\r\n") == 0) &&
                   Said.rfind(Head, 0) == 0 && Said.size() >= Head.size() + 2 &&
                   Said.compare(Said.size() - 2, 2, "\r\n") == 0 && Count(Said, "\r\n") == 1;
    if (OneLine) Consequence = Said.substr(Head.size(), Said.size() - Head.size() - 2);
    const bool DataAlone = !DataOut() || (R.Out.size() <= Streamed.size() &&
                                          Streamed.compare(0, R.Out.size(), R.Out) == 0);
    const std::string Name = std::string(": ") + Out;
    const std::string InPlace = " is in place, but its name may not be on the disk yet" + Name;
    bool Holds = false;
    TKind Kind = Kinds;
    if (Consequence == "; nothing was changed" || Consequence == "; nothing was restored" ||
        (Consequence.empty() && (Cmd->Writes == TWrites::Nothing || DataOut()))) {
      Holds = S == TState::Old && Extra.empty(), Kind = OldKept;
    } else if (Consequence == "; no archive was made") {
      Holds = S == TState::Missing && Extra.empty(), Kind = Nothing;
    } else if (Consequence == "; the unfinished archive is left" + Name) {
      Holds = S == TState::Unfinished && Extra.empty(), Kind = Unfinished;
    } else if (Consequence == "; the archive is left, perhaps unfinished" + Name) {
      Holds = (S == TState::Unfinished || S == TState::Whole) && Extra.empty();
      Kind = S == TState::Whole ? WholeAfterLateFailure : Unfinished;
    } else if (Consequence == "; the archive is finished" + Name ||
               Consequence == "; the restored file" + InPlace) {
      Holds = S == TState::Whole && Extra.empty(), Kind = WholeAfterLateFailure;
    } else if (Consequence.rfind("; the temporary file is left: .arkunpak-", 0) == 0) {
      Holds = S == TState::Old &&
              Extra == std::vector<std::string>{Consequence.substr(Consequence.find(": ") + 2)};
      Kind = OldKept;
    }
    if (std::getenv("ARKPAK_SWEEP_LOG") != nullptr)
      std::cout << Cmd->Name << ", " << Moment << ": ended at once: "
                << (OneLine ? Consequence : "no line") << std::endl;
    if (OneLine && Holds && DataAlone) return Kind;
    ADD_FAILURE() << Cmd->Name << ", " << Moment << ": ended by " << SignalName(R.Signal)
                  << (OneLine ? ", its line says what is not there" : ", without its one line")
                  << (DataAlone ? "" : ", standard output holds more than a part of the data")
                  << "\n  the output's name holds " << Describe(S) << ", left: "
                  << ::testing::PrintToString(Extra) << "\n  printed: "
                  << ::testing::PrintToString(Said);
    return Kinds;
  }

  // After a run whose flock Call failed with Error: a lock cut short by a
  // signal that is no interrupt request (EINTR) is tried again, and an
  // unlock's failure changes nothing, so the run is done; a lock that cannot
  // be had at all (ENOLCK, a file system without locks) ends the run with the
  // system's error, which names what could not be locked, and, before the
  // point of no return, with nothing changed.
  void CheckLock(const RunResult& R, TKind Kind, const std::string& Error, const TCall& Call,
                 const TPosition& Where, const std::string& Moment) {
    const std::string Said = R.Out + R.Err;
    if (Error == "EINTR" || Call.Line.find("LOCK_UN") != std::string::npos) {
      EXPECT_EQ(Kind, Done) << Cmd->Name << ", " << Moment << ": " << Said;
      return;
    }
    EXPECT_NE(Kind, Done) << Cmd->Name << ", " << Moment << ": a run without its lock went on";
    EXPECT_NE(Said.find(OSError(ENOLCK) + "; cannot lock"), std::string::npos)
        << Cmd->Name << ", " << Moment << ": " << Said;
    const bool BeforeAnyChange = Cmd->Writes == TWrites::Archive       ? Where.BeforeRemoval
                                 : Cmd->Writes == TWrites::RestoredFile ? Where.BeforeRename
                                                                        : true;
    if (BeforeAnyChange) {
      EXPECT_EQ(State(), TState::Old) << Cmd->Name << ", " << Moment << ": the old output changed";
      std::vector<std::string> Expected = Inputs;
      Expected.push_back(Out);
      std::sort(Expected.begin(), Expected.end());
      EXPECT_EQ(Listing(), Expected) << Cmd->Label << ", " << Moment;
    }
  }

  // A restore's temporary file replaced by another program's file at every
  // moment of the run: at the entry of each system call in turn, the test
  // renames a file of its own over whatever ".arkunpak-" name the run has
  // made (nothing is done where none exists yet, or none any more). The run
  // must never put that file in the output's place: it fails, the old
  // output kept, or is done with its own whole result.
  void SweepForeignTemporary() {
    TempDir Spool;
    long Total = 0;
    Reset();
    TakeResult(RunActingAt(Program, RunArgs(), Dir.Path(), Spool.Path(), LONG_MAX,
                           [] {}, &Total));
    std::vector<int> Counts(Kinds + 1, 0);
    int Runs = 0, Acted = 0;
    for (long N = 1; N <= Total; ++N) {
      Reset();
      std::string Replaced;
      long Seen = 0, Call = -1;
      RunResult R = RunActingAt(
          Program, RunArgs(), Dir.Path(), Spool.Path(), N,
          [&] {
            for (const std::string& Name : Listing()) {
              if (Name.rfind(".arkunpak-", 0) != 0) continue;
              WriteFileBytes(Spool / "theirs", ForeignBytes);
              if (::rename((Spool / "theirs").c_str(), At(Name).c_str()) == 0) Replaced = Name;
            }
          },
          &Seen, &Call);
      Acted += Replaced.empty() ? 0 : 1;
      TPosition Where;
      // Within the rename's own system call, after the run's last look,
      // nothing can tell the files apart: the foreign file is renamed, and
      // the run's check of the name at its sync finds that and says so.
      Where.WithinTheRename = !Replaced.empty() && IsRenameCall(Call);
      const std::string Moment = "a foreign file at call #" + std::to_string(N) +
                                 (Replaced.empty() ? " (no temporary file then)" : "");
      const TKind Kind = Check(R, TSweep::Foreign, Where, Moment);
      // A run that found the file it made gone says so, and names it (the
      // name it then knew the file by: the foreign file may have been renamed
      // with the run's own rename of its empty temporary file).
      if (Kind != Kinds && !Replaced.empty() && Kind != Done && !Where.WithinTheRename) {
        EXPECT_NE(R.Out.find("Fatal error: Temporary file was removed or replaced by another "
                             "program: .arkunpak-"),
                  std::string::npos)
            << Moment << ": " << R.Out.substr(std::min(R.Out.size(), Banner.size()));
      }
      ++Counts[Kind];
      ++Runs;
    }
    std::cout << Cmd->Label << ": a foreign file put under the temporary name at " << Acted
              << " moments" << std::endl;
    Report("a foreign file at every call", Runs, Counts);
  }

  // The least address-space limit that lets a run succeed (a bisection, to
  // the page), then every page below it over a band of 512 KiB (as much as
  // the sweeps' time allows).
  void SweepAddressSpace() {
    std::vector<int> Counts(Kinds + 1, 0);
    int Runs = 0;
    auto RunWith = [&](std::int64_t Limit) {
      Reset();
      RunOptions Options = Here();
      Options.AddressSpaceLimit = Limit;
      RunResult R = RunWithStreams(Program, RunArgs(), Options);
      const TKind Kind =
          Check(R, TSweep::Memory, {}, "address space limited to " + std::to_string(Limit));
      ++Counts[Kind];
      ++Runs;
      return Kind == Done;
    };
    Reset();
    TakeResult(RunWithStreams(Program, RunArgs(), Here()));
    constexpr std::int64_t Page = 4096;
    std::int64_t Low = 0, High = std::int64_t{1} << 30;
    ASSERT_TRUE(RunWith(High)) << "a run with 1 GiB of address space";
    while (High - Low > Page) {
      const std::int64_t Middle = (Low + High) / 2 / Page * Page;
      (RunWith(Middle) ? High : Low) = Middle;
    }
    std::cout << Cmd->Label << ": the least address space that succeeds: " << High << " bytes"
              << std::endl;
    RecordProperty("least_address_space", std::to_string(High));
    for (std::int64_t Limit = High - Page; Limit >= High - (512 << 10); Limit -= Page)
      RunWith(Limit);
    Report("every page of address space below the least", Runs, Counts);
  }

  const TCommandRow* Cmd = nullptr;
  TStream Stream = TStream::None;
  std::vector<std::string> Names;  // the row's parameters
  TempDir OutSpool;       // standard output's file, while it carries data
  std::string Streamed;   // ... and what it must hold after a good run
  std::vector<std::string> OptionWords;  // before the names: the sweep's options (-T 2)
  std::string Data;      // the input's bytes (a restore's result)
  std::vector<std::string> Inputs;   // the files the program reads: the input, or its archive
  std::vector<std::string> InBytes;  // ... and what each holds
  std::string OldBytes;  // the old output's
  ino_t OldInode = 0;
  std::string Result;    // what the name must hold after a run that is done
  std::string Program, Banner;
};

// A pack that fails from its header's rewrite to its exit: every call there
// fails with each of its errors, alone and then together with the next call
// of its name (the placeholder's put-back makes a seek, a write and a flush
// of its own, so that the put-back fails too). Whatever the moment, a run
// that does not end with status 0 leaves no archive that claims the input:
// its header holds 8 again, arkunpak refuses it, and the line says the
// archive was left unfinished; only a put-back that failed may leave the
// length there, and its line says so and not to use the archive. The
// invariants of every sweep hold too.
TEST_F(SweepTest, ArkpakFailingWhileFinishingLeavesNoFinishedArchive) {
  if (Sanitized) GTEST_SKIP() << "a sanitizer's own calls are not the program's";
  ASSERT_EQ(::access(StracePath, X_OK), 0) << "strace is missing: scripts/install-deps.sh test";
  ASSERT_EQ(::access(SetarchPath, X_OK), 0) << "setarch (util-linux) is missing";
  Prepare(CommandNamed("arkpak"));
  const TTrace Trace = CleanTrace();
  const std::vector<TPosition> Positions = PositionsOf(Trace);
  std::size_t From = 0;
  while (From < Positions.size() && !Positions[From].HeaderRewrite) ++From;
  ASSERT_LT(From, Positions.size()) << "the clean pack rewrites its header";
  ASSERT_EQ(Trace.Calls[From].Line.find("write("), 0u) << Trace.Calls[From].Line;
  std::vector<int> Counts(Kinds + 1, 0);
  int Runs = 0, Failed = 0, NotPutBack = 0;
  for (std::size_t I = From; I < Trace.Calls.size(); ++I) {
    const TCall& Call = Trace.Calls[I];
    const auto Errors = ErrorsOfCalls().find(Call.Name);
    ASSERT_NE(Errors, ErrorsOfCalls().end()) << "no errors chosen for " << Call.Name;
    const std::string N = std::to_string(Call.Occurrence);
    for (const std::string& Error : Errors->second) {
      for (const std::string& When : {N, N + ".." + std::to_string(Call.Occurrence + 1)}) {
        // The break's answer is known for the one call only; a console
        // write is failed alone (the next write is standard error's, which
        // tells of the cut).
        const bool Console =
            Call.Line.rfind("write(1,", 0) == 0 || Call.Line.rfind("write(2,", 0) == 0;
        if ((Call.Name == "brk" || Console) && When != N) continue;
        const std::string Inject = Call.Name == "brk"
                                       ? "inject=brk:retval=" + Call.Break + ":when=" + When
                                       : "inject=" + Call.Name + ":error=" + Error + ":when=" + When;
        const std::string Moment = Error + " at " + Call.Name + " #" + When + ": " +
                                   Call.Line.substr(0, 100);
        SCOPED_TRACE(Moment);
        Reset();
        const RunResult R = RunTraced(Inject);
        ++Counts[Check(R, TSweep::Error, Positions[I], Moment)];
        ++Runs;
        if (R.Status == 0) continue;
        ++Failed;
        if ((R.Out + R.Err).find("; the archive could not be marked unfinished (") !=
            std::string::npos) {
          ++NotPutBack;
          EXPECT_NE(R.Out.find("), do not use it: " + std::string(Out) + "\r\n"),
                    std::string::npos)
              << R.Out;
          continue;
        }
        EXPECT_NE(R.Out.find("; the archive was left unfinished: " + std::string(Out) + "\r\n"),
                  std::string::npos)
            << R.Out;
        ExpectNeverFinished(At(Out));
      }
    }
  }
  std::cout << "arkpak, from the header's rewrite on: " << Failed << " of " << Runs
            << " runs failed, " << NotPutBack << " of them with the placeholder not put back"
            << std::endl;
  Report("a failure at every call from the header's rewrite", Runs, Counts);
  EXPECT_GT(Failed, 0);
}

struct TRow {
  std::string Name;
  const TCommandRow* Command;
  TSweep Sweep;
  std::vector<std::string> Options = {};  // before the names
  TStream Stream = TStream::None;          // its standard streams
};

void PrintTo(const TRow& Row, std::ostream* Stream) { *Stream << Row.Name; }

// Each sweep for each command in each of its forms, the longest first; named
// "<Command><Sweep>", the row's test name ("ArkpakFailingAtEveryCall",
// "ArkcheckWithFileFailingAtEveryCall").
std::vector<TRow> EachSweep() {
  const std::pair<const char*, TSweep> Sweeps[] = {{"FailingAtEveryCall", TSweep::Error},
                                                   {"InterruptedAtEveryCall", TSweep::Interrupt},
                                                   {"ShortOfAddressSpace", TSweep::Memory},
                                                   {"ForeignTemporaryAtEveryCall", TSweep::Foreign},
                                                   {"LocksUnavailableAtEveryFlock", TSweep::Lock},
                                                   {"InterruptedTwiceAtEveryCall", TSweep::Twice}};
  std::vector<TRow> Rows;
  for (const auto& [Name, Sweep] : Sweeps) {
    for (const TCommandRow& Command : EachCommand()) {
      // Only a restore has a temporary file.
      if (Sweep == TSweep::Foreign && Command.Writes != TWrites::RestoredFile) continue;
      Rows.push_back({Command.TestName + Name, &Command, Sweep});
      // A pack on two threads: only its main thread makes the calls swept
      // (strace follows no other), the workers only compress. Its waits for
      // them (futex) come as often as the timing makes them, so they are
      // not swept, and two interrupts at a call and the next are no fixed
      // moment there.
      if (Command.Writes == TWrites::Archive && Sweep != TSweep::Foreign &&
          Sweep != TSweep::Twice)
        Rows.push_back({Command.TestName + "OnTwoThreads" + Name, &Command, Sweep, {"-T", "2"}});
    }
  }
  // The same with "-": each command's first input from standard input (a
  // pack's from a pipe too), each written output onto standard output; the
  // sweeps of calls, memory and two interrupts.
  for (const auto& [Name, Sweep] : Sweeps) {
    if (Sweep == TSweep::Foreign || Sweep == TSweep::Lock) continue;
    for (const TCommandRow& Command : EachCommand()) {
      if (!Command.Inputs().empty()) {
        Rows.push_back({Command.TestName + "FromStandardInput" + Name, &Command, Sweep, {},
                        TStream::InputFromFile});
        if (Command.Writes == TWrites::Archive)
          Rows.push_back({Command.TestName + "FromPipe" + Name, &Command, Sweep, {},
                          TStream::InputFromPipe});
      }
      if (Command.Writes != TWrites::Nothing)
        Rows.push_back({Command.TestName + "ToStandardOutput" + Name, &Command, Sweep, {},
                        TStream::OutputToStandard});
    }
  }
  return Rows;
}

class EveryMoment : public SweepTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(EveryMoment, KeepsTheInvariants) {
  if (Sanitized) GTEST_SKIP() << "a sanitizer's own calls and address space are not the program's";
  ASSERT_EQ(::access(StracePath, X_OK), 0) << "strace is missing: scripts/install-deps.sh test";
  ASSERT_EQ(::access(SetarchPath, X_OK), 0) << "setarch (util-linux) is missing";
  if (GetParam().Stream == TStream::InputFromPipe) {
    const int Pipe = FilledPipe(std::string(ChunkSize + 100000, 'x'));
    if (Pipe < 0) GTEST_SKIP() << "a pipe cannot be made to hold the input here (F_SETPIPE_SZ)";
    ::close(Pipe);
  }
  Prepare(*GetParam().Command, GetParam().Stream);
  OptionWords = GetParam().Options;
  if (GetParam().Sweep == TSweep::Memory) {
    SweepAddressSpace();
  } else if (GetParam().Sweep == TSweep::Foreign) {
    if (!CanTraceCalls) GTEST_SKIP() << "system-call tracing is written for x86-64";
    SweepForeignTemporary();
  } else {
    SweepCalls(GetParam().Sweep);
  }
}

// One test per command and fault, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, EveryMoment, ::testing::ValuesIn(EachSweep()),
    [](const ::testing::TestParamInfo<TRow>& Info) { return Info.param.Name; });

}  // namespace
