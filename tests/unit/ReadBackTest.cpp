// TLargeCachedFile reading an archive back (OpenZip, ReadBuffer in
// ModeReadZip, CheckZipEnd, Close) and raw writing (CreateNew).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "command/Check.h"
#include "platform/Platform.h"
#include "tests/DamagedArchives.h"
#include "tests/LargeCachedFilePeer.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

// Seeded block sizes from 0 to Max.
std::function<std::uint32_t()> RandomBlocks(std::uint32_t Max, std::uint32_t Seed) {
  auto Engine = std::make_shared<std::mt19937>(Seed);
  return [=] { return static_cast<std::uint32_t>((*Engine)() % (std::uint64_t{Max} + 1)); };
}

std::function<std::uint32_t()> FixedBlocks(std::uint32_t Size) {
  return [=] { return Size; };
}

// The offset of the handle's file pointer.
std::int64_t FilePointer(const TLargeCachedFile& File) {
  std::int64_t Here = -1;
  EXPECT_TRUE(plat::SetFilePointerEx(Watch(File).File.Handle, 0, &Here, plat::FILE_CURRENT));
  return Here;
}

// The rules an object in ModeReadZip keeps between calls.
void ExpectReadRules(const TLargeCachedFile& In) {
  EXPECT_LE(Watch(In).CachePos, Watch(In).CacheSize);
  EXPECT_GE(Watch(In).Position, 0);
  EXPECT_LE(Watch(In).Position, Watch(In).Size);
  EXPECT_LE(Watch(In).DiskPosition, Watch(In).DiskSize);
  EXPECT_LE(Watch(In).ZStream.avail_in, Watch(In).CacheSize);
  // Every compressed byte read from disk has been consumed by the
  // decompressor or waits in ZipBuffer: none is read twice or skipped.
  EXPECT_EQ(Watch(In).DiskPosition - HeaderSize,
            static_cast<std::int64_t>(Watch(In).ZStream.total_in) + Watch(In).ZStream.avail_in);
  // The decompressor is never behind what was delivered, never past Size.
  EXPECT_GE(static_cast<std::int64_t>(Watch(In).ZStream.total_out), Watch(In).Position);
  EXPECT_LE(static_cast<std::int64_t>(Watch(In).ZStream.total_out), Watch(In).Size);
  // Only the block reads move the file pointer.
  EXPECT_EQ(FilePointer(In), Watch(In).DiskPosition);
}

class ReadBackTest : public TempDirTest {
 protected:
  // Writes Data through CreateNewZip in seeded blocks of up to Cache bytes.
  void WriteArchive(const std::string& Path, const std::string& Data,
                    std::uint32_t Cache) {
    TLargeCachedFile Out(Cache);
    Out.CreateNewZip(Path);
    auto Next = RandomBlocks(Cache, static_cast<std::uint32_t>(Data.size()));
    std::size_t Done = 0;
    while (Done < Data.size()) {
      std::size_t Count = std::min<std::size_t>(Next(), Data.size() - Done);
      Out.WriteBuffer(Data.data() + Done, static_cast<std::uint32_t>(Count));
      Done += Count;
    }
    Out.Close();
  }

  // Reads Size bytes through ReadBuffer in blocks from Next (cut to what
  // is left), checking the rules after every call.
  static std::string ReadAll(TLargeCachedFile& In,
                             const std::function<std::uint32_t()>& Next) {
    std::string Data;
    std::vector<char> Block(Watch(In).CacheSize);
    while (Watch(In).Position < Watch(In).Size) {
      std::int64_t Left = Watch(In).Size - Watch(In).Position;
      std::uint32_t Count = Next();
      if (Count > Left) Count = static_cast<std::uint32_t>(Left);
      EXPECT_EQ(In.ReadBuffer(Block.data(), Count), Count);
      Data.append(Block.data(), Count);
      ExpectReadRules(In);
      if (::testing::Test::HasFailure()) break;
    }
    return Data;
  }

