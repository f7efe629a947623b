// The failure rows of TLargeFile and TLargeCachedFile, driven through the
// fault-injection seam (seam/Fault.h): the text raised and the state each
// object is left in. Faults that the machine makes for real (a missing file,
// a damaged archive) are used as they are.
//
// "Nothing leaked" shows in two ways: a file whose handle is still open cannot
// be deleted (the POSIX backend refuses it, as Windows does), and in the
// sanitizer build LeakSanitizer fails the run for any block not released.
#include <cerrno>
#include <cstring>
#include <functional>

#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "seam/Fault.h"
#include "tests/LargeCachedFilePeer.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using plat::fault::TOp;

std::string OSError(int Code) { return OSErrorMessage(static_cast<std::uint32_t>(Code)); }

class FaultTest : public TempDirTest {
 protected:
  void SetUp() override { plat::fault::Reset(); }
  void TearDown() override { plat::fault::Reset(); }

  // The next call of Op fails with Error, after transferring Deliver bytes.
  static void FailNext(TOp Op, int Error, std::int64_t Deliver = -1) {
    std::uint32_t Next = plat::fault::Calls(Op) + 1;
    plat::fault::Arm(plat::fault::Failure(Op, Next, Next, static_cast<std::uint32_t>(Error), Deliver));
  }
  // Every call of Op from the next on fails with Error.
  static void FailFromNext(TOp Op, int Error) {
    plat::fault::Arm(plat::fault::Failure(Op, plat::fault::Calls(Op) + 1, 0, static_cast<std::uint32_t>(Error)));
  }
  // True when no handle of this process holds Name open.
  static bool NotHeldOpen(const std::string& Name) {
    plat::fault::Reset();
    return plat::DeleteFileA(Name.c_str());
  }
};

// ---------------------------------------------------------------------------
// TLargeFile

TEST_F(FaultTest, LargeFileOpenFailureClosesAndKeepsSizeAndPosition) {
  WriteFileBytes(At("a"), "0123456789");
  for (bool Create : {false, true}) {
    SCOPED_TRACE(Create ? "CreateNew" : "Open");
    TLargeFile F;
    F.Open(At("a"), 4);
    FailNext(TOp::CreateFileA, EACCES);
    if (Create)
      EXPECT_THROW_TEXT(F.CreateNew(At("b")), OSError(EACCES));
    else
      EXPECT_THROW_TEXT(F.Open(At("a"), 0), OSError(EACCES));
    EXPECT_EQ(F.Handle, 0u);
    EXPECT_EQ(F.FileName, "");
    EXPECT_EQ(F.Size, 10);
    EXPECT_EQ(F.Position, 4);
    EXPECT_FALSE(PathExists(At("b")));
  }
  EXPECT_TRUE(NotHeldOpen(At("a")));
}

TEST_F(FaultTest, LargeFileCreateNewThatCannotDeleteChangesNothing) {
  WriteFileBytes(At("a"), "0123456789");
  WriteFileBytes(At("old"), "keep me");
  TLargeFile F;
  F.Open(At("a"), 3);
  const plat::THandle Before = F.Handle;
  FailNext(TOp::DeleteFileA, EACCES);
  EXPECT_THROW_TEXT(F.CreateNew(At("old")),
                    "Cannot delete file: " + At("old") + " in TLargeFile.CreateNew");
  EXPECT_EQ(F.Handle, Before);
  EXPECT_EQ(F.FileName, At("a"));
  EXPECT_EQ(F.Position, 3);
  EXPECT_EQ(ReadFileBytes(At("old")), "keep me");
}

TEST_F(FaultTest, LargeFileSizeFailureInOpenLeavesItOpenAtZero) {
  WriteFileBytes(At("a"), "0123456789");
  WriteFileBytes(At("b"), "01234");
  TLargeFile F;
  F.Open(At("a"), 7);
  FailNext(TOp::GetFileSizeEx, EIO);
  EXPECT_THROW_TEXT(F.Open(At("b"), 0), OSError(EIO));
  EXPECT_NE(F.Handle, 0u);
  EXPECT_EQ(F.FileName, At("b"));
  EXPECT_EQ(F.Position, 0);
  EXPECT_EQ(F.Size, 10) << "Size keeps its earlier value";
  F.Close();
  EXPECT_TRUE(NotHeldOpen(At("a")));
  EXPECT_TRUE(NotHeldOpen(At("b")));
}

