// TLargeCachedFile's whole-block paths: a ReadBuffer that takes exactly what
// a refill brings gets it without a pass through the cache, and CopyFrom
// moves a block from one file straight into another's cache. Both must give
// the bytes, the fields and the archive that the cached paths give.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "tests/LargeCachedFilePeer.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

constexpr std::uint32_t CacheSize = 16;

// Read patterns: each a list of counts, repeated until the file is read.
const std::vector<std::vector<std::uint32_t>> Patterns = {
    {CacheSize},         // whole blocks, the last one short: all direct
    {5},                 // never direct
    {CacheSize, 3, 13},  // direct, then through the cache with a kept tail
    {7, CacheSize, 9},   // whole blocks that straddle a kept tail
};

// Reads all of File with the counts of Pattern, checking the fields after
// every read, and returns the bytes.
std::string ReadAll(TLargeCachedFile& File, const std::vector<std::uint32_t>& Pattern) {
  std::string Got;
  std::size_t Step = 0;
  while (Watch(File).Position < Watch(File).Size) {
    std::uint32_t Count = Pattern[Step++ % Pattern.size()];
    if (static_cast<std::int64_t>(Count) > Watch(File).Size - Watch(File).Position)
      Count = static_cast<std::uint32_t>(Watch(File).Size - Watch(File).Position);
    std::string Block(Count, '\0');
    std::int64_t Before = Watch(File).Position;
    EXPECT_EQ(File.ReadBuffer(Block.data(), Count), Count);
    EXPECT_EQ(Watch(File).Position, Before + Count);
    EXPECT_LE(Watch(File).CachePos, CacheSize);
    Got += Block;
  }
  return Got;
}

class CachedBlockTransferTest : public TempDirTest {};

TEST_F(CachedBlockTransferTest, RawAndArchiveReadsDeliverTheFileForEveryPattern) {
  for (std::size_t Size : {0, 1, 15, 16, 17, 32, 50}) {
    const std::string Data = TextBytes(Size, static_cast<std::uint32_t>(Size) + 1);
    WriteFileBytes(At("in"), Data);
    WriteFileBytes(At("in.ark"),
                   Int64LE(static_cast<std::int64_t>(Size)) + DeflateLevel6(Data));
    for (std::size_t P = 0; P < Patterns.size(); ++P) {
      SCOPED_TRACE("size " + std::to_string(Size) + ", pattern " + std::to_string(P));
      TLargeCachedFile Raw(CacheSize);
      Raw.Open(At("in"));
      EXPECT_TRUE(ReadAll(Raw, Patterns[P]) == Data);
      TLargeCachedFile Zip(CacheSize);
      Zip.OpenZip(At("in.ark"));
      EXPECT_TRUE(ReadAll(Zip, Patterns[P]) == Data);
      Zip.CheckZipEnd();
    }
  }
}

TEST_F(CachedBlockTransferTest, ReadingPastTheEndAfterAWholeBlockChangesNothing) {
  WriteFileBytes(At("in"), TextBytes(CacheSize, 7));
  TLargeCachedFile In(CacheSize);
  In.Open(At("in"));
  std::string Block(CacheSize, '\0');
  In.ReadBuffer(Block.data(), CacheSize);
  EXPECT_THROW_TEXT(In.ReadBuffer(Block.data(), 1),
                    "Read below file end in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(Watch(In).Position, CacheSize);
  EXPECT_EQ(Watch(In).CachePos, CacheSize);
}

// CopyFrom in whole blocks gives the archive that ReadBuffer and WriteBuffer
// through a buffer give, byte for byte.
TEST_F(CachedBlockTransferTest, CopyFromMakesTheSameArchiveAsACopyThroughABuffer) {
  for (std::size_t Size : {0, 1, 16, 17, 48, 50}) {
    SCOPED_TRACE(Size);
    const std::string Data = RandomBytes(Size / 2, 3) + TextBytes(Size - Size / 2, 4);
    WriteFileBytes(At("in"), Data);
    for (const char* Name : {"copied.ark", "buffered.ark"}) {
      TLargeCachedFile In(CacheSize);
      TLargeCachedFile Out(CacheSize);
      In.Open(At("in"));
      Out.CreateNewZip(At(Name));
      std::string Buffer(CacheSize, '\0');
      while (Watch(In).Position < Watch(In).Size) {
        auto Count = static_cast<std::uint32_t>(
            std::min<std::int64_t>(CacheSize, Watch(In).Size - Watch(In).Position));
        if (std::strcmp(Name, "copied.ark") == 0) {
          EXPECT_EQ(Out.CopyFrom(In, Count), Count);
        } else {
          In.ReadBuffer(Buffer.data(), Count);
          Out.WriteBuffer(Buffer.data(), Count);
        }
        EXPECT_EQ(Watch(Out).Position, Watch(In).Position);
        EXPECT_EQ(Watch(Out).Size, Watch(In).Position);
      }
      Out.Close();
    }
    std::string Copied = ReadFileBytes(At("copied.ark"));
    EXPECT_TRUE(Copied == ReadFileBytes(At("buffered.ark")));
    ASSERT_GE(Copied.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Copied), static_cast<std::int64_t>(Size));
    EXPECT_TRUE(Inflate(Copied.substr(HeaderSize)) == Data);
  }
}

// A failed CopyFrom accepts nothing: the archive still holds exactly the
// blocks copied before it.
TEST_F(CachedBlockTransferTest, FailedCopyFromAcceptsNothing) {
  const std::string Data = TextBytes(40, 5);
  WriteFileBytes(At("in"), Data);
  TLargeCachedFile In(CacheSize);
  TLargeCachedFile Out(CacheSize);
  In.Open(At("in"));
  Out.CreateNewZip(At("out.ark"));
  Out.CopyFrom(In, CacheSize);
  EXPECT_THROW_TEXT(Out.CopyFrom(In, CacheSize + 1),
                    "Write size exceeds cache size in TLargeCachedFile.WriteBuffer");
  ASSERT_EQ(::truncate(At("in").c_str(), 20), 0);  // the input shrinks
  EXPECT_THROW_TEXT(Out.CopyFrom(In, CacheSize),
                    "Unexpected end of file in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(Watch(Out).Position, CacheSize);
  EXPECT_EQ(Watch(Out).Size, CacheSize);
  Out.Close();
  std::string Archive = ReadFileBytes(At("out.ark"));
  EXPECT_EQ(ArchiveHeader(Archive), CacheSize);
  EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data.substr(0, CacheSize));
}

}  // namespace
