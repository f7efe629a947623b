// TLargeFile: opening, creating, seeking, measuring and closing one file with
// 64-bit sizes, and what every failure leaves in Handle, FileName, Size and
// Position.
#include "libLargeFile/LargeFile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "base/Exceptions.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

// These constants spell out complete messages: two spaces before "Code:", the decimal error
// number, CR LF, then the system's text without a closing full stop. A change in any of these
// parts of the message breaks the tests that compare with them.
const char* const NoSuchFile = "System Error.  Code: 2.\r\nNo such file or directory";
const char* const IsADirectory = "System Error.  Code: 21.\r\nIs a directory";
const char* const FileExistsText = "System Error.  Code: 17.\r\nFile exists";
const char* const BadHandle = "System Error.  Code: 9.\r\nBad file descriptor";
const char* const IllegalSeek = "System Error.  Code: 29.\r\nIllegal seek";
const char* const InvalidArgument = "System Error.  Code: 22.\r\nInvalid argument";

class LargeFileTest : public TempDirTest {
 protected:
  // The operating system's file pointer of F, read without moving it.
  static std::int64_t Pointer(const TLargeFile& F) {
    // Starts at -1, which no successful query returns, so an untouched result cannot pass for
    // position 0.
    std::int64_t Here = -1;
    EXPECT_TRUE(plat::SetFilePointerEx(F.Handle, 0, &Here, plat::FILE_CURRENT));
    return Here;
  }
  // True when no handle of this process holds Name open: the platform's
  // delete refuses files held open, so a successful delete shows it.
  static bool DeletableNow(const std::string& Name) {
    // A true result has a side effect: the file is gone. A test that needs it again must write it
    // again.
    return plat::DeleteFileA(Name.c_str());
  }
  // Closed means Handle 0 and an empty FileName. Size and Position are left out because they
  // outlive the file: after opening ten bytes at 8, Close leaves 10 and 8.
  static void ExpectClosed(const TLargeFile& F) {
    EXPECT_EQ(F.Handle, 0u);
    EXPECT_EQ(F.FileName, "");
  }
};

TEST_F(LargeFileTest, NewObjectHasEveryFieldZero) {
  TLargeFile F;
  ExpectClosed(F);
  EXPECT_EQ(F.Size, 0);
  EXPECT_EQ(F.Position, 0);
}

TEST_F(LargeFileTest, OpenGivesSizeAndPositionZero) {
  WriteFileBytes(At("f"), "0123456789");
  TLargeFile F;
  F.Open(At("f"), 0);
  EXPECT_NE(F.Handle, 0u);
  // Zero marks a closed object and INVALID_HANDLE_VALUE a failed open, so an open file must differ
  // from both.
  EXPECT_NE(F.Handle, plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(F.FileName, At("f"));
  EXPECT_EQ(F.Size, 10);
  EXPECT_EQ(F.Position, 0);
  EXPECT_EQ(Pointer(F), 0);
  // Opened for reading: a write is refused by the system.
  std::uint32_t Count = 0;
  EXPECT_FALSE(plat::WriteFile(F.Handle, "x", 1, &Count));
  EXPECT_EQ(ReadFileBytes(At("f")), "0123456789");
}

TEST_F(LargeFileTest, OpenWithAStartPosition) {
  WriteFileBytes(At("f"), "0123456789");
  // Negative starts, down to INT64_MIN, count as 0. Other starts are taken as given, so 1000 stays
  // 1000 in a file of 10 bytes.
  struct TCase {
    std::int64_t Start, Position;
  } Cases[] = {{0, 0}, {-5, 0}, {INT64_MIN, 0}, {7, 7}, {10, 10}, {1000, 1000}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Start);
    TLargeFile F;
    F.Open(At("f"), Case.Start);
    EXPECT_EQ(F.Position, Case.Position);
    EXPECT_EQ(Pointer(F), Case.Position);
    EXPECT_EQ(F.Size, 10);  // a start beyond the end is not compared with it
  }
  TLargeFile F;
  F.Open(At("f"), 7);
  char Data[3];
  std::uint32_t Got = 0;
  // Reads through the raw handle: from offset 7 the three bytes left are "789", which shows that
  // the system's pointer moved and not just the Position field.
  ASSERT_TRUE(plat::ReadFile(F.Handle, Data, 3, &Got));
  EXPECT_EQ(std::string(Data, Got), "789");
}

