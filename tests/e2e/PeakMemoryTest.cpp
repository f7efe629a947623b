// The memory the README states, held: a pack and a restore of any input
// take at most 17.5 MiB at their peak (resident, as the kernel counts it for
// the ended process in wait4's rusage). With it, what that memory costs to
// take and what a run leaves in the system's file cache:
//   - the blocks a run fills thousands of times are made resident in few
//     page faults (huge pages, where the system has them): at most 900 for
//     a run (about 700 measured on random bytes, 450 on text), where 4 KiB
//     pages take over 3,500, and buffers that do not start on a 2 MiB
//     boundary, each losing a huge page, about 1,200;
//   - a run keeps no more of what it writes in the system's cache than the
//     blocks still on their way to the disk (four at most), however large
//     the file.
// None of these depends on the machine's speed, so they are tests, not
// benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr long PeakLimitKiB = 17 * 1024 + 512;  // 17.5 MiB

// Measured: 700 to 705 (arkpak) and 657 to 659 (arkunpak) on the random
// bytes, 444 to 447 and 406 to 411 on the others; 1,093 to 1,214 on the
// random bytes and on arkpak's text with the buffers off the boundary.
constexpr long FaultLimit = 900;

// What peak_rss (tests/PeakRss.cpp) tells of one run: measured from a small
// parent, since a child of this test process would count the test's own
// pages, shared until its exec.
struct TRun {
  long PeakKiB = -1;
  int Status = -1;
  long Faults = -1;  // minor page faults
};

// Runs Program with Args, its standard output thrown away, or, with
// PipeOut, a pipe drained into the file PipeOut; its standard input as
// Options give it.
TRun Measure(const std::string& Program, const std::vector<std::string>& Args,
             const RunOptions& Options = {}, const std::string& PipeOut = "") {
  std::vector<std::string> Words;
  if (!PipeOut.empty()) Words = {"--pipe-out", PipeOut};
  Words.push_back(Program);
  Words.insert(Words.end(), Args.begin(), Args.end());
  const RunResult R = RunProgram(ARKPAK_PEAK_RSS, Words, Options);
  TRun Run;
  if (R.Status != 0 ||
      std::sscanf(R.Out.c_str(), "%ld %d %ld", &Run.PeakKiB, &Run.Status, &Run.Faults) != 3)
    return TRun{};
  return Run;
}

// Whether the system hands out transparent huge pages to a mapping that asks
// for them.
bool HugePagesOnRequest() {
  std::ifstream Setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string Text;
  std::getline(Setting, Text);
  return Text.find("[always]") != std::string::npos || Text.find("[madvise]") != std::string::npos;
}

// The bytes of the file at Path that are in the system's file cache; -1 when
// they cannot be told.
std::int64_t CachedBytes(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY);
  if (Fd < 0) return -1;
  const off_t Size = lseek(Fd, 0, SEEK_END);
  std::int64_t Cached = 0;
  if (Size > 0) {
    void* Map = mmap(nullptr, static_cast<std::size_t>(Size), PROT_READ, MAP_SHARED, Fd, 0);
    const long Page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> Resident(static_cast<std::size_t>((Size + Page - 1) / Page));
    if (Map == MAP_FAILED || mincore(Map, static_cast<std::size_t>(Size), Resident.data()) != 0)
      Cached = -1;
    else
      for (unsigned char R : Resident) Cached += (R & 1) != 0 ? Page : 0;
    if (Map != MAP_FAILED) munmap(Map, static_cast<std::size_t>(Size));
  }
  close(Fd);
  return Cached;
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
  // Four blocks: the three whose write-back is under way and the last.
  constexpr std::int64_t CacheLimit = 4 * std::int64_t{ChunkSize};
  const bool Huge = HugePagesOnRequest();
  auto ExpectLittleCached = [&](const std::string& Path, const char* What) {
    const std::int64_t Cached = CachedBytes(Path);
    EXPECT_GE(Cached, 0) << What << ": the cache could not be looked at";
    EXPECT_LE(Cached, CacheLimit) << What;
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string In = At(Case.Name);
    Case.Make(In, Case.Size);
    const TRun Pack = Measure(ArkpakPath(), {In, In + ".ark"});
    EXPECT_EQ(Pack.Status, 0);
    EXPECT_LE(Pack.PeakKiB, PeakLimitKiB) << "arkpak's peak, KiB";
    // Read now: the restore reads the archive into the cache.
    ExpectLittleCached(In + ".ark", "the archive's bytes left in the cache");
    const std::string Out = std::string(Case.RestoreTo) == "NUL" ? "NUL" : At(Case.RestoreTo);
    const TRun Restore = Measure(ArkunpakPath(), {In + ".ark", Out});
    EXPECT_EQ(Restore.Status, 0);
    EXPECT_LE(Restore.PeakKiB, PeakLimitKiB) << "arkunpak's peak, KiB";
    if (Huge) {
      EXPECT_LE(Pack.Faults, FaultLimit) << "arkpak's page faults";
      EXPECT_LE(Restore.Faults, FaultLimit) << "arkunpak's page faults";
    }
    if (Out != "NUL") {
      ExpectLittleCached(Out, "the restored file's bytes left in the cache");
      EXPECT_TRUE(ReadFileBytes(In) == ReadFileBytes(Out));
    }
    RecordProperty(std::string(Case.Name) + "_pack_kib", static_cast<int>(Pack.PeakKiB));
    RecordProperty(std::string(Case.Name) + "_restore_kib", static_cast<int>(Restore.PeakKiB));
    std::printf("%s: arkpak %ld KiB, %ld faults; arkunpak %ld KiB, %ld faults (limits %ld KiB, %ld "
                "faults%s)\n",
                Case.Name, Pack.PeakKiB, Pack.Faults, Restore.PeakKiB, Restore.Faults,
                PeakLimitKiB, FaultLimit, Huge ? "" : ", not held: no huge pages here");
    unlink(In.c_str());
  }
}

