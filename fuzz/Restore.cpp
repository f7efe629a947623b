// The restore path of arkunpak under arbitrary bytes; see ReadBack.h. The
// restore runs in-process, in the frame the command gives it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "command/Restore.h"
#include "fuzz/ReadBack.h"

namespace arkfuzz {

namespace {

// The names in the scratch directory other than the archive.
std::vector<std::string> Leftovers() {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Scratch().c_str())) {
    while (dirent* E = ::readdir(D)) {
      std::string Name = E->d_name;
      if (Name != "." && Name != ".." && Name != "archive") Names.push_back(Name);
    }
    ::closedir(D);
  }
  return Names;
}

std::string ReadAll(const std::string& Path) {
  std::string Bytes;
  if (std::FILE* F = std::fopen(Path.c_str(), "rb")) {
    char Chunk[65536];
    for (std::size_t Got; (Got = std::fread(Chunk, 1, sizeof Chunk, F)) > 0;)
      Bytes.append(Chunk, Got);
    std::fclose(F);
  }
  return Bytes;
}

}  // namespace

std::string Restore(const std::uint8_t* Data, std::size_t Size) {
  const std::string Archive = Scratch() + "/archive";
  const std::string Out = Scratch() + "/out";
  for (const std::string& Name : Leftovers()) std::remove((Scratch() + "/" + Name).c_str());
  if (std::FILE* F = std::fopen(Archive.c_str(), "wb")) {
    if (Size > 0) std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  }
  // The command's lines are of no interest here: standard output goes to the
  // null device while it runs.
  std::fflush(stdout);
  const int Saved = ::dup(1);
  const int Null = ::open("/dev/null", O_WRONLY);
  ::dup2(Null, 1);
  const int Status = RunProgram(ArkunpakCommand(), {Archive, Out});
  std::fflush(stdout);
  ::dup2(Saved, 1);
  ::close(Saved);
  ::close(Null);

  TReference Reference = ReadWithZlib(Data, Size);
  std::vector<std::string> Left = Leftovers();
  if (Status != 0 && Status != 1) return "exit status " + std::to_string(Status);
  if (Reference.TooBig) return "";
  // A stream with an incomplete code set: the engine of the build decides
  // (IncompleteCodeSet, ReadBack.h).
  if (Status == 0 && !Reference.Whole && IncompleteCodeSet(Data, Size)) return "";
  if (Status == 0 && !Reference.Whole) return "restored an archive that zlib finds broken";
  if (Status == 1 && Reference.Whole) return "refused an archive that zlib reads whole";
  if (Status == 0) {
    if (Left.size() != 1 || Left[0] != "out") return "other files than the output left";
    if (ReadAll(Out) != Reference.Data) return "restored other bytes than zlib";
  } else if (!Left.empty()) {
    return "a failed restore left " + Left[0];
  }
  return "";
}

}  // namespace arkfuzz
