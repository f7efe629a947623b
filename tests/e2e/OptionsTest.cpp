// The options every command reads the same way, before its names: --help
// and -h, --version, and -- before a name that begins with "-"; every other
// word is a name. Run as a user runs them: the built programs.
#include <string>
#include <vector>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class OptionsTest : public TempDirTest {};

// The NAME line of a command's man page (the line after .SH NAME), as the
// page's reader sees it: roff's "\-" is a dash.
std::string ManNameLine(const std::string& Name) {
  const std::string Page = ReadFileBytes(std::string(ARKPAK_SOURCE_DIR) + "/man/" + Name + ".1.in");
  const std::string::size_type At = Page.find(".SH NAME\n");
  std::string Line;
  if (At == std::string::npos) return Line;
  for (std::string::size_type I = At + 9; I < Page.size() && Page[I] != '\n'; ++I)
    if (!(Page[I] == '\\' && I + 1 < Page.size() && Page[I + 1] == '-')) Line += Page[I];
  return Line;
}

// --help and -h: the banner, the man page's NAME line, the usage line and an
// empty line, status 0; --version: the banner alone, status 0. Neither looks
// at a name given after it, nor leaves anything.
TEST_F(OptionsTest, HelpAndVersionAnswerWithStatusZeroAndTouchNothing) {
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Name);
    const RunResult Usage = Run(Command.Path(), {});
    ASSERT_EQ(Usage.Status, 2);
    const std::string Syntax = Usage.Out.substr(Command.Banner().size());
    for (const char* Help : {"--help", "-h"}) {
      const RunResult R = Run(Command.Path(), {Help, "missing", "out"});
      EXPECT_EQ(R.Status, 0) << Help;
      EXPECT_EQ(R.Out, Command.Banner() + ManNameLine(Command.Name) + "\r\n" + Syntax) << Help;
      EXPECT_EQ(R.Err, "");
    }
    const RunResult Version = Run(Command.Path(), {"--version", "missing"});
    EXPECT_EQ(Version.Status, 0);
    EXPECT_EQ(Version.Out, Command.Banner());
    EXPECT_EQ(Version.Err, "");
  }
  EXPECT_TRUE(Listing().empty());
}

// After --, a name that begins with "-" is a name, and so is any word that
// is no option ("-x"), or an option's word after the first name: a round
// trip through files named so.
TEST_F(OptionsTest, NamesThatBeginWithADashAreNames) {
  const std::string Data = TextBytes(5000, 3);
  WriteFileBytes(At("--help"), Data);
  ExpectDone(Run(ArkpakPath(), {"--", "--help", "-x.ark"}), ArkpakBanner());
  ExpectDone(Run(ArkunpakPath(), {"-x.ark", "-h"}), ArkunpakBanner());
  EXPECT_EQ(ReadFileBytes(At("-h")), Data);
  ExpectDone(Run(CommandNamed("arkcheck").Path(), {"-x.ark", "--help"}),
             CommandNamed("arkcheck").Banner());
  ExpectDone(Run(CommandNamed("arkcheck").Path(), {"--", "-x.ark", "-h"}),
             CommandNamed("arkcheck").Banner());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"--help", "-h", "-x.ark"}));
}

}  // namespace
