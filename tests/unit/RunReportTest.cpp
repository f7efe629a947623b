// The run report's arithmetic and formats: tables of values with the digits
// they must print, the worked case through the real arithmetic, and the
// figures that are not defined.
#include "report/RunReport.h"

#include "command/Commands.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/TestUtil.h"

namespace {

constexpr plat::TLocaleSeparators CSeparators{'.', ':'};

struct TFixedCase {
  double Value;
  char Point;
  const char* Expected;
};

TEST(FormatFixed2Test, TwoDecimalsHalfAwayFromZeroOnEighteenDigits) {
  const TFixedCase Cases[] = {
      {25.0, '.', "25.00"},
      {7.5, '.', "7.50"},
      {30.0, '.', "30.00"},
      {0.0, '.', "0.00"},
      {-0.0, '.', "0.00"},
      // Exact halves go away from zero.
      {0.125, '.', "0.13"},
      {0.375, '.', "0.38"},
      {-0.125, '.', "-0.13"},
      {0.625, '.', "0.63"},
      {2.5, '.', "2.50"},
      // 0.005 is stored a little above the half: 0.005000000000000000104.
      {0.005, '.', "0.01"},
      // Stored just below a half, and still below it in 18 digits.
      {0.015, '.', "0.01"},  // 0.0149999999999999994
      {1.005, '.', "1.00"},  // 1.00499999999999989
      {2.675, '.', "2.67"},
      {9.995, '.', "9.99"},
      {0.0049999, '.', "0.00"},
      // Stored below the half, but its 18-digit form is the half itself:
      // 1000.00499999999999545 gives 1000.00500000000000.
      {1000.005, '.', "1000.01"},
      {-1000.005, '.', "-1000.01"},
      // Rounding carries into the whole part.
      {9.996, '.', "10.00"},
      {99.999, '.', "100.00"},
      {0.999, '.', "1.00"},
      // Negative values keep their sign, also when they round to zero.
      {-25.0, '.', "-25.00"},
      {-0.001, '.', "-0.00"},
      {std::numeric_limits<double>::denorm_min(), '.', "0.00"},
      // Large values: fixed point, no exponent, no thousands separators;
      // digits beyond the 18th are zeros (this one is stored as
      // 123456789012345685803008).
      {1e20, '.', "100000000000000000000.00"},
      {123456789012345678901234.0, '.', "123456789012345686000000.00"},
      {4294967296.0, '.', "4294967296.00"},
      // The locale's decimal separator.
      {25.0, ',', "25,00"},
      {-0.125, ',', "-0,13"},
      {1000.005, ',', "1000,01"},
  };
  for (const TFixedCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Value << " with '" << Case.Point << "'");
    EXPECT_EQ(FormatFixed2(Case.Value, Case.Point), Case.Expected);
  }
}

TEST(FormatFixed2Test, LargestDoubleIsPrintedWhole) {
  const std::string Text = FormatFixed2(DBL_MAX, '.');
  // 309 digits: the first 18 of the value, then zeros; then ".00".
  ASSERT_EQ(Text.size(), 309u + 3u);
  EXPECT_EQ(Text.substr(0, 18), "179769313486231571");
  EXPECT_EQ(Text.find_first_not_of('0', 18), 309u);
  EXPECT_EQ(Text.substr(309), ".00");
}

TEST(FormatFixed2Test, NoNumberPrintsNotAvailable) {
  EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::infinity(), '.'), "n/a");
  EXPECT_EQ(FormatFixed2(-std::numeric_limits<double>::infinity(), '.'), "n/a");
  EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::quiet_NaN(), '.'), "n/a");
}

struct TTimeCase {
  long double Seconds;
  char Separator;
  const char* Expected;
};

