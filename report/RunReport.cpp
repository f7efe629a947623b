// The run report: its arithmetic, its two number formats and its lines.
#include "report/RunReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>


namespace {

constexpr long double MillisecondsPerDay = 86400000.0L;

// Dividend / Divisor * Factor in long double, stored as a double; empty when
// the divisor is 0 or not a finite number, or when the result does not fit in
// a double. Never divides by zero.
std::optional<double> StoredQuotient(long double Dividend, long double Divisor,
                                     long double Factor) {
  if (Divisor == 0 || !std::isfinite(Divisor)) return std::nullopt;
  const double Stored = static_cast<double>(Dividend / Divisor * Factor);
  if (!std::isfinite(Stored)) return std::nullopt;
  return Stored;
}

std::string TwoDigits(std::int64_t Value) {
  return {static_cast<char>('0' + Value / 10), static_cast<char>('0' + Value % 10)};
}

std::string Figure(const std::optional<double>& Value, char DecimalSeparator) {
  return Value ? FormatFixed2(*Value, DecimalSeparator) : "n/a";
}

}  // namespace

double ElapsedDays(long double StartSeconds, long double NowSeconds) {
  return static_cast<double>((NowSeconds - StartSeconds) / 86400.0L);
}

TReportFigures ComputeFigures(double Elapsed, std::int64_t InputSize,
                              std::int64_t OutputSize) {
  TReportFigures Figures;
  Figures.Elapsed = Elapsed;
  Figures.SpeedDivisor = static_cast<double>(static_cast<long double>(Elapsed) /
                                             OneSecondInDays * 1024.0L * 1024.0L);
  // The 64-bit sizes enter exactly: a long double holds 64 bits.
  const auto In = static_cast<long double>(InputSize);
  const auto Out = static_cast<long double>(OutputSize);
  Figures.InputSpeed = StoredQuotient(In, Figures.SpeedDivisor, 1.0L);
  Figures.OutputSpeed = StoredQuotient(Out, Figures.SpeedDivisor, 1.0L);
  Figures.InOutRatio = StoredQuotient(Out, In, 100.0L);
  return Figures;
}

std::string FormatTime(double Elapsed, char TimeSeparator) {
  if (!std::isfinite(Elapsed)) return "n/a";
  // Rounded to whole milliseconds in the current rounding mode (to nearest,
  // ties to even), then whole days dropped. fmod is exact, so a time of any
  // size keeps the right time of day and nothing overflows.
  const long double Milliseconds =
      std::fabs(std::nearbyint(static_cast<long double>(Elapsed) * MillisecondsPerDay));
  const auto InDay = static_cast<std::int64_t>(std::fmod(Milliseconds, MillisecondsPerDay));
  const std::int64_t Seconds = InDay / 1000;  // leftover milliseconds cut off
  return TwoDigits(Seconds / 3600) + TimeSeparator + TwoDigits(Seconds / 60 % 60) +
         TimeSeparator + TwoDigits(Seconds % 60);
}

std::string FormatFixed2(double Value, char DecimalSeparator) {
  if (!std::isfinite(Value)) return "n/a";
  // The magnitude's decimal form of 18 significant digits, "d.ddd...e+x",
  // correctly rounded (to_chars does not depend on the C library's printf).
  char Text[48];
  const std::to_chars_result Result = std::to_chars(
      Text, Text + sizeof Text, std::fabs(Value), std::chars_format::scientific, 17);
  std::string Digits;
  const char* P = Text;
  for (; P != Result.ptr && *P != 'e'; ++P)
    if (*P != '.') Digits += *P;
  int Exponent = 0;
  const bool NegativeExponent = P + 1 < Result.ptr && P[1] == '-';
  for (P += 2; P < Result.ptr; ++P) Exponent = Exponent * 10 + (*P - '0');
  if (NegativeExponent) Exponent = -Exponent;

  // Digits[I] is worth 10^(Exponent - I). Keep the digits worth a hundredth or
  // more, as a count of hundredths; the first digit dropped rounds it, half
  // away from zero.
  const int Kept = Exponent + 3;
  const auto Available = static_cast<int>(Digits.size());
  std::string Hundredths;
  bool RoundUp = false;
  if (Kept <= 0) {
    Hundredths = "0";
    RoundUp = Kept == 0 && Digits[0] >= '5';
  } else if (Kept >= Available) {
    Hundredths = Digits + std::string(static_cast<std::size_t>(Kept - Available), '0');
  } else {
    Hundredths = Digits.substr(0, static_cast<std::size_t>(Kept));
    RoundUp = Digits[static_cast<std::size_t>(Kept)] >= '5';
  }
  if (RoundUp) {
    std::size_t I = Hundredths.size();
    while (I > 0 && Hundredths[I - 1] == '9') Hundredths[--I] = '0';
    if (I > 0)
      ++Hundredths[I - 1];
    else
      Hundredths.insert(0, 1, '1');
  }
  if (Hundredths.size() < 3) Hundredths.insert(0, 3 - Hundredths.size(), '0');

  std::string Whole = Hundredths.substr(0, Hundredths.size() - 2);
  Whole.erase(0, std::min(Whole.find_first_not_of('0'), Whole.size() - 1));
  return (Value < 0 ? "-" : "") + Whole + DecimalSeparator +
         Hundredths.substr(Hundredths.size() - 2);
}

std::vector<std::string> ReportLines(const std::string& Work, const TReportFigures& Figures,
                                     const plat::TLocaleSeparators& Separators) {
  const char Point = Separators.DecimalSeparator;
  return {Work + " time: " + FormatTime(Figures.Elapsed, Separators.TimeSeparator),
          "Input  speed: " + Figure(Figures.InputSpeed, Point) + " MB/Sec",
          "Output speed: " + Figure(Figures.OutputSpeed, Point) + " MB/Sec",
          "In/Out ratio: " + Figure(Figures.InOutRatio, Point) + "%"};
}

std::vector<std::string> RunReportLines(const std::string& Work, long double StartTime,
                                        std::int64_t InputSize, std::int64_t OutputSize) {
  const long double Now = plat::MonotonicSeconds();
  const TReportFigures Figures =
      ComputeFigures(ElapsedDays(StartTime, Now), InputSize, OutputSize);
  return ReportLines(Work, Figures, plat::LocaleSeparators());
}