  // Restores the archive at Path as arkunpak does (blocks of CacheSize, then
  // CheckZipEnd). Returns the failure's text, or "" when the archive passed.
  static std::string RestoreFailure(const std::string& Path, std::uint32_t Cache) {
    try {
      TLargeCachedFile In(Cache);
      In.OpenZip(Path);
      ReadAll(In, FixedBlocks(Cache));
      In.CheckZipEnd();
      return "";
    } catch (const std::exception& Failure) {
      return Failure.what();
    }
  }
};

TEST_F(ReadBackTest, OpenZipLeavesTheObjectReadyForTheFirstRefill) {
  std::string Data = TextBytes(5000, 1);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  TLargeCachedFile In(64);
  In.OpenZip(At("a.ark"));
  EXPECT_EQ(Watch(In).Mode, ModeReadZip);
  EXPECT_FALSE(Watch(In).Closed);
  EXPECT_EQ(Watch(In).Size, 5000);
  EXPECT_EQ(Watch(In).Position, 0);
  EXPECT_EQ(Watch(In).CachePos, 64u);
  EXPECT_EQ(Watch(In).DiskPosition, HeaderSize);
  EXPECT_EQ(Watch(In).DiskSize, FileLength(At("a.ark")));
  EXPECT_EQ(In.GetDiskSize(), Watch(In).DiskSize);
  EXPECT_EQ(Watch(In).ZStream.avail_in, 0u);
  EXPECT_EQ(FilePointer(In), HeaderSize);
}

// Round trips through the writer and ReadBuffer, over cache sizes from one
// byte up, block patterns of random sizes (0 included) and of whole caches,
// and data that compresses well or not at all.
TEST_F(ReadBackTest, RoundTripsInMixedBlockAndCacheSizes) {
  const std::vector<std::pair<const char*, std::string>> Inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", TextBytes(70000, 2)},
      {"random", RandomBytes(30000, 3)},
  };
  for (std::uint32_t Cache : {1u, 10u, 4096u, 65536u}) {
    for (const auto& [Name, Data] : Inputs) {
      for (bool Whole : {false, true}) {
        SCOPED_TRACE(std::string(Name) + ", cache " + std::to_string(Cache) +
                     (Whole ? ", whole blocks" : ", random blocks"));
        WriteArchive(At("a.ark"), Data, 4096);
        TLargeCachedFile In(Cache);
        In.OpenZip(At("a.ark"));
        ASSERT_EQ(Watch(In).Size, static_cast<std::int64_t>(Data.size()));
        std::string Back = ReadAll(In, Whole ? FixedBlocks(Cache)
                                             : RandomBlocks(Cache, Cache + 7));
        EXPECT_TRUE(Back == Data) << "restored bytes differ";
        EXPECT_NO_THROW(In.CheckZipEnd());
        EXPECT_EQ(Watch(In).DiskPosition, Watch(In).DiskSize);
        EXPECT_EQ(Watch(In).ZStream.avail_in, 0u);
        In.Close();
        EXPECT_TRUE(Watch(In).Closed);
        EXPECT_EQ(Watch(In).Mode, ModeReadZip);
        EXPECT_EQ(In.GetDiskSize(), FileLength(At("a.ark")));
      }
    }
  }
}

TEST_F(ReadBackTest, ArchiveShorterThanOneBlockIsReadWhole) {
  std::string Data = TextBytes(3000, 4);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  TLargeCachedFile In(4096);
  In.OpenZip(At("a.ark"));
  ASSERT_LT(Watch(In).DiskSize, HeaderSize + 4096);
  char Byte = 0;
  In.ReadBuffer(&Byte, 1);
  EXPECT_EQ(Byte, Data[0]);
  EXPECT_EQ(Watch(In).DiskPosition, Watch(In).DiskSize);
  ExpectReadRules(In);
}

