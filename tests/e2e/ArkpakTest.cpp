// arkpak as a user meets it: the built binary, run in a temporary directory;
// its exit status, its exact console lines and what it leaves on disk.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class ArkpakTest : public TempDirTest {
 protected:
  RunResult Pack(const std::vector<std::string>& Args, const RunOptions& Options = {}) {
    RunOptions WithCwd = Options;
    if (WithCwd.Cwd.empty()) WithCwd.Cwd = Dir.Path();
    return RunProgram(ArkpakPath(), Args, WithCwd);
  }
  // Packs Data from "in" into "out.ark" and checks the archive against it.
  void PackAndCheck(const std::string& Data) {
    WriteFileBytes(At("in"), Data);
    RunResult R = Pack({"in", "out.ark"});
    ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
    std::string Archive = ReadFileBytes(At("out.ark"));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(Inflate(Archive.substr(8)) == Data);
  }
};

TEST_F(ArkpakTest, EmptyInputGivesTheSixteenByteArchive) {
  WriteFileBytes(At("in"), "");
  RunResult R = Pack({"in", "out.ark"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.substr(0, ArkpakBanner().size()), ArkpakBanner());
  EXPECT_EQ(ReadFileBytes(At("out.ark")),
            std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
}

TEST_F(ArkpakTest, BlockBoundarySizesRoundTrip) {
  for (std::size_t Size : {std::size_t{1}, std::size_t{7340032}, std::size_t{7340033}}) {
    SCOPED_TRACE(Size);
    PackAndCheck(TextBytes(Size, static_cast<std::uint32_t>(Size)));
  }
}

}  // namespace
