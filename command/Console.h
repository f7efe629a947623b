// What the two commands share: console lines whose output status is tested
// after each line, the banner's credits, and the outermost frame of a run
// (uncaught failures and the final flush of standard output).
#pragma once

#include <functional>
#include <string>

// Exit statuses of both commands.
inline constexpr int ExitSuccess = 0;  // the archive was made, or restored
inline constexpr int ExitFailure = 1;  // "Fatal error: ", or an uncaught failure
inline constexpr int ExitUsage = 2;    // not exactly two parameters

// Writes Text and CR LF to standard output. Raises Exception when the output
// status shows a failed write (now or earlier in the run).
void WriteLine(const std::string& Text);

// Banner lines 2 and 3: the maker's notice, and the zlib credit with the
// version of the zlib this program runs with.
std::string MakerLine();
std::string ZlibCreditLine();

// Runs Body and returns its exit status. A failure that escapes Body is
// reported on standard error as "<Name>: <message>" and gives ExitFailure;
// so does a console write that fails when standard output is finally
// flushed.
int RunCommand(const std::string& Name, const std::function<int()>& Body);