TEST_F(FaultTest, LargeFileSeekFailureKeepsPositionAndFileOpen) {
  WriteFileBytes(At("a"), "0123456789");
  TLargeFile F;
  F.Open(At("a"), 2);
  FailNext(TOp::SetFilePointerEx, EIO);
  EXPECT_THROW_TEXT(F.Seek(5), OSError(EIO));
  EXPECT_EQ(F.Position, 2);
  EXPECT_NE(F.Handle, 0u);
  // Inside Open: Position has been set to 0 and Size read when the seek fails.
  FailNext(TOp::SetFilePointerEx, EIO);
  EXPECT_THROW_TEXT(F.Open(At("a"), 4), OSError(EIO));
  EXPECT_NE(F.Handle, 0u);
  EXPECT_EQ(F.Position, 0);
  EXPECT_EQ(F.Size, 10);
}

TEST_F(FaultTest, LargeFileSeekOrSizeWithoutAFileRaisesTheOSError) {
  TLargeFile F;
  EXPECT_THROW_TEXT(F.Seek(1), OSError(EBADF));
  EXPECT_THROW_TEXT(F.GetSize(), OSError(EBADF));
  EXPECT_EQ(F.Handle, 0u);
  EXPECT_EQ(F.Position, 0);
}

TEST_F(FaultTest, LargeFileCloseHandleFailureIsIgnoredAndClosesAllTheSame) {
  WriteFileBytes(At("a"), "0123456789");
  TLargeFile F;
  F.Open(At("a"), 6);
  FailNext(TOp::CloseHandle, EIO);
  F.Close();
  EXPECT_EQ(F.Handle, 0u);
  EXPECT_EQ(F.FileName, "");
  EXPECT_EQ(F.Size, 10);
  EXPECT_EQ(F.Position, 6);
  EXPECT_TRUE(NotHeldOpen(At("a")));
}

// ---------------------------------------------------------------------------
// TLargeCachedFile: opening

TEST_F(FaultTest, CachedOpenFailuresLeaveTheObjectUnchanged) {
  WriteFileBytes(At("a"), "0123456789");
  struct TRow {
    const char* Name;
    TOp Op;
  } Rows[] = {{"CreateFileA", TOp::CreateFileA}, {"GetFileSizeEx", TOp::GetFileSizeEx}};
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    {
      TLargeCachedFile F(4);
      FailNext(Row.Op, EIO);
      EXPECT_THROW_TEXT(F.Open(At("a")), OSError(EIO));
      EXPECT_TRUE(Watch(F).Closed);
      EXPECT_EQ(Watch(F).Mode, ModeNone);
      EXPECT_EQ(Watch(F).Size, 0);
      EXPECT_EQ(Watch(F).Position, 0);
      EXPECT_EQ(Watch(F).CachePos, 0u);
    }
    EXPECT_TRUE(NotHeldOpen(At("a")));
    WriteFileBytes(At("a"), "0123456789");
  }
}

TEST_F(FaultTest, CreateNewZipFailuresLeaveWhatTheTableSays) {
  // The file cannot be created: the object is unchanged and no file exists.
  {
    TLargeCachedFile F(64);
    FailNext(TOp::CreateFileA, ENOSPC);
    EXPECT_THROW_TEXT(F.CreateNewZip(At("z.ark")), OSError(ENOSPC));
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(Watch(F).Mode, ModeNone);
    EXPECT_FALSE(PathExists(At("z.ark")));
  }
  // The placeholder cannot be written: ModeWriteZip, still closed, the empty
  // file open in File; Close does nothing; freeing closes the handle and
  // releases the compressor.
  {
    TLargeCachedFile F(64);
    FailNext(TOp::WriteFile, ENOSPC);
    EXPECT_THROW_TEXT(F.CreateNewZip(At("z.ark")), OSError(ENOSPC));
    EXPECT_TRUE(Watch(F).Closed);
    EXPECT_EQ(Watch(F).Mode, ModeWriteZip);
    EXPECT_NE(Watch(F).File.Handle, 0u);
    EXPECT_EQ(FileLength(At("z.ark")), 0);
    const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
    F.Close();
    EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes) << "Close must write nothing";
    EXPECT_EQ(FileLength(At("z.ark")), 0);
  }
  EXPECT_TRUE(NotHeldOpen(At("z.ark")));
}

