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
#include <map>
#include <string>
#include <vector>

#include "command/Texts.h"

// What a command's parameter is to it: what it reads or writes there. The
// tests build their rows of each command from these (tests/TestUtil).
enum class TParamRole {
  FileIn,      // any file, read: arkpak's input, the file arkcheck compares with
  ArchiveIn,   // an archive, read back
  ArchiveOut,  // an archive, written under this name
  FileOut,     // a restored file, written under this name
};

// The name that stands for standard input (a parameter read) or standard
// output (one written).
inline bool IsStandard(const std::string& Name) { return Name == "-"; }

// Whether a parameter of this role is written.
inline bool IsWritten(TParamRole Role) {
  return Role == TParamRole::ArchiveOut || Role == TParamRole::FileOut;
}

struct TParam {
  TParamRole Role;
  bool Optional = false;  // may be left out; only the last parameters are
};

// An option of a command's own, which takes a value: "-T N", "-TN",
// "--threads N" or "--threads=N". Valid judges the value; a value it
// refuses, or none, gives the usage text after one line, Invalid and the
// value, and status 2.
struct TOption {
  std::string Short;  // "-T"
  std::string Long;   // "--threads": the key of its value
  std::function<bool(const std::string& Value)> Valid;
  std::string Invalid;  // "Invalid number of threads: "
};

// The values of a command's own options given, by their long names.
using TOptionValues = std::map<std::string, std::string>;

struct TCommand {
  std::string Name;       // "arkpak": banner line 1 and failures on standard error
  std::string Purpose;    // what banner line 1 says after the name and version
  std::string Syntax;     // the usage text: "Syntax: arkpak infile outfile"
  std::vector<TParam> Params;  // its parameters, in order: the work takes them
  std::vector<TOption> Options;  // its own options, read before the names
  // The work, on as many parameters as Params allows and the values of its
  // options given: returns the lines printed after "Done.".
  std::function<std::vector<std::string>(const std::vector<std::string>& Params,
                                         const TOptionValues& Values)>
      Work;
  std::string TimeLabel;  // what the run report's time line names: "Packing"
  // What an interrupt while the banner waits on its console adds to
  // "Interrupted by <signal>": the command's own word for "nothing was done"
  // ("; nothing was changed", "; nothing was restored").
  std::string Unchanged = texts::NothingChanged;
  // The finished result, named, for the line on standard error when the
  // work is done but its console was cut ("the archive is finished: OUT").
  std::function<std::string(const std::vector<std::string>& Params)> Finished = nullptr;

  // Whether the work reads archives back: its credit line then also names
  // the read-back's engine when that is not zlib.
  bool ReadsArchives() const;
  // The fewest and the most parameters the work takes.
  std::size_t LeastParams() const;
  std::size_t MostParams() const { return Params.size(); }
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

// The man page's NAME line of the command Name, as the build reads it from
// man/<Name>.1.in ("arkpak - pack one file into a zlib archive"); empty for
// a name the build does not list.
std::string NameLine(const std::string& Name);

// The words of a command line, read as every command reads them: options
// stand before the names, and the first word that is none ends them. The
// options are "--help" and "-h" (Help), "--version" (Version), the
// command's own (Options, with their values), and "--", which ends the
// options itself: what follows is a name, even if it begins with "-". Every
// other word is a name ("-", "-x", and an option's word after the first
// name). An own option without a valid value: Invalid holds the line that
// says so.
struct TCommandLine {
  bool Help = false;
  bool Version = false;
  TOptionValues Values;
  std::string Invalid;
  std::vector<std::string> Names;
};
TCommandLine ReadCommandLine(const std::vector<std::string>& Words,
                             const std::vector<TOption>& Options = {});

// The banner (the title, the maker's line, the zlib line, an empty line);
// with --help then the NAME line, the usage text and an empty line, with
// --version nothing more (ExitSuccess, no file looked at); then the usage
// text and an empty line (ExitUsage) unless the names are as many as
// Command.Params allows, then the work on them, then "Done." and the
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
int RunArchiver(const TCommand& Command, const std::vector<std::string>& Words);

// Runs Body and returns its exit status. A failure that escapes Body is
// reported on standard error as "<Name>: <message>" and gives ExitFailure;
// so does a failed console write that nothing has reported yet, found by the
// final check. Nothing is reported twice. After an interrupt the status is
// the interrupt's, and nothing more is written: the console may be what the
// run was blocked on.
int RunCommand(const std::string& Name, const std::function<int()>& Body);

// A whole run of Command on the words of its command line, as its main gives
// them: RunArchiver inside RunCommand.
int RunProgram(const TCommand& Command, const std::vector<std::string>& Words);
