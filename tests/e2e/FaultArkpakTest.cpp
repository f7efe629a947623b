// arkpak under injected faults: the test build of the command (faultbin/),
// whose platform layer fails the calls that ARKPAK_FAULTS names. Each case
// checks what a user meets: the exit status, the lines printed, standard
// error, and what is left on disk.
//
// Two inputs are used, each more than one 7 MiB block:
//   Text:   7,340,032 + 1,000 bytes of text. Calls of a run: CreateFileA 1
//           input, 2 archive; GetFileSizeEx 1; WriteFile 1 placeholder header;
//           FlushFileBuffers 1 the placeholder; ReadFile 1, 2 (the two blocks);
//           WriteFile 2 the compressed tail; FlushFileBuffers 2 the stream to
//           the disk; SetFilePointerEx 1 to the header; WriteFile 3 the
//           header; SetFilePointerEx 2 back to the end; FlushFileBuffers 3 the
//           header; CloseHandle 1 archive; SyncDirectoryOf 1 the archive's
//           name; CloseHandle 2 input.
//   Random: 2 x 7,340,032 + 1,000 incompressible bytes, whose compressed
//           stream fills ZipBuffer twice: WriteFile 2 is the first full
//           buffer, written while the third block is taken.
// Console lines: 1 to 4 the banner, 5 "Done.", 6 to 9 the run report.
#include <cerrno>
#include <cstring>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

enum class TInput { Text, Random };

const std::string& InputData(TInput Input) {
  static const std::string Text = TextBytes(ChunkSize + 1000, 11);
  static const std::string Random = RandomBytes(2 * ChunkSize + 1000, 12);
  return Input == TInput::Text ? Text : Random;
}

// What a run leaves where the archive goes.
enum class TLeft {
  Nothing,     // no file of that name
  Untouched,   // the output that was there before, unchanged
  EmptyFile,   // a file of 0 bytes (created, the placeholder not written)
  Finished,    // a complete archive of the first Bytes bytes of the input
  Unfinished,  // the header still holds 8
};

struct TCase {
  const char* Name;
  const char* Faults;
  TInput Input;
  int Status;
  // What follows the banner on standard output.
  std::string Printed;
  TLeft Left;
  std::int64_t Bytes = 0;  // TLeft::Finished: the bytes the archive holds
  // Standard error; empty: nothing.
  std::string Err = "";
  bool OutputExists = true;  // an older "out.ark" is there before the run
  std::vector<std::string> Args = {"in", "out.ark"};
};

const std::string ConsoleFailure =
    "arkpak: Cannot write to standard output: " + OSError(ENOSPC) + "\n";

