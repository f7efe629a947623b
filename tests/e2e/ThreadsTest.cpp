// arkpak -T N as a user runs it: the chunked stream on N threads, the same
// bytes whatever N, a stream any zlib reads, restored by arkunpak, within a
// hair of the one stream's size; a thread that cannot be started costs
// nothing but speed; an interrupt ends a run on threads as it ends any.
#include <string>
#include <vector>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class ThreadsTest : public TempDirTest {
 protected:
  // Packs "in" into Out with Options before the names; the run must be done.
  std::string Pack(const std::vector<std::string>& Options, const std::string& Out,
                   const std::string& Faults = "") {
    std::vector<std::string> Args = Options;
    Args.push_back("in");
    Args.push_back(Out);
    const RunResult R = Run(Faults.empty() ? ArkpakPath() : FaultArkpakPath(), Args, Faults);
    ExpectDone(R, ArkpakBanner());
    return ReadFileBytes(At(Out));
  }
};

constexpr std::size_t Chunk = 1024 * 1024;  // the chunk the README names

// The archives of -T 1, 2, 3 and 8 are one and the same, on inputs at the
// edges of a chunk and of a block and on large ones; each is an archive any
// zlib reads as one stream (checked with zlib itself), arkunpak restores it,
// and it is no more than 0.1% larger than the one stream (and a few bytes,
// for the smallest inputs).
TEST_F(ThreadsTest, EveryThreadCountMakesTheSameArchiveThatAnyZlibReads) {
  struct TCase {
    const char* Name;
    std::string Data;
  } Cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"a chunk less one", TextBytes(Chunk - 1, 1)},
      {"a chunk", TextBytes(Chunk, 2)},
      {"a chunk and one", TextBytes(Chunk + 1, 3)},
      {"a block less one", TextBytes(ChunkSize - 1, 4)},
      {"a block", RandomBytes(ChunkSize, 5)},
      {"a block and one", TextBytes(ChunkSize + 1, 6)},
      {"64 MiB of text", TextBytes(64 * Chunk, 7)},
      {"64 MiB of random bytes", RandomBytes(64 * Chunk, 8)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("in"), Case.Data);
    const std::string Single = Pack({}, "single.ark");
    const std::string One = Pack({"-T", "1"}, "t1.ark");
    for (const char* Threads : {"-T2", "--threads=3", "--threads"}) {
      std::vector<std::string> Options = {Threads};
      if (std::string(Threads) == "--threads") Options.push_back("8");
      EXPECT_TRUE(Pack(Options, "tn.ark") == One) << Threads;
    }
    EXPECT_EQ(ArchiveHeader(One), static_cast<std::int64_t>(Case.Data.size()));
    EXPECT_TRUE(Inflate(One.substr(HeaderSize)) == Case.Data);
    EXPECT_LE(static_cast<double>(One.size()), static_cast<double>(Single.size()) * 1.001 + 16)
        << One.size() << " against " << Single.size();
    ExpectDone(Run(ArkunpakPath(), {"t1.ark", "back"}), ArkunpakBanner());
    EXPECT_TRUE(ReadFileBytes(At("back")) == Case.Data);
    ExpectDone(Run(CommandNamed("arkcheck").Path(), {"t1.ark", "in"}),
               CommandNamed("arkcheck").Banner());
  }
}

// Without -T nothing changed: the archive is zlib's own level-6 stream of
// the input, byte for byte.
TEST_F(ThreadsTest, WithoutTheOptionTheArchiveIsZlibsOwnStream) {
  const std::string Data = TextBytes(3 * Chunk + 5, 9);
  WriteFileBytes(At("in"), Data);
  EXPECT_TRUE(Pack({}, "a.ark") == ArchiveOf(Data));
}

// A sparse input beyond 4 GiB: the same archive on one thread and on two,
// its header the whole length, and arkcheck finds it restores to the input.
TEST_F(ThreadsTest, AnInputBeyondFourGiBPacksTheSameOnOneAndTwoThreads) {
  const std::int64_t Size = (std::int64_t{1} << 32) + 3 * static_cast<std::int64_t>(Chunk) + 7;
  MakeSparseFile(At("in"), Size);
  const std::string One = Pack({"-T", "1"}, "t1.ark");
  EXPECT_TRUE(Pack({"-T", "2"}, "t2.ark") == One);
  EXPECT_EQ(ArchiveHeader(One), Size);
  ExpectDone(Run(CommandNamed("arkcheck").Path(), {"t2.ark", "in"}),
             CommandNamed("arkcheck").Banner());
}

// Workers that cannot be started (the seam fails the thread's start as a
// thread limit would): fewer, or none and the main thread does the work;
// the same bytes either way.
TEST_F(ThreadsTest, AThreadThatCannotBeStartedChangesNothingButSpeed) {
  WriteFileBytes(At("in"), TextBytes(9 * Chunk + 3, 10));
  const std::string One = Pack({"-T", "1"}, "t1.ark");
  for (const char* Faults : {"StartThread@1..=11", "StartThread@2..=11", "StartThread@3=11"}) {
    SCOPED_TRACE(Faults);
    EXPECT_TRUE(Pack({"-T", "4"}, "t4.ark", Faults) == One);
  }
}

// An interrupt in the middle of a pack on threads ends it as it ends any:
// the unfinished archive removed, one line, 128 + the signal.
TEST_F(ThreadsTest, AnInterruptEndsAPackOnThreadsAsItEndsAny) {
  WriteFileBytes(At("in"), TextBytes(ChunkSize + 1000, 11));
  WriteFileBytes(At("out.ark"), "old");
  const RunResult R =
      Run(FaultArkpakPath(), {"-T", "2", "in", "out.ark"}, "ReadFile@2=SIGINT");
  EXPECT_EQ(R.Status, 130);
  EXPECT_EQ(R.Out, ArkpakBanner() + Fatal("Interrupted by SIGINT" +
                                          CommandNamed("arkpak").Interrupted("out.ark")));
  EXPECT_EQ(Listing(), std::vector<std::string>{"in"});
}

// A number of threads that is none is refused before anything is looked
// at: the line that says so, the usage text, status 2. The other commands
// take no -T: it is a name to them.
TEST_F(ThreadsTest, AnInvalidNumberOfThreadsGivesTheUsageText) {
  WriteFileBytes(At("in"), "data");
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"-T", "x", "in", "out"}, {"-T", "-1", "in", "out"},
        {"-T", "257", "in", "out"}, {"--threads=", "in", "out"}, {"-T2x", "in", "out"},
        {"in", "out", "-T"}, {"-T"}}) {
    std::string Words;
    for (const std::string& Word : Args) Words += "[" + Word + "]";
    SCOPED_TRACE(Words);
    const RunResult R = Run(ArkpakPath(), Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Out.find("Syntax: arkpak infile outfile\r\n"), std::string::npos) << R.Out;
  }
  const RunResult Bad = Run(ArkpakPath(), {"-T", "x", "in", "out"});
  EXPECT_EQ(Bad.Out, ArkpakBanner() + "Invalid number of threads: x\r\nSyntax: arkpak infile outfile\r\n\r\n");
  const RunResult Restore = Run(ArkunpakPath(), {"-T", "2", "a.ark", "out"});
  EXPECT_EQ(Restore.Status, 2);
  EXPECT_EQ(Listing(), std::vector<std::string>{"in"});
  ExpectDone(Run(ArkpakPath(), {"-T", "0", "in", "out.ark"}), ArkpakBanner());
}

}  // namespace
