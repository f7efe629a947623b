// The run-time library's rule for splitting a raw command line into
// parameters. Pure, and the same on every platform; the Windows backend uses
// it on the process's command line.
#include "platform/Platform.h"

namespace plat {

std::vector<std::string> SplitCommandLine(const std::string& CommandLine) {
  std::vector<std::string> Params;
  std::size_t I = 0;
  const std::size_t N = CommandLine.size();
  auto IsBlank = [](char C) {
    auto Code = static_cast<unsigned char>(C);
    return Code >= 1 && Code <= 32;
  };
  for (;;) {
    // Skip blanks, and pairs of double quotes where a parameter would begin.
    for (;;) {
      while (I < N && IsBlank(CommandLine[I])) ++I;
      if (I + 1 < N && CommandLine[I] == '"' && CommandLine[I + 1] == '"') {
        I += 2;
        continue;
      }
      break;
    }
    if (I >= N || CommandLine[I] == 0) break;
    std::string Param;
    while (I < N && CommandLine[I] != 0 && !IsBlank(CommandLine[I])) {
      if (CommandLine[I] == '"') {
        ++I;
        while (I < N && CommandLine[I] != '"') Param += CommandLine[I++];
        if (I < N) ++I;  // the closing quote
      } else {
        Param += CommandLine[I++];
      }
    }
    Params.push_back(Param);
  }
  return Params;
}

}  // namespace plat
