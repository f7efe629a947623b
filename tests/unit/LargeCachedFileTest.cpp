// TLargeCachedFile: the cache in raw reading and writing, compressed writing
// and the archive format, GetDiskSize and the file modes, and what each
// failure leaves behind. Disk faults are real: file-size limits, a FIFO, a
// file cut short under the reader.
#include "libLargeCachedFile/LargeCachedFile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/Exceptions.h"
#include "tests/LargeCachedFilePeer.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

const char* const FileTooLarge = "System Error.  Code: 27.\r\nFile too large";
const std::string PlaceholderHeader("\x08\0\0\0\0\0\0\0", 8);

// A file-size limit (RLIMIT_FSIZE) on this process, with SIGXFSZ ignored so
// that a write beyond it fails instead of ending the process. Lifted by Lift
// or at the end of the scope.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(std::int64_t Bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Old);
    OldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit New = Old;
    New.rlim_cur = static_cast<rlim_t>(Bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &New), 0);
  }
  ~TFileSizeLimit() { Lift(); }
  void Lift() {
    if (!Active) return;
    ::setrlimit(RLIMIT_FSIZE, &Old);
    ::signal(SIGXFSZ, OldHandler);
    Active = false;
  }

 private:
  struct rlimit Old {};
  void (*OldHandler)(int) = nullptr;
  bool Active = true;
};

class LargeCachedFileTest : public TempDirTest {
 protected:
  // The operating system's file pointer of the object's file.
  static std::int64_t Pointer(const TLargeCachedFile& F) {
    std::int64_t Here = -1;
    EXPECT_TRUE(plat::SetFilePointerEx(Watch(F).File.Handle, 0, &Here, plat::FILE_CURRENT));
    return Here;
  }
  // Gives Data to WriteBuffer in seeded random slices of at most CacheSize.
  static void WriteInSlices(TLargeCachedFile& F, const std::string& Data,
                            std::uint32_t Seed) {
    std::mt19937 Engine(Seed);
    std::size_t Done = 0;
    while (Done < Data.size()) {
      std::size_t Most = std::min<std::size_t>(Watch(F).CacheSize, Data.size() - Done);
      auto Count = static_cast<std::uint32_t>(1 + Engine() % Most);
      ASSERT_EQ(F.WriteBuffer(Data.data() + Done, Count), Count);
      Done += Count;
    }
  }
  // Checks a finished archive of Data at Path: header, length, stream.
  static void ExpectArchiveOf(const std::string& Path, const std::string& Data) {
    std::string Archive = ReadFileBytes(Path);
    ASSERT_GE(static_cast<std::int64_t>(Archive.size()), HeaderSize);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    std::string Stream = Archive.substr(HeaderSize);
    EXPECT_TRUE(Stream.substr(0, 2) == "\x78\x9c");
    EXPECT_TRUE(Inflate(Stream) == Data);
  }
};

// ---- Create, the modes, GetDiskSize --------------------------------------------

TEST_F(LargeCachedFileTest, ZeroCacheIsRefused) {
  EXPECT_THROW_TEXT(TLargeCachedFile File(0),
                    "Zero cache not allowed in TLargeCachedFile.Create");
}

TEST_F(LargeCachedFileTest, NewObjectIsClosedInModeNone) {
  TLargeCachedFile F(32);
  EXPECT_EQ(Watch(F).CacheSize, 32u);
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Mode, ModeNone);
  EXPECT_EQ(Watch(F).CachePos, 0u);
  EXPECT_EQ(Watch(F).Size, 0);
  EXPECT_EQ(Watch(F).Position, 0);
  EXPECT_EQ(Watch(F).DiskSize, 0);
  EXPECT_EQ(Watch(F).DiskPosition, 0);
  EXPECT_EQ(Watch(F).File.Handle, 0u);
  EXPECT_EQ(Watch(F).ZStream.state, nullptr);
  EXPECT_EQ(Watch(F).ZStream.next_in, nullptr);
  EXPECT_EQ(Watch(F).ZStream.avail_out, 0u);
  EXPECT_NE(Watch(F).Cache, nullptr);
  EXPECT_NE(Watch(F).ZipBuffer, nullptr);
  EXPECT_THROW_TEXT(F.GetDiskSize(), "Invalid file mode in TLargeCachedFile.GetDiskSize");
  F.Close();  // nothing open: nothing happens
  EXPECT_TRUE(Watch(F).Closed);
}

TEST(FileModeTest, ModesHaveTheirValues) {
  EXPECT_EQ(ModeNone, 0);
  EXPECT_EQ(ModeRead, 1);
  EXPECT_EQ(ModeWrite, 2);
  EXPECT_EQ(ModeReadZip, 3);
  EXPECT_EQ(ModeWriteZip, 4);
  EXPECT_EQ(sizeof(TFileMode), 1u);
}

