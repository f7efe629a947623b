// The run report: four lines printed after "Done.", from the time since
// StartTime, the input's size and the output's size. The time line names the
// work: "Packing time" for arkpak, "Restoring time" for arkunpak, "Checking
// time" for arkcheck; the other three lines are the same for every command.
//
//   Packing time: hh:mm:ss
//   Input  speed: 25.00 MB/Sec
//   Output speed: 7.50 MB/Sec
//   In/Out ratio: 30.00%
//
// One MB is 1,048,576 bytes; the ratio is the output's size over the input's.
// The figures are worked out in extended precision (long double), each stored
// as a double once, and printed with the user's decimal and time separators.
// A figure that is not defined prints "n/a" in place of its number: both
// speeds when no time could be measured, the ratio for an empty input. The
// report never fails because of its arithmetic.
//
// The pure functions below do all the work and are what the tests drive;
// RunReportLines only reads the clock as well. The report writes nothing: it
// returns its lines, and the command prints them (a failed console write is
// the command's to report).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

// One second in days: the long double nearest 1/86,400. Times are divided by
// it, never multiplied by 86,400.
inline constexpr long double OneSecondInDays = 1.0L / 86400.0L;

// The time between two readings of plat::MonotonicSeconds as a date-time
// difference: days, as a double (whole days and the fraction of a day).
double ElapsedDays(long double StartSeconds, long double NowSeconds);

// The report's figures. A speed or the ratio is empty when it is not defined.
struct TReportFigures {
  double Elapsed = 0;       // days
  double SpeedDivisor = 0;  // the elapsed seconds times 1,048,576
  std::optional<double> InputSpeed;   // MB per second
  std::optional<double> OutputSpeed;  // MB per second
  std::optional<double> InOutRatio;   // percent: output over input, times 100
};

// Works the figures out from Elapsed (days) and the two sizes in bytes. Every
// step is done in long double; each figure is rounded to a double once, when
// it is stored. The speeds are empty when the divisor is 0 (no measurable
// time), the ratio when InputSize is 0; a figure too large for a double is
// empty too. Nothing is ever divided by zero.
TReportFigures ComputeFigures(double Elapsed, std::int64_t InputSize,
                              std::int64_t OutputSize);

// Elapsed (days) as "hh:mm:ss": milliseconds rounded to nearest (ties to
// even), a negative time by its magnitude, whole days dropped (the hours wrap
// at 24), leftover milliseconds cut off; TimeSeparator in place of each ':'.
// "n/a" for an infinity or a value that is not a number.
std::string FormatTime(double Elapsed, char TimeSeparator);

// Value as "%1.2f": fixed point with two decimals, rounded half away from zero
// on the value's decimal form of 18 significant digits (0.125 gives 0.13,
// 1000.005 gives 1000.01); a minus sign when Value is below zero, even when
// the figure rounds to 0.00; DecimalSeparator for the point; no padding and no
// thousands separators. "n/a" for an infinity or a value that is not a number.
std::string FormatFixed2(double Value, char DecimalSeparator);

// The four lines, without line ends, the first "<Work> time: ...".
std::vector<std::string> ReportLines(const std::string& Work, const TReportFigures& Figures,
                                     const plat::TLocaleSeparators& Separators);

// The four lines of a run that started at StartTime, a reading of
// plat::MonotonicSeconds; the report takes its own second reading first, and
// works out every figure before it returns. Never raises for its arithmetic.
std::vector<std::string> RunReportLines(const std::string& Work, long double StartTime,
                                        std::int64_t InputSize, std::int64_t OutputSize);