TEST_F(LargeFileTest, OpenOfAnEmptyFile) {
  WriteFileBytes(At("empty"), "");
  TLargeFile F;
  F.Open(At("empty"), 0);
  EXPECT_EQ(F.Size, 0);
  EXPECT_EQ(F.Position, 0);
}

TEST_F(LargeFileTest, FailedOpenLeavesTheObjectClosedAndSizeAndPositionAsTheyWere) {
  WriteFileBytes(At("first"), "0123456789");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  struct TCase {
    const char* Name;
    const char* Text;
  } Cases[] = {{"missing", NoSuchFile}, {"dir", IsADirectory}, {"missing/x", NoSuchFile}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLargeFile F;
    // Size 10 and Position 4 are both nonzero, so a failed open that reset either of them would
    // show below.
    F.Open(At("first"), 4);
    // The file open before is closed first, even though the new open fails.
    EXPECT_THROW_TEXT(F.Open(At(Case.Name), 0), Case.Text);
    ExpectClosed(F);
    EXPECT_EQ(F.Size, 10);
    EXPECT_EQ(F.Position, 4);
    EXPECT_TRUE(DeletableNow(At("first")));
    // The successful delete just above removed the file, and the next round opens it again.
    WriteFileBytes(At("first"), "0123456789");
  }
}

TEST_F(LargeFileTest, FailedOpenRaisesEOSErrorWithTheCode) {
  TLargeFile F;
  try {
    F.Open(At("missing"), 0);
    FAIL() << "nothing raised";
  } catch (const EOSError& Failure) {
    EXPECT_EQ(Failure.Code, static_cast<std::uint32_t>(ENOENT));
  }
}

TEST_F(LargeFileTest, OpenOfAFileWithoutLengthStaysOpenWithSizeAsItWas) {
  // GetSize fails inside Open: a FIFO has no length.
  WriteFileBytes(At("first"), "0123456789");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  TLargeFile F;
  F.Open(At("first"), 3);
  // Open has already taken the new handle and name and reset Position from 3 to 0 when measuring
  // fails. Size is stored only after a successful measurement, so the 10 still belongs to "first".
  EXPECT_THROW_TEXT(F.Open(At("fifo"), 0), IllegalSeek);
  EXPECT_NE(F.Handle, 0u);
  EXPECT_EQ(F.FileName, At("fifo"));
  EXPECT_EQ(F.Position, 0);
  EXPECT_EQ(F.Size, 10);
}

TEST_F(LargeFileTest, SeekFailureInsideOpenLeavesPositionAndTheFileOpen) {
  WriteFileBytes(At("f"), "0123456789");
  TLargeFile F;
  // Far beyond what the file system allows a file to reach.
  try {
    // The seek to the start comes last in Open. When it fails, Size already holds 10, while
    // Position still has the 0 set before the seek.
    F.Open(At("f"), INT64_MAX);
  } catch (const EOSError& Failure) {
    EXPECT_STREQ(Failure.what(), InvalidArgument);
    EXPECT_NE(F.Handle, 0u);
    EXPECT_EQ(F.FileName, At("f"));
    EXPECT_EQ(F.Size, 10);
    EXPECT_EQ(F.Position, 0);
    // Leaves before the skip below, which is reached only when the open raised nothing.
    return;
  }
  GTEST_SKIP() << "this file system accepts a pointer at INT64_MAX";
}

TEST_F(LargeFileTest, SeekMovesThePointerAndAFailedSeekChangesNothing) {
  WriteFileBytes(At("f"), "0123456789");
  TLargeFile F;
  F.Open(At("f"), 0);
  EXPECT_EQ(F.Seek(6), 6);
  EXPECT_EQ(F.Position, 6);
  EXPECT_EQ(Pointer(F), 6);
  EXPECT_THROW_TEXT(F.Seek(-1), InvalidArgument);
  EXPECT_EQ(F.Position, 6);
  // Field and system pointer are checked separately, since a failed seek could disturb one and not
  // the other.
  EXPECT_EQ(Pointer(F), 6);
  EXPECT_EQ(F.GetSize(), 10);
  // GetSize stores nothing.
  WriteFileBytes(At("f"), "0123456789abc");
  // GetSize asks the system each time and sees the 13 bytes now in the file, while Size keeps the
  // 10 measured by Open.
  EXPECT_EQ(F.GetSize(), 13);
  EXPECT_EQ(F.Size, 10);
}

