// Checking: the archive read through to the null device, every check of a
// restore, the report. The one stage runs through RunStage, which names what
// its failure gives up.
#include "command/Check.h"

#include <cstdint>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Output.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

std::vector<std::string> Check(const std::string& ArchiveName) {
  // A check changes nothing, whenever it ends.
  OnSecondInterrupt("");
  FindInput(ArchiveName);

  TLargeCachedFile InFile(ChunkSize);
  // The restored bytes go nowhere: the null device takes them, and nothing
  // is created, locked, renamed or synced for it.
  TOutput Output("NUL");
  TLargeCachedFile OutFile(ChunkSize);
  long double StartTime = 0;
  RunStage(
      [&] {
        StartTime = ReadArchiveThrough(ArchiveName, InFile, Output, OutFile);
        OutFile.Close();
        InFile.Close();
      },
      [&](const Exception* Failure) {
        // Nothing was made that could be left: the null device is only
        // closed, the archive closes with its object. An interrupt wins over
        // the failure it may have caused.
        // Ignored: the null device leaves nothing to remove or to report.
        (void)Output.Discard(OutFile);
        if (Failure != nullptr) RaiseIfInterrupted("");
      });
  std::vector<std::string> Lines =
      RunReportLines("Checking", StartTime, InFile.GetDiskSize(), OutFile.GetDiskSize());
  Lines.push_back("Stored length: " + std::to_string(InFile.GetSize()));
  return Lines;
}

TCommand CheckCommand() {
  TCommand Command{"arkcheck", "Verifies file archived by arkpak", "Syntax: arkcheck archive", 1,
                   [](const std::vector<std::string>& Params) { return Check(Params[0]); },
                   /*ReadsArchives=*/true};
  Command.Finished = [](const std::vector<std::string>& Params) {
    return "the archive is whole: " + Params[0];
  };
  return Command;
}
