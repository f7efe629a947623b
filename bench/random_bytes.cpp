// bench_random_bytes: writes COUNT pseudo-random bytes from SEED to standard
// output, the same bytes on every machine (splitmix64), for the benchmark's
// incompressible corpus file.
//
//   bench_random_bytes SEED COUNT > file
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_random_bytes SEED COUNT\n");
    return 2;
  }
  std::uint64_t State = std::strtoull(argv[1], nullptr, 10);
  std::uint64_t Left = std::strtoull(argv[2], nullptr, 10);
  static unsigned char Block[1 << 16];
  while (Left > 0) {
    for (std::size_t I = 0; I < sizeof Block; I += 8) {
      State += 0x9e3779b97f4a7c15ull;
      std::uint64_t Z = State;
      Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ull;
      Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebull;
      Z ^= Z >> 31;
      for (int B = 0; B < 8; ++B) Block[I + B] = static_cast<unsigned char>(Z >> (8 * B));
    }
    std::size_t Count = Left < sizeof Block ? static_cast<std::size_t>(Left) : sizeof Block;
    const unsigned char* Data = Block;
    while (Count > 0) {
      ssize_t Put = ::write(1, Data, Count);
      if (Put < 0) {
        std::perror("bench_random_bytes: write");
        return 1;
      }
      Data += Put;
      Count -= static_cast<std::size_t>(Put);
      Left -= static_cast<std::uint64_t>(Put);
    }
  }
  return 0;
}
