// Replays the fuzz targets' inputs in the normal test suite: the seed corpus
// (made afresh) through every target, and every file in the directories
// named, the inputs of findings kept as regression cases:
//   fuzz_replay READBACK-DIRECTORY RESTORE-DIRECTORY [DIFFERENTIAL-DIRECTORY
//               [THREADS-DIRECTORY]]
// The read-back's inputs (seeds, regressions and the differential corpus)
// also go through the differential target, both engines side by side.
// Prints each problem; fails on any.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/ReadBack.h"

namespace {

std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Dir.c_str())) {
    while (dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') Names.push_back(Dir + "/" + E->d_name);
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::string ReadAll(const std::string& Path) {
  std::string Bytes;
  if (std::FILE* F = std::fopen(Path.c_str(), "rb")) {
    for (int C = std::fgetc(F); C != EOF; C = std::fgetc(F)) Bytes.push_back(static_cast<char>(C));
    std::fclose(F);
  }
  return Bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int Failed = 0, Ran = 0;
  using TBody = std::string (*)(const std::uint8_t*, std::size_t);
  auto Run = [&](TBody Body, const std::string& Name, const std::string& Bytes) {
    ++Ran;
    std::string Problem = Body(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    if (!Problem.empty()) {
      std::printf("FAILED %s: %s\n", Name.c_str(), Problem.c_str());
      ++Failed;
    }
  };
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: fuzz_replay READBACK-DIRECTORY RESTORE-DIRECTORY [DIFFERENTIAL-DIRECTORY "
                 "[THREADS-DIRECTORY]]\n");
    return 2;
  }
  for (const arkfuzz::TSeed& Seed : arkfuzz::MakeSeeds()) {
    Run(arkfuzz::ReadBack, "read-back seed " + Seed.Name, Seed.Bytes);
    Run(arkfuzz::Differential, "differential seed " + Seed.Name, Seed.Bytes);
    Run(arkfuzz::Restore, "restore seed " + Seed.Name, Seed.Bytes.substr(2));
  }
  for (const std::string& Path : FilesIn(argv[1])) {
    Run(arkfuzz::ReadBack, Path, ReadAll(Path));
    Run(arkfuzz::Differential, Path + " (differential)", ReadAll(Path));
  }
  for (const std::string& Path : FilesIn(argv[2])) Run(arkfuzz::Restore, Path, ReadAll(Path));
  if (argc >= 4)
    for (const std::string& Path : FilesIn(argv[3])) Run(arkfuzz::Differential, Path, ReadAll(Path));
  if (argc >= 5)
    for (const std::string& Path : FilesIn(argv[4])) Run(arkfuzz::Threads, Path, ReadAll(Path));
  std::printf("%d passed, %d failed\n", Ran - Failed, Failed);
  return Failed == 0 ? 0 : 1;
}