std::vector<TCase> Cases() {
  const std::int64_t All = ChunkSize + 1000;
  return {
      // Before the archive exists.
      {"DeleteOfOldOutputFails", "DeleteFileA@1=13", TInput::Text, 1,
       Fatal("Cannot delete file: out.ark"), TLeft::Untouched},
      // The input is opened and sized before the old output is deleted.
      {"InputCannotBeOpened", "CreateFileA@1=13", TInput::Text, 1, Fatal(OSError(EACCES)),
       TLeft::Untouched},
      {"InputSizeCannotBeRead", "GetFileSizeEx@1=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Untouched},
      {"ArchiveCannotBeCreated", "CreateFileA@2=28", TInput::Text, 1, Fatal(OSError(ENOSPC)),
       TLeft::Nothing},
      {"PlaceholderHeaderWriteFails", "WriteFile@1=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::EmptyFile},
      {"PlaceholderHeaderFlushFails", "FlushFileBuffers@1=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Unfinished},
      // During the copy: the archive is finished with the bytes copied.
      {"InputReadFails", "ReadFile@2=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Finished, ChunkSize},
      {"InputReadFailsAtOnce", "ReadFile@1=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Finished, 0},
      {"InputDeliversFewerBytes", "ReadFile@2=0/999", TInput::Text, 1,
       Fatal("Unexpected end of file in TLargeCachedFile.ReadBuffer"), TLeft::Finished,
       ChunkSize},
      {"InputDeliversNothing", "ReadFile@1=0/0", TInput::Text, 1,
       Fatal("Unexpected end of file in TLargeCachedFile.ReadBuffer"), TLeft::Finished, 0},
      // Finishing fails: the archive is left with 8 in its header, the later
      // failure is the one printed, and no "Done." comes before it (it is
      // printed only once the archive is finished and its name synced).
      {"TailWriteFails", "WriteFile@2=28", TInput::Text, 1, Fatal(OSError(ENOSPC)),
       TLeft::Unfinished},
      {"TailWritePartlyThenFails", "WriteFile@2=28/100", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      {"SeekToHeaderFails", "SetFilePointerEx@1=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Unfinished},
      {"HeaderWriteFails", "WriteFile@3=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Unfinished},
      // The stream cannot be put on the disk: the header is never written.
      {"StreamFlushFails", "FlushFileBuffers@2=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Unfinished},
      {"ReadFailsThenFinishingFails", "ReadFile@2=5,WriteFile@2=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      // A failed copy leaves a finished archive of the bytes copied, and its
      // name is put on the disk too: the sync is made (here it fails, and
      // that later failure is the one printed).
      {"ReadFailsThenTheSyncFails", "ReadFile@2=5,SyncDirectoryOf@1=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Finished, ChunkSize},
      // The seek back to the end fails after the header was written: the
      // failure is reported, though the archive on disk is complete.
      {"SeekToEndFails", "SetFilePointerEx@2=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Finished, All},
      {"HeaderFlushFails", "FlushFileBuffers@3=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Finished, All},
      // The archive's name cannot be put on the disk: a failed run, the
      // finished archive kept.
      {"DirectorySyncFails", "SyncDirectoryOf@1=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Finished, All},
      // A full compressed buffer cannot be written: the copy stops, and
      // finishing raises the same disk error again and writes nothing more,
      // whether or not the disk has room again.
      {"ZipBufferWriteFails", "WriteFile@2=28", TInput::Random, 1, Fatal(OSError(ENOSPC)),
       TLeft::Unfinished},
      {"ZipBufferWrittenInPartThenFails", "WriteFile@2=28/4096", TInput::Random, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      {"DiskFullDuringCopy", "WriteFile@2..=28", TInput::Random, 1, Fatal(OSError(ENOSPC)),
       TLeft::Unfinished},
      // Closing a handle fails: nothing is reported (its result is ignored).
      {"CloseHandleFails", "CloseHandle@1..=5", TInput::Text, 0, "Done.\r\n", TLeft::Finished,
       All},
      // Console output. The banner, the usage text and the "Fatal error: "
      // line lie outside the handler: a failed write there ends the run with
      // status 1 and a report on standard error, once (every later write, and
      // the final check, fail with it, and are not reported again).
      {"BannerWriteFails", "ConsoleLine@1=28", TInput::Text, 1, "", TLeft::Untouched,
       0, ConsoleFailure},
      {"DoneLineWriteFails", "ConsoleLine@5=28", TInput::Text, 1, "", TLeft::Finished, All,
       ConsoleFailure},
      // A line of the run report fails: the archive is finished already.
      {"ReportLineWriteFails", "ConsoleLine@6=28", TInput::Text, 1, "Done.\r\n",
       TLeft::Finished, All, ConsoleFailure},
      {"FinalFlushFails", "ConsoleFlush@1=28", TInput::Text, 1, "Done.\r\n", TLeft::Finished,
       All, ConsoleFailure},
      {"UsageTextWriteFails", "ConsoleLine@5=28", TInput::Text, 1, "", TLeft::Untouched, 0,
       ConsoleFailure, true, {"in"}},
  };
}

// Named in test output by its row, not by its bytes.
void PrintTo(const TCase& C, std::ostream* Out) { *Out << C.Name; }

class FaultArkpakTest : public TempDirTest, public ::testing::WithParamInterface<TCase> {};

const std::string OldOutput = "an older file, not an archive";

TEST_P(FaultArkpakTest, EndsAsTheFailureTableSays) {
  const TCase& C = GetParam();
  const std::string& Data = InputData(C.Input);
  WriteFileBytes(At("in"), Data);
  if (C.OutputExists) WriteFileBytes(At("out.ark"), OldOutput);
  RunOptions Options;
  Options.Cwd = Dir.Path();
  Options.Env = {std::string("ARKPAK_FAULTS=") + C.Faults};
  RunResult R = RunProgram(FaultArkpakPath(), C.Args, Options);

  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Err, C.Err);
  if (C.Status == 0) {
    // The run report's lines may follow.
    EXPECT_EQ(R.Out.substr(0, ArkpakBanner().size() + C.Printed.size()),
              ArkpakBanner() + C.Printed);
  } else if (!C.Err.empty()) {
    // The console failed: what reached it, if anything, agrees with what
    // was printed up to the failure (the final flush may fail after lines
    // that the seam still lets through).
    const std::string Expected = ArkpakBanner() + C.Printed;
    const std::size_t Common = std::min(R.Out.size(), Expected.size());
    EXPECT_EQ(R.Out.substr(0, Common), Expected.substr(0, Common));
  } else {
    EXPECT_EQ(R.Out, ArkpakBanner() + C.Printed);
  }
  EXPECT_EQ(ReadFileBytes(At("in")), Data) << "the input must never change";

  const std::string Archive = ReadFileBytes(At("out.ark"));
  switch (C.Left) {
    case TLeft::Nothing:
      EXPECT_FALSE(PathExists(At("out.ark")));
      break;
    case TLeft::Untouched:
      EXPECT_EQ(Archive, OldOutput);
      break;
    case TLeft::EmptyFile:
      EXPECT_TRUE(PathExists(At("out.ark")));
      EXPECT_EQ(Archive.size(), 0u);
      break;
    case TLeft::Finished:
      ASSERT_GE(Archive.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Archive), C.Bytes);
      EXPECT_TRUE(Inflate(Archive.substr(8)) ==
                  Data.substr(0, static_cast<std::size_t>(C.Bytes)))
          << "the archive must hold exactly the bytes copied";
      break;
    case TLeft::Unfinished:
      ASSERT_GE(Archive.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Archive), 8);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultArkpakTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
