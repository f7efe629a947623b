// arkpak under injected faults: the test build of the command (faultbin/),
// whose platform layer fails the calls that ARKPAK_FAULTS names. Each case
// checks what a user meets: the exit status, the lines printed, standard
// error, and what is left on disk.
//
// Two inputs are used, each more than one 7 MiB block: Text, 7,340,032 +
// 1,000 bytes of text (two blocks read, one compressed tail written), and
// Random, 2 x 7,340,032 + 1,000 incompressible bytes, whose compressed stream
// fills ZipBuffer twice. The rows name the calls they fail by what the calls
// do (namespace Call below); console lines 1 to 4 are the banner, 5 "Done.",
// 6 to 9 the run report.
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

// The calls of a run that the rows fail, by what they do; one new platform
// call changes a number here, not in the rows.
namespace Call {
const std::string InputOpen = "CreateFileA@1";              // the input opened
const std::string ArchiveCreate = "CreateFileA@2";          // the archive created
const std::string InputSize = "GetFileSizeEx@1";            // the input sized
const std::string OldOutputDelete = "DeleteFileA@1";        // the old output removed
const std::string PlaceholderWrite = "WriteFile@1";         // the placeholder header
const std::string PlaceholderFlush = "FlushFileBuffers@1";  // ... put on the disk
const std::string FirstBlockRead = "ReadFile@1";            // the first block read
const std::string SecondBlockRead = "ReadFile@2";       // the second (Text: the last) block read
const std::string TailWrite = "WriteFile@2";            // Text: the compressed tail
const std::string FirstFullBuffer = "WriteFile@2";      // Random: the first full buffer
const std::string StreamFlush = "FlushFileBuffers@2";   // the stream put on the disk
const std::string SeekToHeader = "SetFilePointerEx@1";  // back to the header
const std::string HeaderWrite = "WriteFile@3";          // the header rewritten
const std::string SeekToEnd = "SetFilePointerEx@2";     // back to the end
const std::string HeaderFlush = "FlushFileBuffers@3";   // the header put on the disk
const std::string ArchiveClose = "CloseHandle@1";       // the archive closed
// After a failure once the header is rewritten: the placeholder put back.
const std::string SeekBackToHeader = "SetFilePointerEx@3";
const std::string PlaceholderRewrite = "WriteFile@4";
const std::string PlaceholderReflush = "FlushFileBuffers@4";
const std::string NameSync = "SyncDirectoryOf@1";       // the archive's name put on the disk
const std::string BannerLine = "ConsoleLine@1";         // the banner's first line
const std::string DoneLine = "ConsoleLine@5";           // "Done."
const std::string UsageLine = "ConsoleLine@5";          // the usage text, with one parameter
const std::string ReportLine = "ConsoleLine@6";         // the run report's first line
const std::string FinalCheck = "ConsoleFlush@1";        // the console's last check
}  // namespace Call

// What a run leaves where the archive goes.
enum class TLeft {
  Nothing,     // no file of that name
  Untouched,   // the output that was there before, unchanged
  Finished,    // a complete archive of the first Bytes bytes of the input
  Unfinished,  // the header still holds 8, and arkunpak says so
  Claimed,     // the header may claim the input: the line says not to use it
};

