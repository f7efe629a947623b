// Where the output goes, and what a run says when it cannot go there or
// cannot examine what is there: the built commands, run in a temporary
// directory, for every command that writes a file.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class OutputPlaceTest : public TempDirTest {};

// An output whose place is not there, so that creating it fails: no such
// directory, a file where a directory should be, a loop of links, a name too
// long (a directory's or the file's own). Each is the system's error for the
// creation, "System Error.  Code: N." and the system's text, before anything
// is read or made; "Cannot open directory" is kept for a directory that is
// there and cannot be opened.
TEST_F(OutputPlaceTest, AnOutputWhosePlaceIsNotThereIsTheSystemsError) {
  WriteEveryInput(Dir.Path(), TextBytes(3000, 71));
  WriteFileBytes(At("file"), "a file, no directory");
  ASSERT_EQ(::symlink("loop", At("loop").c_str()), 0);
  const std::string LongName(NAME_MAX + 1, 'n');
  struct TRow {
    const char* What;
    std::string Output;
    int Code;
  } Rows[] = {
      {"a directory that does not exist", "nodir/out", ENOENT},
      {"a directory deeper that does not exist", "nodir/deeper/out", ENOENT},
      {"a file in the path", "file/out", ENOTDIR},
      {"a loop of links in the path", "loop/out", ELOOP},
      {"a directory's name too long", LongName + "/out", ENAMETOOLONG},
      {"the file's name too long", LongName, ENAMETOOLONG},
  };
  const std::vector<std::string> Before = Listing();
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(Command.Label);
      RunResult R = Run(Command.Path(), Command.ArgsTo(Row.Output));
      ExpectFatal(R, Command.Banner(), OSError(Row.Code));
      EXPECT_EQ(Listing(), Before);
    }
  }
}

// The old output is examined once it is opened for its lock; when the system
// cannot say what it is (no memory for the call, an I/O error), that is the
// system's failure, never "Cannot delete file" for a file that might be
// deletable: the OS error, before anything changes, and the old output
// stays. (fstat is made to fail by a preloaded stand-in, FailStat.cpp.)
TEST_F(OutputPlaceTest, AnOldOutputThatCannotBeExaminedIsTheSystemsError) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers' runtime must be the first library loaded";
  WriteEveryInput(Dir.Path(), TextBytes(3000, 72));
  WriteFileBytes(At("out"), "the old output");
  const std::vector<std::string> Before = Listing();
  char Real[PATH_MAX];
  ASSERT_NE(::realpath(At("out").c_str(), Real), nullptr);
  for (const int Code : {ENOMEM, EIO}) {
    SCOPED_TRACE(Code);
    for (const TCommandRow& Command : EachCommand()) {
      if (Command.Writes == TWrites::Nothing) continue;
      SCOPED_TRACE(Command.Label);
      RunOptions Options = Here();
      Options.Env = {std::string("LD_PRELOAD=") + ARKPAK_FAIL_STAT,
                     "ARKPAK_FAIL_FSTAT=" + std::string(Real) + ":" + std::to_string(Code)};
      RunResult R = RunProgram(Command.Path(), Command.Args(), Options);
      ExpectFatal(R, Command.Banner(), OSError(Code));
      EXPECT_EQ(ReadFileBytes(At("out")), "the old output");
      EXPECT_EQ(Listing(), Before);
    }
  }
  // The stand-in fails nothing else: without the name, the same runs succeed.
  for (const TCommandRow& Command : EachCommand()) {
    if (Command.Writes == TWrites::Nothing) continue;
    RunOptions Options = Here();
    Options.Env = {std::string("LD_PRELOAD=") + ARKPAK_FAIL_STAT};
    ExpectDone(RunProgram(Command.Path(), Command.Args(), Options), Command.Banner());
  }
}

}  // namespace
