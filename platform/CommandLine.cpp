// What the platform layer computes without the operating system, the same on
// every platform: the run-time library's rule for splitting a raw command
// line into parameters (the Windows backend uses it on the process's command
// line), the comparison of names that ignores the letter case of a to z, and
// the one rule for the null device's name.
//
// The rule works on bytes. A double-byte character of an ANSI code page is
// never split by it: its lead byte is 0x81 or above and its trail byte 0x40 or
// above, so neither is ever taken for a blank or a double quote.
#include "platform/Platform.h"

#include <string_view>
#include <utility>

namespace plat {

namespace {

// Codes 1 to 32; code 0 ends the command line wherever it stands.
bool IsBlank(char C) {
  auto Code = static_cast<unsigned char>(C);
  return Code >= 1 && Code <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine) {
  // The command line ends at its first zero byte, as the system's does.
  const std::string_view Line(CommandLine.c_str());
  const std::size_t N = Line.size();
  std::vector<std::string> Params;
  std::size_t I = 0;
  for (;;) {
    // Skip blanks, and pairs of double quotes where a parameter would begin.
    for (;;) {
      while (I < N && IsBlank(Line[I])) ++I;
      if (I + 1 < N && Line[I] == '"' && Line[I + 1] == '"') {
        I += 2;
        continue;
      }
      break;
    }
    if (I >= N) break;
    std::string Param;
    while (I < N && !IsBlank(Line[I])) {
      if (Line[I] == '"') {
        ++I;
        while (I < N && Line[I] != '"') Param += Line[I++];
        if (I < N) ++I;  // the closing quote
      } else {
        Param += Line[I++];
      }
    }
    // Empty only for a lone double quote at the very end of the line, after
    // which nothing follows: the rule never yields an empty parameter.
    if (Param.empty()) break;
    Params.push_back(std::move(Param));
  }
  return Params;
}

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

bool IsNullDevice(const std::string& Name) { return SameText(Name, "NUL"); }

}  // namespace plat
