// Packing: checks, the archive's creation, the copy, finishing, the report.
// Each stage runs through RunStage, which names what its failure gives up.
#include "command/Pack.h"

#include <optional>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Output.h"
#include "command/Texts.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// The least archive: its header and the stream of an empty input (78 9C 03
// 00, and the checksum 00 00 00 01).
constexpr std::int64_t LeastArchiveSize = archive::HeaderSize + 8;

// What the run report's time line names.
const char* const TimeLabel = "Packing";

}  // namespace

int ThreadCount(const std::string& Value) {
  if (Value.empty() || Value.size() > 4) return -1;
  int Count = 0;
  for (char Digit : Value) {
    if (Digit < '0' || Digit > '9') return -1;
    Count = Count * 10 + (Digit - '0');
  }
  return Count <= MostThreads ? Count : -1;
}

std::vector<std::string> Pack(const std::string& InName, const std::string& OutName, int Threads) {
  // The archive's header holds the input's length: standard output, which
  // cannot be rewritten, needs it before the stream, and standard input
  // tells it only at its end.
  const bool FromInput = IsStandard(InName);
  const bool ToOutput = IsStandard(OutName);
  if (FromInput && ToOutput)
    throw Exception(
        "Standard input cannot be packed to standard output: the archive's length is known only "
        "at the input's end; name a file for the archive");
  FindInput(InName);

  TLargeCachedFile InFile(ChunkSize);
  TOutput Output(OutName);
  // Replacing the output would destroy the input.
  Output.RefuseSameFile(InName);

  TLargeCachedFile OutFile(ChunkSize);
  // The output's directory is held from the old output's removal to the
  // archive's creation, so that no other run can put a file under the name
  // in between; given back once the archive is made, or on the way out.
  struct TDirectoryHeld {
    ~TDirectoryHeld() { TOutput::ReleaseDirectory(); }
  } DirectoryHeld;
  // What a second interrupt leaves is said as it changes: from the old
  // output's removal to the archive's creation and the word of it, a second
  // interrupt is held back (neither waits once one has come).
  std::optional<TSecondInterruptHeld> Changing;
  // Everything that can fail is tried before the point of no return, the
  // old output's removal: the input opened, sized and its length proven by
  // its first block, the compressor's memory (both buffers are had already),
  // the output's directory opened and the output judged, room for the least
  // archive under the file-size limit. Whatever of it fails, also an
  // interrupt up to the removal, changes nothing.
  RunStage(
      [&] {
        if (ToOutput) RefuseTerminal(true);
        if (FromInput) {
          InFile.OpenStandardInput();
        } else {
          OpenNamed(InName, [&] { InFile.Open(InName); });
        }
        // Read into the archive's cache, where the copy reads every block.
        OpenNamed(InName, [&] { OutFile.PreloadFrom(InFile); });
        // The compressor, or the chunked stream's workers (-T).
        if (Threads == NoThreads) {
          OutFile.PrepareZip();
        } else {
          const int Wanted = Threads == 0 ? plat::ProcessorCount() : Threads;
          OutFile.PrepareZip(Wanted < MostThreads ? Wanted : MostThreads);
        }
        Output.Prepare();
        Output.CheckRoomFor(LeastArchiveSize);
        Output.HoldDirectory();
        CheckInterrupt();
        Changing.emplace();
        Output.RemoveOld();
        OnSecondInterrupt("; no archive was made");
      },
      NothingMade(texts::NothingChanged));
  // A failed creation leaves nothing (CreateArchive removes what it made).
  RunStage([&] { Output.CreateArchive(OutFile, InFile.GetSize()); },
           NothingMade("; no archive was made"));
  // Interrupted from here on, the run leaves the archive unfinished, unless
  // it stops by itself and removes it.
  OnSecondInterrupt(Output.IsNull() ? "" : "; the unfinished archive is left: " + OutName);
  Changing.reset();
  TOutput::ReleaseDirectory();
  const long double StartTime = plat::MonotonicSeconds();

  RunStage(
      [&] {
        if (FromInput) {
          CopyInput(InFile, OutFile);
        } else {
          CopyBlocks(InFile, OutFile, InFile.GetSize());
        }
      },
           [&](const Exception*) {
             if (plat::InterruptRequest() != 0) {
               // Given up: the archive this run made goes again.
               const bool Removed = Output.Discard(OutFile);
               RaiseIfInterrupted(Output.IsNull() ? std::string()
                                                  : texts::UnfinishedArchive(OutName, Removed));
             }
             // A failed copy leaves the archive unfinished, as a killed run
             // leaves it (its header holds the placeholder, its stream has no
             // end), so that it is never taken for the whole input.
             OutFile.Abandon();
           });
  // The commit point: the last interrupt check was the copy's last. The
  // archive is finished, then its name is put on the disk, while it still
  // holds this run's archive; a failure here leaves it unfinished. A second
  // interrupt meanwhile may find its header rewritten or not; once its name
  // is on the disk, the archive is finished.
  OnSecondInterrupt(Output.IsNull() ? "" : "; the archive is left, perhaps unfinished: " + OutName);
  Output.FinishArchive(OutFile);
  OnSecondInterrupt(Output.IsNull() ? "" : "; the archive is finished: " + OutName);
  return RunReportLines(TimeLabel, StartTime, InFile.GetSize(), OutFile.GetDiskSize());
}

TCommand ArkpakCommand() {
  TCommand Command;
  Command.Name = "arkpak";
  Command.Purpose = "Archives file using ZLIB stream compression";
  Command.Syntax = "Syntax: arkpak infile outfile";
  Command.Params = {{TParamRole::FileIn}, {TParamRole::ArchiveOut}};
  Command.Options = {{"-T", "--threads",
                      [](const std::string& Value) { return ThreadCount(Value) >= 0; },
                      "Invalid number of threads: "}};
  Command.Work = [](const std::vector<std::string>& Params, const TOptionValues& Values) {
    const auto Threads = Values.find("--threads");
    return Pack(Params[0], Params[1],
                Threads == Values.end() ? NoThreads : ThreadCount(Threads->second));
  };
  Command.TimeLabel = TimeLabel;
  Command.Finished = [](const std::vector<std::string>& Params) {
    if (IsStandard(Params[1])) return "the archive is written to standard output: " + Params[0];
    return plat::IsNullDevice(Params[1]) ? "the input was read to its end: " + Params[0]
                                         : "the archive is finished: " + Params[1];
  };
  return Command;
}
