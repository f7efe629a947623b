// The frame of a command, driven in-process with a command of one parameter
// (as a command that checks an archive would be): the usage text for any
// other count, the work's lines after "Done.", a failure as one "Fatal
// error: " line; and the null device's name, which every layer judges alike.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "command/Frame.h"
#include "command/Interrupts.h"
#include "platform/Platform.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class FrameTest : public TempDirTest {
 protected:
  // Runs Command on Params with standard output going to a file; returns
  // the exit status and fills Out with what was printed.
  int Run(const TCommand& Command, const std::vector<std::string>& Params, std::string& Out) {
    std::fflush(stdout);
    const int Saved = ::dup(1);
    const int File = ::open(At("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(File, 1);
    const int Status = RunProgram(Command, Params);
    ::dup2(Saved, 1);
    ::close(Saved);
    ::close(File);
    Out = ReadFileBytes(At("stdout"));
    return Status;
  }
};

// A command of one parameter, whose work records what it was given.
TCommand OneParameterCommand(std::vector<std::string>& Given, const bool& Fail) {
  TCommand Check;
  Check.Name = "arkcheck";
  Check.Purpose = "Checks an archive";
  Check.Syntax = "Syntax: arkcheck archive";
  Check.Params = {{TParamRole::ArchiveIn}};
  Check.Work = [&](const std::vector<std::string>& Params, const TOptionValues&) {
    Given = Params;
    if (Fail) throw Exception("Archive was never finished");
    return std::vector<std::string>{"Stored length: 5"};
  };
  return Check;
}

TEST_F(FrameTest, TakesTheCommandsOwnCountAndPrintsDoneAndTheWorksLines) {
  std::vector<std::string> Given;
  bool Fail = false;
  const TCommand Check = OneParameterCommand(Given, Fail);
  const std::string Banner = "arkcheck " + std::string(ProgramVersion()) +
                             " -- Checks an archive\r\n" + MakerLine() + "\r\n" +
                             CreditLine(Check) + "\r\n\r\n";
  const std::string Usage = Banner + "Syntax: arkcheck archive\r\n\r\n";
  struct TCase {
    const char* What;
    std::vector<std::string> Params;
    bool Fail;
    int Status;
    std::string Out;
  } Cases[] = {
      {"no parameter", {}, false, ExitUsage, Usage},
      {"two parameters, the count of the other commands", {"a.ark", "b"}, false, ExitUsage, Usage},
      {"its one parameter", {"a.ark"}, false, ExitSuccess, Banner + "Done.\r\nStored length: 5\r\n"},
      {"a failing work", {"a.ark"}, true, ExitFailure,
       Banner + "Fatal error: Archive was never finished\r\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Given.clear();
    Fail = Case.Fail;
    std::string Out;
    EXPECT_EQ(Run(Check, Case.Params, Out), Case.Status);
    EXPECT_EQ(Out, Case.Out);
    EXPECT_EQ(Given, Case.Status == ExitUsage ? std::vector<std::string>{} : Case.Params)
        << "the work runs only with the command's count";
  }
}

// Options stand before the names and are read once, here, for every
// command: --help and -h, --version, and -- (the end of the options). Every
// other word is a name, and so is an option's word after the first name.
TEST_F(FrameTest, ReadsItsOptionsBeforeTheNamesAndTakesEveryOtherWordAsAName) {
  std::vector<std::string> Given;
  bool Fail = false;
  TCommand Check = OneParameterCommand(Given, Fail);
  // An optional second parameter: one or two names are taken.
  Check.Params.push_back({TParamRole::FileIn, /*Optional=*/true});
  const std::string Banner = "arkcheck " + std::string(ProgramVersion()) +
                             " -- Checks an archive\r\n" + MakerLine() + "\r\n" +
                             CreditLine(Check) + "\r\n\r\n";
  const std::string Help = Banner + NameLine("arkcheck") + "\r\nSyntax: arkcheck archive\r\n\r\n";
  const std::string Usage = Banner + "Syntax: arkcheck archive\r\n\r\n";
  const std::string Done = Banner + "Done.\r\nStored length: 5\r\n";
  struct TCase {
    std::vector<std::string> Words;
    int Status;
    std::string Out;
    std::vector<std::string> Names;  // what the work was given
  } Cases[] = {
      {{"--help"}, ExitSuccess, Help, {}},
      {{"-h"}, ExitSuccess, Help, {}},
      {{"--help", "a.ark"}, ExitSuccess, Help, {}},
      {{"--version"}, ExitSuccess, Banner, {}},
      {{"--version", "--help"}, ExitSuccess, Help, {}},
      {{"--", "--help"}, ExitSuccess, Done, {"--help"}},
      {{"--", "-h", "b"}, ExitSuccess, Done, {"-h", "b"}},
      {{"--", "--"}, ExitSuccess, Done, {"--"}},
      {{"-"}, ExitSuccess, Done, {"-"}},
      {{"-x", "b"}, ExitSuccess, Done, {"-x", "b"}},
      {{"a.ark", "--help"}, ExitSuccess, Done, {"a.ark", "--help"}},
      {{"a.ark", "--version"}, ExitSuccess, Done, {"a.ark", "--version"}},
      {{"a.ark"}, ExitSuccess, Done, {"a.ark"}},
      {{"--"}, ExitUsage, Usage, {}},
      {{"a", "b", "c"}, ExitUsage, Usage, {}},
  };
  for (const TCase& Case : Cases) {
    std::string Words;
    for (const std::string& Word : Case.Words) Words += "[" + Word + "]";
    SCOPED_TRACE(Words);
    Given.clear();
    std::string Out;
    EXPECT_EQ(Run(Check, Case.Words, Out), Case.Status);
    EXPECT_EQ(Out, Case.Out);
    EXPECT_EQ(Given, Case.Names);
  }
}

// The NAME line --help prints is each man page's own, read by the build.
TEST(NameLineTest, IsTheManPagesNameLineOfEachCommand) {
  for (const char* Name : {"arkpak", "arkunpak", "arkcheck"}) {
    const std::string Page = ReadFileBytes(std::string(ARKPAK_SOURCE_DIR) + "/man/" + Name + ".1.in");
    const std::string::size_type At = Page.find(".SH NAME\n");
    ASSERT_NE(At, std::string::npos) << Name;
    // roff's "\\-" is the dash the line prints.
    std::string Line;
    for (std::string::size_type I = At + 9; I < Page.size() && Page[I] != '\n'; ++I)
      if (!(Page[I] == '\\' && I + 1 < Page.size() && Page[I + 1] == '-')) Line += Page[I];
    EXPECT_EQ(NameLine(Name), Line);
    EXPECT_EQ(NameLine(Name).rfind(std::string(Name) + " - ", 0), 0u) << NameLine(Name);
  }
  EXPECT_EQ(NameLine("arkfoo"), "");
}

TEST(NullDeviceTest, IsNULInAnyLetterCaseAndNothingElse) {
  for (const char* Name : {"NUL", "nul", "Nul", "nUl"}) EXPECT_TRUE(plat::IsNullDevice(Name)) << Name;
  for (const char* Name : {"", "NU", "NUL.txt", "NUL ", " NUL", "NULL", "/dev/null", "nul\xc4"})
    EXPECT_FALSE(plat::IsNullDevice(Name)) << Name;
}

}  // namespace
