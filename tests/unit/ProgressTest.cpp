// The progress line: its text for a table of moments of a copy, and when it is
// shown, padded and erased, driven by a clock of the test's own. (That it
// reaches a terminal, and nothing else, is tested end to end in
// e2e/LiveOutputTest.cpp.)
#include "command/Progress.h"

#include "tests/TestUtil.h"

namespace {

constexpr std::int64_t MiB = 1048576;
constexpr std::int64_t GiB = 1024 * MiB;

const plat::TLocaleSeparators English{'.', ':'};
const plat::TLocaleSeparators Finnish{',', '.'};

struct TTextCase {
  const char* What;
  std::int64_t Done;
  std::int64_t Total;
  long double Seconds;
  plat::TLocaleSeparators Separators;
  const char* Expected;
};

TEST(ProgressTextTest, ShowsPercentSizesSpeedAndTimeLeft) {
  const TTextCase Cases[] = {
      {"at the start: no speed, no time left", 0, 10 * MiB, 0, English,
       "0%  0.0 of 10.0 MiB  0.0 MiB/s  -:-- left"},
      {"half way", 5 * MiB, 10 * MiB, 2, English, "50%  5.0 of 10.0 MiB  2.5 MiB/s  0:02 left"},
      {"the percentage is rounded down", 10 * MiB - 1, 10 * MiB, 1, English,
       "99%  10.0 of 10.0 MiB  10.0 MiB/s  0:00 left"},
      {"all done", 10 * MiB, 10 * MiB, 4, English, "100%  10.0 of 10.0 MiB  2.5 MiB/s  0:00 left"},
      {"a byte short of 1 GiB: still MiB", 512 * MiB, GiB - 1, 1, English,
       "50%  512.0 of 1024.0 MiB  512.0 MiB/s  0:01 left"},
      {"1 GiB and more: GiB", 256 * MiB, GiB, 1, English,
       "25%  0.25 of 1.00 GiB  256.0 MiB/s  0:03 left"},
      {"time left rounded to whole seconds", 10 * MiB, 100 * MiB, 9.95L, English,
       "10%  10.0 of 100.0 MiB  1.0 MiB/s  1:30 left"},
      {"an hour and more left: H:MM:SS", 1 * MiB, 5 * GiB, 1, English,
       "0%  0.00 of 5.00 GiB  1.0 MiB/s  1:25:19 left"},
      {"far beyond 4 GiB", 3 * 1024 * GiB, 4 * 1024 * GiB, 3072, English,
       "75%  3072.00 of 4096.00 GiB  1024.0 MiB/s  17:04 left"},
      {"no time measured yet", 5 * MiB, 10 * MiB, 0, English,
       "50%  5.0 of 10.0 MiB  0.0 MiB/s  -:-- left"},
      {"the user's separators", 5 * MiB, 10 * MiB, 2, Finnish,
       "50%  5,0 of 10,0 MiB  2,5 MiB/s  0.02 left"},
      {"the user's separators, an hour and more", 1 * MiB, 5 * GiB, 1, Finnish,
       "0%  0,00 of 5,00 GiB  1,0 MiB/s  1.25.19 left"},
  };
  for (const TTextCase& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(ProgressText(C.Done, C.Total, C.Seconds, C.Separators), C.Expected);
  }
}

TEST(ProgressTextTest, FitsOnOneLineOfAnEightyColumnTerminal) {
  // The longest figures a run can reach: a line that wraps could not be
  // rewritten in place.
  const std::string Text =
      ProgressText(8000 * GiB - 1, 8000 * GiB, 1e-3L, English);
  EXPECT_LT(Text.size(), 80u) << Text;
}

class ProgressLineTest : public ::testing::Test {
 protected:
  static constexpr long double Start = 1000;
  TProgressLine Line{100 * MiB, Start, English};
  std::string At(std::int64_t Done, long double Seconds) {
    return Line.Update(Done, Start + Seconds);
  }
  static std::string Shown(std::int64_t Done, long double Seconds) {
    std::string Text = "\r";
    return Text += ProgressText(Done, 100 * MiB, Seconds, English);
  }
};

TEST_F(ProgressLineTest, FirstAppearsAfterASecond) {
  EXPECT_EQ(At(10 * MiB, 0.5L), "");
  EXPECT_EQ(At(20 * MiB, 0.99L), "");
  EXPECT_EQ(At(30 * MiB, 1.0L), Shown(30 * MiB, 1.0L));
}

TEST_F(ProgressLineTest, ChangesAFewTimesASecondAtMost) {
  EXPECT_EQ(At(30 * MiB, 1.0L), Shown(30 * MiB, 1.0L));
  EXPECT_EQ(At(31 * MiB, 1.1L), "");
  EXPECT_EQ(At(32 * MiB, 1.24L), "");
  EXPECT_EQ(At(33 * MiB, 1.25L), Shown(33 * MiB, 1.25L));
  EXPECT_EQ(At(34 * MiB, 1.3L), "");
  EXPECT_EQ(At(40 * MiB, 2.0L), Shown(40 * MiB, 2.0L));
}

TEST_F(ProgressLineTest, AShorterLineCoversTheLongerOneBeforeIt) {
  const std::string First = At(10 * MiB, 1.0L);  // "10.0 MiB/s"
  ASSERT_EQ(First, Shown(10 * MiB, 1.0L));
  const std::string Second = At(12 * MiB, 2.0L);  // "6.0 MiB/s": one column less
  const std::string Text = Shown(12 * MiB, 2.0L);
  ASSERT_LT(Text.size(), First.size());
  EXPECT_EQ(Second, Text + std::string(First.size() - Text.size(), ' '));
}

TEST_F(ProgressLineTest, ErasesTheLineShownAndOnlyOnce) {
  EXPECT_EQ(Line.Erase(), "") << "nothing shown, nothing to erase";
  const std::string First = At(30 * MiB, 1.0L);
  ASSERT_FALSE(First.empty());
  std::string Blanks(First.size() - 1, ' ');
  EXPECT_EQ(Line.Erase(), '\r' + Blanks + '\r');
  EXPECT_EQ(Line.Erase(), "");
  // After a line on standard output the progress comes back at once.
  EXPECT_EQ(At(31 * MiB, 1.1L), Shown(31 * MiB, 1.1L));
}

// On a terminal narrower than the line, the line and the blanks that cover
// a longer one are cut to one column less than its width: nothing wraps onto
// a row that a carriage return cannot reach, and its erasure leaves nothing.
// Read at every drawing: a window made narrower meanwhile is met too.
TEST_F(ProgressLineTest, FitsTheTerminalsWidthSoThatNothingWraps) {
  const std::string Full = Shown(30 * MiB, 1.0L);
  ASSERT_GT(Full.size(), 21u);
  EXPECT_EQ(Line.Update(30 * MiB, Start + 1.0L, 21), Full.substr(0, 21));
  EXPECT_EQ(Line.Erase(21), '\r' + std::string(20, ' ') + '\r');
  // Wide, then narrow: the cover is cut too.
  ASSERT_EQ(Line.Update(40 * MiB, Start + 2.0L, 200), Shown(40 * MiB, 2.0L));
  const std::string Narrow = Line.Update(41 * MiB, Start + 3.0L, 11);
  EXPECT_EQ(Narrow, Shown(41 * MiB, 3.0L).substr(0, 11));
  EXPECT_EQ(Line.Erase(11), '\r' + std::string(10, ' ') + '\r');
  // A width that cannot be read cuts nothing.
  EXPECT_EQ(Line.Update(50 * MiB, Start + 4.0L, 0), Shown(50 * MiB, 4.0L));
}

// The erasure is cut to the width read when it is written: a window narrowed
// since the line was drawn wide gets no blanks that would wrap, and the next
// line ("Done.") starts on the row the progress line was on.
TEST_F(ProgressLineTest, ErasureFitsAWindowNarrowedSinceTheLineWasDrawn) {
  ASSERT_EQ(Line.Update(30 * MiB, Start + 1.0L, 200), Shown(30 * MiB, 1.0L));
  ASSERT_GT(Shown(30 * MiB, 1.0L).size(), 12u);
  EXPECT_EQ(Line.Erase(12), '\r' + std::string(11, ' ') + '\r');
}

// A terminal one column wide has room for nothing (its one column is the one
// kept free): no line is drawn there, and a line drawn before on a wider one
// is erased as far as the width allows, without a blank.
TEST_F(ProgressLineTest, ATerminalOneColumnWideGetsNoLine) {
  EXPECT_EQ(Line.Update(30 * MiB, Start + 1.0L, 1), "");
  EXPECT_EQ(Line.Erase(1), "") << "nothing was drawn";
  ASSERT_EQ(Line.Update(40 * MiB, Start + 2.0L, 80), Shown(40 * MiB, 2.0L));
  EXPECT_EQ(Line.Update(50 * MiB, Start + 3.0L, 1), "\r\r");
  EXPECT_EQ(Line.Erase(1), "");
  EXPECT_EQ(Line.Update(60 * MiB, Start + 4.0L, 80), Shown(60 * MiB, 4.0L));
  EXPECT_EQ(Line.Erase(1), "\r\r");
}

}  // namespace
