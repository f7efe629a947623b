// TLargeCachedFile: the cache, compressed writing and the archive format.
#include "libLargeCachedFile/LargeCachedFile.h"

#include "libLargeFile/Exceptions.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class LargeCachedFileTest : public TempDirTest {};

TEST_F(LargeCachedFileTest, ZeroCacheIsRefused) {
  EXPECT_THROW_TEXT(TLargeCachedFile File(0),
                    "Zero cache not allowed in TLargeCachedFile.Create");
}

TEST_F(LargeCachedFileTest, ArchiveOfNothingIsSixteenBytesAndHeaderHoldsEightUntilClose) {
  TLargeCachedFile Out(16);
  Out.CreateNewZip(At("a.ark"), 0);
  EXPECT_EQ(Out.GetDiskSize(), 8);
  EXPECT_EQ(ReadFileBytes(At("a.ark")), std::string("\x08\0\0\0\0\0\0\0", 8));
  Out.Close();
  EXPECT_EQ(Out.GetDiskSize(), 16);
  EXPECT_EQ(ReadFileBytes(At("a.ark")),
            std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
}

}  // namespace
