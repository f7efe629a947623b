// arkcheck as a user meets it: the built binary run in a temporary directory;
// exit status, exact console lines, and a disk left exactly as it was, after
// a good archive and after every damage. Each damage is refused with the
// line arkunpak gives for it.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/DamagedArchives.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

class ArkcheckTest : public TempDirTest {
 protected:
  const TCommandRow& Arkcheck = CommandNamed("arkcheck");
  const TCommandRow& Arkunpak = CommandNamed("arkunpak");

  // arkcheck on Args in the test's directory, not allowed to write a single
  // byte to any file (RLIMIT_FSIZE 0): a write would end it with SIGXFSZ.
  RunResult Check(const std::vector<std::string>& Args) const {
    RunOptions Options = Here();
    Options.FileSizeLimit = 0;
    return RunProgram(Arkcheck.Path(), Args, Options);
  }

  // The names in the test's directory with their bytes and change times:
  // what a run that writes nothing leaves as it found it.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> Entries;
    for (const std::string& Name : Listing()) {
      struct stat Info {};
      ::lstat(At(Name).c_str(), &Info);
      Entries.push_back(Name + " " + std::to_string(Info.st_mode) + " " +
                        std::to_string(Info.st_mtim.tv_sec) + "." +
                        std::to_string(Info.st_mtim.tv_nsec) + " " +
                        std::to_string(Info.st_ctim.tv_sec) + "." +
                        std::to_string(Info.st_ctim.tv_nsec) + " " + ReadFileBytes(At(Name)));
    }
    return Entries;
  }
};

// A whole archive: the banner, "Done.", the report of the check (the
// archive's length in, the stored length out) and the stored length; the
// directory as it was.
TEST_F(ArkcheckTest, AWholeArchiveIsDoneWithItsReportAndStoredLength) {
  struct TCase {
    const char* Name;
    std::string Data;
  } Cases[] = {
      {"empty", ""},
      {"text", TextBytes(300000, 1)},
      {"two blocks of random bytes", RandomBytes(ChunkSize + 5, 2)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Archive = ArchiveOf(Case.Data);
    WriteFileBytes(At("a.ark"), Archive);
    const std::vector<std::string> Before = Snapshot();
    const RunResult R = Check({"a.ark"});
    ExpectDone(R, Arkcheck.Banner());
    const std::regex Report(
        "Done\\.\r\n" +
        Arkcheck.TimeLabel + " time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
        "Input  speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
        "Output speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
        "In/Out ratio: [0-9]+\\.[0-9]{2}%\r\n"
        "Stored length: " +
        std::to_string(Case.Data.size()) + "\r\n");
    EXPECT_TRUE(std::regex_match(R.Out.substr(Arkcheck.Banner().size()), Report)) << R.Out;
    // The ratio is the stored length over the archive's, as arkunpak's.
    char Ratio[64];
    std::snprintf(Ratio, sizeof Ratio, "In/Out ratio: %.2f%%\r\n",
                  100.0 * static_cast<double>(Case.Data.size()) /
                      static_cast<double>(Archive.size()));
    EXPECT_NE(R.Out.find(Ratio), std::string::npos) << R.Out;
    EXPECT_EQ(Snapshot(), Before);
  }
}

// Any other number of parameters than one or two: the usage text, status 2.
TEST_F(ArkcheckTest, AnyOtherNumberOfParametersGivesTheUsageText) {
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.ark", "f", "out"}}) {
    SCOPED_TRACE(Args.size());
    const RunResult R = Check(Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, Arkcheck.Banner() + "Syntax: arkcheck archive [file]\r\n\r\n");
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_TRUE(Listing().empty());
}

// An archive that is not there, or that is a directory, or that cannot be
// read: one "Fatal error: " line, status 1, as arkunpak says it.
TEST_F(ArkcheckTest, AnArchiveThatCannotBeReadIsRefusedAsByArkunpak) {
  ::mkdir(At("dir.ark").c_str(), 0755);
  for (const char* Name : {"missing.ark", "dir.ark"}) {
    SCOPED_TRACE(Name);
    const RunResult Checked = Check({Name});
    const RunResult Restored = RunProgram(Arkunpak.Path(), {Name, "out"}, Here());
    ExpectFatal(Checked, Arkcheck.Banner(), "");
    ExpectFatal(Restored, Arkunpak.Banner(), "");
    EXPECT_EQ(Checked.Out.substr(Arkcheck.Banner().size()),
              Restored.Out.substr(Arkunpak.Banner().size()));
  }
  EXPECT_EQ(Check({"missing.ark"}).Out, Arkcheck.Banner() + Fatal("File not found: missing.ark"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"dir.ark"});
}

// Every damage of the shared table: arkcheck refuses it with the very line
// arkunpak refuses it with (its text in the table), status 1, and leaves the
// directory exactly as it was.
TEST_F(ArkcheckTest, EachDamageGivesTheFatalLineArkunpakGives) {
  for (const TDamagedArchive& Case : DamagedArchives()) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("bad.ark"), Case.Archive);
    const std::vector<std::string> Before = Snapshot();
    const RunResult Checked = Check({"bad.ark"});
    ExpectFatal(Checked, Arkcheck.Banner(), Case.Text);
    EXPECT_EQ(Snapshot(), Before);
    const RunResult Restored = RunProgram(Arkunpak.Path(), {"bad.ark", "out"}, Here());
    ExpectFatal(Restored, Arkunpak.Banner(), Case.Text);
    EXPECT_EQ(Checked.Out.substr(Arkcheck.Banner().size()),
              Restored.Out.substr(Arkunpak.Banner().size()));
    EXPECT_EQ(Listing(), std::vector<std::string>{"bad.ark"});
  }
}