// GetDiskSize goes by Mode alone, open or closed.
TEST_F(LargeCachedFileTest, GetDiskSizeByMode) {
  struct TCase {
    int Mode;
    std::int64_t DiskSize;  // -1: raises
  } Cases[] = {{ModeNone, -1}, {ModeRead, 11}, {ModeWrite, 11}, {ModeReadZip, 22},
               {ModeWriteZip, 22}, {5, -1}, {255, -1}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Mode);
    TLargeCachedFile F(8);
    Stage(F).Size = 11;
    Stage(F).DiskSize = 22;
    Stage(F).Mode = static_cast<TFileMode>(Case.Mode);
    if (Case.DiskSize < 0)
      EXPECT_THROW_TEXT(F.GetDiskSize(), "Invalid file mode in TLargeCachedFile.GetDiskSize");
    else
      EXPECT_EQ(F.GetDiskSize(), Case.DiskSize);
  }
}

// ---- raw reading -----------------------------------------------------------------

TEST_F(LargeCachedFileTest, OpenEntersReading) {
  WriteFileBytes(At("in"), "0123456789abcdefghij");
  TLargeCachedFile F(8);
  F.Open(At("in"));
  EXPECT_EQ(Watch(F).Mode, ModeRead);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Size, 20);
  EXPECT_EQ(Watch(F).Position, 0);
  EXPECT_EQ(Watch(F).CachePos, 8u);  // nothing cached: the first read fills it
  EXPECT_EQ(F.GetDiskSize(), 20);
  EXPECT_EQ(Watch(F).File.Size, 20);
  EXPECT_EQ(Watch(F).File.Position, 0);
  EXPECT_EQ(Pointer(F), 0);
}

// The first block proves the length Open took: it is read into the cache,
// where the reads take it from, whole. A file that yields less than its
// length, or a byte where it claims to be empty (what the kernel's own files
// do), is refused like a pipe; one that grows after Open is read up to the
// length taken then.
TEST_F(LargeCachedFileTest, TheFirstBlockProvesTheLength) {
  const std::string NoLength = "System Error.  Code: 29.\r\nIllegal seek";
  struct TCase {
    const char* Name;
    std::string Before, After;  // the file at Open, and just before the first block
    std::string Read;           // what the reads then deliver; empty: refused
  } Cases[] = {
      {"shorter than the cache", "0123456789", "0123456789", "0123456789"},
      {"a whole cache and more", "0123456789abcdefghij", "0123456789abcdefghij",
       "0123456789abcdefghij"},
      {"empty", "", "", ""},
      {"grown after Open", "0123", "0123456789", "0123"},
      {"shrunk after Open", "0123456789", "0123", ""},
      {"empty at Open, a byte since", "", "x", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("in"), Case.Before);
    TLargeCachedFile F(16);
    F.Open(At("in"));
    WriteFileBytes(At("in"), Case.After);
    const bool Refused = Case.Read.empty() && !Case.After.empty();
    if (Refused) {
      EXPECT_THROW_TEXT(F.ReadFirstBlock(), NoLength);
      continue;
    }
    F.ReadFirstBlock();
    std::string Read(Case.Read.size(), '\0');
    for (std::size_t Done = 0; Done < Read.size();) {
      const auto Block = static_cast<std::uint32_t>(std::min<std::size_t>(7, Read.size() - Done));
      F.ReadBuffer(&Read[Done], Block);
      Done += Block;
    }
    EXPECT_EQ(Read, Case.Read);
    EXPECT_EQ(Watch(F).Position, Watch(F).Size);
  }
}

// The proof holds to the byte: a file that lost any number of bytes between
// Open and its first block (one, a few, all), at lengths around the block's
// edges (one byte, a block less one, a block, a block and one, two blocks),
// is refused whenever its first block comes short; one that lost bytes only
// beyond its first block passes it (the later reads find the rest short).
TEST_F(LargeCachedFileTest, TheFirstBlockIsRefusedForEveryByteLost) {
  const std::string NoLength = "System Error.  Code: 29.\r\nIllegal seek";
  constexpr std::uint32_t Block = 16;
  for (const std::size_t Length : {1, 2, 15, 16, 17, 31, 32, 33}) {
    for (std::size_t Lost = 1; Lost <= Length; ++Lost) {
      SCOPED_TRACE(std::to_string(Length) + " bytes at Open, " + std::to_string(Lost) + " lost");
      const std::string Data = TextBytes(Length, static_cast<std::uint32_t>(Length));
      WriteFileBytes(At("in"), Data);
      TLargeCachedFile F(Block);
      F.Open(At("in"));
      ASSERT_EQ(::truncate(At("in").c_str(), static_cast<off_t>(Length - Lost)), 0);
      if (Length - Lost < std::min<std::size_t>(Length, Block)) {
        EXPECT_THROW_TEXT(F.ReadFirstBlock(), NoLength);
      } else {
        F.ReadFirstBlock();
        std::string Read(Block, '\0');
        F.ReadBuffer(&Read[0], Block);
        EXPECT_EQ(Read, Data.substr(0, Block));
      }
    }
  }
}