TEST_F(FaultTest, OpenZipFailuresCloseTheFile) {
  {
    TLargeCachedFile Out(64);
    Out.CreateNewZip(At("z.ark"));
    Out.WriteBuffer("some bytes", 10);
    Out.Close();
  }
  TLargeCachedFile F(64);
  FailNext(TOp::ReadFile, EIO);
  EXPECT_THROW_TEXT(F.OpenZip(At("z.ark")), OSError(EIO));
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).File.Handle, 0u);
  FailNext(TOp::ReadFile, 0, 5);
  EXPECT_THROW_TEXT(F.OpenZip(At("z.ark")),
                    "Archive is shorter than its header in TLargeCachedFile.OpenZip");
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).File.Handle, 0u);
  EXPECT_TRUE(NotHeldOpen(At("z.ark")));
}

// ---------------------------------------------------------------------------
// TLargeCachedFile: raw reading

TEST_F(FaultTest, RefillFailureLeavesPositionAndCachePos) {
  const std::string Data = TextBytes(25, 1);
  struct TRow {
    const char* Name;
    int Error;
    std::int64_t Deliver;
    std::string Text;
  } Rows[] = {
      {"ReadFile fails", EIO, -1, OSError(EIO)},
      {"ReadFile delivers fewer bytes", 0, 3,
       "Unexpected end of file in TLargeCachedFile.ReadBuffer"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    WriteFileBytes(At("a"), Data);
    TLargeCachedFile F(10);
    F.Open(At("a"));
    char Got[10];
    F.ReadBuffer(Got, 4);
    F.ReadBuffer(Got, 4);
    ASSERT_EQ(Watch(F).CachePos, 8u);
    FailNext(TOp::ReadFile, Row.Error, Row.Deliver);
    EXPECT_THROW_TEXT(F.ReadBuffer(Got, 4), Row.Text);
    EXPECT_EQ(Watch(F).Position, 8);
    EXPECT_EQ(Watch(F).CachePos, 8u);
    EXPECT_EQ(Watch(F).Size, 25);
    F.Close();
    EXPECT_TRUE(Watch(F).Closed);
  }
}

// ---------------------------------------------------------------------------
// TLargeCachedFile: raw writing (ModeWrite)

TEST_F(FaultTest, RawWriteFlushFailureKeepsTheBlockOutAndTheCacheFull) {
  TLargeCachedFile F(8);
  F.CreateNew(At("w"));
  F.WriteBuffer("01234567", 8);
  FailNext(TOp::WriteFile, ENOSPC);
  EXPECT_THROW_TEXT(F.WriteBuffer("89", 2), OSError(ENOSPC));
  EXPECT_EQ(Watch(F).CachePos, 8u);
  EXPECT_EQ(Watch(F).Position, 8);
  EXPECT_EQ(Watch(F).Size, 8);
  // The failed write is remembered: Close and later writes raise it again
  // and write nothing, so the failed block is never written a second time
  // and nothing is flushed. The object stays open.
  const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
  EXPECT_THROW_TEXT(F.WriteBuffer("ab", 2), OSError(ENOSPC));
  EXPECT_THROW_TEXT(F.Close(), OSError(ENOSPC));
  EXPECT_THROW_TEXT(F.Close(), OSError(ENOSPC));
  EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes);
  EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), 0u);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_NE(Watch(F).File.Handle, 0u);
  // Given up: closed with nothing more written or flushed.
  F.Abandon();
  EXPECT_TRUE(Watch(F).Closed);
  EXPECT_EQ(Watch(F).File.Handle, 0u);
  EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes);
  EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), 0u);
  EXPECT_TRUE(NotHeldOpen(At("w")));
}

// An archive that is given up (an interrupted run) is closed as it stands:
// no stream end, no header, no flush; its header keeps the placeholder.
TEST_F(FaultTest, AnAbandonedArchiveIsLeftAsItStands) {
  TLargeCachedFile F(64);
  F.CreateNewZip(At("z.ark"));
  std::string Block = RandomBytes(64, 3);
  for (int I = 0; I < 4; ++I) F.WriteBuffer(Block.data(), 64);
  const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
  const std::uint32_t Flushes = plat::fault::Calls(TOp::FlushFileBuffers);  // the placeholder's
  F.Abandon();
  EXPECT_TRUE(Watch(F).Closed);
  F.Close();  // nothing left to do
  EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes);
  EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Flushes);
  EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("z.ark"))), UnfinishedMark);
  EXPECT_TRUE(NotHeldOpen(At("z.ark")));
}

// ---------------------------------------------------------------------------
// TLargeCachedFile: writing an archive

