// Writes the seed corpus of the fuzz targets into the directory named.
#include <cstdio>

#include "fuzz/ReadBack.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  for (const arkfuzz::TSeed& Seed : arkfuzz::MakeSeeds()) {
    std::string Path = std::string(argv[1]) + "/" + Seed.Name;
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    if (F == nullptr || std::fwrite(Seed.Bytes.data(), 1, Seed.Bytes.size(), F) != Seed.Bytes.size() ||
        std::fclose(F) != 0) {
      std::perror(Path.c_str());
      return 1;
    }
  }
  return 0;
}
