// arkpak's run report as a user sees it: the four lines after "Done.", the
// ratio of the archive actually left on disk, "n/a" where a figure has no
// value, and the separators of the user's locale (generated with localedef).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <utility>

#include "tests/TestUtil.h"

extern char** environ;

namespace {

using namespace arktest;

struct TSeparators {
  char Point;
  char Time;
};

// Each test runs arkpak with exactly the locale variables it names: those of
// this process are set aside meanwhile (a child sees an inherited variable
// before an added one of the same name) and put back afterwards.
class RunReportTest : public TempDirTest {
 protected:
  RunReportTest() {
    for (char** E = environ; *E != nullptr; ++E) {
      const std::string Entry = *E;
      const std::string Name = Entry.substr(0, Entry.find('='));
      if (Name.rfind("LC_", 0) == 0 || Name == "LANG" || Name == "LOCPATH")
        Saved.emplace_back(Name, Entry.substr(Name.size() + 1));
    }
    for (const auto& [Name, Value] : Saved) ::unsetenv(Name.c_str());
  }
  ~RunReportTest() override {
    for (const auto& [Name, Value] : Saved) ::setenv(Name.c_str(), Value.c_str(), 1);
  }

  RunResult Pack(const std::vector<std::string>& Env) {
    RunOptions Options;
    Options.Cwd = Dir.Path();
    Options.Env = Env;
    return RunProgram(ArkpakPath(), {"in", "out.ark"}, Options);
  }

  // The lines after the banner, without their CR LF; fails unless every line
  // ends with CR LF.
  static std::vector<std::string> LinesAfterBanner(const std::string& Out) {
    std::vector<std::string> Lines;
    EXPECT_EQ(Out.substr(0, ArkpakBanner().size()), ArkpakBanner());
    std::size_t At = std::min(ArkpakBanner().size(), Out.size());
    while (At < Out.size()) {
      const std::size_t End = Out.find("\r\n", At);
      if (End == std::string::npos) {
        ADD_FAILURE() << "a line without CR LF: " << Out.substr(At);
        break;
      }
      Lines.push_back(Out.substr(At, End - At));
      At = End + 2;
    }
    return Lines;
  }

  // The archive's length over the input's, times 100, with two decimals and
  // the point given, as the report must print it. The sizes are chosen so
  // that the figure is nowhere near a half hundredth, where rounding rules
  // could differ.
  std::string ExpectedRatio(char Point) {
    const long double Ratio = static_cast<long double>(FileLength(At("out.ark"))) /
                              static_cast<long double>(FileLength(At("in"))) * 100;
    const double Stored = static_cast<double>(Ratio);
    EXPECT_GT(std::fabs(std::fmod(Stored * 100, 1.0) - 0.5), 1e-6);
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.2f", Stored);
    std::string Result = Text;
    Result[Result.find('.')] = Point;
    return Result;
  }

  // Checks the four report lines after "Done." for a non-empty input packed
  // into the finished archive, printed with Separators; returns the two
  // speeds.
  std::pair<double, double> CheckReport(const RunResult& R, TSeparators Separators) {
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_EQ(R.Err, "");
    const std::vector<std::string> Lines = LinesAfterBanner(R.Out);
    if (Lines.size() != 5) {
      ADD_FAILURE() << "expected Done. and four lines:\n" << R.Out;
      return {0, 0};
    }
    const std::string T = std::string("\\") + Separators.Time;  // taken literally
    const std::string P = std::string("\\") + Separators.Point;
    const std::regex Time("Packing time: [0-9]{2}" + T + "[0-9]{2}" + T + "[0-9]{2}");
    const std::regex Speed("(Input  speed|Output speed): ([0-9]+)" + P + "([0-9]{2}) MB/Sec");
    EXPECT_EQ(Lines[0], "Done.");
    EXPECT_TRUE(std::regex_match(Lines[1], Time)) << Lines[1];
    double Speeds[2] = {0, 0};
    for (int I = 0; I < 2; ++I) {
      std::smatch Match;
      const std::string& Line = Lines[2 + static_cast<std::size_t>(I)];
      if (!std::regex_match(Line, Match, Speed)) {
        ADD_FAILURE() << "not a speed: " << Line;
        continue;
      }
      EXPECT_EQ(Match[1], I == 0 ? "Input  speed" : "Output speed");
      Speeds[I] = std::strtod((Match[2].str() + "." + Match[3].str()).c_str(), nullptr);
    }
    EXPECT_EQ(Lines[4], "In/Out ratio: " + ExpectedRatio(Separators.Point) + "%");
    return {Speeds[0], Speeds[1]};
  }