TEST_F(LargeCachedFileTest, FailedOpenChangesNothing) {
  WriteFileBytes(At("in"), "abc");
  TLargeCachedFile F(8);
  EXPECT_THROW_TEXT(F.Open(At("missing")),
                    "System Error.  Code: 2.\r\nNo such file or directory");
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Mode, ModeNone);
  EXPECT_EQ(Watch(F).CachePos, 0u);
  EXPECT_EQ(Watch(F).Size, 0);
  // Once opened and closed, a failed Open keeps the mode as it was.
  F.Open(At("in"));
  F.Close();
  EXPECT_THROW_TEXT(F.Open(At("missing")),
                    "System Error.  Code: 2.\r\nNo such file or directory");
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Mode, ModeRead);
}

TEST_F(LargeCachedFileTest, DestroyAfterAFailedOpenClosesTheHandle) {
  // A FIFO opens but has no length: the handle's Open fails after the open.
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  int Descriptor = -1;
  {
    TLargeCachedFile F(8);
    EXPECT_THROW_TEXT(F.Open(At("fifo")), "System Error.  Code: 29.\r\nIllegal seek");
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(Watch(F).Mode, ModeNone);
    ASSERT_NE(Watch(F).File.Handle, 0u);
    Descriptor = static_cast<int>(Watch(F).File.Handle - 1);
    EXPECT_NE(::fcntl(Descriptor, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(Descriptor, F_GETFD), -1);
}

TEST_F(LargeCachedFileTest, ZeroCountReadsTouchNothing) {
  WriteFileBytes(At("in"), "0123456789");
  TLargeCachedFile F(4);
  F.Open(At("in"));
  EXPECT_EQ(F.ReadBuffer(nullptr, 0), 0u);
  EXPECT_EQ(Watch(F).CachePos, 4u);
  EXPECT_EQ(Pointer(F), 0);  // no disk read
  char Data[4];
  for (int I = 0; I < 2; ++I) F.ReadBuffer(Data, 4);
  F.ReadBuffer(Data, 2);
  std::int64_t Before = Pointer(F);
  EXPECT_EQ(F.ReadBuffer(Data, 0), 0u);  // at the end of the file
  EXPECT_EQ(Pointer(F), Before);
  EXPECT_EQ(Watch(F).Position, 10);
}

TEST_F(LargeCachedFileTest, ReadsUpToSizeButNotOneByteMore) {
  const std::string Text = "0123456789abcdefghij";
  WriteFileBytes(At("in"), Text);
  TLargeCachedFile F(8);
  F.Open(At("in"));
  char Data[8];
  std::string Got;
  for (std::uint32_t Count : {8u, 8u, 3u}) {
    ASSERT_EQ(F.ReadBuffer(Data, Count), Count);
    Got.append(Data, Count);
  }
  std::string CacheBefore(reinterpret_cast<char*>(Watch(F).Cache.get()), 8);
  std::uint32_t CachePosBefore = Watch(F).CachePos;
  EXPECT_THROW_TEXT(F.ReadBuffer(Data, 2), "Read below file end in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(Watch(F).Position, 19);
  EXPECT_EQ(Watch(F).CachePos, CachePosBefore);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Watch(F).Cache.get()), 8), CacheBefore);
  ASSERT_EQ(F.ReadBuffer(Data, 1), 1u);  // exactly up to Size
  Got.append(Data, 1);
  EXPECT_EQ(Got, Text);
  EXPECT_THROW_TEXT(F.ReadBuffer(Data, 1), "Read below file end in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(Watch(F).Position, 20);
}

TEST_F(LargeCachedFileTest, ACountAboveTheCacheIsRefusedBeforeTheEndIsChecked) {
  WriteFileBytes(At("in"), std::string(20, 'x'));
  TLargeCachedFile F(8);
  F.Open(At("in"));
  char Data[16];
  EXPECT_THROW_TEXT(F.ReadBuffer(Data, 9),
                    "Read size exceeds cache size in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(Watch(F).Position, 0);
  EXPECT_EQ(Watch(F).CachePos, 8u);
  EXPECT_EQ(Pointer(F), 0);
  EXPECT_EQ(F.ReadBuffer(Data, 8), 8u);  // the cache size itself is allowed
  F.ReadBuffer(Data, 8);
  F.ReadBuffer(Data, 4);
  // At the end, a count above the cache names the size, not the end.
  EXPECT_THROW_TEXT(F.ReadBuffer(Data, 9),
                    "Read size exceeds cache size in TLargeCachedFile.ReadBuffer");
}

TEST_F(LargeCachedFileTest, MixedReadSizesKeepTheTailAndAskNoMoreThanTheFileHolds) {
  // 4-byte reads through a 10-byte cache from a 25-byte file: refills keep the
  // 2-byte tail, and the last asks for the 7 bytes left behind it.
  const std::string Text = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  WriteFileBytes(At("in"), Text);
  TLargeCachedFile F(10);
  F.Open(At("in"));
  const std::int64_t PointerAfter[] = {10, 10, 18, 18, 25, 25};
  std::string Got;
  char Data[4];
  for (std::int64_t Expected : PointerAfter) {
    ASSERT_EQ(F.ReadBuffer(Data, 4), 4u);
    Got.append(Data, 4);
    EXPECT_EQ(Pointer(F), Expected);
    EXPECT_EQ(Watch(F).File.Position, 0);  // reads leave the handle's Position alone
  }
  ASSERT_EQ(F.ReadBuffer(Data, 1), 1u);
  Got.append(Data, 1);
  EXPECT_EQ(Got, Text);
  EXPECT_EQ(Watch(F).Position, 25);
}

TEST_F(LargeCachedFileTest, RandomReadSizesDeliverTheFileInOrder) {
  std::mt19937 Engine(20260101);
  for (std::uint32_t Cache : {1u, 2u, 3u, 7u, 64u, 1000u}) {
    for (std::size_t Length : {std::size_t{0}, std::size_t{1}, std::size_t{999},
                               std::size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "cache " << Cache << ", file " << Length);
      const std::string Text = RandomBytes(Length, static_cast<std::uint32_t>(Length + Cache));
      WriteFileBytes(At("in"), Text);
      TLargeCachedFile F(Cache);
      F.Open(At("in"));
      std::string Got;
      std::vector<char> Data(Cache);
      while (static_cast<std::size_t>(Watch(F).Position) < Length) {
        std::size_t Most = std::min<std::size_t>(Cache, Length - Got.size());
        auto Count = static_cast<std::uint32_t>(Engine() % (Most + 1));
        ASSERT_EQ(F.ReadBuffer(Data.data(), Count), Count);
        Got.append(Data.data(), Count);
      }
      EXPECT_TRUE(Got == Text);
      F.Close();
    }
  }
}

TEST_F(LargeCachedFileTest, EmptyFileAllowsOnlyZeroByteReads) {
  WriteFileBytes(At("empty"), "");
  TLargeCachedFile F(4);
  F.Open(At("empty"));
  EXPECT_EQ(Watch(F).Size, 0);
  char Byte;
  EXPECT_EQ(F.ReadBuffer(&Byte, 0), 0u);
  EXPECT_THROW_TEXT(F.ReadBuffer(&Byte, 1), "Read below file end in TLargeCachedFile.ReadBuffer");
}

// A file that delivers fewer bytes than it held at Open has been cut: that is
// a failure, and no stale cache byte is handed out as data.
TEST_F(LargeCachedFileTest, AShortDiskReadIsAFailureNeverData) {
  const std::string Text = RandomBytes(30, 7);
  WriteFileBytes(At("in"), Text);
  TLargeCachedFile F(10);
  F.Open(At("in"));
  char Data[4];
  F.ReadBuffer(Data, 4);
  F.ReadBuffer(Data, 4);
  ASSERT_EQ(::truncate(At("in").c_str(), 12), 0);
  std::memset(Data, '#', 4);
  EXPECT_THROW_TEXT(F.ReadBuffer(Data, 4),
                    "Unexpected end of file in TLargeCachedFile.ReadBuffer");
  EXPECT_EQ(std::string(Data, 4), "####");
  // The refill had moved the tail; CachePos and Position did not move.
  EXPECT_EQ(Watch(F).Position, 8);
  EXPECT_EQ(Watch(F).CachePos, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Watch(F).Cache.get()), 2), Text.substr(8, 2));
  F.Close();
  EXPECT_TRUE(Watch(F).Closed);
}