// A stream of a whole number of blocks: every block is read whole, the last
// by the whole-block rule, and no short read follows.
TEST_F(ReadBackTest, StreamOfWholeBlocksIsReadInWholeBlocks) {
  // Find data whose stream length has a divisor that gives several blocks.
  std::string Data, Archive;
  std::uint32_t Cache = 0;
  for (std::uint32_t Seed = 0; Cache == 0; ++Seed) {
    ASSERT_LT(Seed, 200u);
    Data = TextBytes(40000 + Seed, Seed);
    Archive = ArchiveOf(Data);
    auto Length = static_cast<std::uint32_t>(Archive.size() - HeaderSize);
    for (std::uint32_t Divisor = 3; Divisor <= 20 && Cache == 0; ++Divisor)
      if (Length % Divisor == 0) Cache = Length / Divisor;
  }
  WriteFileBytes(At("a.ark"), Archive);
  TLargeCachedFile In(Cache);
  In.OpenZip(At("a.ark"));
  const TLargeCachedFilePeer::TView Seen = Watch(In);
  std::string Back;
  std::vector<char> Block(Cache);
  auto Next = RandomBlocks(Cache, 5);
  while (Seen.Position < Seen.Size) {
    auto Count = static_cast<std::uint32_t>(std::min<std::int64_t>(Next(), Seen.Size - Seen.Position));
    In.ReadBuffer(Block.data(), Count);
    Back.append(Block.data(), Count);
    EXPECT_EQ((Seen.DiskPosition - HeaderSize) % Cache, 0) << "a block was read short";
  }
  EXPECT_TRUE(Back == Data);
  EXPECT_NO_THROW(In.CheckZipEnd());
  EXPECT_EQ(Watch(In).DiskPosition, Watch(In).DiskSize);
}

TEST_F(ReadBackTest, CountZeroReadsNothing) {
  WriteArchive(At("a.ark"), TextBytes(500, 6), 64);
  TLargeCachedFile In(64);
  In.OpenZip(At("a.ark"));
  char Block[64];
  auto Snapshot = [&] {
    return std::vector<std::int64_t>{Watch(In).Position, Watch(In).CachePos, Watch(In).DiskPosition,
                                     Watch(In).ZStream.avail_in,
                                     static_cast<std::int64_t>(Watch(In).ZStream.total_in),
                                     static_cast<std::int64_t>(Watch(In).ZStream.total_out),
                                     FilePointer(In)};
  };
  auto Before = Snapshot();
  EXPECT_EQ(In.ReadBuffer(Block, 0), 0u);
  EXPECT_EQ(Snapshot(), Before);
  ReadAll(In, FixedBlocks(64));
  Before = Snapshot();
  EXPECT_EQ(In.ReadBuffer(Block, 0), 0u);
  EXPECT_EQ(Snapshot(), Before);
  EXPECT_THROW_TEXT(In.ReadBuffer(Block, 1),
                    "Read below file end in TLargeCachedFile.ReadBuffer");
}

TEST_F(ReadBackTest, EmptyArchiveDeliversNothingAndPassesTheEndCheck) {
  WriteArchive(At("a.ark"), "", 16);
  TLargeCachedFile In(16);
  In.OpenZip(At("a.ark"));
  EXPECT_EQ(Watch(In).Size, 0);
  char Byte = 0;
  EXPECT_EQ(In.ReadBuffer(&Byte, 0), 0u);
  EXPECT_EQ(Watch(In).DiskPosition, HeaderSize) << "nothing is read before it is needed";
  EXPECT_NO_THROW(In.CheckZipEnd());
  EXPECT_EQ(Watch(In).DiskPosition, 16);
}

