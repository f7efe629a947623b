// SplitCommandLine: the rule by which the Windows build splits its raw
// command line. Run on every platform, since the function is pure.
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/TestUtil.h"

namespace {

// Checks the splitter in two ways. A table pairs each raw line with the exact parameters expected
// from it, and one test compares the whole list, so number, order and bytes all count. A second
// test builds every short line over a tiny alphabet and checks a single property, that no
// parameter comes out empty.
struct TSplitCase {
  const char* What;
  std::string Line;
  std::vector<std::string> Params;  // the program's name included
};

// "a", every code from 1 to 32, "b", every code again: two parameters.
std::string WordsBetweenAllBlanks() {
  std::string Line;
  // Code 0 is left out because it would end the line. The blanks after "b" also check that a
  // trailing run adds no third parameter.
  for (char Word : {'a', 'b'}) {
    Line += Word;
    for (int Code = 1; Code <= 32; ++Code) Line += static_cast<char>(Code);
  }
  return Line;
}

// Rows with a zero byte pass an explicit length, 8 for "p in\0out". Without it the std::string
// would stop at the zero and the row would no longer test anything after it.
const TSplitCase SplitCases[] = {
    {"empty line", "", {}},
    {"only blanks", " \t\r\n ", {}},
    {"plain words", "arkpak in out", {"arkpak", "in", "out"}},
    {"leading, trailing and repeated blanks", "  arkpak \t in\t\tout  ",
     {"arkpak", "in", "out"}},
    {"every code from 1 to 32 is a blank", WordsBetweenAllBlanks(), {"a", "b"}},
    {"code 33 and above are text", "a!b \x7f\x80\xff", {"a!b", "\x7f\x80\xff"}},
    {"a quoted stretch keeps its blanks", "p \"in file\" out", {"p", "in file", "out"}},
    {"quotes are dropped, touching stretches join", "p in\"put fi\"le \"out\".ark",
     {"p", "input file", "out.ark"}},
    {"a quote inside a word opens a stretch", "p a\"b c\"d", {"p", "ab cd"}},
    {"an empty stretch inside a word joins", "p out\"\".ark", {"p", "out.ark"}},
    {"\"\" where a parameter would begin is skipped", "p in \"\" out", {"p", "in", "out"}},
    {"several \"\" in a row are skipped", "p \"\"\"\" in \"\"\"\"\"\" out",
     {"p", "in", "out"}},
    {"\"\" then text starts a parameter", "p \"\"in out", {"p", "in", "out"}},
    {"\"\" at the end gives nothing", "p in \"\"", {"p", "in"}},
    {"\"\"\" opens a stretch after the skipped pair", "p \"\"\"a b\" c",
     {"p", "a b", "c"}},
    {"backslash is ordinary", "p C:\\dir\\in \\\\srv\\share", {"p", "C:\\dir\\in", "\\\\srv\\share"}},
    {"no escaped quote: \\\" ends the stretch", "p \"dir\\\" in", {"p", "dir\\", "in"}},
    {"no escaped quote: \\\" inside a word opens one", "p a\\\"b c\" d",
     {"p", "a\\b c", "d"}},
    {"no parameter can hold a double quote", "p \"\"\"\"\"", {"p"}},
    {"an unterminated quote runs to the end", "p in \"out file  ", {"p", "in", "out file  "}},
    {"a lone quote at the end gives nothing", "p in \"", {"p", "in"}},
    {"a quote at the end of a word is dropped", "p in\"", {"p", "in"}},
    {"the program's name follows the same rule", "\"C:\\Program Files\\arkpak.exe\" a",
     {"C:\\Program Files\\arkpak.exe", "a"}},
    {"a zero byte ends the line", std::string("p in\0out", 8), {"p", "in"}},
    {"a zero byte ends a quoted stretch too", std::string("p \"in\0out\"", 10), {"p", "in"}},
    {"double-byte characters stay whole", "p \x82\xa0\x93\xfc\x97\xcd \"\x83\x74\x83\x40 x\"",
     {"p", "\x82\xa0\x93\xfc\x97\xcd", "\x83\x74\x83\x40 x"}},
};

TEST(SplitCommandLineTest, FollowsTheRule) {
  for (const TSplitCase& Case : SplitCases) {
    // Names the row in a failure; the expectation below is not fatal, so the remaining rows still
    // run.
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(plat::SplitCommandLine(Case.Line), Case.Params);
  }
}

TEST(SplitCommandLineTest, NeverYieldsAnEmptyParameter) {
  // Every line of up to six characters over blank, quote and one letter.
  const char Alphabet[] = {' ', '"', 'a'};
  // Length 6 gives 3^6 = 729 lines, and all lengths together 1093. Length 0 gives one line, the
  // empty one.
  for (int Length = 0; Length <= 6; ++Length) {
    int Count = 1;
    for (int I = 0; I < Length; ++I) Count *= 3;
    for (int Index = 0; Index < Count; ++Index) {
      std::string Line;
      // Index is read as a base-3 number, lowest digit first, so each Index gives a different
      // line: Length 2, Index 5 has digits 2 then 1, which is a".
      for (int I = 0, Rest = Index; I < Length; ++I, Rest /= 3) Line += Alphabet[Rest % 3];
      // A line that yields no parameters passes without a check.
      for (const std::string& Param : plat::SplitCommandLine(Line))
        EXPECT_FALSE(Param.empty()) << "[" << Line << "]";
    }
  }
}

}  // namespace