// Writes random blocks of CacheSize into F until a call raises; returns the
// text raised (empty if none did within Limit blocks).
std::string WriteUntilFailure(TLargeCachedFile& F, int Limit) {
  for (int I = 0; I < Limit; ++I) {
    std::string Block = RandomBytes(Watch(F).CacheSize, static_cast<std::uint32_t>(100 + I));
    try {
      F.WriteBuffer(Block.data(), Watch(F).CacheSize);
    } catch (const std::exception& Failure) {
      return Failure.what();
    }
  }
  return "";
}

TEST_F(FaultTest, FullZipBufferWriteFailureKeepsItFullAndTheCountersStill) {
  TLargeCachedFile F(4096);
  F.CreateNewZip(At("z.ark"));
  FailNext(TOp::WriteFile, ENOSPC);
  EXPECT_EQ(WriteUntilFailure(F, 64), OSError(ENOSPC));
  EXPECT_EQ(Watch(F).ZStream.avail_out, 0u) << "ZipBuffer stays full";
  EXPECT_EQ(Watch(F).DiskSize, HeaderSize);
  EXPECT_EQ(Watch(F).DiskPosition, HeaderSize);
  EXPECT_EQ(Watch(F).CachePos, Watch(F).CacheSize) << "the cache is not emptied";
  EXPECT_EQ(Watch(F).Position, Watch(F).Size);
  EXPECT_EQ(Watch(F).Size % Watch(F).CacheSize, 0);
  EXPECT_FALSE(Watch(F).Closed);
  // Close raises the same disk error again, writes nothing, and the archive
  // keeps 8 in its header.
  const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
  EXPECT_THROW_TEXT(F.Close(), OSError(ENOSPC));
  EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("z.ark"))), UnfinishedMark);
}

// Each disk step of finishing an archive fails in turn: Close raises, the
// object stays open, and the archive on disk is not finished: a failure once
// the header's rewrite has begun leaves the header to be taken back
// (HeaderRewritten), and freeing the object puts the placeholder back.
TEST_F(FaultTest, FinishingFailureLeavesTheArchiveOpenAndUnfinished) {
  struct TRow {
    const char* Name;
    TOp Op;
    std::uint32_t Nth;  // the call of Op within Close; 0: its last (the header's write)
    int Error;
    std::int64_t Deliver;
    bool Rewritten;  // the header's rewrite had begun
  } Rows[] = {
      {"tail write", TOp::WriteFile, 1, ENOSPC, -1, false},
      {"tail written in part", TOp::WriteFile, 1, ENOSPC, 10, false},
      {"seek to the header", TOp::SetFilePointerEx, 1, EIO, -1, false},
      // The stream is put on the disk before the header is written.
      {"flush before the header", TOp::FlushFileBuffers, 1, EIO, -1, false},
      {"header write", TOp::WriteFile, 0, EIO, -1, true},
      {"header written in part", TOp::WriteFile, 0, EIO, 3, true},
      // The header is written when the seek back to the end fails.
      {"seek to the end", TOp::SetFilePointerEx, 2, EIO, -1, true},
      {"flush after the header", TOp::FlushFileBuffers, 2, EIO, -1, true},
  };
  const std::string Data = TextBytes(1000, 5);
  // The writes of a clean Close: the stream's tail, the header last.
  std::uint32_t CloseWrites = 0;
  {
    TLargeCachedFile F(256);
    F.CreateNewZip(At("z.ark"));
    for (std::size_t At = 0; At < Data.size(); At += 200) F.WriteBuffer(Data.data() + At, 200);
    const std::uint32_t Before = plat::fault::Calls(TOp::WriteFile);
    F.Close();
    CloseWrites = plat::fault::Calls(TOp::WriteFile) - Before;
    ASSERT_GE(CloseWrites, 2u);
  }
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    plat::fault::Reset();
    {
      TLargeCachedFile F(256);
      F.CreateNewZip(At("z.ark"));
      for (std::size_t At = 0; At < Data.size(); At += 200)
        F.WriteBuffer(Data.data() + At, 200);
      std::uint32_t First = plat::fault::Calls(Row.Op) + (Row.Nth == 0 ? CloseWrites : Row.Nth);
      plat::fault::Arm(plat::fault::Failure(Row.Op, First, First,
                                            static_cast<std::uint32_t>(Row.Error), Row.Deliver));
      EXPECT_THROW_TEXT(F.Close(), OSError(Row.Error));
      EXPECT_FALSE(Watch(F).Closed);
      EXPECT_NE(Watch(F).File.Handle, 0u);
      EXPECT_EQ(Watch(F).Mode, ModeWriteZip);
      EXPECT_EQ(F.HeaderRewritten(), Row.Rewritten);
    }
    // Freeing the object closes the file without finishing it again, with
    // the placeholder in its header.
    EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("z.ark"))), UnfinishedMark);
    EXPECT_TRUE(NotHeldOpen(At("z.ark")));
  }
}