// Only reachable with fields set by hand: in the system, the writing modes
// keep Position at Size, so the end check answers first.
TEST_F(LargeCachedFileTest, RefillInAModeWithoutReading) {
  struct TCase {
    const char* Name;
    int Mode;  // the opener: ModeWrite, ModeWriteZip, or none
    const char* Text;
  } Cases[] = {
      {"raw writing", ModeWrite,
       "TLargeCachedFile.ReadBuffer is not allowed for files opened for writing"},
      {"compressed writing", ModeWriteZip,
       "TLargeCachedFile.ReadBuffer is not allowed for files opened for writing"},
      {"no file", ModeNone, "Invalid file mode in TLargeCachedFile.SeekFromCurrent"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLargeCachedFile F(16);
    if (Case.Mode == ModeWrite) F.CreateNew(At("out"));
    if (Case.Mode == ModeWriteZip) F.CreateNewZip(At("out"));
    const std::string Block = "0123456789";
    F.WriteBuffer(Block.data(), 10);
    Stage(F).Position = 0;  // pretend there is something left to read
    char Data[8];
    EXPECT_THROW_TEXT(F.ReadBuffer(Data, 8), Case.Text);
    EXPECT_EQ(Watch(F).CachePos, 10u);
    EXPECT_EQ(Watch(F).Position, 0);
    // The tail (bytes 10 to 15) has been moved to the front.
  }
}

// ---- raw writing -------------------------------------------------------------------

TEST_F(LargeCachedFileTest, ACountAboveTheCacheIsNotWritten) {
  TLargeCachedFile F(8);
  F.CreateNewZip(At("out"));
  std::string Block(9, 'x');
  F.WriteBuffer(Block.data(), 3);
  EXPECT_THROW_TEXT(F.WriteBuffer(Block.data(), 9),
                    "Write size exceeds cache size in TLargeCachedFile.WriteBuffer");
  EXPECT_EQ(Watch(F).CachePos, 3u);
  EXPECT_EQ(Watch(F).Position, 3);
  EXPECT_EQ(Watch(F).Size, 3);
}

TEST_F(LargeCachedFileTest, AFullCacheIsPassedOnOnlyWhenTheNextBlockArrives) {
  TLargeCachedFile F(8);
  F.CreateNew(At("out"));
  EXPECT_EQ(Watch(F).Mode, ModeWrite);
  EXPECT_FALSE(Watch(F).Closed);
  const std::string Text = "ABCDEFGHI";
  EXPECT_EQ(F.WriteBuffer(Text.data(), 8), 8u);  // fills the cache exactly
  EXPECT_EQ(Watch(F).CachePos, 8u);
  EXPECT_EQ(FileLength(At("out")), 0);
  EXPECT_EQ(F.WriteBuffer(nullptr, 0), 0u);  // nothing is passed on
  EXPECT_EQ(Watch(F).CachePos, 8u);
  EXPECT_EQ(Watch(F).Position, 8);
  EXPECT_EQ(FileLength(At("out")), 0);
  EXPECT_EQ(F.WriteBuffer(Text.data() + 8, 1), 1u);  // flushes, then holds 1
  EXPECT_EQ(Watch(F).CachePos, 1u);
  EXPECT_EQ(Watch(F).Position, 9);
  EXPECT_EQ(Watch(F).Size, 9);
  EXPECT_EQ(ReadFileBytes(At("out")), "ABCDEFGH");
  EXPECT_EQ(Watch(F).File.Position, 8);
  EXPECT_EQ(Watch(F).File.Size, 8);
  EXPECT_EQ(F.GetDiskSize(), 9);  // raw: the bytes accepted
  F.Close();
  EXPECT_EQ(ReadFileBytes(At("out")), Text);
  EXPECT_EQ(Watch(F).File.Position, 9);
  EXPECT_EQ(Watch(F).File.Size, 9);
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Mode, ModeWrite);
}