// "arkcheck ARCHIVE FILE": the restored bytes compared with FILE's, to the
// end, writing nothing. "Done." only for exactly FILE's bytes; otherwise the
// first differing byte (from 0), or, when every byte both hold agrees, the
// lengths. Differences at the edges that matter: the first byte, the last,
// the first of the second block, either side of the compared file's 1 MiB
// pieces.
TEST_F(ArkcheckTest, ComparesTheRestoredBytesWithAFileToItsEnd) {
  const std::string Two = RandomBytes(ChunkSize + 5, 3);
  const std::string Text = TextBytes(3 * 1024 * 1024, 4);
  auto Flipped = [](std::string Data, std::size_t At) {
    Data[At] = static_cast<char>(Data[At] ^ 0x20);
    return Data;
  };
  struct TCase {
    const char* Name;
    std::string Archived;
    std::string File;
    std::string Message;  // empty: Done.
  } Cases[] = {
      {"both empty", "", "", ""},
      {"the same text", Text, Text, ""},
      {"the same two blocks", Two, Two, ""},
      {"the first byte", Text, Flipped(Text, 0), "Files differ at byte 0: a.ark and f"},
      {"the last byte", Two, Flipped(Two, Two.size() - 1),
       "Files differ at byte " + std::to_string(Two.size() - 1) + ": a.ark and f"},
      {"the second block's first byte", Two, Flipped(Two, ChunkSize),
       "Files differ at byte " + std::to_string(ChunkSize) + ": a.ark and f"},
      {"the last byte of a piece", Text, Flipped(Text, 1024 * 1024 - 1),
       "Files differ at byte 1048575: a.ark and f"},
      {"the first byte of a piece", Text, Flipped(Text, 2 * 1024 * 1024),
       "Files differ at byte 2097152: a.ark and f"},
      {"a file one byte longer", Text, Text + "x",
       "Lengths differ: a.ark holds 3145728 bytes, f 3145729"},
      {"a file one byte shorter", Two, Two.substr(0, Two.size() - 1),
       "Lengths differ: a.ark holds " + std::to_string(Two.size()) + " bytes, f " +
           std::to_string(Two.size() - 1)},
      {"an empty file", Text, "", "Lengths differ: a.ark holds 3145728 bytes, f 0"},
      {"an empty archive", "", "x", "Lengths differ: a.ark holds 0 bytes, f 1"},
      {"a shorter file that differs first", Text, Flipped(Text, 7).substr(0, 100),
       "Files differ at byte 7: a.ark and f"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("a.ark"), ArchiveOf(Case.Archived));
    WriteFileBytes(At("f"), Case.File);
    const std::vector<std::string> Before = Snapshot();
    const RunResult R = Check({"a.ark", "f"});
    if (Case.Message.empty()) {
      ExpectDone(R, Arkcheck.Banner());
      EXPECT_NE(R.Out.find("\r\n" + Arkcheck.TimeLabel + " time: "), std::string::npos) << R.Out;
      EXPECT_NE(R.Out.find("\r\nStored length: " + std::to_string(Case.Archived.size()) + "\r\n"),
                std::string::npos)
          << R.Out;
    } else {
      ExpectFatal(R, Arkcheck.Banner(), Case.Message);
    }
    EXPECT_EQ(Snapshot(), Before);
  }
}

// Damage to the archive is told as a check of it alone tells it, and wins
// over any difference from the file; a file that cannot be read as an
// input is refused as arkpak refuses it.
TEST_F(ArkcheckTest, DamageWinsOverADifferenceAndTheFileIsReadAsAnInput) {
  WriteFileBytes(At("other"), "not what the archive holds");
  for (const TDamagedArchive& Case : DamagedArchives()) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("bad.ark"), Case.Archive);
    ExpectFatal(Check({"bad.ark", "other"}), Arkcheck.Banner(), Case.Text);
  }
  WriteFileBytes(At("a.ark"), ArchiveOf("abc"));
  ::mkdir(At("dir").c_str(), 0755);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  const std::vector<std::string> Before = Listing();
  for (const char* Name : {"missing", "dir", "fifo"}) {
    SCOPED_TRACE(Name);
    const RunResult Checked = Check({"a.ark", Name});
    const RunResult Packed = RunProgram(ArkpakPath(), {Name, "out.ark"}, Here());
    ExpectFatal(Checked, Arkcheck.Banner(), "");
    EXPECT_EQ(Checked.Out.substr(Arkcheck.Banner().size()),
              Packed.Out.substr(ArkpakBanner().size()));
    EXPECT_EQ(Listing(), Before);
  }
  EXPECT_EQ(Check({"a.ark", "missing"}).Out, Arkcheck.Banner() + Fatal("File not found: missing"));
}

}  // namespace