TEST(FormatTimeTest, WholeSecondsOfTheDayWithTheLocaleSeparator) {
  const TTimeCase Cases[] = {
      {0, ':', "00:00:00"},
      {4, ':', "00:00:04"},
      {3725.4L, ':', "01:02:05"},  // leftover milliseconds are cut off
      {3725.9L, ':', "01:02:05"},
      {59.9996L, ':', "00:01:00"},  // 59,999.6 ms round to 60,000
      {59.9994L, ':', "00:00:59"},  // 59,999.4 ms round to 59,999
      {0.0004L, ':', "00:00:00"},
      {86399, ':', "23:59:59"},
      {86399.9996L, ':', "00:00:00"},  // rounds up to a whole day, dropped
      {86400, ':', "00:00:00"},
      {90007, ':', "01:00:07"},  // 25 h 7 s: whole days are dropped
      {10 * 86400 + 45296, ':', "12:34:56"},
      // A negative time is shown by its magnitude.
      {-3725.4L, ':', "01:02:05"},
      {-59.9996L, ':', "00:01:00"},
      {-90007, ':', "01:00:07"},
      // The locale's time separator.
      {3725.4L, '.', "01.02.05"},
      {90007, '.', "01.00.07"},
  };
  for (const TTimeCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(Case.Seconds) << " s with '"
                                    << Case.Separator << "'");
    EXPECT_EQ(FormatTime(ElapsedDays(0, Case.Seconds), Case.Separator), Case.Expected);
  }
}

TEST(FormatTimeTest, TimesBeyondAnyMillisecondCounterKeepTheirTimeOfDay) {
  // 2^40 and a half days: about 9.5e19 ms, more than a 64-bit counter holds.
  EXPECT_EQ(FormatTime(std::ldexp(1.0, 40) + 0.5, ':'), "12:00:00");
  EXPECT_EQ(FormatTime(-(std::ldexp(1.0, 40) + 0.75), ':'), "18:00:00");
  const std::string Huge = FormatTime(DBL_MAX, ':');
  ASSERT_EQ(Huge.size(), 8u) << Huge;
  EXPECT_LT(Huge.substr(0, 2), "24");
  EXPECT_LT(Huge.substr(3, 2), "60");
  EXPECT_LT(Huge.substr(6, 2), "60");
}

TEST(FormatTimeTest, NoNumberPrintsNotAvailable) {
  EXPECT_EQ(FormatTime(std::numeric_limits<double>::infinity(), ':'), "n/a");
  EXPECT_EQ(FormatTime(std::numeric_limits<double>::quiet_NaN(), ':'), "n/a");
}

TEST(RunReportFiguresTest, OneSecondIsTheExtendedValueNearestToADayOver86400) {
  // |q * 86,400 - 1| is computed exactly by fmal; no neighbour is nearer.
  const long double Q = OneSecondInDays;
  const long double Error = std::fabs(std::fma(Q, 86400.0L, -1.0L));
  EXPECT_LE(Error, std::fabs(std::fma(std::nextafter(Q, 0.0L), 86400.0L, -1.0L)));
  EXPECT_LE(Error, std::fabs(std::fma(std::nextafter(Q, 1.0L), 86400.0L, -1.0L)));
  EXPECT_NE(Q, static_cast<long double>(1.0 / 86400.0));  // not the double
}