TEST_F(LargeCachedFileTest, RawWritingRoundTrips) {
  for (std::uint32_t Cache : {1u, 5u, 256u}) {
    for (std::size_t Length : {std::size_t{0}, std::size_t{256}, std::size_t{3001}}) {
      SCOPED_TRACE(testing::Message() << "cache " << Cache << ", length " << Length);
      const std::string Text = RandomBytes(Length, Cache);
      TLargeCachedFile F(Cache);
      F.CreateNew(At("out"));
      WriteInSlices(F, Text, Cache * 7);
      F.Close();
      EXPECT_TRUE(ReadFileBytes(At("out")) == Text);
      EXPECT_EQ(F.GetDiskSize(), static_cast<std::int64_t>(Length));
    }
  }
}

TEST_F(LargeCachedFileTest, WriteBufferWithoutAWritingPathTakesNothing) {
  WriteFileBytes(At("in"), "0123456789");
  TLargeCachedFile Reader(4);
  Reader.Open(At("in"));
  char Byte = 'x';
  EXPECT_THROW_TEXT(Reader.WriteBuffer(&Byte, 1),
                    "Invalid file mode in TLargeCachedFile.FlushCache");
  EXPECT_EQ(Watch(Reader).CachePos, 4u);
  EXPECT_EQ(Watch(Reader).Position, 0);
  EXPECT_EQ(Watch(Reader).Size, 10);
  EXPECT_EQ(ReadFileBytes(At("in")), "0123456789");

  // With nothing opened the cache takes blocks until it has to be passed on.
  TLargeCachedFile Nothing(4);
  EXPECT_EQ(Nothing.WriteBuffer("abcd", 4), 4u);
  EXPECT_THROW_TEXT(Nothing.WriteBuffer(&Byte, 1),
                    "Invalid file mode in TLargeCachedFile.FlushCache");
  EXPECT_EQ(Watch(Nothing).CachePos, 4u);
  EXPECT_EQ(Watch(Nothing).Position, 4);
  EXPECT_EQ(Watch(Nothing).Size, 4);
}

TEST_F(LargeCachedFileTest, FailedRawFlushKeepsTheBlockOut) {
  TLargeCachedFile F(16);
  F.CreateNew(At("out"));
  const std::string Block(16, 'b');
  F.WriteBuffer(Block.data(), 16);
  F.WriteBuffer(Block.data(), 16);  // the first 16 bytes reach the disk
  TFileSizeLimit Limit(20);
  EXPECT_THROW_TEXT(F.WriteBuffer(Block.data(), 16), FileTooLarge);
  EXPECT_EQ(Watch(F).CachePos, 16u);  // still full
  EXPECT_EQ(Watch(F).Position, 32);
  EXPECT_EQ(Watch(F).Size, 32);
  EXPECT_EQ(Watch(F).File.Position, 16);
  EXPECT_EQ(Watch(F).File.Size, 16);
}

