// Checking: the archive read through to no sink, or to a comparison with the
// file it was made from; every check of a restore; the report. The one stage
// runs through RunStage, which names what its failure gives up.
#include "command/Check.h"

#include <cstdint>
#include <cstring>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// What the run report's time line names.
const char* const TimeLabel = "Checking";

// The file compared with is read in pieces of this size, through a cache of
// its own: a check holds the archive's two buffers and this one.
constexpr std::uint32_t PieceSize = 1024 * 1024;

// Compares the restored bytes with a file's, block by block, with no copy:
// both stay in their caches. After the first difference only the archive is
// read on, to judge it whole.
class TCompareSink : public TBlockSink {
 public:
  TCompareSink(const std::string& AArchiveName, const std::string& AFileName)
      : ArchiveName(AArchiveName), FileName(AFileName), Original(PieceSize) {}

  // Opens the file as arkpak opens its input, and proves its length.
  void Open() {
    Original.Open(FileName);
    Original.ReadFirstBlock();
  }

  void Begin(std::int64_t ALength) override { Length = ALength; }

  void Take(TLargeCachedFile& Archive, std::uint32_t Count) override {
    const unsigned char* Restored = Archive.ReadBlock(Count);
    if (Differs >= 0) return;
    std::uint32_t Offset = 0;
    while (Offset < Count && Compared < Original.GetSize()) {
      std::int64_t Part = Count - Offset;
      if (Part > PieceSize) Part = PieceSize;
      if (Part > Original.GetSize() - Compared) Part = Original.GetSize() - Compared;
      const auto Piece = static_cast<std::uint32_t>(Part);
      const unsigned char* Kept = Original.ReadBlock(Piece);
      if (std::memcmp(Restored + Offset, Kept, Piece) != 0) {
        std::uint32_t At = 0;
        while (Restored[Offset + At] == Kept[At]) ++At;
        Differs = Compared + At;
        return;
      }
      Offset += Piece;
      Compared += Piece;
    }
  }

  void End() override {
    if (Differs >= 0)
      throw Exception("Files differ at byte " + std::to_string(Differs) + ": " + ArchiveName +
                      " and " + FileName);
    if (Length != Original.GetSize())
      throw Exception("Lengths differ: " + ArchiveName + " holds " + std::to_string(Length) +
                      " bytes, " + FileName + " " + std::to_string(Original.GetSize()));
  }

 private:
  const std::string& ArchiveName;
  const std::string& FileName;
  TLargeCachedFile Original;
  std::int64_t Length = 0;     // the bytes the archive holds
  std::int64_t Compared = 0;   // the bytes found equal so far
  std::int64_t Differs = -1;   // the first differing byte, once found
};

}  // namespace

std::vector<std::string> Check(const std::string& ArchiveName, const std::string& FileName) {
  // A check changes nothing, whenever it ends.
  OnSecondInterrupt("");
  FindInput(ArchiveName);
  const bool Compares = !FileName.empty();
  // Standard input is read as the archive only.
  if (Compares && IsStandard(FileName))
    throw Exception("Standard input is read as the archive only: name the file to compare with");
  if (Compares) FindInput(FileName);
  if (IsStandard(ArchiveName)) RefuseTerminal(false);

  TLargeCachedFile InFile(ChunkSize);
  long double StartTime = 0;
  RunStage(
      [&] {
        if (Compares) {
          TCompareSink Sink(ArchiveName, FileName);
          OpenNamed(FileName, [&] { Sink.Open(); });
          StartTime = ReadArchiveThrough(ArchiveName, InFile, Sink);
        } else {
          TNoSink Sink;
          StartTime = ReadArchiveThrough(ArchiveName, InFile, Sink);
        }
        InFile.Close();
      },
      // Nothing was made that could be left: the files close with their
      // objects. An interrupt wins over the failure it may have caused.
      NothingMade(""));
  std::vector<std::string> Lines =
      RunReportLines(TimeLabel, StartTime, InFile.GetDiskSize(), InFile.GetSize());
  Lines.push_back("Stored length: " + std::to_string(InFile.GetSize()));
  return Lines;
}

TCommand ArkcheckCommand() {
  TCommand Command;
  Command.Name = "arkcheck";
  Command.Purpose = "Verifies file archived by arkpak";
  Command.Syntax = "Syntax: arkcheck archive [file]";
  Command.Params = {{TParamRole::ArchiveIn}, {TParamRole::FileIn, /*Optional=*/true}};
  Command.Work = [](const std::vector<std::string>& Params, const TOptionValues&) {
    return Check(Params[0], Params.size() > 1 ? Params[1] : std::string());
  };
  Command.TimeLabel = TimeLabel;
  Command.Finished = [](const std::vector<std::string>& Params) {
    return Params.size() > 1
               ? "the archive is whole and restores to exactly " + Params[1] + ": " + Params[0]
               : "the archive is whole: " + Params[0];
  };
  return Command;
}
