// The early write-back of an archive's blocks, read from the record of the
// system calls the run made (seam/Fault.h): each block's write-back is
// started as soon as the block is written, and the writer waits only for what
// lies more than three blocks behind the end, so that the disk works while
// the next blocks are compressed and the final flush has little left.
#include "libLargeCachedFile/LargeCachedFile.h"
#include "seam/Fault.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using TKind = plat::fault::TDiskEvent::TKind;

class FaultWriteBackTest : public TempDirTest {
 protected:
  void SetUp() override { plat::fault::Reset(); }
  void TearDown() override {
    plat::fault::StopRecording();
    plat::fault::Reset();
  }
};

TEST_F(FaultWriteBackTest, AtMostThreeBlocksAreInFlight) {
  ARK_LINUX_ONLY("early write-back is sync_file_range");
  constexpr std::uint32_t Cache = 65536;
  constexpr int Blocks = 12;
  // Incompressible: every block fills the compressed buffer about once.
  const std::string Data = RandomBytes(Blocks * Cache, 31);
  plat::fault::StartRecording();
  {
    TLargeCachedFile File(Cache);
    File.CreateNewZip(At("a.ark"));
    for (int I = 0; I < Blocks; ++I) File.WriteBuffer(Data.data() + I * Cache, Cache);
    File.Close();
  }
  const auto Record = plat::fault::StopRecording();

  std::int64_t End = 0;  // the end of the stream written so far
  int Starts = 0, Waits = 0;
  for (const auto& E : Record) {
    switch (E.Kind) {
      case TKind::Write:
        if (E.Offset > 0) End = std::max<std::int64_t>(End, E.Offset + static_cast<std::int64_t>(E.Bytes.size()));
        break;
      case TKind::StartWriteBack:
        ++Starts;
        EXPECT_EQ(E.Offset + E.Count, End) << "a block's write-back starts once it is written";
        break;
      case TKind::WaitWriteBack:
        ++Waits;
        EXPECT_EQ(E.Offset + E.Count, End - 3 * std::int64_t{Cache})
            << "the writer waits for what lies three blocks behind, no more, no less";
        break;
      default:
        break;
    }
  }
  EXPECT_GE(Starts, Blocks - 2);
  EXPECT_GE(Waits, Blocks - 5);
}

}  // namespace
