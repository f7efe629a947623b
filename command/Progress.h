// The progress line of a long copy. While standard error is a terminal, the
// commands show one line there, rewritten in place: the percentage, the bytes
// done and the total, the speed and the time left. It appears only after about
// a second (a short run shows none), changes a few times a second at most, and
// is erased before any line goes to standard output, so that the terminal ends
// up showing exactly the lines the command printed. When standard error is not
// a terminal nothing at all is written to it.
//
// The cursor rests at the start of the line while it shows, and the line is
// erased, and rewritten, from there with "erase in display" (ESC [ J: the
// rest of the screen, from the cursor on). So a window narrowed while the line
// shows, which a terminal that reflows its lines (tmux, most terminal windows)
// answers by spreading the line over several rows, the cursor still at its
// start, has every one of those rows erased; a terminal that cuts its lines
// instead has the one row. A line that wraps as it is written would leave the
// cursor on its last row: each line is cut to one column less than the width
// read as it is drawn.
//
// The copy loops call ShowProgress once per block; there is no thread and no
// timer. What is shown, and when, is decided by TProgressLine, which knows no
// clock and no terminal of its own, so that the tests can drive it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

// The line for Done of Total bytes after Seconds, for example
// "42%  2.10 of 5.00 GiB  58.3 MiB/s  0:48 left". Sizes are in GiB with two
// decimals when Total is at least 1 GiB, else in MiB with one; the speed is
// in MiB (1,048,576 bytes) per second; the time left, at the speed so far, as
// M:SS, or H:MM:SS from an hour on, "-:--" while the speed is 0. The
// separators are the user's (Separators).
// A Total of UnknownTotal (standard input, read to its end) gives the bytes
// done and the speed alone: "2.10 GiB  58.3 MiB/s".
inline constexpr std::int64_t UnknownTotal = -1;
std::string ProgressText(std::int64_t Done, std::int64_t Total, long double Seconds,
                         const plat::TLocaleSeparators& Separators);

// When the line is shown and what is written to show it or erase it.
class TProgressLine {
 public:
  // The first line no earlier than this after the start, in seconds...
  static constexpr long double FirstAfter = 1.0L;
  // ... and then no more often than this.
  static constexpr long double Interval = 0.25L;

  TProgressLine(std::int64_t TotalBytes, long double StartTime,
                const plat::TLocaleSeparators& UserSeparators);

  // What to write for Done bytes at the time Now (seconds on the clock that
  // gave StartTime): the erasure of what a line shown before covers (Erase),
  // the line, and a carriage return, which leaves the cursor at its start;
  // empty when it is too early. On a terminal Columns wide (0: unknown) the
  // line is cut to one column less, so that it never wraps as it is written;
  // one column is room for nothing: no line, and one shown before is erased.
  std::string Update(std::int64_t Done, long double Now, int Columns = 0);

  // What to write to erase the line shown, from its start, where the cursor
  // rests, to the end of the screen, over as many rows as the terminal has
  // since spread it (a carriage return, then ESC [ J); empty when none is
  // shown. Afterwards none is.
  std::string Erase();

  // The text Erase gives while a line is shown.
  static constexpr const char* Erasure = "\r\033[J";

  // Whether a line is shown.
  bool Shown() const { return Width > 0; }

 private:
  std::int64_t Total;
  long double Start;
  plat::TLocaleSeparators Separators;
  long double LastShown = 0;  // when the line on screen was written
  std::size_t Width = 0;      // its length as written; 0: no line shown
};

// The progress of the copy under way: Done of Total bytes. Done 0 starts a
// new copy (its clock, and a line of its own). Shows nothing, and costs one
// test per process, unless standard error is a terminal.
void ShowProgress(std::int64_t Done, std::int64_t Total);

// Erases the progress line if one is shown. WriteLine calls it before every
// line it writes; so does the report of a failure on standard error.
void EraseProgress();
