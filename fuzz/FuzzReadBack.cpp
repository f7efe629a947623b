// libFuzzer target: the archive read-back (see ReadBack.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReadBack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Problem = arkfuzz::ReadBack(Data, Size);
  if (!Problem.empty()) {
    std::fprintf(stderr, "read-back: %s\n", Problem.c_str());
    std::abort();
  }
  return 0;
}
