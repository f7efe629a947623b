// libFuzzer target: the read-back through both engines, which must agree
// (see ReadBack.h, Differential).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReadBack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Problem = arkfuzz::Differential(Data, Size);
  if (!Problem.empty()) {
    std::fprintf(stderr, "differential: %s\n", Problem.c_str());
    std::abort();
  }
  return 0;
}
