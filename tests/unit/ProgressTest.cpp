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

// Standard input's length is unknown until its end: the line shows the bytes
// so far and the speed, never a share of a whole or a time left.
TEST(ProgressTextTest, WithAnUnknownTotalShowsTheBytesAndTheSpeedAlone) {
  const TTextCase Cases[] = {
      {"at the start: no speed", 0, UnknownTotal, 0, English, "0.0 MiB  0.0 MiB/s"},
      {"no time measured yet", 5 * MiB, UnknownTotal, 0, English, "5.0 MiB  0.0 MiB/s"},
      {"some MiB", 5 * MiB, UnknownTotal, 2, English, "5.0 MiB  2.5 MiB/s"},
      {"a byte short of 1 GiB: still MiB", GiB - 1, UnknownTotal, 1, English,
       "1024.0 MiB  1024.0 MiB/s"},
      {"1 GiB: GiB", GiB, UnknownTotal, 4, English, "1.00 GiB  256.0 MiB/s"},
      {"far beyond 4 GiB", 2150 * MiB + 3 * GiB, UnknownTotal, 100, English,
       "5.10 GiB  52.2 MiB/s"},
      {"the user's decimal separator, MiB", 5 * MiB, UnknownTotal, 2, Finnish,
       "5,0 MiB  2,5 MiB/s"},
      {"the user's decimal separator, GiB", 3 * GiB, UnknownTotal, 3, Finnish,
       "3,00 GiB  1024,0 MiB/s"},
  };
  for (const TTextCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Text = ProgressText(C.Done, C.Total, C.Seconds, C.Separators);
    EXPECT_EQ(Text, C.Expected);
    EXPECT_EQ(Text.find('%'), std::string::npos);
    EXPECT_EQ(Text.find("left"), std::string::npos);
  }
}

class ProgressLineTest : public ::testing::Test {
 protected:
  static constexpr long double Start = 1000;
  TProgressLine Line{100 * MiB, Start, English};
  std::string At(std::int64_t Done, long double Seconds) {
    return Line.Update(Done, Start + Seconds);
  }
  // A line drawn: what a line before covers erased from its start, the
  // line, and the cursor back at its start.
  static std::string Drawn(const std::string& Text) { return "\r\033[J" + Text + "\r"; }
  static std::string Shown(std::int64_t Done, long double Seconds, std::size_t Cut = 1000) {
    return Drawn(ProgressText(Done, 100 * MiB, Seconds, English).substr(0, Cut));
  }
  const std::string Erasure = "\r\033[J";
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

TEST_F(ProgressLineTest, ErasesTheLineShownAndOnlyOnce) {
  EXPECT_EQ(Line.Erase(), "") << "nothing shown, nothing to erase";
  ASSERT_FALSE(At(30 * MiB, 1.0L).empty());
  EXPECT_EQ(Line.Erase(), Erasure);
  EXPECT_EQ(Line.Erase(), "");
  // After a line on standard output the progress comes back at once.
  EXPECT_EQ(At(31 * MiB, 1.1L), Shown(31 * MiB, 1.1L));
}

// On a terminal narrower than the line, the line is cut to one column less
// than its width, read at every drawing: nothing wraps as it is written, so
// the carriage return after it brings the cursor back to its start.
TEST_F(ProgressLineTest, FitsTheTerminalsWidthSoThatNothingWraps) {
  ASSERT_GT(Shown(30 * MiB, 1.0L).size(), 30u);
  EXPECT_EQ(Line.Update(30 * MiB, Start + 1.0L, 21), Shown(30 * MiB, 1.0L, 20));
  ASSERT_EQ(Line.Update(40 * MiB, Start + 2.0L, 200), Shown(40 * MiB, 2.0L));
  EXPECT_EQ(Line.Update(41 * MiB, Start + 3.0L, 11), Shown(41 * MiB, 3.0L, 10));
  // A width that cannot be read cuts nothing.
  EXPECT_EQ(Line.Update(50 * MiB, Start + 4.0L, 0), Shown(50 * MiB, 4.0L));
}

// A terminal one column wide has room for nothing (its one column is the one
// kept free): no line is drawn there, and a line drawn before on a wider one
// is erased.
TEST_F(ProgressLineTest, ATerminalOneColumnWideGetsNoLine) {
  EXPECT_EQ(Line.Update(30 * MiB, Start + 1.0L, 1), "");
  EXPECT_EQ(Line.Erase(), "") << "nothing was drawn";
  ASSERT_EQ(Line.Update(40 * MiB, Start + 2.0L, 80), Shown(40 * MiB, 2.0L));
  EXPECT_EQ(Line.Update(50 * MiB, Start + 3.0L, 1), Erasure);
  EXPECT_EQ(Line.Erase(), "");
}

// ---- on a terminal whose window is narrowed while the line shows ------------

// A terminal's screen, as far as the progress line meets it: printable
// bytes written at the cursor, wrapping at the last column (the wrap waits
// for the next byte, as terminals do), a carriage return, a line feed, and
// ESC [ J, which erases from the cursor to the end of the screen. Narrowed,
// it either reflows its lines (tmux, most terminal windows: each line
// spread over as many rows as it needs, the cursor kept at its place in the
// text) or cuts them (xterm: each row cut, the cursor kept in the row).
class TTerminal {
 public:
  explicit TTerminal(std::size_t Width) : Columns(Width) {}