TEST_F(LargeFileTest, SeekAndGetSizeWithoutAFileRaiseTheOSError) {
  TLargeFile F;
  // A closed object passes handle 0 to the platform, which refuses it with code 9. The error comes
  // from there.
  EXPECT_THROW_TEXT(F.Seek(0), BadHandle);
  EXPECT_THROW_TEXT(F.GetSize(), BadHandle);
  ExpectClosed(F);
  EXPECT_EQ(F.Position, 0);
}

TEST_F(LargeFileTest, SizesAndPositionsBeyondFourGiB) {
  // Both values need more than 32 bits: cut to 32, Beyond would become 5 and Length 1073741841.
  // The shift is done on a 64-bit operand because 5 << 30 does not fit a 32-bit int.
  const std::int64_t Length = (std::int64_t{5} << 30) + 17;
  const std::int64_t Beyond = (std::int64_t{4} << 30) + 5;
  MakeSparseFile(At("big"), Length);
  TLargeFile F;
  F.Open(At("big"), Beyond);
  EXPECT_EQ(F.Size, Length);
  EXPECT_EQ(F.Position, Beyond);
  EXPECT_EQ(F.Seek(Length - 1), Length - 1);
  EXPECT_EQ(F.Position, Length - 1);
  EXPECT_EQ(F.GetSize(), Length);
}

TEST_F(LargeFileTest, CreateNewReplacesAFileWithAnEmptyOne) {
  WriteFileBytes(At("out"), "old contents");
  TLargeFile F;
  F.Open(At("out"), 0);  // sizes from before
  F.Close();
  // The 12 left over from "old contents" makes the zero after CreateNew meaningful: it must have
  // been reset, not merely left from construction.
  EXPECT_EQ(F.Size, 12);
  F.CreateNew(At("out"));
  EXPECT_NE(F.Handle, 0u);
  EXPECT_EQ(F.FileName, At("out"));
  EXPECT_EQ(F.Size, 0);
  EXPECT_EQ(F.Position, 0);
  EXPECT_EQ(FileLength(At("out")), 0);
  // Open for reading and writing.
  std::uint32_t Count = 0;
  ASSERT_TRUE(plat::WriteFile(F.Handle, "new", 3, &Count));
  // The write left the pointer at 3, so reading back needs a seek to the start first.
  ASSERT_EQ(F.Seek(0), 0);
  char Data[3];
  ASSERT_TRUE(plat::ReadFile(F.Handle, Data, 3, &Count));
  EXPECT_EQ(std::string(Data, Count), "new");
}

TEST_F(LargeFileTest, CreateNewOfAMissingFileAndOfTheNullDevice) {
  TLargeFile F;
  F.CreateNew(At("fresh"));
  EXPECT_EQ(FileLength(At("fresh")), 0);
  {
    // The null device is recognised by its bare name, so the test works from inside its directory.
    // A file made there by mistake would be found by the checks at the end.
    TWorkingDir InDir(Dir.Path());
    ASSERT_TRUE(InDir.Changed);
    for (const char* Null : {"NUL", "nul"}) {
      // The second round calls CreateNew with the first null device still open, so it also covers
      // replacing an open file.
      F.CreateNew(Null);
      EXPECT_NE(F.Handle, 0u);
      EXPECT_EQ(F.FileName, Null);
      EXPECT_EQ(F.Size, 0);
    }
    F.Close();
  }
  EXPECT_FALSE(PathExists(At("NUL")));
  EXPECT_FALSE(PathExists(At("nul")));
}

