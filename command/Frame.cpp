// The frame of a command: banner, parameters, work, "Done.", failures, the
// exit status.
#include "command/Frame.h"

#include <zlib.h>

#include <exception>
#include <new>

#include "base/Exceptions.h"
#include "command/Console.h"
#include "command/Interrupts.h"
#include "command/Progress.h"
#include "libLargeCachedFile/Inflate.h"
#include "platform/Platform.h"

const char* ProgramVersion() { return ARKPAK_VERSION; }

std::string TitleLine(const TCommand& Command) {
  return Command.Name + " " + ProgramVersion() + " -- " + Command.Purpose;
}

std::string MakerLine() { return "Copyright (C) 2026 The arkpak authors"; }

std::string CreditLine(const TCommand& Command) {
  std::string Line = std::string("Uses zlib ") + zlibVersion() + " by Jean-loup Gailly and Mark Adler";
  const std::string Engine = InflateEngineCredit();
  if (Command.ReadsArchives() && !Engine.empty()) Line += ", and " + Engine;
  return Line;
}

bool TCommand::ReadsArchives() const {
  for (const TParam& Param : Params)
    if (Param.Role == TParamRole::ArchiveIn) return true;
  return false;
}

std::size_t TCommand::LeastParams() const {
  std::size_t Least = 0;
  for (const TParam& Param : Params)
    if (!Param.Optional) ++Least;
  return Least;
}

std::string NameLine(const std::string& Name) {
  // The build's list: the NAME line of each command's man page
  // (command/CMakeLists.txt writes it).
  static const struct {
    const char* Command;
    const char* Line;
  } Lines[] = {
#define ARK_COMMAND(Command, Factory, Line) {Command, Line},
#include "CommandList.inc"
#undef ARK_COMMAND
  };
  for (const auto& Entry : Lines)
    if (Name == Entry.Command) return Entry.Line;
  return "";
}

TCommandLine ReadCommandLine(const std::vector<std::string>& Words,
                             const std::vector<TOption>& Options) {
  TCommandLine Line;
  std::size_t Next = 0;
  for (; Next < Words.size(); ++Next) {
    const std::string& Word = Words[Next];
    if (Word == "--") {
      ++Next;
      break;
    }
    if (Word == "--help" || Word == "-h") {
      Line.Help = true;
      continue;
    }
    if (Word == "--version") {
      Line.Version = true;
      continue;
    }
    const TOption* Own = nullptr;
    std::string Value;
    bool HasValue = false;
    for (const TOption& Option : Options) {
      if (Word == Option.Short || Word == Option.Long) {
        Own = &Option;
      } else if (Word.rfind(Option.Long + "=", 0) == 0) {
        Own = &Option;
        Value = Word.substr(Option.Long.size() + 1);
        HasValue = true;
      } else if (Word.size() > Option.Short.size() && Word.rfind(Option.Short, 0) == 0) {
        Own = &Option;
        Value = Word.substr(Option.Short.size());
        HasValue = true;
      }
      if (Own != nullptr) break;
    }
    if (Own == nullptr) break;
    if (!HasValue && Next + 1 < Words.size()) {
      Value = Words[++Next];
      HasValue = true;
    }
    if ((!HasValue || !Own->Valid(Value)) && Line.Invalid.empty()) Line.Invalid = Own->Invalid + Value;
    Line.Values[Own->Long] = Value;
  }
  Line.Names.assign(Words.begin() + static_cast<std::ptrdiff_t>(Next), Words.end());
  return Line;
}

namespace {

// Prints the "Fatal error: " line of a failed run and returns Status. After
// an interrupt standard output may be unable to take it (a full pipe that no
// one reads): then it goes to standard error, so that it is seen.
int ReportFatal(const std::string& Message, int Status) {
  const std::string Line = "Fatal error: " + Message;
  try {
    WriteLine(Line);
  } catch (const EInterrupted&) {
    EraseProgress();
    plat::WriteErrorText(Line + "\r\n");
  }
  return Status;
}

}  // namespace