TEST_F(ReadBackTest, CloseMidStreamRaisesNothingAndWritesNothing) {
  std::string Data = RandomBytes(20000, 7);
  WriteArchive(At("a.ark"), Data, 1024);
  std::string Archive = ReadFileBytes(At("a.ark"));
  {
    TLargeCachedFile In(1024);
    In.OpenZip(At("a.ark"));
    std::vector<char> Block(1000);
    In.ReadBuffer(Block.data(), 1000);
    EXPECT_NO_THROW(In.Close());
    EXPECT_TRUE(Watch(In).Closed);
    EXPECT_EQ(Watch(In).Mode, ModeReadZip);
    EXPECT_EQ(Watch(In).File.Handle, 0u);
    EXPECT_EQ(In.GetDiskSize(), static_cast<std::int64_t>(Archive.size()));
    EXPECT_NO_THROW(In.Close());
  }
  EXPECT_EQ(ReadFileBytes(At("a.ark")), Archive);
  // Nothing holds the archive open any more.
  EXPECT_TRUE(plat::DeleteFileA(At("a.ark").c_str()));
}

TEST_F(ReadBackTest, CheckZipEndNeedsTheWholeCountReadAndAnOpenArchive) {
  WriteArchive(At("a.ark"), TextBytes(1000, 8), 64);
  TLargeCachedFile In(64);
  EXPECT_THROW_TEXT(In.CheckZipEnd(), "Invalid file mode in TLargeCachedFile.CheckZipEnd");
  In.OpenZip(At("a.ark"));
  char Block[64];
  In.ReadBuffer(Block, 10);
  EXPECT_THROW_TEXT(In.CheckZipEnd(),
                    "Archive not read to its end in TLargeCachedFile.CheckZipEnd");
  In.Close();
  EXPECT_THROW_TEXT(In.CheckZipEnd(), "Invalid file mode in TLargeCachedFile.CheckZipEnd");
}

// Damaged and foreign archives (the table the commands' tests share): each
// fails with its own text, at the cache sizes of a small and a roomy reader,
// and through the read-through the commands take (Check: the archive read
// into the null device in blocks of ChunkSize, its end verified). The
// no-progress cases (bytes after the stream, a preset dictionary) would loop
// for ever without their checks.
TEST_F(ReadBackTest, DamagedArchivesRaiseTheirTexts) {
  for (const TDamagedArchive& Case : DamagedArchives()) {
    WriteFileBytes(At("bad.ark"), Case.Archive);
    for (std::uint32_t Cache : {10u, 65536u, 0u}) {
      SCOPED_TRACE(std::string(Case.Name) + ", " +
                   (Cache == 0 ? std::string("read through by a command")
                               : "cache " + std::to_string(Cache)));
      std::string Failure;
      if (Cache == 0) {
        try {
          Check(At("bad.ark"));
        } catch (const std::exception& Raised) {
          Failure = Raised.what();
        }
      } else {
        Failure = RestoreFailure(At("bad.ark"), Cache);
      }
      EXPECT_FALSE(Failure.empty()) << "a damaged archive passed";
      if (!Case.Text.empty()) {
        EXPECT_EQ(Failure, Case.Text);
      }
      // Whatever failed, the archive is not held open.
      EXPECT_TRUE(plat::DeleteFileA(At("bad.ark").c_str()));
      WriteFileBytes(At("bad.ark"), Case.Archive);
    }
  }
  EXPECT_EQ(RestoreFailure(At("none.ark"), 10).substr(0, 21), "System Error.  Code: ");
}

// A file that is shorter than it was when it was opened: the missing bytes are
// a failure, never stale buffer contents handed to the decompressor.
TEST_F(ReadBackTest, ArchiveCutWhileReadIsAShortRead) {
  std::string Data = RandomBytes(50000, 13);
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  TLargeCachedFile In(4096);
  In.OpenZip(At("a.ark"));
  std::vector<char> Block(4096);
  In.ReadBuffer(Block.data(), 4096);
  ASSERT_EQ(::truncate(At("a.ark").c_str(), Watch(In).DiskPosition + 100), 0);
  EXPECT_THROW_TEXT(ReadAll(In, FixedBlocks(4096)),
                    "Unexpected end of file in TLargeCachedFile.ReadBufferZip");
}

