// The commands of a cross build for another Linux machine (aarch64,
// s390x: scripts/cross-build.sh), run under qemu-user beside this build's
// own programs. The archive is little-endian on every machine, so a build
// that wrote or read the header in its own byte order would show here: the
// other machine's archive of the same bytes is compared with this one's byte
// for byte, and each machine restores the other's.
//
// Compiled once for each cross build, which it is told of at compile time:
// ARKPAK_CROSS_BIN_DIR (its programs) and ARKPAK_CROSS_EMULATOR (how one is
// run here: qemu and its options, separated by '|').
#include "tests/DamagedArchives.h"
#include "tests/TestUtil.h"

#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using namespace arktest;

std::vector<std::string> Emulator() {
  std::vector<std::string> Words;
  std::stringstream Text(ARKPAK_CROSS_EMULATOR);
  for (std::string Word; std::getline(Text, Word, '|');) Words.push_back(Word);
  return Words;
}

class CrossTest : public TempDirTest {
 protected:
  // Program (a command's name) of the other machine, under qemu, in the
  // test's directory.
  RunResult Foreign(const std::string& Program, const std::vector<std::string>& Args) const {
    std::vector<std::string> Command = Emulator();
    const std::string Qemu = Command.front();
    Command.erase(Command.begin());
    Command.push_back(std::string(ARKPAK_CROSS_BIN_DIR) + "/" + Program);
    Command.insert(Command.end(), Args.begin(), Args.end());
    return RunProgram(Qemu, Command, Here());
  }
  // The same program of this build.
  RunResult Native(const std::string& Program, const std::vector<std::string>& Args) const {
    return RunProgram(CommandNamed(Program).Path(), Args, Here());
  }
};

class RoundTrip : public CrossTest {};
class Console : public CrossTest {};
class DamagedArchive : public CrossTest {};

// Inputs around the 7 MiB block, compressible and not.
struct TInput {
  const char* Name;
  std::string Data;
};
std::vector<TInput> Inputs() {
  return {
      {"empty", ""},
      {"one byte", "z"},
      {"small text", TextBytes(100000, 1)},
      {"one block", TextBytes(ChunkSize, 2)},
      {"two and a half blocks of text", TextBytes(2 * ChunkSize + ChunkSize / 2, 3)},
      {"random, a block and a byte", RandomBytes(ChunkSize + 1, 4)},
  };
}

// One archive for every machine: of the same bytes, the other machine's
// arkpak makes the archive this machine's makes, its header the length in
// little-endian order; each machine's arkunpak restores the other's archive.
TEST_F(RoundTrip, SameArchiveOnBothMachinesAndEachRestoresTheOthers) {
  for (const TInput& Input : Inputs()) {
    SCOPED_TRACE(Input.Name);
    WriteFileBytes(At("in"), Input.Data);
    ExpectDone(Foreign("arkpak", {"in", "foreign.ark"}), ArkpakBanner());
    ExpectDone(Native("arkpak", {"in", "native.ark"}), ArkpakBanner());
    const std::string Archive = ReadFileBytes(At("foreign.ark"));
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(Archive.substr(0, 8), Int64LE(static_cast<std::int64_t>(Input.Data.size())));
    EXPECT_TRUE(Archive == ReadFileBytes(At("native.ark")))
        << "the archives differ; sizes " << Archive.size() << " and "
        << FileLength(At("native.ark"));

    ExpectDone(Foreign("arkunpak", {"native.ark", "by foreign"}), ArkunpakBanner());
    ExpectDone(Native("arkunpak", {"foreign.ark", "by native"}), ArkunpakBanner());
    EXPECT_TRUE(ReadFileBytes(At("by foreign")) == Input.Data) << "restored bytes differ";
    EXPECT_TRUE(ReadFileBytes(At("by native")) == Input.Data) << "restored bytes differ";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"by foreign", "by native", "foreign.ark",
                                                   "in", "native.ark"}));
    for (const std::string& Name : Listing()) std::filesystem::remove(At(Name));
  }
}

