// Restoring: checks, the temporary file, the copy, verification, the
// replacement of the output, the report. Each stage runs through RunStage,
// which names what its failure gives up.
#include "command/Restore.h"

#include <cstdint>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Output.h"
#include "command/Texts.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// What the run report's time line names.
const char* const TimeLabel = "Restoring";

// The restored bytes go into a file: the temporary file beside the output,
// made once the archive is open (or the null device), each block from the
// archive straight into the file's cache.
class TFileSink : public TBlockSink {
 public:
  TFileSink(TOutput& AOutput, TLargeCachedFile& AOut) : Output(AOutput), Out(AOut) {}
  void Begin(std::int64_t) override {
    // The temporary file, made, renamed once, and the word of it, go
    // together (a second interrupt is held back meanwhile).
    TSecondInterruptHeld Held;
    auto Say = [&] {
      plat::TFileIdentity Made;
      if (!Output.IsNull() && Out.CreatedFile(&Made))
        OnSecondInterrupt("; the temporary file is left: " + Output.WrittenName());
    };
    try {
      Output.CreateTemporary(Out);
    } catch (...) {
      Say();
      throw;
    }
    Say();
  }
  void Take(TLargeCachedFile& Archive, std::uint32_t Count) override { Out.CopyFrom(Archive, Count); }

 private:
  TOutput& Output;
  TLargeCachedFile& Out;
};

}  // namespace

std::vector<std::string> Restore(const std::string& ArchiveName, const std::string& OutName) {
  FindInput(ArchiveName);
  if (IsStandard(ArchiveName)) RefuseTerminal(false);

  TLargeCachedFile InFile(ChunkSize);
  TOutput Output(OutName);
  // The restored file would take the archive's place.
  Output.RefuseSameFile(ArchiveName);
  // An output that could not be replaced, or a directory where the run could
  // not make its changes, is refused before any work: judged as arkpak
  // judges it. An interrupt that cut a wait for its lock short is reported
  // as such.
  RunStage([&] { Output.Prepare(); }, NothingMade(texts::NothingRestored));

  TLargeCachedFile OutFile(ChunkSize);
  long double StartTime = 0;
  std::int64_t RestoredSize = 0;
  RunStage(
      [&] {
        TFileSink Sink(Output, OutFile);
        StartTime = ReadArchiveThrough(ArchiveName, InFile, Sink);
        OutFile.Close();  // a failed last write is a failed restore
        RestoredSize = OutFile.GetDiskSize();
        InFile.Close();
        // The commit point is inside the rename: an interrupt that comes
        // before it, up to the last moment, leaves the output as it was.
        CheckInterrupt();
        // No name is put in place for the null device or standard output:
        // nothing is left to name.
        ChangeThenSay([&] { Output.Commit(OutFile); },
                      Output.IsNull() ? std::string()
                                      : "; the restored file is in place, but its name may not be "
                                        "on the disk yet: " + OutName);
      },
      [&](const Exception* Failure) {
        // A failed or stopped restore is discarded, never flushed to the
        // disk. An interrupt wins over the failure it may have caused (a wait
        // cut short); memory running out goes on as it is.
        const bool Removed = Output.Discard(OutFile);
        if (Failure == nullptr) return;
        const std::string Left =
            Removed ? std::string()
                    : "; the temporary file could not be removed: " + Output.WrittenName();
        RaiseIfInterrupted(Output.IsNull() ? std::string()
                           : Removed       ? std::string(texts::NothingRestored)
                                           : Left);
        if (!Removed) throw Exception(Failure->what() + Left);
      });

  // The rename on the disk too, while the name holds the restored file:
  // only then does it survive a crash under its name. A failure here leaves
  // it in place.
  Output.SyncName(OutFile, "Restored file");
  return RunReportLines(TimeLabel, StartTime, InFile.GetDiskSize(), RestoredSize);
}

TCommand ArkunpakCommand() {
  TCommand Command;
  Command.Name = "arkunpak";
  Command.Purpose = "Restores file archived by arkpak";
  Command.Syntax = "Syntax: arkunpak archive outfile";
  Command.Params = {{TParamRole::ArchiveIn}, {TParamRole::FileOut}};
  Command.Work = [](const std::vector<std::string>& Params, const TOptionValues&) {
    return Restore(Params[0], Params[1]);
  };
  Command.TimeLabel = TimeLabel;
  Command.Unchanged = texts::NothingRestored;
  Command.Finished = [](const std::vector<std::string>& Params) {
    if (IsStandard(Params[1]))
      return "the archive is whole, and its bytes are on standard output: " + Params[0];
    return plat::IsNullDevice(Params[1]) ? "the archive is whole: " + Params[0]
                                         : "the file is restored: " + Params[1];
  };
  return Command;
}