  void Write(const std::string& Bytes) {
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
      const char C = Bytes[I];
      if (C == '\r') {
        Col = 0;
      } else if (C == '\n') {
        Col = 0;
        Next(false);
      } else if (C == '\033' && Bytes.compare(I, 3, "\033[J") == 0) {
        I += 2;
        Rows[Row].Text.resize(std::min(Rows[Row].Text.size(), std::min(Col, Columns)));
        Rows[Row].Wraps = false;
        Rows.resize(Row + 1);
      } else {
        if (Col == Columns) {  // the wrap that waited
          Col = 0;
          Next(true);
        }
        std::string& Text = Rows[Row].Text;
        if (Text.size() <= Col) Text.resize(Col + 1, ' ');
        Text[Col++] = C;
      }
    }
  }

  void Narrow(std::size_t Width, bool Reflows) {
    if (!Reflows) {
      for (TRow& R : Rows) R.Text.resize(std::min(R.Text.size(), Width)), R.Wraps = false;
      Col = std::min(Col, Width - 1);
      Columns = Width;
      return;
    }
    // The text of each line, and the cursor's place in its line.
    std::vector<std::string> Lines;
    std::size_t CursorLine = 0, CursorOffset = 0;
    for (std::size_t I = 0; I < Rows.size(); ++I) {
      const bool Continues = I > 0 && Rows[I - 1].Wraps;
      if (!Continues) Lines.emplace_back();
      if (I == Row) CursorLine = Lines.size() - 1, CursorOffset = Lines.back().size() + Col;
      std::string Text = Rows[I].Text;
      if (Rows[I].Wraps) Text.resize(Columns, ' ');
      Lines.back() += Text;
    }
    Rows.clear();
    for (std::size_t L = 0; L < Lines.size(); ++L) {
      const std::string& Text = Lines[L];
      const std::size_t First = Rows.size();
      for (std::size_t At = 0; At == 0 || At < Text.size(); At += Width)
        Rows.push_back({Text.substr(At, Width), At + Width < Text.size()});
      if (L == CursorLine) {
        Row = First + CursorOffset / Width;
        Col = CursorOffset % Width;
        if (Row >= Rows.size()) Rows.push_back({"", false}), Rows[Row - 1].Wraps = true;
      }
    }
    Columns = Width;
  }

  // What the screen shows: each row without trailing blanks, and no blank
  // rows at the end.
  std::string Screen() const {
    std::vector<std::string> Shown;
    for (const TRow& R : Rows) {
      std::string Text = R.Text;
      while (!Text.empty() && Text.back() == ' ') Text.pop_back();
      Shown.push_back(Text);
    }
    while (!Shown.empty() && Shown.back().empty()) Shown.pop_back();
    std::string Text;
    for (const std::string& S : Shown) Text += S + "\n";
    return Text;
  }

 private:
  struct TRow {
    std::string Text;
    bool Wraps = false;  // the line goes on in the row below
  };
  void Next(bool Wrapping) {
    Rows[Row].Wraps = Wrapping;
    if (++Row == Rows.size()) Rows.push_back({});
  }
  std::size_t Columns;
  std::vector<TRow> Rows{TRow{}};
  std::size_t Row = 0, Col = 0;
};

// The line shows on a window 80 columns wide, which is then narrowed, so
// far that the line takes two, three or seven rows once reflowed; then the
// run goes on (the line drawn again at the new width) or ends at once, and
// the next line is printed. The screen ends up showing exactly the lines
// printed, on a terminal that reflows and on one that cuts alike.
TEST_F(ProgressLineTest, ANarrowedWindowEndsUpShowingExactlyTheLinesPrinted) {
  const std::string Before = "a line printed before\r\n", After = "Done.\r\n";
  for (const bool Reflows : {true, false}) {
    for (const std::size_t Width : {40u, 20u, 7u}) {
      for (const bool DrawnAgain : {false, true}) {
        SCOPED_TRACE(std::string(Reflows ? "reflowed" : "cut") + " to " +
                     std::to_string(Width) + (DrawnAgain ? ", drawn again" : ""));
        TProgressLine Progress{100 * MiB, Start, English};
        TTerminal Plain(80), Shown(80);
        Plain.Write(Before);
        Shown.Write(Before);
        Shown.Write(Progress.Update(30 * MiB, Start + 1.0L, 80));
        Plain.Narrow(Width, Reflows);
        Shown.Narrow(Width, Reflows);
        if (DrawnAgain) Shown.Write(Progress.Update(40 * MiB, Start + 2.0L, static_cast<int>(Width)));
        Shown.Write(Progress.Erase());
        Plain.Write(After);
        Shown.Write(After);
        EXPECT_EQ(Shown.Screen(), Plain.Screen());
      }
    }
  }
}

}  // namespace