// Every line either machine prints is the same, but for the measured figures
// of the run report (the time and the two speeds), which only have the same
// form; and what a good run writes, each machine writes.
TEST_F(Console, EveryLineAsThisMachinePrintsIt) {
  WriteEveryInput(Dir.Path(), TextBytes(300000, 5));
  // The time line of each command's report ("Packing time: ").
  std::string Labels;
  for (const TCommandRow& Command : EachCommand())
    Labels += (Labels.empty() ? "" : "|") + Command.TimeLabel;
  const std::regex Measured(
      "(" + Labels + ") time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r|(Input  speed|Output speed): "
      "([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r");
  struct TCase {
    std::string Program;
    std::vector<std::string> Args;
    int Status;
    std::string Output;  // what a good run writes, compared; empty: nothing
  };
  std::vector<TCase> Cases = {
      {"arkpak", {"in", "in"}, 1, ""},
  };
  // Each command: a good run, its usage text, and each input missing.
  for (const TCommandRow& Command : EachCommand()) {
    Cases.push_back(
        {Command.Name, Command.Args(), 0, Command.Writes == TWrites::Nothing ? "" : "out"});
    Cases.push_back({Command.Name, {}, 2, ""});
    for (std::size_t Input = 0; Input < Command.Inputs().size(); ++Input)
      Cases.push_back({Command.Name, Command.ArgsWith(Input, "missing"), 1, ""});
  }
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Program + " " + ::testing::PrintToString(Case.Args));
    const RunResult Theirs = Foreign(Case.Program, Case.Args);
    const std::string TheirOutput = Case.Output.empty() ? "" : ReadFileBytes(At(Case.Output));
    const RunResult Ours = Native(Case.Program, Case.Args);
    if (!Case.Output.empty()) {
      EXPECT_TRUE(TheirOutput == ReadFileBytes(At(Case.Output))) << "the outputs differ";
    }
    EXPECT_EQ(Theirs.Status, Case.Status);
    EXPECT_EQ(Ours.Status, Case.Status);
    EXPECT_EQ(Theirs.Err, "");
    std::istringstream TheirLines(Theirs.Out), OurLines(Ours.Out);
    std::string Their, Our;
    int Lines = 0;
    while (std::getline(OurLines, Our)) {
      ++Lines;
      SCOPED_TRACE(Our);
      ASSERT_TRUE(std::getline(TheirLines, Their)) << "their output ends early";
      if (std::regex_match(Our, Measured)) {
        EXPECT_TRUE(std::regex_match(Their, Measured)) << Their;
        EXPECT_EQ(Their.substr(0, 13), Our.substr(0, 13));
      } else {
        EXPECT_EQ(Their, Our);
      }
    }
    EXPECT_FALSE(std::getline(TheirLines, Their)) << "a line more: " << Their;
    EXPECT_GE(Lines, 5);
  }
}

// A damaged archive (the table the read-back's tests share, but for the
// archives beyond one block, slow under qemu) is refused by each command that
// reads archives with the line this machine prints, and leaves nothing; the
// header's length is read little-endian (a negative one, one too large and
// one too small are told apart).
TEST_F(DamagedArchive, RefusedAsOnThisMachine) {
  for (const TDamagedArchive& Case : DamagedArchives()) {
    if (Case.Large) continue;
    WriteFileBytes(At("bad.ark"), Case.Archive);
    for (const TCommandRow& Command : EachCommand()) {
      // Each input that is an archive the damaged one, the others good.
      for (std::size_t Input = 0; Input < Command.Inputs().size(); ++Input) {
        if (Command.InputRole(Input) != TParamRole::ArchiveIn) continue;
        SCOPED_TRACE(Command.Label + ", " + Case.Name);
        Command.WriteInputs(Dir.Path(), "the other inputs");
        ::unlink(At(Command.Inputs()[Input]).c_str());
        const std::vector<std::string> Before = Listing();
        const std::vector<std::string> Args = Command.ArgsWith(Input, "bad.ark");
        const RunResult Theirs = Foreign(Command.Name, Args);
        ExpectFatal(Theirs, Command.Banner(), Case.Text);
        EXPECT_EQ(Theirs.Out, Native(Command.Name, Args).Out);
        EXPECT_EQ(Listing(), Before);
        Command.RemoveInputs(Dir.Path());
      }
    }
  }
}

}  // namespace
