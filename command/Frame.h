// The frame every command runs in: the banner and its credits, the check of
// the parameters, the work, then "Done." and the lines the work hands back;
// a failure as one "Fatal error: " line; the exit status; and, outermost,
// what escapes all of that and the final flush of standard output.
//
// A command is what TCommand holds: its name, what it does, its usage text,
// how many parameters it takes, and its work. The work runs only with exactly
// that many parameters; it returns once its result is on the disk, with the
// lines to print after "Done." (a run report, a figure), and raises with the
// text of "Fatal error: " on the first failure, after undoing what it made.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TCommand {
  std::string Name;       // "arkpak": banner line 1 and failures on standard error
  std::string Purpose;    // what banner line 1 says after the name and version
  std::string Syntax;     // the usage text: "Syntax: arkpak infile outfile"
  std::size_t ParamCount; // the parameters the work takes, no more, no fewer
  // The work, on exactly ParamCount parameters: returns the lines printed
  // after "Done.".
  std::function<std::vector<std::string>(const std::vector<std::string>& Params)> Work;
  // Whether the work reads archives back: its credit line then also names
  // the read-back's engine when that is not zlib.
  bool ReadsArchives = false;
  // What an interrupt while the banner waits on its console adds to
  // "Interrupted by <signal>": the command's own word for "nothing was done"
  // ("; nothing was changed", "; nothing was restored").
  std::string Unchanged = "; nothing was changed";
  // The finished result, named, for the line on standard error when the
  // work is done but its console was cut ("the archive is finished: OUT").
  std::function<std::string(const std::vector<std::string>& Params)> Finished = nullptr;
};

// The project's version, as the banners, the man pages and the packages
// carry it ("1.0").
const char* ProgramVersion();

// Banner line 1, "<Name> <version> -- <Purpose>"; lines 2 and 3: the maker's
// notice, and the credit of the libraries the command uses: zlib with the
// version this program runs with, and, for a command that reads archives in
// a build that restores with ISA-L, ISA-L with its version.
std::string TitleLine(const TCommand& Command);
std::string MakerLine();
std::string CreditLine(const TCommand& Command);

// The banner (the title, the maker's line, the zlib line, an empty line),
// then the usage text and an empty line (ExitUsage) unless there are exactly
// Command.ParamCount parameters, then the work on them, then "Done." and the
// work's lines (ExitSuccess). A failure that the work raises (an Exception,
// or memory running out) is printed as "Fatal error: <message>" and gives
// ExitFailure (an EInterrupted its own status); a failed console line before
// the work escapes to RunCommand.
//
// Once the work has returned, its result is whole and on the disk, and the
// run is a success whatever its console does: when standard output cannot
// take "Done." or the lines after it (a closed pipe, a full disk, or an
// interrupt while it is blocked on a full pipe), one line on standard error
// says so and names the result, "<Name>: <what cut it>; <Finished>", and
// the status stays ExitSuccess: the status tells what is on the disk.
int RunArchiver(const TCommand& Command, const std::vector<std::string>& Params);

// Runs Body and returns its exit status. A failure that escapes Body is
// reported on standard error as "<Name>: <message>" and gives ExitFailure;
// so does a failed console write that nothing has reported yet, found by the
// final check. Nothing is reported twice. After an interrupt the status is
// the interrupt's, and nothing more is written: the console may be what the
// run was blocked on.
int RunCommand(const std::string& Name, const std::function<int()>& Body);

// A whole run of Command on Params, as its main gives them: RunArchiver
// inside RunCommand.
int RunProgram(const TCommand& Command, const std::vector<std::string>& Params);