TEST_F(ReadBackTest, FailedOpenZipLeavesTheObjectClosed) {
  WriteFileBytes(At("short.ark"), "1234");
  TLargeCachedFile In(16);
  EXPECT_THROW_TEXT(In.OpenZip(At("short.ark")),
                    "Archive is shorter than its header in TLargeCachedFile.OpenZip");
  EXPECT_TRUE(Watch(In).Closed);
  EXPECT_EQ(Watch(In).Mode, ModeNone);
  EXPECT_EQ(Watch(In).File.Handle, 0u);
  EXPECT_EQ(Watch(In).Size, 0);
  EXPECT_THROW_TEXT(In.GetDiskSize(), "Invalid file mode in TLargeCachedFile.GetDiskSize");
}

class RawWriteTest : public TempDirTest {};

TEST_F(RawWriteTest, WritesTheBytesUnchangedInMixedBlocks) {
  for (std::uint32_t Cache : {1u, 10u, 4096u}) {
    SCOPED_TRACE(Cache);
    std::string Data = RandomBytes(20000, Cache);
    WriteFileBytes(At("out"), "an older file that is replaced");
    TLargeCachedFile Out(Cache);
    Out.CreateNew(At("out"));
    EXPECT_EQ(Watch(Out).Mode, ModeWrite);
    EXPECT_FALSE(Watch(Out).Closed);
    EXPECT_EQ(FileLength(At("out")), 0);
    auto Next = RandomBlocks(Cache, Cache);
    std::size_t Done = 0;
    while (Done < Data.size()) {
      std::size_t Count = std::min<std::size_t>(Next(), Data.size() - Done);
      EXPECT_EQ(Out.WriteBuffer(Data.data() + Done, static_cast<std::uint32_t>(Count)), Count);
      Done += Count;
      EXPECT_EQ(Out.GetDiskSize(), static_cast<std::int64_t>(Done));
      EXPECT_EQ(FileLength(At("out")) + Watch(Out).CachePos, static_cast<std::int64_t>(Done));
    }
    Out.Close();
    EXPECT_TRUE(Watch(Out).Closed);
    EXPECT_EQ(Out.GetDiskSize(), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(ReadFileBytes(At("out")) == Data);
  }
}

TEST_F(RawWriteTest, FullCacheIsWrittenOnlyWhenTheNextBlockArrives) {
  TLargeCachedFile Out(10);
  Out.CreateNew(At("out"));
  Out.WriteBuffer("0123456789", 10);
  EXPECT_EQ(FileLength(At("out")), 0);
  Out.WriteBuffer("", 0);
  EXPECT_EQ(FileLength(At("out")), 0);
  Out.WriteBuffer("a", 1);
  EXPECT_EQ(ReadFileBytes(At("out")), "0123456789");
  Out.Close();
  EXPECT_EQ(ReadFileBytes(At("out")), "0123456789a");
  Out.Close();
  EXPECT_EQ(ReadFileBytes(At("out")), "0123456789a");
}

TEST_F(RawWriteTest, ReadOnlyFileIsNotReplaced) {
  WriteFileBytes(At("out"), "keep");
  ASSERT_EQ(::chmod(At("out").c_str(), 0444), 0);
  TLargeCachedFile Out(10);
  EXPECT_THROW_TEXT(Out.CreateNew(At("out")),
                    "Cannot delete file: " + At("out") + " in TLargeFile.CreateNew");
  EXPECT_TRUE(Watch(Out).Closed);
  EXPECT_EQ(Watch(Out).Mode, ModeNone);
  EXPECT_EQ(ReadFileBytes(At("out")), "keep");
}

TEST_F(RawWriteTest, EmptyFileIsCreated) {
  {
    TLargeCachedFile Out(10);
    Out.CreateNew(At("out"));
    Out.Close();
    EXPECT_EQ(Out.GetDiskSize(), 0);
  }
  EXPECT_TRUE(PathExists(At("out")));
  EXPECT_EQ(FileLength(At("out")), 0);
}

}  // namespace