// What cannot be deleted raises the delete text; the object and the file stay
// as they were.
TEST_F(LargeFileTest, CreateNewOverWhatCannotBeDeleted) {
  WriteFileBytes(At("readonly"), "read only");
  ASSERT_EQ(::chmod(At("readonly").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  // Making a device node usually needs privileges. Without them the "device" case is skipped
  // instead of failing.
  bool HaveDevice = ::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  WriteFileBytes(At("open"), "opened");
  for (const char* Name : {"readonly", "fifo", "device"}) {
    if (std::string(Name) == "device" && !HaveDevice) continue;
    SCOPED_TRACE(Name);
    TLargeFile F;
    F.Open(At("open"), 2);
    plat::THandle Before = F.Handle;
    EXPECT_THROW_TEXT(F.CreateNew(At(Name)),
                      "Cannot delete file: " + At(Name) + " in TLargeFile.CreateNew");
    // CreateNew deletes the old file before it closes the one it holds, so a refused delete costs
    // nothing. Open works the other way round and closes first.
    EXPECT_EQ(F.Handle, Before);  // the file open before is still open
    EXPECT_EQ(F.FileName, At("open"));
    EXPECT_EQ(F.Size, 6);
    EXPECT_EQ(F.Position, 2);
    EXPECT_TRUE(PathExists(At(Name)));
  }
  EXPECT_EQ(ReadFileBytes(At("readonly")), "read only");
}

TEST_F(LargeFileTest, CreateNewOfTheFileItHoldsOpenKeepsItOpen) {
  WriteFileBytes(At("f"), "held");
  TLargeFile F;
  F.Open(At("f"), 1);
  plat::THandle Before = F.Handle;
  // The object's own handle is what makes the delete fail. To recreate the file it holds, a caller
  // must call Close first.
  EXPECT_THROW_TEXT(F.CreateNew(At("f")),
                    "Cannot delete file: " + At("f") + " in TLargeFile.CreateNew");
  EXPECT_EQ(F.Handle, Before);
  EXPECT_EQ(F.Position, 1);
  EXPECT_EQ(Pointer(F), 1);
  EXPECT_EQ(ReadFileBytes(At("f")), "held");
}

TEST_F(LargeFileTest, CreateNewOfADirectoryFailsInTheOpenAndLeavesItAlone) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  WriteFileBytes(At("dir/inside"), "x");
  WriteFileBytes(At("first"), "0123");
  TLargeFile F;
  F.Open(At("first"), 3);
  // The directory gets past the delete step and is refused by the exclusive creation, hence code
  // 17 and not the delete text. By then the previous file has been closed, but its Size 4 and
  // Position 3 remain.
  EXPECT_THROW_TEXT(F.CreateNew(At("dir")), FileExistsText);
  ExpectClosed(F);
  EXPECT_EQ(F.Size, 4);
  EXPECT_EQ(F.Position, 3);
  EXPECT_EQ(ReadFileBytes(At("dir/inside")), "x");
}

TEST_F(LargeFileTest, CreateNewOverALinkReplacesTheLinkNotItsTarget) {
  WriteFileBytes(At("target"), "target bytes");
  // A relative link target is resolved from the link's own directory, so "target" means the file
  // written above.
  ASSERT_EQ(::symlink("target", At("link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", At("dangling").c_str()), 0);
  for (const char* Name : {"link", "dangling"}) {
    SCOPED_TRACE(Name);
    TLargeFile F;
    F.CreateNew(At(Name));
    struct stat Info {};
    // lstat examines the name itself. stat would follow a surviving link and could report a
    // regular file all the same.
    ASSERT_EQ(::lstat(At(Name).c_str(), &Info), 0);
    EXPECT_TRUE(S_ISREG(Info.st_mode));
    EXPECT_EQ(Info.st_size, 0);
  }
  EXPECT_EQ(ReadFileBytes(At("target")), "target bytes");
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(PathExists(At("missing")));
}

TEST_F(LargeFileTest, CloseKeepsSizeAndPositionAndASecondCloseDoesNothing) {
  WriteFileBytes(At("f"), "0123456789");
  TLargeFile F;
  F.Open(At("f"), 8);
  F.Close();
  ExpectClosed(F);
  EXPECT_EQ(F.Size, 10);
  EXPECT_EQ(F.Position, 8);
  // Handle is 0 by now, so there is nothing left to release. Closing the old number again could
  // hit another file that has since been given it.
  F.Close();
  ExpectClosed(F);
  EXPECT_EQ(F.Size, 10);
  EXPECT_TRUE(DeletableNow(At("f")));  // the handle is really gone
}

TEST_F(LargeFileTest, ReopenClosesTheFileOpenBefore) {
  WriteFileBytes(At("a"), "aa");
  WriteFileBytes(At("b"), "bbbb");
  TLargeFile F;
  F.Open(At("a"), 0);
  F.Open(At("b"), 0);
  EXPECT_EQ(F.FileName, At("b"));
  EXPECT_EQ(F.Size, 4);
  EXPECT_TRUE(DeletableNow(At("a")));
  // The refusal shows that the delete test does notice a file F holds, which gives weight to the
  // success for "a".
  EXPECT_FALSE(DeletableNow(At("b")));
}

TEST_F(LargeFileTest, DestroyClosesTheHandle) {
  WriteFileBytes(At("f"), "x");
  {
    TLargeFile F;
    F.Open(At("f"), 0);
    // This must be refused: a delete that succeeded here would remove the file and make the check
    // after the block fail.
    EXPECT_FALSE(DeletableNow(At("f")));
  }
  EXPECT_TRUE(DeletableNow(At("f")));
  { TLargeFile Never; }  // never opened: nothing to do
}

}  // namespace
