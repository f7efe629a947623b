// The progress line: its text, when it is shown, and the one line of the run.
#include "command/Progress.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr long double MiB = 1048576.0L;
constexpr long double GiB = 1073741824.0L;

// Value with Decimals places (the process's "C" locale prints '.'), the
// separator put in its place.
std::string Fixed(long double Value, int Decimals, char DecimalSeparator) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%.*Lf", Decimals, Value);
  std::string Text(Buffer);
  for (char& C : Text)
    if (C == '.') C = DecimalSeparator;
  return Text;
}

std::string TwoDigits(long long Value) {
  std::string Text(1, static_cast<char>('0' + Value / 10));
  Text += static_cast<char>('0' + Value % 10);
  return Text;
}

// Seconds, rounded to whole ones, as M:SS or H:MM:SS.
std::string Duration(long double Seconds, char TimeSeparator) {
  const long long Whole = std::llroundl(Seconds);
  const long long Hours = Whole / 3600, Minutes = Whole / 60 % 60, Rest = Whole % 60;
  const std::string Sep(1, TimeSeparator);
  if (Hours == 0) return std::to_string(Minutes) + Sep + TwoDigits(Rest);
  return std::to_string(Hours) + Sep + TwoDigits(Minutes) + Sep + TwoDigits(Rest);
}

// The columns a line may fill on a terminal Columns wide (0 or less: the
// width is unknown, and nothing limits the line). The last column stays
// free: a line that reaches it wraps on some terminals, and its carriage
// return would leave the cursor on the row below, not at the line's start.
// So one column is room for nothing.
std::size_t RoomOn(int Columns) {
  if (Columns <= 0) return std::string::npos;
  return static_cast<std::size_t>(Columns - 1);
}

}  // namespace

std::string ProgressText(std::int64_t Done, std::int64_t Total, long double Seconds,
                         const plat::TLocaleSeparators& Separators) {
  const char Decimal = Separators.DecimalSeparator;
  const auto DoneBytes = static_cast<long double>(Done);
  const long double Speed = Seconds > 0 ? DoneBytes / Seconds : 0;  // bytes per second
  if (Total == UnknownTotal) {
    // Standard input: the bytes so far and the speed, no share and no end.
    const bool InGiB = DoneBytes >= GiB;
    return Fixed(DoneBytes / (InGiB ? GiB : MiB), InGiB ? 2 : 1, Decimal) +
           (InGiB ? " GiB  " : " MiB  ") + Fixed(Speed / MiB, 1, Decimal) + " MiB/s";
  }
  const auto TotalBytes = static_cast<long double>(Total);
  // Rounded down: 100% only when every byte is done.
  const long long Percent =
      Total > 0 ? static_cast<long long>(DoneBytes * 100.0L / TotalBytes) : 100;

  const bool InGiB = TotalBytes >= GiB;
  const long double Unit = InGiB ? GiB : MiB;
  const int Places = InGiB ? 2 : 1;
  std::string Text = std::to_string(Percent) + "%  " + Fixed(DoneBytes / Unit, Places, Decimal) +
                     " of " + Fixed(TotalBytes / Unit, Places, Decimal) +
                     (InGiB ? " GiB  " : " MiB  ");

  Text += Fixed(Speed / MiB, 1, Decimal) + " MiB/s  ";
  if (Speed > 0)
    Text += Duration((TotalBytes - DoneBytes) / Speed, Separators.TimeSeparator);
  else
    Text += std::string("-") + Separators.TimeSeparator + "--";
  return Text + " left";
}

TProgressLine::TProgressLine(std::int64_t TotalBytes, long double StartTime,
                             const plat::TLocaleSeparators& UserSeparators)
    : Total(TotalBytes), Start(StartTime), Separators(UserSeparators) {}

std::string TProgressLine::Update(std::int64_t Done, long double Now, int Columns) {
  if (Now - Start < FirstAfter) return "";
  if (Width > 0 && Now - LastShown < Interval) return "";
  const std::size_t Room = RoomOn(Columns);
  // A terminal one column wide has room for nothing: no line, and one shown
  // before on a wider one is erased.
  if (Room == 0) return Erase();
  std::string Line = ProgressText(Done, Total, Now - Start, Separators);
  if (Line.size() > Room) Line.resize(Room);
  // What the line before covers now goes first, from its start, however
  // many rows a narrowed window has spread it over.
  std::string Text = Erasure + Line + "\r";
  LastShown = Now;
  Width = Line.size();
  // The rule beside Width: a line on a terminal never reaches its last column.
  assert(Width <= Room);
  return Text;
}

std::string TProgressLine::Erase() {
  if (Width == 0) return "";
  Width = 0;
  return Erasure;
}

namespace {

// Whether standard error is a terminal, asked on first use: -1 not yet.
int ErrorTerminal = -1;
// The line of the copy under way.
std::optional<TProgressLine> Current;

}  // namespace

void ShowProgress(std::int64_t Done, std::int64_t Total) {
  if (ErrorTerminal < 0) ErrorTerminal = plat::ErrorIsTerminal() ? 1 : 0;
  if (ErrorTerminal == 0) return;
  const long double Now = plat::MonotonicSeconds();
  if (Done == 0 || !Current) {
    EraseProgress();
    Current.emplace(Total, Now, plat::LocaleSeparators());
    return;
  }
  const std::string Text = Current->Update(Done, Now, plat::ErrorTerminalColumns());
  if (!Text.empty()) plat::WriteProgressText(Text, Current->Shown() ? TProgressLine::Erasure : "");
}

void EraseProgress() {
  if (!Current) return;
  const std::string Text = Current->Erase();
  if (!Text.empty()) plat::WriteProgressText(Text, "");
}
