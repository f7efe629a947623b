// Console lines.
#include "command/Console.h"

#include <cstdint>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Progress.h"
#include "platform/Platform.h"

namespace {
bool OnError = false;  // the lines go to standard error
}  // namespace

void LinesToStandardError() {
  OnError = true;
  plat::TextToStandardError();
}

// Must run before any call that could replace the last error.
std::string ConsoleFailureText() {
  std::uint32_t Code = plat::GetLastError();
  return std::string(OnError ? "Cannot write to standard error: "
                             : "Cannot write to standard output: ") +
         OSErrorInline(Code);
}

void WriteLine(const std::string& Text) {
  EraseProgress();
  if (!plat::WriteConsoleLine(Text)) {
    // The text is built before CheckInterrupt, so that nothing there can change the last error; a
    // requested interrupt then takes the failure's place.
    const std::string Failure = ConsoleFailureText();
    CheckInterrupt();
    throw Exception(Failure);
  }
}

namespace {
// Never cleared: RunCommand reads it to skip its final flush check, so that one cut is not told
// twice.
bool CutReported = false;
}  // namespace

void ReportConsoleCut(const std::string& Name, const std::string& Cause,
                      const std::string& Finished) {
  if (CutReported) return;
  CutReported = true;
  EraseProgress();
  // An empty Finished drops the "; " too.
  plat::WriteErrorText(Name + ": " + Cause + (Finished.empty() ? "" : "; " + Finished) + "\n");
}

bool ConsoleCutReported() { return CutReported; }