int RunArchiver(const TCommand& Command, const std::vector<std::string>& Words) {
  const TCommandLine Given = ReadCommandLine(Words, Command.Options);
  const std::vector<std::string>& Params = Given.Names;
  // Standard output that carries data carries nothing else: every line goes
  // to standard error.
  for (std::size_t I = 0; I < Params.size() && I < Command.Params.size(); ++I)
    if (IsWritten(Command.Params[I].Role) && IsStandard(Params[I])) LinesToStandardError();
  OnSecondInterrupt(Command.Unchanged);
  try {
    WriteLine(TitleLine(Command));
    WriteLine(MakerLine());
    WriteLine(CreditLine(Command));
    WriteLine("");
    if (Given.Help) {
      WriteLine(NameLine(Command.Name));
      WriteLine(Command.Syntax);
      WriteLine("");
      return ExitSuccess;
    }
    if (Given.Version) return ExitSuccess;
    if (!Given.Invalid.empty() || Params.size() < Command.LeastParams() ||
        Params.size() > Command.MostParams()) {
      if (!Given.Invalid.empty()) WriteLine(Given.Invalid);
      WriteLine(Command.Syntax);
      WriteLine("");
      return ExitUsage;
    }
  } catch (const EInterrupted& Stop) {
    // Interrupted while the banner waited on its console: nothing was done.
    return ReportFatal(std::string(Stop.what()) + Command.Unchanged, Stop.ExitStatus());
  }
  std::vector<std::string> Tail;
  // Once the work has ended, well or not, the run only reports, without
  // waiting for anything: a second interrupt adds no line to its own.
  try {
    Tail = Command.Work(Params, Given.Values);
  } catch (const EInterrupted& Stop) {
    SecondInterruptChangesNothing();
    return ReportFatal(Stop.what(), Stop.ExitStatus());
  } catch (const Exception& Failure) {
    SecondInterruptChangesNothing();
    return ReportFatal(Failure.what(), ExitFailure);
  } catch (const std::bad_alloc&) {
    SecondInterruptChangesNothing();
    return ReportFatal("Out of memory", ExitFailure);
  }
  SecondInterruptChangesNothing();
  // The work is on the disk: only now is the run done, and nothing the
  // console does can undo that.
  const std::string Finished = Command.Finished ? Command.Finished(Params) : std::string();
  try {
    WriteLine("Done.");
    for (const std::string& Line : Tail) WriteLine(Line);
    if (!plat::FlushConsole()) throw Exception(ConsoleFailureText());
  } catch (const EInterrupted& Stop) {
    ReportConsoleCut(Command.Name, std::string(Stop.what()) + " while standard output was blocked",
                     Finished);
  } catch (const Exception& Cut) {
    ReportConsoleCut(Command.Name, Cut.what(), Finished);
  }
  return ExitSuccess;
}

int RunCommand(const std::string& Name, const std::function<int()>& Body) {
  int Status = ExitFailure;
  bool Reported = false;
  std::string Failure;
  try {
    Status = Body();
  } catch (const std::exception& Escaped) {
    Failure = Escaped.what();
    Reported = true;
  } catch (...) {
    Failure = "unknown failure";
    Reported = true;
  }
  if (int Signal = plat::InterruptRequest()) {
    if (Reported) return plat::InterruptExitStatus(Signal);
  } else if (Reported) {
    EraseProgress();
    plat::WriteErrorText(Name + ": " + Failure + "\n");
    Status = ExitFailure;
  }
  // A console write that failed has raised above and been reported there; a
  // failure that only the final check sees is reported here, once. One cut
  // after the work was reported by RunArchiver, which judged the status.
  if (!ConsoleCutReported() && !plat::FlushConsole()) {
    if (!Reported && plat::InterruptRequest() == 0) {
      EraseProgress();
      plat::WriteErrorText(Name + ": " + ConsoleFailureText() + "\n");
    }
    if (Status == ExitSuccess || Status == ExitUsage) Status = ExitFailure;
  }
  return Status;
}

int RunProgram(const TCommand& Command, const std::vector<std::string>& Words) {
  return RunCommand(Command.Name, [&] { return RunArchiver(Command, Words); });
}
