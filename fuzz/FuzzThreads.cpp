// libFuzzer target: arbitrary input packed in one stream and in chunks on
// threads, restored both ways (see ReadBack.h, Threads).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReadBack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Problem = arkfuzz::Threads(Data, Size);
  if (!Problem.empty()) {
    std::fprintf(stderr, "threads: %s\n", Problem.c_str());
    std::abort();
  }
  return 0;
}