struct TCase {
  const char* Name;
  std::string Faults;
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
    "arkpak: Cannot write to standard output: " + OSErrorInline(ENOSPC) + "\n";
// The same once the archive is finished: the run is done, status 0, and the
// line names the archive.
const std::string ConsoleCut = "arkpak: Cannot write to standard output: " + OSErrorInline(ENOSPC) +
                               "; " + CommandNamed("arkpak").Finished({"in", "out.ark"}) + "\n";

std::vector<TCase> Cases() {
  const std::int64_t All = ChunkSize + 1000;
  return {
      // Before the archive exists.
      {"DeleteOfOldOutputFails", Call::OldOutputDelete + "=13", TInput::Text, 1,
       Fatal("Cannot delete file: out.ark"), TLeft::Untouched},
      // The input is opened and sized before the old output is deleted.
      {"InputCannotBeOpened", Call::InputOpen + "=13", TInput::Text, 1, Fatal(OSError(EACCES)),
       TLeft::Untouched},
      {"InputSizeCannotBeRead", Call::InputSize + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Untouched},
      {"ArchiveCannotBeCreated", Call::ArchiveCreate + "=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Nothing},
      // An archive whose placeholder cannot be put on the disk holds nothing:
      // it goes again.
      {"PlaceholderHeaderWriteFails", Call::PlaceholderWrite + "=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Nothing},
      {"PlaceholderHeaderFlushFails", Call::PlaceholderFlush + "=5", TInput::Text, 1,
       Fatal(OSError(EIO)), TLeft::Nothing},
      // The first block is read before the old output goes: its failure, or
      // a file that yields less than it claims (refused like a pipe), costs
      // nothing.
      {"InputReadFailsAtOnce", Call::FirstBlockRead + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Untouched},
      {"InputDeliversNothing", Call::FirstBlockRead + "=0/0", TInput::Text, 1,
       Fatal(NoLengthInput("in")), TLeft::Untouched},
      {"InputDeliversLessThanItsFirstBlock", Call::FirstBlockRead + "=0/1000", TInput::Text, 1,
       Fatal(NoLengthInput("in")), TLeft::Untouched},
      // During the copy: the archive is left unfinished, never finished with
      // part of the input, and the failure is the one printed.
      {"InputReadFails", Call::SecondBlockRead + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Unfinished},
      {"InputDeliversFewerBytes", Call::SecondBlockRead + "=0/999", TInput::Text, 1,
       Fatal("Unexpected end of file in TLargeCachedFile.ReadBuffer"), TLeft::Unfinished},
      // Finishing fails: the archive is left with 8 in its header, the later
      // failure is the one printed, and no "Done." comes before it (it is
      // printed only once the archive is finished and its name synced).
      {"TailWriteFails", Call::TailWrite + "=28", TInput::Text, 1, Fatal(OSError(ENOSPC)),
       TLeft::Unfinished},
      {"TailWritePartlyThenFails", Call::TailWrite + "=28/100", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      {"SeekToHeaderFails", Call::SeekToHeader + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Unfinished},
      // Once the header's rewrite has begun, a failure puts the placeholder
      // back, and the line says so.
      {"HeaderWriteFails", Call::HeaderWrite + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive was left unfinished: out.ark"), TLeft::Unfinished},
      {"HeaderWrittenInPartThenFails", Call::HeaderWrite + "=5/3", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive was left unfinished: out.ark"), TLeft::Unfinished},
      // The stream cannot be put on the disk: the header is never written.
      {"StreamFlushFails", Call::StreamFlush + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       TLeft::Unfinished},
      // A failed copy is never finished: nothing more is written (the tail's
      // write, armed to fail, is never reached) nor synced.
      {"ReadFailsThenFinishingFails", Call::SecondBlockRead + "=5," + Call::TailWrite + "=28",
       TInput::Text, 1, Fatal(OSError(EIO)), TLeft::Unfinished},
      {"ReadFailsThenTheSyncFails", Call::SecondBlockRead + "=5," + Call::NameSync + "=28",
       TInput::Text, 1, Fatal(OSError(EIO)), TLeft::Unfinished},
      // The seek back to the end, the header's flush, the name's sync: each
      // fails after the header was written, and a failed run leaves no
      // archive that claims the whole input (the flush that failed may have
      // lost its pages, the name may not survive a crash).
      {"SeekToEndFails", Call::SeekToEnd + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive was left unfinished: out.ark"), TLeft::Unfinished},
      {"HeaderFlushFails", Call::HeaderFlush + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive was left unfinished: out.ark"), TLeft::Unfinished},
      {"DirectorySyncFails", Call::NameSync + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive was left unfinished: out.ark"), TLeft::Unfinished},
      // The placeholder cannot be put back: the line says so, and why.
      {"HeaderFlushFailsAndSoDoesThePutBack", Call::HeaderFlush + "..=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive could not be marked unfinished (" + std::strerror(EIO) +
             "), do not use it: out.ark"),
       TLeft::Claimed},
      {"SeekToEndFailsAndSoDoesTheSeekBack",
       Call::SeekToEnd + "=22," + Call::SeekBackToHeader + "=5", TInput::Text, 1,
       Fatal(OSError(EINVAL) + "; the archive could not be marked unfinished (" +
             std::strerror(EIO) + "), do not use it: out.ark"),
       TLeft::Claimed},
      {"DirectorySyncFailsAndSoDoesThePlaceholder",
       Call::NameSync + "=5," + Call::PlaceholderRewrite + "=28", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive could not be marked unfinished (" +
             std::strerror(ENOSPC) + "), do not use it: out.ark"),
       TLeft::Claimed},
      {"DirectorySyncFailsAndSoDoesItsReflush",
       Call::NameSync + "=5," + Call::PlaceholderReflush + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) + "; the archive could not be marked unfinished (" +
             std::strerror(EIO) + "), do not use it: out.ark"),
       TLeft::Claimed},
      // A full compressed buffer cannot be written: the copy stops, and
      // finishing raises the same disk error again and writes nothing more,
      // whether or not the disk has room again.
      {"ZipBufferWriteFails", Call::FirstFullBuffer + "=28", TInput::Random, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      {"ZipBufferWrittenInPartThenFails", Call::FirstFullBuffer + "=28/4096", TInput::Random, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      {"DiskFullDuringCopy", Call::FirstFullBuffer + "..=28", TInput::Random, 1,
       Fatal(OSError(ENOSPC)), TLeft::Unfinished},
      // Closing a handle fails: nothing is reported (its result is ignored).
      {"CloseHandleFails", Call::ArchiveClose + "..=5", TInput::Text, 0, "Done.\r\n",
       TLeft::Finished, All},
      // Console output. The banner, the usage text and the "Fatal error: "
      // line lie outside the handler: a failed write there ends the run with
      // status 1 and a report on standard error, once (every later write, and
      // the final check, fail with it, and are not reported again).
      {"BannerWriteFails", Call::BannerLine + "=28", TInput::Text, 1, "", TLeft::Untouched, 0,
       ConsoleFailure},
      // Once the archive is finished the run is done whatever the console
      // does: status 0, and standard error names the archive.
      {"DoneLineWriteFails", Call::DoneLine + "=28", TInput::Text, 0, "", TLeft::Finished, All,
       ConsoleCut},
      {"ReportLineWriteFails", Call::ReportLine + "=28", TInput::Text, 0, "Done.\r\n",
       TLeft::Finished, All, ConsoleCut},
      {"FinalFlushFails", Call::FinalCheck + "=28", TInput::Text, 0, "Done.\r\n", TLeft::Finished,
       All, ConsoleCut},
      {"UsageTextWriteFails",
       Call::UsageLine + "=28",
       TInput::Text,
       1,
       "",
       TLeft::Untouched,
       0,
       ConsoleFailure,
       true,
       {"in"}},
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
    case TLeft::Finished:
      ASSERT_GE(Archive.size(), 8u);
      EXPECT_EQ(ArchiveHeader(Archive), C.Bytes);
      EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data.substr(0, static_cast<std::size_t>(C.Bytes)))
          << "the archive must hold exactly the bytes copied";
      break;
    case TLeft::Unfinished:
      ExpectNeverFinished(At("out.ark"));
      break;
    case TLeft::Claimed:
      // Whatever the header holds (the placeholder may be in the file
      // without being on the disk), the line has said what matters.
      EXPECT_TRUE(PathExists(At("out.ark")));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultArkpakTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
