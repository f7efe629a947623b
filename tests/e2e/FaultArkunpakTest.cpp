// arkunpak under injected faults: the test build of the command (faultbin/),
// whose platform layer fails the calls that ARKPAK_FAULTS names. Whatever
// fails, an existing output stays exactly as it was and no temporary file is
// left; only a restore that passed every check takes the output's place.
//
// Archives, made by arkpak: Text, 7,340,032 + 1,000 bytes of text (one
// compressed block), and Random, 2 x 7,340,032 + 1,000 incompressible bytes
// (three compressed blocks). The rows name the calls they fail by what the
// calls do (namespace Call below); console lines 1 to 4 are the banner, 5
// "Done.".
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/TestUtil.h"

namespace {

using namespace arktest;

enum class TInput { Text, Random };

const std::string& InputData(TInput Input) {
  static const std::string Text = TextBytes(ChunkSize + 1000, 41);
  static const std::string Random = RandomBytes(2 * ChunkSize + 1000, 42);
  return Input == TInput::Text ? Text : Random;
}

// The calls of a run that the rows fail, by what they do; one new platform
// call changes a number here, not in the rows.
namespace Call {
const std::string ArchiveOpen = "CreateFileA@1";         // the archive opened
const std::string ArchiveSize = "GetFileSizeEx@1";       // the archive sized
const std::string HeaderRead = "ReadFile@1";             // the header read
const std::string TemporaryCreate = "CreateFileA@2";     // the temporary file created
const std::string FirstCompressedRead = "ReadFile@2";    // the first compressed block read
const std::string ThirdCompressedRead = "ReadFile@3";    // Random: the second compressed block read
const std::string FirstRestoredWrite = "WriteFile@1";    // the first 7 MiB written
const std::string LastRestoredWrite = "WriteFile@2";     // Text: the last bytes written
const std::string RestoredFlush = "FlushFileBuffers@1";  // the restored file put on the disk
const std::string MoveIntoPlace = "MoveFileExA@1";       // into the output's place
const std::string NameSync = "SyncDirectoryOf@1";        // the new name put on the disk
const std::string TemporaryRemoval =
    "DeleteOwnFile@1";                            // after a failure, the temporary file removed
const std::string FirstClose = "CloseHandle@1";   // a file closed
const std::string BannerLine = "ConsoleLine@1";   // the banner's first line
const std::string DoneLine = "ConsoleLine@5";     // "Done."
const std::string FinalCheck = "ConsoleFlush@1";  // the console's last check
}  // namespace Call

const std::string OldOutput = "an older output";

struct TCase {
  const char* Name;
  std::string Faults;
  TInput Input;
  int Status;
  std::string Printed;    // what follows the banner on standard output
  bool Restored;          // the output holds the data; else it is as before
  std::string Err = "";   // standard error
  bool TempLeft = false;  // the temporary file could not be removed
};

void PrintTo(const TCase& C, std::ostream* Out) { *Out << C.Name; }

const std::string ConsoleFailure =
    "arkunpak: Cannot write to standard output: " + OSErrorInline(ENOSPC) + "\n";
// The same once the file is restored: the run is done, status 0, and the
// line names the restored file.
const std::string ConsoleCut = "arkunpak: Cannot write to standard output: " + OSErrorInline(ENOSPC) +
                               "; " + CommandNamed("arkunpak").Finished({"a.ark", "out"}) + "\n";

std::vector<TCase> Cases() {
  return {
      {"ArchiveCannotBeOpened", Call::ArchiveOpen + "=13", TInput::Text, 1, Fatal(OSError(EACCES)),
       false},
      {"ArchiveSizeCannotBeRead", Call::ArchiveSize + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       false},
      {"HeaderReadFails", Call::HeaderRead + "=5", TInput::Text, 1, Fatal(OSError(EIO)), false},
      {"HeaderComesShort", Call::HeaderRead + "=0/5", TInput::Text, 1,
       Fatal("Archive is shorter than its header in TLargeCachedFile.OpenZip"), false},
      {"TemporaryFileCannotBeCreated", Call::TemporaryCreate + "=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), false},
      {"CompressedReadFails", Call::FirstCompressedRead + "=5", TInput::Text, 1,
       Fatal(OSError(EIO)), false},
      {"LaterCompressedReadFails", Call::ThirdCompressedRead + "=5", TInput::Random, 1,
       Fatal(OSError(EIO)), false},
      {"ArchiveDeliversFewerBytes", Call::ThirdCompressedRead + "=0/1000", TInput::Random, 1,
       Fatal("Unexpected end of file in TLargeCachedFile.ReadBufferZip"), false},
      {"RestoredWriteFails", Call::FirstRestoredWrite + "=28", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), false},
      {"RestoredWriteInPartThenFails", Call::FirstRestoredWrite + "=28/4096", TInput::Text, 1,
       Fatal(OSError(ENOSPC)), false},
      {"LastWriteFails", Call::LastRestoredWrite + "=28", TInput::Text, 1, Fatal(OSError(ENOSPC)),
       false},
      {"RestoredFlushFails", Call::RestoredFlush + "=5", TInput::Text, 1, Fatal(OSError(EIO)),
       false},
      {"MoveIntoPlaceFails", Call::MoveIntoPlace + "=13", TInput::Text, 1, Fatal(OSError(EACCES)),
       false},
      // The rename cannot be put on the disk: a failed run, though the
      // restored file, whole, has taken the output's place.
      {"DirectorySyncFails", Call::NameSync + "=5", TInput::Text, 1,
       Fatal(OSError(EIO) +
             "; the restored file is in place, but its name may not be on the disk yet: out"),
       true},
      // The temporary file cannot be removed after a failure: the failure is
      // still the one reported, and the line names the file left behind
      // ({temp}); the output is still untouched.
      {"TemporaryFileCannotBeRemoved",
       Call::FirstRestoredWrite + "=28," + Call::TemporaryRemoval + "=13", TInput::Text, 1,
       Fatal(OSError(ENOSPC) + "; the temporary file could not be removed: {temp}"), false, "",
       true},
      {"CloseHandleFails", Call::FirstClose + "..=5", TInput::Text, 0, "Done.\r\n", true},
      {"BannerWriteFails", Call::BannerLine + "=28", TInput::Text, 1, "", false, ConsoleFailure},
      // "Done." comes after the restored file is in place.
      {"DoneLineWriteFails", Call::DoneLine + "=28", TInput::Text, 0, "", true, ConsoleCut},
      {"FinalFlushFails", Call::FinalCheck + "=28", TInput::Text, 0, "Done.\r\n", true,
       ConsoleCut},
  };
}

class FaultArkunpakTest : public TempDirTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(FaultArkunpakTest, LeavesTheOutputAsItWasUnlessRestored) {
  const TCase& C = GetParam();
  const std::string& Data = InputData(C.Input);
  WriteFileBytes(At("in"), Data);
  RunResult Packed = RunProgram(ArkpakPath(), {At("in"), At("a.ark")});
  ASSERT_EQ(Packed.Status, 0) << Packed.Out;
  ::unlink(At("in").c_str());
  WriteFileBytes(At("out"), OldOutput);

