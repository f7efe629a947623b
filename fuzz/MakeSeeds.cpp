// Writes the seed corpora of the fuzz targets: MakeSeeds READBACK RESTORE.
// The restore target takes the archives without the two control bytes.
#include <cstdio>

#include "fuzz/ReadBack.h"

namespace {

bool Write(const std::string& Path, const std::string& Bytes) {
  std::FILE* F = std::fopen(Path.c_str(), "wb");
  if (F == nullptr || std::fwrite(Bytes.data(), 1, Bytes.size(), F) != Bytes.size() ||
      std::fclose(F) != 0) {
    std::perror(Path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds READBACK-DIRECTORY RESTORE-DIRECTORY\n");
    return 2;
  }
  for (const arkfuzz::TSeed& Seed : arkfuzz::MakeSeeds()) {
    if (!Write(std::string(argv[1]) + "/" + Seed.Name, Seed.Bytes)) return 1;
    if (!Write(std::string(argv[2]) + "/" + Seed.Name, Seed.Bytes.substr(2))) return 1;
  }
  return 0;
}