  // Half random, half text: an archive of about half the input's size, far
  // larger than the 8-byte header an unfinished archive would show.
  void WriteInput() {
    WriteFileBytes(At("in"), RandomBytes(1 << 20, 3) + TextBytes(1 << 20, 4));
  }

  std::vector<std::pair<std::string, std::string>> Saved;
};

TEST_F(RunReportTest, FourLinesAfterDoneGiveTheFinishedArchivesRatio) {
  WriteInput();
  const RunResult R = Pack({"LC_ALL=C"});
  const auto [InputSpeed, OutputSpeed] = CheckReport(R, {'.', ':'});
  // Both speeds come from one time: their ratio is the sizes' ratio (each
  // printed figure is within half a hundredth of its value).
  const double SizeRatio = static_cast<double>(FileLength(At("out.ark"))) /
                           static_cast<double>(FileLength(At("in")));
  EXPECT_GT(InputSpeed, 0);
  EXPECT_NEAR(OutputSpeed, InputSpeed * SizeRatio, 0.005 * SizeRatio + 0.005 + 1e-9);
  EXPECT_TRUE(Inflate(ReadFileBytes(At("out.ark")).substr(HeaderSize)) == ReadFileBytes(At("in")));
}

TEST_F(RunReportTest, EmptyInputPrintsNotAvailableForTheRatioAndSucceeds) {
  WriteFileBytes(At("in"), "");
  const RunResult R = Pack({"LC_ALL=C"});
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(R.Err, "");
  const std::vector<std::string> Lines = LinesAfterBanner(R.Out);
  ASSERT_EQ(Lines.size(), 5u) << R.Out;
  EXPECT_EQ(Lines[0], "Done.");
  EXPECT_TRUE(std::regex_match(Lines[1], std::regex("Packing time: [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << Lines[1];
  EXPECT_EQ(Lines[2], "Input  speed: 0.00 MB/Sec");
  EXPECT_TRUE(std::regex_match(Lines[3], std::regex(R"(Output speed: [0-9]+\.[0-9]{2} MB/Sec)")))
      << Lines[3];
  EXPECT_EQ(Lines[4], "In/Out ratio: n/a%");
  EXPECT_EQ(R.Out.find("Fatal error: "), std::string::npos);
  EXPECT_EQ(FileLength(At("out.ark")), 16);
}

// Every command's report follows "Done." with the same four lines, the first
// naming the command's own work ("Packing time: ", "Restoring time: ",
// "Checking time: "), and then only what the command adds (arkcheck's stored
// length).
TEST_F(RunReportTest, EachCommandsReportNamesItsOwnWork) {
  const std::string Data = TextBytes(300000, 6);
  for (const TCommandRow& Command : EachCommand()) {
    SCOPED_TRACE(Command.Name);
    Command.WriteInputs(Dir.Path(), Data);
    RunOptions Options;
    Options.Cwd = Dir.Path();
    Options.Env = {"LC_ALL=C"};
    const RunResult R = RunProgram(Command.Path(), Command.Args(), Options);
    ExpectDone(R, Command.Banner());
    const std::regex Report("Done\\.\r\n" + Command.TimeLabel +
                            " time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
                            "Input  speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
                            "Output speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
                            "In/Out ratio: [0-9]+\\.[0-9]{2}%\r\n");
    const std::string After = Command.AfterReport(static_cast<std::int64_t>(Data.size()));
    const std::string Printed = R.Out.substr(std::min(R.Out.size(), Command.Banner().size()));
    ASSERT_GE(Printed.size(), After.size()) << R.Out;
    EXPECT_EQ(Printed.substr(Printed.size() - After.size()), After);
    EXPECT_TRUE(std::regex_match(Printed.substr(0, Printed.size() - After.size()), Report))
        << R.Out;
    for (const std::string& Name : Listing()) ::unlink(At(Name).c_str());
  }
}

// localedef from the PATH or the usual places; empty when it is not there.
std::string FindLocaledef() {
  std::string Path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  Path += ":/usr/bin:/usr/sbin:/bin:/sbin";
  std::size_t At = 0;
  while (At <= Path.size()) {
    const std::size_t End = std::min(Path.find(':', At), Path.size());
    const std::string Candidate = Path.substr(At, End - At) + "/localedef";
    if (End > At && ::access(Candidate.c_str(), X_OK) == 0) return Candidate;
    At = End + 1;
  }
  return "";
}

struct TLocaleCase {
  std::vector<std::string> Env;
  TSeparators Expected;
};

TEST_F(RunReportTest, SeparatorsComeFromTheUsersNumericAndTimeSettings) {
  const std::string Localedef = FindLocaledef();
  if (Localedef.empty()) GTEST_SKIP() << "localedef is not installed (package locales)";
  const std::string Locales = At("locales");
  ASSERT_EQ(::mkdir(Locales.c_str(), 0755), 0);
  RunResult Made = RunProgram(Localedef, {"-i", "fi_FI", "-f", "UTF-8", Locales + "/fi_FI.UTF-8"});
  ASSERT_TRUE(PathExists(Locales + "/fi_FI.UTF-8/LC_NUMERIC") &&
              PathExists(Locales + "/fi_FI.UTF-8/LC_TIME"))
      << "localedef made no fi_FI: " << Made.Out << Made.Err;
  WriteInput();

  // fi_FI: a decimal comma, and "%H.%M.%S" for the time.
  const std::string Path = "LOCPATH=" + Locales;
  const TLocaleCase Cases[] = {
      {{Path, "LC_ALL=C"}, {'.', ':'}},
      {{Path, "LC_ALL=fi_FI.UTF-8"}, {',', '.'}},
      {{Path, "LANG=fi_FI.UTF-8"}, {',', '.'}},
      {{Path, "LC_ALL=fi_FI.UTF-8", "LC_NUMERIC=C"}, {',', '.'}},  // LC_ALL rules
      // Each setting from its own category.
      {{Path, "LANG=fi_FI.UTF-8", "LC_NUMERIC=C"}, {'.', '.'}},
      {{Path, "LANG=C", "LC_TIME=fi_FI.UTF-8"}, {'.', '.'}},
      {{Path, "LANG=C", "LC_NUMERIC=fi_FI.UTF-8"}, {',', ':'}},
      // A locale that cannot be loaded for the other categories does not cost
      // the numeric one its setting.
      {{Path, "LANG=xx_XX.UTF-8", "LC_NUMERIC=fi_FI.UTF-8"}, {',', ':'}},
      {{Path, "LC_ALL=xx_XX.UTF-8"}, {'.', ':'}},
  };
  for (const TLocaleCase& Case : Cases) {
    std::string Name;
    for (const std::string& Entry : Case.Env) Name += Entry + " ";
    SCOPED_TRACE(Name);
    CheckReport(Pack(Case.Env), Case.Expected);
  }
}

// A locale of our own with only the numeric and time categories: settings
// that a locale may have, and the report's answer to them.
struct TCustomLocaleCase {
  const char* Name;
  const char* DecimalPoint;
  const char* TimeFormat;
  const char* AmPmTimeFormat;
  TSeparators Expected;
};

TEST_F(RunReportTest, SettingsLongerThanOneCharacterFallBackToPointAndColon) {
  const std::string Localedef = FindLocaledef();
  if (Localedef.empty()) GTEST_SKIP() << "localedef is not installed (package locales)";
  const TCustomLocaleCase Cases[] = {
      // U+066B, the Arabic decimal separator, is two bytes in UTF-8.
      {"long", "<U066B>", "%H. %M. %S", "", {'.', ':'}},
      {"ampm", ",", "%r", "%I.%M.%S %p", {',', '.'}},
      {"prefix", ".", "kl. %H:%M", "", {'.', ':'}},
  };
  const std::string Locales = At("locales");
  ASSERT_EQ(::mkdir(Locales.c_str(), 0755), 0);
  WriteInput();
  for (const TCustomLocaleCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Source = At(std::string(Case.Name) + ".def");
    WriteFileBytes(Source,
                   std::string("LC_NUMERIC\ndecimal_point \"") + Case.DecimalPoint +
                       "\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n"
                       "LC_TIME\n"
                       "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
                       "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";"
                       "\"Friday\";\"Saturday\"\n"
                       "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";"
                       "\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n"
                       "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";"
                       "\"July\";\"August\";\"September\";\"October\";\"November\";"
                       "\"December\"\n"
                       "d_t_fmt \"%a %d %b %Y %T\"\nd_fmt \"%d/%m/%Y\"\n"
                       "t_fmt \"" + Case.TimeFormat + "\"\nam_pm \"AM\";\"PM\"\n"
                       "t_fmt_ampm \"" + Case.AmPmTimeFormat + "\"\nEND LC_TIME\n");
    const std::string Target = Locales + "/" + Case.Name + ".UTF-8";
    // -c: the categories left out are only warned about.
    RunResult Made = RunProgram(Localedef, {"-c", "-f", "UTF-8", "-i", Source, Target});
    ASSERT_TRUE(PathExists(Target + "/LC_NUMERIC") && PathExists(Target + "/LC_TIME"))
        << "localedef made no " << Case.Name << ": " << Made.Out << Made.Err;
    const std::string Locale = std::string(Case.Name) + ".UTF-8";
    CheckReport(Pack({"LOCPATH=" + Locales, "LANG=C", "LC_NUMERIC=" + Locale,
                      "LC_TIME=" + Locale}),
                Case.Expected);
  }
}

}  // namespace