// Finish leaves a finished archive open, and Unfinish takes the finish back:
// the placeholder in the header again, on the disk (flushed), nothing else
// written. A put-back that fails says so, and may be tried again.
TEST_F(FaultTest, UnfinishPutsThePlaceholderBack) {
  const std::string Data = TextBytes(1000, 6);
  struct TRow {
    const char* Name;
    TOp Op;  // the put-back's call that fails; none when Error is 0
    int Error;
  } Rows[] = {
      {"put back", TOp::FlushFileBuffers, 0},
      {"the seek fails", TOp::SetFilePointerEx, EINVAL},
      {"the write fails", TOp::WriteFile, ENOSPC},
      {"the flush fails", TOp::FlushFileBuffers, EIO},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    plat::fault::Reset();
    TLargeCachedFile F(256);
    F.CreateNewZip(At("z.ark"));
    EXPECT_FALSE(F.HeaderRewritten());
    EXPECT_TRUE(F.Unfinish()) << "a header never rewritten holds the placeholder";
    for (std::size_t At = 0; At < Data.size(); At += 200) F.WriteBuffer(Data.data() + At, 200);
    F.Finish();
    EXPECT_FALSE(Watch(F).Closed);
    EXPECT_TRUE(F.HeaderRewritten());
    const std::string Finished = ReadFileBytes(At("z.ark"));
    EXPECT_EQ(ArchiveHeader(Finished), 1000);
    const std::uint32_t Flushes = plat::fault::Calls(TOp::FlushFileBuffers);
    const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
    if (Row.Error != 0) {
      FailNext(Row.Op, Row.Error);
      EXPECT_FALSE(F.Unfinish());
      EXPECT_EQ(plat::GetLastError(), static_cast<std::uint32_t>(Row.Error));
      EXPECT_TRUE(F.HeaderRewritten());
    }
    EXPECT_TRUE(F.Unfinish());
    EXPECT_FALSE(F.HeaderRewritten());
    EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Flushes + (Row.Error != 0 && Row.Op == TOp::FlushFileBuffers ? 2u : 1u));
    EXPECT_LE(plat::fault::Calls(TOp::WriteFile), Writes + 2u);
    EXPECT_TRUE(F.Unfinish()) << "once put back, nothing more to do";
    EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("z.ark"))), UnfinishedMark);
    EXPECT_EQ(ReadFileBytes(At("z.ark")).substr(HeaderSize), Finished.substr(HeaderSize))
        << "only the header changes";
    F.Abandon();
  }
}

// A successful Close puts what was written on the disk: the archive's stream
// and then its header, a raw file once.
TEST_F(FaultTest, CloseFlushesWhatWasWritten) {
  for (bool Zip : {true, false}) {
    SCOPED_TRACE(Zip ? "archive" : "raw file");
    plat::fault::Reset();
    TLargeCachedFile F(256);
    if (Zip)
      F.CreateNewZip(At("f"));
    else
      F.CreateNew(At("f"));
    // An archive's placeholder header is flushed before any of its stream.
    EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Zip ? 1u : 0u);
    F.WriteBuffer("0123456789", 10);
    EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Zip ? 1u : 0u);
    F.Close();
    EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Zip ? 3u : 1u);
  }
}

// A flush that failed may have lost data, and a second flush could succeed
// without bringing it back: a later Close raises the same error again and
// neither writes nor flushes, so the archive never claims to be finished.
TEST_F(FaultTest, FailedFlushIsNeverRetried) {
  TLargeCachedFile F(256);
  F.CreateNewZip(At("z.ark"));
  F.WriteBuffer("0123456789", 10);
  FailNext(TOp::FlushFileBuffers, EIO);
  EXPECT_THROW_TEXT(F.Close(), OSError(EIO));
  const std::uint32_t Writes = plat::fault::Calls(TOp::WriteFile);
  const std::uint32_t Flushes = plat::fault::Calls(TOp::FlushFileBuffers);
  EXPECT_THROW_TEXT(F.Close(), OSError(EIO));
  EXPECT_EQ(plat::fault::Calls(TOp::WriteFile), Writes);
  EXPECT_EQ(plat::fault::Calls(TOp::FlushFileBuffers), Flushes);
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("z.ark"))), UnfinishedMark);
}

