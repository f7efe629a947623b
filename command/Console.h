// What the two commands share: console lines whose output status is tested
// after each line, the banner's credits, and the outermost frame of a run
// (uncaught failures and the final flush of standard output).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Exceptions.h"

// Exit statuses of both commands.
inline constexpr int ExitSuccess = 0;  // the archive was made, or restored
inline constexpr int ExitFailure = 1;  // "Fatal error: ", or an uncaught failure
inline constexpr int ExitUsage = 2;    // not exactly two parameters
// After an interrupt: plat::InterruptExitStatus (128 + the signal number).

// An interrupt (see plat::InterruptRequest) stopped the run. The run's own
// cleanup has been done by the time it reaches RunArchiver, which prints it as
// any failure and ends with ExitStatus().
class EInterrupted : public Exception {
 public:
  EInterrupted(int RequestSignal, const std::string& Message);
  int ExitStatus() const;
  int Signal;
};

// Raises EInterrupted, with the text "Interrupted by <name>", when an
// interrupt has been requested.
void CheckInterrupt();

// The same, with Consequence after the name ("; nothing was changed"): for a
// failure handler, which raises the interrupt in the failure's place when one
// has been requested (it may be what cut a call short).
void RaiseIfInterrupted(const std::string& Consequence);

// Writes Text and CR LF to standard output, now, after erasing a progress
// line that is shown. Raises Exception when the output status shows a failed
// write (now or earlier in the run); EInterrupted when an interrupt has been
// requested (it ends a write that was blocked, and no later write waits).
void WriteLine(const std::string& Text);

// The project's version, as the banners, the man pages and the packages
// carry it ("1.0").
const char* ProgramVersion();

// Banner lines 2 and 3: the maker's notice, and the zlib credit with the
// version of the zlib this program runs with.
std::string MakerLine();
std::string ZlibCreditLine();

// The frame both commands share: the banner (Title, the maker's line, the
// zlib line, an empty line), then the usage text Syntax and an empty line
// (ExitUsage) unless there are exactly two parameters, then Work on the two.
// A failure that Work raises (an Exception, or memory running out) is printed
// as "Fatal error: <message>" and gives ExitFailure (an EInterrupted its own
// status); a failed console line outside Work escapes to RunCommand.
int RunArchiver(const std::string& Title, const std::string& Syntax,
                const std::vector<std::string>& Params,
                const std::function<void(const std::string&, const std::string&)>& Work);

// Runs Body and returns its exit status. A failure that escapes Body is
// reported on standard error as "<Name>: <message>" and gives ExitFailure;
// so does a failed console write that nothing has reported yet, found by the
// final check. Nothing is reported twice. After an interrupt the status is
// the interrupt's, and nothing more is written: the console may be what the
// run was blocked on.
int RunCommand(const std::string& Name, const std::function<int()>& Body);
