// arkpak as a user meets it: the built binary, run in a temporary directory;
// its exit status, its console lines and what it leaves on disk.
//
// What follows "Done." belongs to the run report and is not looked at here: a
// successful run is checked up to and including "Done.", a failed one up to
// its banner and its last line, "Fatal error: " and the message.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

const std::string Usage = CrLfLines({"Syntax: arkpak infile outfile", ""});
const char* const FileTooLarge = "System Error.  Code: 27.\r\nFile too large";

class ArkpakTest : public TempDirTest {
 protected:
  RunResult Pack(const std::vector<std::string>& Args, const RunOptions& Options = {}) {
    RunOptions WithCwd = Options;
    if (WithCwd.Cwd.empty()) WithCwd.Cwd = Dir.Path();
    return RunProgram(ArkpakPath(), Args, WithCwd);
  }

  static void ExpectDone(const RunResult& R) { arktest::ExpectDone(R, ArkpakBanner()); }
  static void ExpectFatal(const RunResult& R, const std::string& Message,
                          const std::string& Before = "") {
    arktest::ExpectFatal(R, ArkpakBanner(), Message, Before);
  }

  // Packs Data from "in" into "out.ark" and checks the archive against it.
  void PackAndCheck(const std::string& Data, bool CompareWithZlib) {
    WriteFileBytes(At("in"), Data);
    RunResult R = Pack({"in", "out.ark"});
    ExpectDone(R);
    std::string Archive = ReadFileBytes(At("out.ark"));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data);
    if (CompareWithZlib) {
      EXPECT_TRUE(Archive.substr(HeaderSize) == DeflateLevel6(Data));
    }
    EXPECT_TRUE(ReadFileBytes(At("in")) == Data);
  }
};

// ---- parameters ------------------------------------------------------------------

TEST_F(ArkpakTest, AnyOtherNumberOfParametersPrintsTheUsage) {
  WriteFileBytes(At("a"), "a");
  const std::vector<std::vector<std::string>> Cases = {
      {}, {"a"}, {"a", "b.ark", "c"}, {"", ""}, {"a", ""}};
  for (const auto& Args : Cases) {
    SCOPED_TRACE(Args.size());
    RunResult R = Pack(Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, ArkpakBanner() + Usage);
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Listing(), std::vector<std::string>{"a"});  // nothing looked at
  }
}

TEST_F(ArkpakTest, EmptyParametersAreSkippedAndBlanksBelongToTheName) {
  WriteFileBytes(At("my in"), "data with blanks in its name");
  RunResult R = Pack({"", "my in", "", "my out.ark"});
  ExpectDone(R);
  std::string Archive = ReadFileBytes(At("my out.ark"));
  ASSERT_GE(Archive.size(), 8u);
  EXPECT_EQ(Inflate(Archive.substr(HeaderSize)), "data with blanks in its name");
  ExpectFatal(Pack({"no such file", "x.ark"}), "File not found: no such file");
}

// ---- failures before the archive exists --------------------------------------------

TEST_F(ArkpakTest, InputThatIsNoFileIsNotFoundAndTheOutputIsUntouched) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("dir", At("dirlink").c_str()), 0);
  WriteFileBytes(At("out.ark"), "existing output");
  for (const char* Name : {"missing", "dir", "dirlink", "nodir/in", "NUL", "nul"}) {
    SCOPED_TRACE(Name);
    ExpectFatal(Pack({Name, "out.ark"}), std::string("File not found: ") + Name);
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "existing output");
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dir", "dirlink", "out.ark"}));
}