// The same through pipes: a pack of standard input, a pipe that another
// thread fills as it is read, and a restore onto standard output, a pipe
// drained as it fills, take no more at their peak than the runs over files.
TEST_F(PeakMemoryTest, PackFromAPipeAndRestoreIntoAPipeStayWithinTheStatedPeak) {
  if (Sanitized) GTEST_SKIP() << "a sanitizer's run-time takes memory of its own";
  const auto Before = signal(SIGPIPE, SIG_IGN);  // a run that stops early: a failed write
  using TMake = void (*)(const std::string&, std::int64_t);
  const std::pair<const char*, TMake> Inputs[] = {{"random", WriteRandom}, {"text", WriteText}};
  for (const auto& [Name, Make] : Inputs) {
    SCOPED_TRACE(Name);
    const std::string In = At(Name), Archive = In + ".ark", Back = In + ".back";
    Make(In, 64ll << 20);
    const std::string Bytes = ReadFileBytes(In);
    int Ends[2];
    ASSERT_EQ(pipe2(Ends, O_CLOEXEC), 0);
    std::thread Feeder([&] {
      for (std::size_t Done = 0; Done < Bytes.size();) {
        const ssize_t Put = write(Ends[1], Bytes.data() + Done, Bytes.size() - Done);
        if (Put <= 0) break;
        Done += static_cast<std::size_t>(Put);
      }
      close(Ends[1]);
    });
    RunOptions FromPipe;
    FromPipe.StdinFd = Ends[0];
    const TRun Pack = Measure(ArkpakPath(), {"-", Archive}, FromPipe);
    close(Ends[0]);
    Feeder.join();
    EXPECT_EQ(Pack.Status, 0);
    EXPECT_LE(Pack.PeakKiB, PeakLimitKiB) << "arkpak - OUT's peak, KiB";
    const TRun Restore = Measure(ArkunpakPath(), {Archive, "-"}, {}, Back);
    EXPECT_EQ(Restore.Status, 0);
    EXPECT_LE(Restore.PeakKiB, PeakLimitKiB) << "arkunpak ARCHIVE -'s peak, KiB";
    EXPECT_TRUE(ReadFileBytes(Back) == Bytes) << "the restore through the pipe";
    RecordProperty(std::string(Name) + "_pack_from_pipe_kib", static_cast<int>(Pack.PeakKiB));
    RecordProperty(std::string(Name) + "_restore_into_pipe_kib",
                   static_cast<int>(Restore.PeakKiB));
    std::printf("%s: arkpak - OUT %ld KiB, %ld faults; arkunpak ARCHIVE - %ld KiB, %ld faults "
                "(limit %ld KiB)\n",
                Name, Pack.PeakKiB, Pack.Faults, Restore.PeakKiB, Restore.Faults, PeakLimitKiB);
    for (const std::string& Path : {In, Archive, Back}) unlink(Path.c_str());
  }
  signal(SIGPIPE, Before);
}

// A pack on threads (-T N) takes at most 1.5 MiB more for each thread: a
// worker's compressor and the buffer its chunk's bytes go into. Random
// bytes fill those buffers whole.
TEST_F(PeakMemoryTest, APackOnThreadsTakesAtMostOneAndAHalfMiBMoreForEachThread) {
  if (Sanitized) GTEST_SKIP() << "a sanitizer's run-time takes memory of its own";
  WriteRandom(At("random"), 64ll << 20);
  WriteText(At("text"), 64ll << 20);
  for (const char* Name : {"random", "text"}) {
    for (const char* Threads : {"2", "8"}) {
      SCOPED_TRACE(std::string(Name) + " -T " + Threads);
      const TRun Pack = Measure(ArkpakPath(), {"-T", Threads, At(Name), At(Name) + ".ark"});
      EXPECT_EQ(Pack.Status, 0);
      const long Limit = PeakLimitKiB + std::stol(Threads) * (1024 + 512);
      EXPECT_LE(Pack.PeakKiB, Limit) << "arkpak -T " << Threads << "'s peak, KiB";
      std::printf("%s, -T %s: arkpak %ld KiB, %ld faults (limit %ld KiB)\n", Name, Threads,
                  Pack.PeakKiB, Pack.Faults, Limit);
    }
  }
}

}  // namespace
