// The POSIX backend: the user's decimal and time separators.
//
// The user's separators are read from the categories that govern them, each
// on its own (a locale that is missing for one category does not cost the
// other its setting), through locale objects, so that the process itself
// stays in the "C" locale throughout.
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/Platform.h"

namespace plat {

namespace {

TLocaleSeparators Separators;

// Length of the strftime conversion at P (which points at '%'): glibc's flags
// and width, the E and O modifiers, then the conversion letter, stored in
// *Letter (0 when the format ends first).
std::size_t ConversionLength(const char* P, char* Letter) {
  std::size_t N = 1;
  while (P[N] != 0 && std::strchr("_-0^#", P[N]) != nullptr) ++N;
  while (P[N] >= '0' && P[N] <= '9') ++N;
  if (P[N] == 'E' || P[N] == 'O') ++N;
  *Letter = P[N];
  return P[N] != 0 ? N + 1 : N;
}

// The time separator of a locale's time format (T_FMT): the text between the
// hour and the minutes, when that is one printable ASCII character; ':' when it
// is longer (a multibyte character included), missing or unreadable. %T and %R
// stand for "%H:%M:%S" and "%H:%M"; %r for the 12-hour format AmPmFormat
// (T_FMT_AMPM, nullptr when that is the one being read).
char TimeSeparatorOf(const char* Format, const char* AmPmFormat) {
  for (const char* P = Format; *P != 0;) {
    if (*P != '%') {
      ++P;
      continue;
    }
    char Letter = 0;
    P += ConversionLength(P, &Letter);
    if (Letter == 'T' || Letter == 'R') return ':';
    if (Letter == 'r') return AmPmFormat != nullptr && *AmPmFormat != 0
                                  ? TimeSeparatorOf(AmPmFormat, nullptr)
                                  : ':';
    if (Letter != 'H' && Letter != 'I' && Letter != 'k' && Letter != 'l') continue;
    // The hour: what follows, up to the minutes, is the separator.
    const char* Text = P;
    while (*P != 0 && *P != '%') ++P;
    if (*P == 0 || P - Text != 1) return ':';
    ConversionLength(P, &Letter);
    const unsigned char C = static_cast<unsigned char>(*Text);
    return Letter == 'M' && C >= 0x20 && C < 0x7f ? *Text : ':';
  }
  return ':';
}

// The user's locale for one category (LC_ALL, then the category's own
// variable, then LANG), or 0 when it names no locale that can be loaded.
locale_t UserLocale(int CategoryMask) {
  return ::newlocale(CategoryMask, "", static_cast<locale_t>(0));
}

TLocaleSeparators ReadUserSeparators() {
  TLocaleSeparators Result;
  if (locale_t Numeric = UserLocale(LC_NUMERIC_MASK)) {
    const char* Point = ::nl_langinfo_l(RADIXCHAR, Numeric);
    if (Point != nullptr && std::strlen(Point) == 1) Result.DecimalSeparator = Point[0];
    ::freelocale(Numeric);
  }
  if (locale_t Time = UserLocale(LC_TIME_MASK)) {
    const char* Format = ::nl_langinfo_l(T_FMT, Time);
    const char* AmPmFormat = ::nl_langinfo_l(T_FMT_AMPM, Time);
    if (Format != nullptr) Result.TimeSeparator = TimeSeparatorOf(Format, AmPmFormat);
    ::freelocale(Time);
  }
  return Result;
}

}  // namespace

void ReadLocaleSeparators() { Separators = ReadUserSeparators(); }

const TLocaleSeparators& LocaleSeparators() { return Separators; }

}  // namespace plat