TEST_F(ArkpakTest, OutputThatCannotBeDeletedIsRefusedAndUnchanged) {
  WriteFileBytes(At("in"), "input");
  WriteFileBytes(At("readonly.ark"), "read-only output");
  ASSERT_EQ(::chmod(At("readonly.ark").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  std::vector<std::string> Names = {"readonly.ark", "fifo"};
  if (::mknod(At("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    Names.push_back("device");
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    ExpectFatal(Pack({"in", Name}), "Cannot delete file: " + Name);
    EXPECT_TRUE(PathExists(At(Name)));
  }
  EXPECT_EQ(ReadFileBytes(At("readonly.ark")), "read-only output");
  struct stat Info {};
  ASSERT_EQ(::stat(At("readonly.ark").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0444u);
  ASSERT_EQ(::lstat(At("fifo").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISFIFO(Info.st_mode));
  EXPECT_EQ(ReadFileBytes(At("in")), "input");
}

// A directory under the output's name is refused up front, as arkunpak refuses
// it: the output is judged before anything changes.
TEST_F(ArkpakTest, OutputThatIsADirectoryIsRefusedUpFront) {
  WriteFileBytes(At("in"), "input");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
  WriteFileBytes(At("dir/keep"), "keep");
  ExpectFatal(Pack({"in", "dir"}), "System Error.  Code: 21.\r\nIs a directory");
  EXPECT_EQ(ReadFileBytes(At("dir/keep")), "keep");
}

// The input is opened and sized before the existing output is deleted: an
// input that cannot be read (a FIFO has no length) costs no old output.
TEST_F(ArkpakTest, InputThatCannotBeSizedLeavesTheOldOutput) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  WriteFileBytes(At("out.ark"), "old archive");
  ExpectFatal(Pack({"fifo", "out.ark"}), NoLengthInput("fifo"));
  EXPECT_EQ(ReadFileBytes(At("out.ark")), "old archive");
}

TEST_F(ArkpakTest, InputAndOutputTheSameFileIsRefusedAndNothingIsDeleted) {
  WriteFileBytes(At("in"), "precious input");
  ASSERT_EQ(::link(At("in").c_str(), At("hard").c_str()), 0);
  ASSERT_EQ(::symlink("in", At("soft").c_str()), 0);
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  for (const char* Out : {"in", "./in", "sub/../in", "hard", "soft"}) {
    SCOPED_TRACE(Out);
    ExpectFatal(Pack({"in", Out}),
                std::string("Input and output are the same file: in and ") + Out);
    EXPECT_EQ(ReadFileBytes(At("in")), "precious input");
  }
  ExpectFatal(Pack({"hard", "in"}), "Input and output are the same file: hard and in");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"hard", "in", "soft", "sub"}));
  EXPECT_EQ(ReadFileBytes(At("hard")), "precious input");
}

// ---- what a run makes ----------------------------------------------------------------

TEST_F(ArkpakTest, AnExistingOutputIsReplaced) {
  WriteFileBytes(At("out.ark"), std::string(100000, 'o'));
  PackAndCheck("new contents", true);
}

TEST_F(ArkpakTest, OutputThatIsALinkIsReplacedAndItsTargetUntouched) {
  WriteFileBytes(At("in"), "input bytes");
  WriteFileBytes(At("target"), "the link's target");
  ASSERT_EQ(::symlink("target", At("out.ark").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", At("dangling.ark").c_str()), 0);
  for (const char* Out : {"out.ark", "dangling.ark"}) {
    SCOPED_TRACE(Out);
    ExpectDone(Pack({"in", Out}));
    struct stat Info {};
    ASSERT_EQ(::lstat(At(Out).c_str(), &Info), 0);
    EXPECT_TRUE(S_ISREG(Info.st_mode));
    std::string Archive = ReadFileBytes(At(Out));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(Inflate(Archive.substr(HeaderSize)), "input bytes");
  }
  EXPECT_EQ(ReadFileBytes(At("target")), "the link's target");
  EXPECT_FALSE(PathExists(At("nowhere")));
}

TEST_F(ArkpakTest, NulInAnyLetterCaseMakesNoFile) {
  WriteFileBytes(At("in"), TextBytes(100000, 1));
  for (const char* Null : {"NUL", "nul", "Nul", "nUL"}) {
    SCOPED_TRACE(Null);
    ExpectDone(Pack({"in", Null}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"in"});
  }
  // A longer name is an ordinary one.
  ExpectDone(Pack({"in", "NUL.txt"}));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"NUL.txt", "in"}));
}

TEST_F(ArkpakTest, EmptyInputGivesTheSixteenByteArchive) {
  WriteFileBytes(At("in"), "");
  ExpectDone(Pack({"in", "out.ark"}));
  EXPECT_EQ(ReadFileBytes(At("out.ark")),
            std::string("\0\0\0\0\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16));
}

// One block, exactly one, one and a byte; the stream is zlib's own level-6
// output for the same bytes.
TEST_F(ArkpakTest, BlockBoundarySizesRoundTrip) {
  for (std::int64_t Size : {std::int64_t{1}, std::int64_t{ChunkSize}, std::int64_t{ChunkSize} + 1}) {
    SCOPED_TRACE(Size);
    PackAndCheck(TextBytes(static_cast<std::size_t>(Size), static_cast<std::uint32_t>(Size)),
                 true);
  }
}

// Incompressible data fills whole compressed buffers during the copy.
TEST_F(ArkpakTest, IncompressibleInputOfSeveralBlocks) {
  PackAndCheck(RandomBytes(static_cast<std::size_t>(2 * ChunkSize + 12345), 77), true);
}

// An input over 4 GiB is packed, and its archive checked and restored, in
// ArkunpakTest.SparseInputOverFourGiBRoundTrip: one archive for both
// directions.

// ---- failures while the archive is written ---------------------------------------------

// A file-size limit makes a write fail for real: a clear last line, exit 1.
// Wherever the limit strikes (the placeholder header, a full compressed
// buffer during the copy, the last bytes at the end) the disk's own error is
// what the user reads, and the archive is left unfinished.
TEST_F(ArkpakTest, FileSizeLimitMakesAWriteFail) {
  struct TCase {
    const char* Name;
    std::int64_t Limit;
    std::size_t InputSize;
    std::string Before;
    std::string Message;
  } Cases[] = {
      {"placeholder", 4, 1000, "", FileTooLarge},
      {"during the copy", 5 << 20, static_cast<std::size_t>(2 * ChunkSize + 1), "",
       FileTooLarge},
      // "Done." only once the archive is finished: never before a failure
      // to finish it.
      {"finishing", 1000, 100000, "", FileTooLarge},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Data = RandomBytes(Case.InputSize, 3);
    WriteFileBytes(At("in"), Data);
    RunOptions Options;
    Options.FileSizeLimit = Case.Limit;
    RunResult R = Pack({"in", "out.ark"}, Options);
    ExpectFatal(R, Case.Message, Case.Before);
    // An archive without its placeholder holds nothing, and goes again; one
    // cut later is left unfinished, at the limit.
    if (Case.Limit < HeaderSize) {
      EXPECT_FALSE(PathExists(At("out.ark")));
    } else {
      EXPECT_EQ(FileLength(At("out.ark")), Case.Limit);
      EXPECT_EQ(ArchiveHeader(ReadFileBytes(At("out.ark"))), UnfinishedMark);
    }
    EXPECT_TRUE(ReadFileBytes(At("in")) == Data);
  }
}

// A file-size limit below the least archive (its header and the stream of
// an empty input, 16 bytes: ulimit -f 0) is read before the point of no
// return: the run is refused with the error its first write would give, and
// the old output is kept, rather than removed before a write that could
// never succeed.
TEST_F(ArkpakTest, AFileSizeLimitBelowTheLeastArchiveKeepsTheOldOutput) {
  WriteFileBytes(At("in"), "input");
  for (std::int64_t Limit : {0, 15}) {
    SCOPED_TRACE(Limit);
    WriteFileBytes(At("out.ark"), "the old archive");
    RunOptions Options;
    Options.FileSizeLimit = Limit;
    ExpectFatal(Pack({"in", "out.ark"}, Options), FileTooLarge);
    EXPECT_EQ(ReadFileBytes(At("out.ark")), "the old archive");
  }
  // The least archive itself fits: an empty input packs under a limit of 16.
  WriteFileBytes(At("empty"), "");
  RunOptions Least;
  Least.FileSizeLimit = 16;
  RunResult R = Pack({"empty", "out.ark"}, Least);
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(FileLength(At("out.ark")), 16);
}

// Standard output that cannot be written: the archive is made, but the run
// does not end as a success, and standard error says why.
TEST_F(ArkpakTest, StandardOutputThatFailsEndsWithStatusOne) {
  WriteFileBytes(At("in"), "input");
  struct TCase {
    const char* Name;
    RunOptions Options;
  } Cases[2];
  Cases[0].Name = "full device";
  Cases[0].Options.StdoutPath = "/dev/full";
  Cases[1].Name = "closed pipe";
  Cases[1].Options.CloseStdout = true;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ::unlink(At("out.ark").c_str());
    RunResult R = Pack({"in", "out.ark"}, Case.Options);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err.rfind("arkpak: Cannot write to standard output: System Error.  Code: ", 0),
              0u)
        << R.Err;
  }
}

}  // namespace
