// Console lines, credits and the outermost frame of a command.
#include "command/Console.h"

#include <zlib.h>

#include <exception>
#include <new>

#include "command/Progress.h"
#include "base/Exceptions.h"
#include "platform/Platform.h"

namespace {

std::string ConsoleFailureText() {
  std::uint32_t Code = plat::GetLastError();
  return "Cannot write to standard output: " + OSErrorMessage(Code);
}

}  // namespace

void WriteLine(const std::string& Text) {
  EraseProgress();
  if (!plat::WriteConsoleLine(Text)) {
    const std::string Failure = ConsoleFailureText();
    CheckInterrupt();
    throw Exception(Failure);
  }
}

EInterrupted::EInterrupted(int RequestSignal, const std::string& Message)
    : Exception(Message), Signal(RequestSignal) {}

int EInterrupted::ExitStatus() const { return plat::InterruptExitStatus(Signal); }

void CheckInterrupt() { RaiseIfInterrupted(""); }

void RaiseIfInterrupted(const std::string& Consequence) {
  if (int Signal = plat::InterruptRequest())
    throw EInterrupted(Signal, "Interrupted by " + plat::InterruptName(Signal) + Consequence);
}

const char* ProgramVersion() { return ARKPAK_VERSION; }

std::string MakerLine() { return "Copyright (C) 2026 The arkpak authors"; }

std::string ZlibCreditLine() {
  return std::string("Uses zlib ") + zlibVersion() +
         " by Jean-loup Gailly and Mark Adler";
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

int RunArchiver(const std::string& Title, const std::string& Syntax,
                const std::vector<std::string>& Params,
                const std::function<void(const std::string&, const std::string&)>& Work) {
  try {
    WriteLine(Title);
    WriteLine(MakerLine());
    WriteLine(ZlibCreditLine());
    WriteLine("");
    if (Params.size() != 2) {
      WriteLine(Syntax);
      WriteLine("");
      return ExitUsage;
    }
  } catch (const EInterrupted& Stop) {
    // Interrupted while the banner waited on its console: nothing was done.
    return ReportFatal(std::string(Stop.what()) + "; nothing was changed", Stop.ExitStatus());
  }
  try {
    Work(Params[0], Params[1]);
    return ExitSuccess;
  } catch (const EInterrupted& Stop) {
    return ReportFatal(Stop.what(), Stop.ExitStatus());
  } catch (const Exception& Failure) {
    return ReportFatal(Failure.what(), ExitFailure);
  } catch (const std::bad_alloc&) {
    return ReportFatal("Out of memory", ExitFailure);
  }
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
  // failure that only the final check sees is reported here, once.
  if (!plat::FlushConsole()) {
    if (!Reported && plat::InterruptRequest() == 0) {
      EraseProgress();
      plat::WriteErrorText(Name + ": " + ConsoleFailureText() + "\n");
    }
    if (Status == ExitSuccess || Status == ExitUsage) Status = ExitFailure;
  }
  return Status;
}
