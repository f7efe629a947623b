// libFuzzer target: the restore path of arkunpak (see ReadBack.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReadBack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Problem = arkfuzz::Restore(Data, Size);
  if (!Problem.empty()) {
    std::fprintf(stderr, "restore: %s\n", Problem.c_str());
    std::abort();
  }
  return 0;
}
