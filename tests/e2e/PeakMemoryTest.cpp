// The memory the README states, held: a pack and a restore of any input
// take at most 17.5 MiB at their peak (resident, as the kernel counts it for
// the ended process in wait4's rusage). Memory does not depend on the
// machine's speed, so the figure is a test, not a benchmark.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr long PeakLimitKiB = 17 * 1024 + 512;  // 17.5 MiB

// Runs Program with Args, its standard output thrown away, and returns its
// peak resident memory in KiB; Status gets its exit status. Measured by
// peak_rss (tests/PeakRss.cpp), a small parent: a child of this test
// process would count the test's own pages, shared until its exec.
long PeakKiB(const std::string& Program, const std::vector<std::string>& Args, int* Status) {
  std::vector<std::string> Words{Program};
  Words.insert(Words.end(), Args.begin(), Args.end());
  const RunResult R = RunProgram(ARKPAK_PEAK_RSS, Words);
  long KiB = -1;
  if (R.Status != 0 || std::sscanf(R.Out.c_str(), "%ld %d", &KiB, Status) != 2) return -1;
  return KiB;
}

void WriteRandom(const std::string& Path, std::int64_t Count) {
  std::string Block(1 << 20, '\0');
  std::uint64_t State = 27;
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  for (std::int64_t Done = 0; Done < Count; Done += static_cast<std::int64_t>(Block.size())) {
    for (char& C : Block) {
      State = State * 6364136223846793005ull + 1442695040888963407ull;
      C = static_cast<char>(State >> 56);
    }
    ASSERT_EQ(write(Fd, Block.data(), Block.size()), static_cast<ssize_t>(Block.size()));
  }
  close(Fd);
}

void WriteText(const std::string& Path, std::int64_t Count) {
  std::string Text;
  for (std::int64_t Line = 0; static_cast<std::int64_t>(Text.size()) < Count; ++Line)
    Text += "line " + std::to_string(Line) + " of a log that compresses well\n";
  Text.resize(static_cast<std::size_t>(Count));
  WriteFileBytes(Path, Text);
}

// A file of Count bytes that holds nothing but a hole and its last byte.
void WriteSparse(const std::string& Path, std::int64_t Count) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(pwrite(Fd, "x", 1, Count - 1), 1);
  close(Fd);
}

class PeakMemoryTest : public TempDirTest {};

TEST_F(PeakMemoryTest, PackAndRestoreStayWithinTheStatedPeak) {
  if (Sanitized) GTEST_SKIP() << "a sanitizer's run-time takes memory of its own";
  struct TCase {
    const char* Name;
    void (*Make)(const std::string&, std::int64_t);
    std::int64_t Size;
    const char* RestoreTo;  // the restore's output: a file, or the null device
  };
  const TCase Cases[] = {
      {"random", WriteRandom, 64ll << 20, "random.back"},
      {"text", WriteText, 64ll << 20, "text.back"},
      // Beyond 4 GiB; restored to the null device, so that no 4 GiB land on
      // the disk (the process's memory is the same).
      {"sparse", WriteSparse, (4ll << 30) + (256ll << 20), "NUL"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string In = At(Case.Name);
    Case.Make(In, Case.Size);
    int Status = -1;
    const long Pack = PeakKiB(ArkpakPath(), {In, In + ".ark"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_LE(Pack, PeakLimitKiB) << "arkpak's peak, KiB";
    const std::string Out = std::string(Case.RestoreTo) == "NUL" ? "NUL" : At(Case.RestoreTo);
    const long Restore = PeakKiB(ArkunpakPath(), {In + ".ark", Out}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_LE(Restore, PeakLimitKiB) << "arkunpak's peak, KiB";
    if (Out != "NUL") {
      EXPECT_TRUE(ReadFileBytes(In) == ReadFileBytes(Out));
    }
    RecordProperty(std::string(Case.Name) + "_pack_kib", static_cast<int>(Pack));
    RecordProperty(std::string(Case.Name) + "_restore_kib", static_cast<int>(Restore));
    std::printf("%s: arkpak %ld KiB, arkunpak %ld KiB (limit %ld)\n", Case.Name, Pack, Restore,
                PeakLimitKiB);
    unlink(In.c_str());
  }
}

}  // namespace