// ---- compressed writing and the archive ------------------------------------------------

TEST_F(LargeCachedFileTest, CreateNewZipWritesThePlaceholder) {
  TLargeCachedFile F(64);
  F.CreateNewZip(At("a.ark"));
  EXPECT_EQ(Watch(F).Mode, ModeWriteZip);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Size, 0);
  EXPECT_EQ(Watch(F).Position, 0);
  EXPECT_EQ(Watch(F).CachePos, 0u);
  EXPECT_EQ(Watch(F).DiskSize, HeaderSize);
  EXPECT_EQ(Watch(F).DiskPosition, HeaderSize);
  EXPECT_EQ(Watch(F).File.Position, HeaderSize);
  EXPECT_EQ(Watch(F).File.Size, HeaderSize);
  EXPECT_EQ(Watch(F).ZStream.next_out, Watch(F).ZipBuffer.get());
  EXPECT_EQ(Watch(F).ZStream.avail_out, 64u);
  EXPECT_NE(Watch(F).ZStream.state, nullptr);
  EXPECT_EQ(F.GetDiskSize(), HeaderSize);
  EXPECT_EQ(ReadFileBytes(At("a.ark")), PlaceholderHeader);
}

TEST_F(LargeCachedFileTest, ArchiveOfNothingIsSixteenBytesAndHeaderHoldsEightUntilClose) {
  TLargeCachedFile Out(16);
  Out.CreateNewZip(At("a.ark"));
  EXPECT_EQ(Out.GetDiskSize(), HeaderSize);
  EXPECT_EQ(ReadFileBytes(At("a.ark")), PlaceholderHeader);
  Out.Close();
  EXPECT_EQ(Out.GetDiskSize(), 16);
  EXPECT_EQ(ReadFileBytes(At("a.ark")),
            std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
}

// The body is exactly zlib's own level-6 stream of the same bytes, whatever
// the cache size and however the data is sliced.
TEST_F(LargeCachedFileTest, ArchiveBodyIsZlibsLevelSixStream) {
  struct TCase {
    std::uint32_t Cache;
    std::string Data;
  } Cases[] = {
      {1, TextBytes(300, 1)},
      {7, RandomBytes(1000, 2)},
      {64, TextBytes(20000, 3)},
      {1000, RandomBytes(50000, 4)},
      {4096, std::string(300000, '\0')},
      {65536, TextBytes(1 << 20, 5)},
      {65536, RandomBytes(200000, 6)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "cache " << Case.Cache << ", length "
                                    << Case.Data.size());
    {
      TLargeCachedFile F(Case.Cache);
      F.CreateNewZip(At("a.ark"));
      WriteInSlices(F, Case.Data, Case.Cache);
      F.Close();
      EXPECT_TRUE(Watch(F).Closed);
      EXPECT_EQ(Watch(F).Mode, ModeWriteZip);
      EXPECT_EQ(Watch(F).Size, static_cast<std::int64_t>(Case.Data.size()));
      EXPECT_EQ(F.GetDiskSize(), FileLength(At("a.ark")));
      EXPECT_EQ(Watch(F).DiskPosition, Watch(F).DiskSize);
      EXPECT_EQ(Watch(F).File.Position, Watch(F).DiskSize);  // the pointer was back at the end
      EXPECT_EQ(Watch(F).File.Handle, 0u);
    }
    std::string Archive = ReadFileBytes(At("a.ark"));
    EXPECT_TRUE(Archive.substr(HeaderSize) == DeflateLevel6(Case.Data));
    ExpectArchiveOf(At("a.ark"), Case.Data);
  }
}

TEST_F(LargeCachedFileTest, DiskSizeCountsWholeZipBuffersUntilClose) {
  const std::uint32_t Cache = 4096;
  const std::string Data = RandomBytes(40 * Cache, 11);
  TLargeCachedFile F(Cache);
  F.CreateNewZip(At("a.ark"));
  bool SawFirstBuffer = false;
  for (std::size_t Done = 0; Done < Data.size(); Done += Cache) {
    F.WriteBuffer(Data.data() + Done, Cache);
    EXPECT_EQ((Watch(F).DiskSize - HeaderSize) % Cache, 0);
    EXPECT_EQ(Watch(F).DiskPosition, Watch(F).DiskSize);
    EXPECT_EQ(Watch(F).File.Position, Watch(F).DiskSize);
    EXPECT_EQ(F.GetDiskSize(), Watch(F).DiskSize);
    EXPECT_EQ(FileLength(At("a.ark")), Watch(F).DiskSize);
    if (Watch(F).DiskSize > HeaderSize) SawFirstBuffer = true;
    EXPECT_EQ(ReadFileBytes(At("a.ark")).substr(0, HeaderSize), PlaceholderHeader);
  }
  EXPECT_TRUE(SawFirstBuffer);
  F.Close();
  EXPECT_EQ(F.GetDiskSize(), FileLength(At("a.ark")));
  ExpectArchiveOf(At("a.ark"), Data);
}

TEST_F(LargeCachedFileTest, StreamEndingExactlyAtABufferEndIsWrittenOnce) {
  const std::string Data = TextBytes(5000, 9);
  const std::string Stream = DeflateLevel6(Data);
  for (auto Cache : {static_cast<std::uint32_t>(Stream.size()),
                     static_cast<std::uint32_t>(Stream.size() - 1),
                     static_cast<std::uint32_t>(Stream.size() + 1)}) {
    SCOPED_TRACE(Cache);
    TLargeCachedFile F(Cache);
    F.CreateNewZip(At("a.ark"));
    WriteInSlices(F, Data, 3);
    F.Close();
    EXPECT_EQ(F.GetDiskSize(), HeaderSize + static_cast<std::int64_t>(Stream.size()));
    std::string Archive = ReadFileBytes(At("a.ark"));
    EXPECT_EQ(static_cast<std::int64_t>(Archive.size()),
              HeaderSize + static_cast<std::int64_t>(Stream.size()));
    EXPECT_TRUE(Archive.substr(HeaderSize) == Stream);
  }
}

TEST_F(LargeCachedFileTest, SecondCloseAndDestroyWriteNothing) {
  const std::string Data = TextBytes(1000, 4);
  std::string Finished;
  {
    TLargeCachedFile F(256);
    F.CreateNewZip(At("a.ark"));
    WriteInSlices(F, Data, 1);
    F.Close();
    Finished = ReadFileBytes(At("a.ark"));
    F.Close();
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(F.GetDiskSize(), static_cast<std::int64_t>(Finished.size()));
    EXPECT_TRUE(ReadFileBytes(At("a.ark")) == Finished);
  }
  EXPECT_TRUE(ReadFileBytes(At("a.ark")) == Finished);
  ExpectArchiveOf(At("a.ark"), Data);
}

// Freeing an archive that nobody closed finishes it.
TEST_F(LargeCachedFileTest, DestroyFinishesAnArchiveNobodyClosed) {
  const std::string Data = TextBytes(5000, 6);
  {
    TLargeCachedFile F(512);
    F.CreateNewZip(At("a.ark"));
    WriteInSlices(F, Data, 2);
  }
  ExpectArchiveOf(At("a.ark"), Data);
}

TEST_F(LargeCachedFileTest, CreateNewZipFailuresInTheHandleLeaveTheObjectAsItWas) {
  WriteFileBytes(At("readonly"), "keep");
  ASSERT_EQ(::chmod(At("readonly").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  struct TCase {
    std::string Name, Text;
  } Cases[] = {
      {At("readonly"), "Cannot delete file: " + At("readonly") + " in TLargeFile.CreateNew"},
      {At("dir"), "System Error.  Code: 17.\r\nFile exists"},
      {At("missing/a.ark"), "System Error.  Code: 2.\r\nNo such file or directory"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLargeCachedFile F(16);
    EXPECT_THROW_TEXT(F.CreateNewZip(Case.Name), Case.Text);
    EXPECT_EQ(Watch(F).Mode, ModeNone);
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(Watch(F).DiskSize, 0);
    EXPECT_EQ(Watch(F).ZStream.state, nullptr);
  }
  EXPECT_EQ(ReadFileBytes(At("readonly")), "keep");
}

TEST_F(LargeCachedFileTest, FailedPlaceholderWriteReleasesTheCompressor) {
  {
    TLargeCachedFile F(16);
    TFileSizeLimit Limit(4);
    EXPECT_THROW_TEXT(F.CreateNewZip(At("a.ark")), FileTooLarge);
    Limit.Lift();
    EXPECT_EQ(Watch(F).Mode, ModeWriteZip);
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_NE(Watch(F).File.Handle, 0u);  // the new file is still open in File
    EXPECT_EQ(Watch(F).ZStream.state, nullptr);  // deflateEnd has run
    EXPECT_EQ(Watch(F).DiskSize, HeaderSize);
    EXPECT_EQ(Watch(F).DiskPosition, 0);
    EXPECT_EQ(F.GetDiskSize(), HeaderSize);
    F.Close();  // does nothing
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(FileLength(At("a.ark")), 4);
    EXPECT_FALSE(plat::DeleteFileA(At("a.ark").c_str()));  // held open
  }
  EXPECT_EQ(FileLength(At("a.ark")), 4);  // destroying wrote nothing
  EXPECT_TRUE(plat::DeleteFileA(At("a.ark").c_str()));  // and closed it
}

// A full ZipBuffer that cannot be written stays full, and the archive can no
// longer be completed: the Close that follows reports the same disk error
// again (not a compressor error), writes nothing and leaves the archive
// unfinished, its header still 8. Nothing is written twice.
TEST_F(LargeCachedFileTest, FailedZipBufferWriteLeavesTheArchiveUnfinished) {
  const std::uint32_t Cache = 1024;
  const std::int64_t LimitBytes = HeaderSize + 3 * Cache + 100;
  const std::string Data = RandomBytes(64 * Cache, 5);
  {
    TLargeCachedFile F(Cache);
    F.CreateNewZip(At("a.ark"));
    TFileSizeLimit Limit(LimitBytes);
    bool Failed = false;
    for (std::size_t Done = 0; Done < Data.size() && !Failed; Done += Cache) {
      const std::uint32_t CachePos = Watch(F).CachePos;
      const std::int64_t Position = Watch(F).Position, DiskSize = Watch(F).DiskSize;
      try {
        F.WriteBuffer(Data.data() + Done, Cache);
      } catch (const EOSError& Failure) {
        Failed = true;
        EXPECT_STREQ(Failure.what(), FileTooLarge);
        EXPECT_EQ(Watch(F).ZStream.avail_out, 0u);  // ZipBuffer stays full
        // The buffers that went out whole count; the one that failed not.
        EXPECT_GE(Watch(F).DiskSize, DiskSize);
        EXPECT_EQ(Watch(F).DiskSize, HeaderSize + 3 * Cache);
        EXPECT_EQ(Watch(F).DiskPosition, Watch(F).DiskSize);
        EXPECT_EQ(Watch(F).CachePos, CachePos);  // the block was not taken
        EXPECT_EQ(Watch(F).Position, Position);
        EXPECT_EQ(Watch(F).Size, Position);
      }
    }
    ASSERT_TRUE(Failed);
    EXPECT_THROW_TEXT(F.Close(), FileTooLarge);
    EXPECT_FALSE(Watch(F).Closed);
    EXPECT_NE(Watch(F).File.Handle, 0u);
    Limit.Lift();
  }
  std::string Archive = ReadFileBytes(At("a.ark"));
  EXPECT_EQ(static_cast<std::int64_t>(Archive.size()), LimitBytes);
  EXPECT_EQ(Archive.substr(0, HeaderSize), PlaceholderHeader);
}

// Close fails on the last compressed bytes. The owner has seen the failure;
// destroying the object afterwards, with the disk writable again, must not
// write the tail a second time behind the part that went out, nor mark that
// archive finished.
TEST_F(LargeCachedFileTest, DestroyAfterAFailedCloseDoesNotFinishAgain) {
  const std::string Data = RandomBytes(100, 8);
  {
    TLargeCachedFile F(4096);
    F.CreateNewZip(At("a.ark"));
    F.WriteBuffer(Data.data(), 100);
    TFileSizeLimit Limit(HeaderSize + 50);
    EXPECT_THROW_TEXT(F.Close(), FileTooLarge);
    EXPECT_FALSE(Watch(F).Closed);
    EXPECT_NE(Watch(F).File.Handle, 0u);
    EXPECT_EQ(Watch(F).DiskSize, HeaderSize);
    Limit.Lift();
  }
  std::string Archive = ReadFileBytes(At("a.ark"));
  EXPECT_EQ(Archive.size(), 58u);
  EXPECT_EQ(Archive.substr(0, HeaderSize), PlaceholderHeader);
  EXPECT_TRUE(plat::DeleteFileA(At("a.ark").c_str()));  // the handle is closed
}

// A write that fails while the stream is being ended leaves the archive
// unfinished for good: a second Close raises the same disk error and writes
// nothing more, even once the disk would take the bytes.
TEST_F(LargeCachedFileTest, CloseAfterAFailedFinishWritesNothing) {
  const std::string Data = RandomBytes(64, 3);
  TLargeCachedFile F(64);
  F.CreateNewZip(At("a.ark"));
  F.WriteBuffer(Data.data(), 64);
  TFileSizeLimit Limit(HeaderSize + 10);
  EXPECT_THROW_TEXT(F.Close(), FileTooLarge);
  EXPECT_EQ(Watch(F).CachePos, 0u);  // the cache had gone into the compressor
  Limit.Lift();
  EXPECT_THROW_TEXT(F.Close(), FileTooLarge);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(FileLength(At("a.ark")), 18);
  EXPECT_EQ(ReadFileBytes(At("a.ark")).substr(0, HeaderSize), PlaceholderHeader);
}

// deflate failing while the stream is ended is reported, never taken for the
// end of the stream. A compressor with no output buffer is the one way to make
// it fail without a failed write before.
TEST_F(LargeCachedFileTest, FinishZipReportsADeflateError) {
  TLargeCachedFile F(64);
  F.CreateNewZip(At("a.ark"));
  Stage(F).ZStream.next_out = nullptr;
  EXPECT_THROW_TEXT(F.Close(), "Deflate error in TLargeCachedFile.FinishZip");
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(ReadFileBytes(At("a.ark")), PlaceholderHeader);
}

TEST_F(LargeCachedFileTest, CloseOfAReaderClosesTheFileAndKeepsTheMode) {
  WriteFileBytes(At("in"), "abc");
  TLargeCachedFile F(4);
  F.Open(At("in"));
  F.Close();
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).Mode, ModeRead);
  EXPECT_EQ(Watch(F).File.Handle, 0u);
  EXPECT_EQ(F.GetDiskSize(), 3);
  F.Close();
  EXPECT_TRUE(plat::DeleteFileA(At("in").c_str()));
}

}  // namespace