TEST(RunReportFiguresTest, WorkedCaseComesOutExactly) {
  // 104,857,600 bytes in and 31,457,280 out, measured over 4 seconds.
  const TReportFigures Figures =
      ComputeFigures(ElapsedDays(1000.25L, 1004.25L), 104857600, 31457280);
  EXPECT_EQ(Figures.SpeedDivisor, 4194304.0);
  ASSERT_TRUE(Figures.InputSpeed && Figures.OutputSpeed && Figures.InOutRatio);
  EXPECT_EQ(*Figures.InputSpeed, 25.0);
  EXPECT_EQ(*Figures.OutputSpeed, 7.5);
  EXPECT_EQ(*Figures.InOutRatio, 30.0);
  EXPECT_EQ(ReportLines("Packing", Figures, CSeparators),
            (std::vector<std::string>{"Packing time: 00:00:04",
                                      "Input  speed: 25.00 MB/Sec",
                                      "Output speed: 7.50 MB/Sec",
                                      "In/Out ratio: 30.00%"}));
  EXPECT_EQ(ReportLines("Packing", Figures, {',', '.'}),
            (std::vector<std::string>{"Packing time: 00.00.04",
                                      "Input  speed: 25,00 MB/Sec",
                                      "Output speed: 7,50 MB/Sec",
                                      "In/Out ratio: 30,00%"}));
  // The time line names each command's work; the other three are the same
  // for each.
  for (const TCommand& Command : Commands()) {
    EXPECT_EQ(ReportLines(Command.TimeLabel, Figures, CSeparators),
              (std::vector<std::string>{Command.TimeLabel + " time: 00:00:04",
                                        "Input  speed: 25.00 MB/Sec",
                                        "Output speed: 7.50 MB/Sec",
                                        "In/Out ratio: 30.00%"}));
  }
}

TEST(RunReportFiguresTest, ExtendedPrecisionDecidesTheLastBit) {
  // Worked out in double, or with 1/86,400 as a double, both figures come
  // out one bit higher.
  const TReportFigures Figures =
      ComputeFigures(ElapsedDays(0, 0.035L), 104857600, 31457280);
  EXPECT_EQ(Figures.SpeedDivisor, 0x1.1eb851eb851ebp+15);  // 36700.159999999996
  ASSERT_TRUE(Figures.InputSpeed);
  EXPECT_EQ(*Figures.InputSpeed, 0x1.6524924924925p+11);  // 2857.1428571428573
  EXPECT_EQ(ComputeFigures(ElapsedDays(0, 0.003L), 1, 1).SpeedDivisor,
            0x1.89374bc6a7ef9p+11);  // 3145.7279999999996
}

struct TFiguresCase {
  const char* Name;
  double Elapsed;
  std::int64_t InputSize;
  std::int64_t OutputSize;
  const char* InputSpeed;
  const char* OutputSpeed;
  const char* Ratio;
};

TEST(RunReportFiguresTest, UndefinedFiguresPrintNotAvailableAndNothingFails) {
  const double FourSeconds = ElapsedDays(0, 4);
  const TFiguresCase Cases[] = {
      {"no measurable time", 0, 104857600, 31457280, "n/a", "n/a", "30.00"},
      {"no time, empty input", 0, 0, 16, "n/a", "n/a", "n/a"},
      {"empty input", FourSeconds, 0, 16, "0.00", "0.00", "n/a"},
      {"the clock went back", -FourSeconds, 104857600, 31457280, "-25.00", "-7.50",
       "30.00"},
      // The shortest time the clock can tell still gives a number.
      {"one nanosecond", ElapsedDays(0, 1e-9L), 1048576, 2097152, "1000000000.00",
       "2000000000.00", "200.00"},
      // A speed too large for a double is not a number either.
      {"speed beyond a double", std::numeric_limits<double>::denorm_min(),
       INT64_MAX, 16, "n/a", "n/a", "0.00"},
      {"sizes beyond 2^53", FourSeconds, INT64_MAX, INT64_MAX / 2, "2199023255552.00",
       "1099511627776.00", "50.00"},
  };
  for (const TFiguresCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::vector<std::string> Lines =
        ReportLines("Packing", ComputeFigures(Case.Elapsed, Case.InputSize, Case.OutputSize),
                    CSeparators);
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[1], std::string("Input  speed: ") + Case.InputSpeed + " MB/Sec");
    EXPECT_EQ(Lines[2], std::string("Output speed: ") + Case.OutputSpeed + " MB/Sec");
    EXPECT_EQ(Lines[3], std::string("In/Out ratio: ") + Case.Ratio + "%");
  }
}

}  // namespace