  RunOptions Options;
  Options.Cwd = Dir.Path();
  Options.Env = {std::string("ARKPAK_FAULTS=") + C.Faults};
  RunResult R = RunProgram(FaultArkunpakPath(), {"a.ark", "out"}, Options);

  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Err, C.Err);
  std::vector<std::string> Names = Listing();
  std::string Printed = C.Printed;
  if (const std::size_t Temp = Printed.find("{temp}"); Temp != std::string::npos)
    Printed.replace(Temp, 6, Names.empty() ? std::string() : Names[0]);
  const std::string Expected = ArkunpakBanner() + Printed;
  if (C.Status == 0) {
    EXPECT_EQ(R.Out.substr(0, Expected.size()), Expected);  // the report follows
  } else if (!C.Err.empty()) {
    const std::size_t Common = std::min(R.Out.size(), Expected.size());
    EXPECT_EQ(R.Out.substr(0, Common), Expected.substr(0, Common));
  } else {
    EXPECT_EQ(R.Out, Expected);
  }
  if (C.Restored)
    EXPECT_TRUE(ReadFileBytes(At("out")) == Data) << "the restored file must be whole";
  else
    EXPECT_EQ(ReadFileBytes(At("out")), OldOutput);
  if (C.TempLeft) {
    ASSERT_EQ(Names.size(), 3u);
    EXPECT_EQ(Names[0].rfind(".arkunpak-", 0), 0u);
    Names.erase(Names.begin());
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"a.ark", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultArkunpakTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace

namespace {

using namespace arktest;

// The product programs carry no seam: the same faults change nothing there.
TEST(FaultSeamTest, ProductProgramsIgnoreTheFaultVariable) {
  TempDir Dir;
  WriteFileBytes(Dir / "in", "some input");
  RunOptions Options;
  Options.Cwd = Dir.Path();
  Options.Env = {"ARKPAK_FAULTS=CreateFileA@1..=13,WriteFile@1..=28,ConsoleLine@1..=28"};
  RunResult Packed = RunProgram(ArkpakPath(), {"in", "a.ark"}, Options);
  EXPECT_EQ(Packed.Status, 0) << Packed.Out << Packed.Err;
  RunResult Restored = RunProgram(ArkunpakPath(), {"a.ark", "out"}, Options);
  EXPECT_EQ(Restored.Status, 0) << Restored.Out << Restored.Err;
  EXPECT_EQ(ReadFileBytes(Dir / "out"), "some input");
}

}  // namespace
