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

TEST_F(FrameTest, TakesTheCommandsOwnCountAndPrintsDoneAndTheWorksLines) {
  std::vector<std::string> Given;
  bool Fail = false;
  const TCommand Check{"arkcheck", "Checks an archive", "Syntax: arkcheck archive", 1,
                       [&](const std::vector<std::string>& Params) {
                         Given = Params;
                         if (Fail) throw Exception("Archive was never finished");
                         return std::vector<std::string>{"Stored length: 5"};
                       }};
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

TEST(NullDeviceTest, IsNULInAnyLetterCaseAndNothingElse) {
  for (const char* Name : {"NUL", "nul", "Nul", "nUl"}) EXPECT_TRUE(plat::IsNullDevice(Name)) << Name;
  for (const char* Name : {"", "NU", "NUL.txt", "NUL ", " NUL", "NULL", "/dev/null", "nul\xc4"})
    EXPECT_FALSE(plat::IsNullDevice(Name)) << Name;
}

}  // namespace
