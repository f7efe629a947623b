// The Windows backend: the user's decimal and time separators, read once at
// start-up from the user's locale settings.
//
// Platform.h comes first: windows.h defines some of its names as macros.
#include "platform/Platform.h"

#include "platform/WindowsInternal.h"

namespace plat {

namespace {

TLocaleSeparators Separators;

// One locale setting of one character, or Default when the setting is
// longer or cannot be read.
char LocaleCharacter(LCTYPE Type, char Default) {
  char Value[16] = {};
  // The count includes the terminating zero: 2 is a single character.
  int Length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, Value, sizeof Value);
  return Length == 2 && Value[0] != 0 ? Value[0] : Default;
}

}  // namespace

void win::ReadLocaleSeparators() {
  Separators.DecimalSeparator = LocaleCharacter(LOCALE_SDECIMAL, '.');
  Separators.TimeSeparator = LocaleCharacter(LOCALE_STIME, ':');
}

const TLocaleSeparators& LocaleSeparators() { return Separators; }

}  // namespace plat
