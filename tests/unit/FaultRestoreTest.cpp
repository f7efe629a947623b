// The restore, called in-process as arkunpak calls it, watched through the
// fault seam's call counts: a restore that fails is discarded, never
// finished or flushed, and the failed block is written once. The faults are
// real ones: a file-size limit, a damaged archive.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include "command/Restore.h"
#include "seam/Fault.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using plat::fault::TOp;

class FaultRestoreTest : public TempDirTest {
 protected:
  void SetUp() override { plat::fault::Reset(); }
  void TearDown() override { plat::fault::Reset(); }

};

// A soft file-size limit for this process while it exists; a write past it
// fails (SIGXFSZ ignored meanwhile) instead of ending the process.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    struct rlimit Limit = Saved;
    Limit.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    OldHandler = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    ::signal(SIGXFSZ, OldHandler);
  }

 private:
  struct rlimit Saved {};
  sighandler_t OldHandler = SIG_DFL;
};

TEST_F(FaultRestoreTest, AFailedRestoreIsDiscardedNotFlushed) {
  const std::string Data = RandomBytes(3 * ChunkSize, 21);
  std::string Damaged = ArchiveOf(Data);
  Damaged[Damaged.size() / 2] = static_cast<char>(Damaged[Damaged.size() / 2] ^ 0x10);
  WriteFileBytes(At("good.ark"), ArchiveOf(Data));
  WriteFileBytes(At("damaged.ark"), Damaged);
  WriteFileBytes(At("out"), "the old output");

  struct TRow {
    const char* Name;
    const char* Archive;
    rlim_t Limit;  // 0: none
    std::string Text;
    std::uint32_t Writes;  // the temporary file's writes, the failed one included
  } Rows[] = {
      // The first block is written whole, the second fails part way.
      {"file-size limit", "good.ark", 10 << 20, "System Error.  Code: 27.\r\nFile too large", 2},
      // Random bytes are stored as they are: the flipped bit shows only at the
      // checksum, once the last block is read. The first two blocks have been
      // written by then; the third, still in the cache, never is.
      {"damaged archive", "damaged.ark", 0,
       "Inflate error in TLargeThreadedFile.ReadBufferZip", 2},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    plat::fault::Reset();
    {
      std::unique_ptr<TFileSizeLimit> Limit;
      if (Row.Limit != 0) Limit = std::make_unique<TFileSizeLimit>(Row.Limit);
      EXPECT_THROW_TEXT(Restore(At(Row.Archive), At("out")), Row.Text);
    }
    EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Row.Writes);
    EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), 0u) << "a failed restore is not flushed";
    EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"damaged.ark", "good.ark", "out"}));
  }
}

}  // namespace