TEST_F(FaultTest, RawCloseFlushFailureLeavesTheFileOpen) {
  TLargeCachedFile F(8);
  F.CreateNew(At("w"));
  F.WriteBuffer("0123", 4);
  FailNext(TOp::FlushFileBuffers, EIO);
  EXPECT_THROW_TEXT(F.Close(), OSError(EIO));
  EXPECT_FALSE(Watch(F).Closed);
  EXPECT_NE(Watch(F).File.Handle, 0u);
  EXPECT_EQ(Watch(F).CachePos, 0u) << "the cache was written: a second Close writes it no more";
  EXPECT_EQ(ReadFileBytes(At("w")), "0123");
}

// ---------------------------------------------------------------------------
// TLargeCachedFile: reading an archive back (ModeReadZip)

// An archive of Data made with cache size CacheSize.
void MakeArchive(const std::string& Name, const std::string& Data, std::uint32_t CacheSize) {
  TLargeCachedFile Out(CacheSize);
  Out.CreateNewZip(Name);
  for (std::size_t At = 0; At < Data.size(); At += CacheSize) {
    auto Count = static_cast<std::uint32_t>(std::min<std::size_t>(CacheSize, Data.size() - At));
    Out.WriteBuffer(Data.data() + At, Count);
  }
  Out.Close();
}

TEST_F(FaultTest, ReadBackFailuresRaiseAndKeepTheDiskCounters) {
  const std::string Data = RandomBytes(3000, 9);  // the stream is about 3000 bytes
  MakeArchive(At("z.ark"), Data, 1024);
  struct TRow {
    const char* Name;
    int Error;
    std::int64_t Deliver;
    std::string Text;
  } Rows[] = {
      {"ReadFile fails", EIO, -1, OSError(EIO)},
      {"the archive shrank", 0, 100,
       "Unexpected end of file in TLargeCachedFile.ReadBufferZip"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TLargeCachedFile F(1024);
    F.OpenZip(At("z.ark"));
    std::string Got(1024, '\0');
    F.ReadBuffer(Got.data(), 1024);  // the first compressed block
    const std::int64_t DiskPosition = Watch(F).DiskPosition;
    FailNext(TOp::ReadFile, Row.Error, Row.Deliver);
    EXPECT_THROW_TEXT(
        {
          F.ReadBuffer(Got.data(), 1024);
          F.ReadBuffer(Got.data(), 952);
        },
        Row.Text);
    EXPECT_EQ(Watch(F).DiskPosition, DiskPosition);
    EXPECT_EQ(Watch(F).ZStream.avail_in, 0u);
    F.Close();
    EXPECT_TRUE(Watch(F).Closed);
  }
  EXPECT_TRUE(NotHeldOpen(At("z.ark")));
}

TEST_F(FaultTest, ReadBackOfDamagedArchivesRaisesTheTableTexts) {
  const std::string Data = TextBytes(5000, 3);
  MakeArchive(At("z.ark"), Data, 512);
  const std::string Good = ReadFileBytes(At("z.ark"));
  struct TRow {
    const char* Name;
    std::string Archive;
    std::string Text;
  } Rows[] = {
      {"header states more than the stream holds",
       std::string("\x89\x13\0\0\0\0\0\0", 8) + Good.substr(HeaderSize),  // 5001
       "Read beyond EOF in TLargeCachedFile.ReadBufferZip"},
      {"a flipped bit", Good.substr(0, 40) + static_cast<char>(Good[40] ^ 0x10) + Good.substr(41),
       "Inflate error in TLargeThreadedFile.ReadBufferZip"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    WriteFileBytes(At("bad.ark"), Row.Archive);
    TLargeCachedFile F(512);
    F.OpenZip(At("bad.ark"));
    const TLargeCachedFilePeer::TView Seen = Watch(F);
    std::string Got(512, '\0');
    std::string Raised;
    try {
      while (Seen.Position < Seen.Size) {
        auto Count = static_cast<std::uint32_t>(std::min<std::int64_t>(512, Seen.Size - Seen.Position));
        F.ReadBuffer(Got.data(), Count);
      }
      F.CheckZipEnd();
    } catch (const std::exception& Failure) {
      Raised = Failure.what();
    }
    EXPECT_EQ(Raised, Row.Text);
  }
}

}  // namespace
