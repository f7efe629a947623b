// Packing: checks, the archive's creation, the copy, finishing, the report.
// Each stage runs through RunStage, which names what its failure gives up.
#include "command/Pack.h"

#include <optional>

#include "base/Exceptions.h"
#include "command/Interrupts.h"
#include "command/Output.h"
#include "command/Transfer.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "platform/Platform.h"
#include "report/RunReport.h"

namespace {

// The least archive: its header and the stream of an empty input (78 9C 03
// 00, and the checksum 00 00 00 01).
constexpr std::int64_t LeastArchiveSize = archive::HeaderSize + 8;

}  // namespace

std::vector<std::string> Pack(const std::string& InName, const std::string& OutName) {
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
        InFile.Open(InName);
        // Read into the archive's cache, where the copy reads every block.
        OutFile.PreloadFrom(InFile);
        OutFile.PrepareZip();
        Output.Prepare();
        Output.CheckRoomFor(LeastArchiveSize);
        Output.HoldDirectory();
        CheckInterrupt();
        Changing.emplace();
        Output.RemoveOld();
        OnSecondInterrupt("; no archive was made");
      },
      NothingMade("; nothing was changed"));
  // A failed creation leaves nothing (CreateArchive removes what it made).
  RunStage([&] { Output.CreateArchive(OutFile); }, NothingMade("; no archive was made"));
  // Interrupted from here on, the run leaves the archive unfinished, unless
  // it stops by itself and removes it.
  OnSecondInterrupt(Output.IsNull() ? "" : "; the unfinished archive is left: " + OutName);
  Changing.reset();
  TOutput::ReleaseDirectory();
  const long double StartTime = plat::MonotonicSeconds();

  RunStage([&] { CopyBlocks(InFile, OutFile, InFile.GetSize()); },
           [&](const Exception*) {
             if (plat::InterruptRequest() != 0) {
               // Given up: the archive this run made goes again.
               const bool Removed = Output.Discard(OutFile);
               RaiseIfInterrupted(Output.IsNull()
                                      ? std::string()
                                      : std::string("; the unfinished archive ") +
                                            (Removed ? "was removed: " : "could not be removed: ") +
                                            OutName);
             }
             // A failed copy leaves the archive unfinished, as a killed run
             // leaves it (its header holds the placeholder, its stream has no
             // end), so that it is never taken for the whole input.
             OutFile.Abandon();
           });
  // The commit point: the last interrupt check was the copy's last. The
  // archive is finished (a failure here leaves it unfinished), then its name
  // is put on the disk, while it still holds this run's archive. A second
  // interrupt while it is finished may find its header rewritten or not; once
  // it is closed, the archive is whole under its name, which may not be on the
  // disk yet.
  OnSecondInterrupt(Output.IsNull() ? "" : "; the archive is left, perhaps unfinished: " + OutName);
  OutFile.Close();
  OnSecondInterrupt(Output.IsNull() ? ""
                                    : "; the archive is in place, but its name may not be on "
                                      "the disk yet: " + OutName);
  Output.SyncName(OutFile, "Archive");
  return RunReportLines("Packing", StartTime, InFile.GetSize(), OutFile.GetDiskSize());
}

TCommand PackCommand() {
  TCommand Command{
      "arkpak", "Archives file using ZLIB stream compression", "Syntax: arkpak infile outfile", 2,
      [](const std::vector<std::string>& Params) { return Pack(Params[0], Params[1]); }};
  Command.Finished = [](const std::vector<std::string>& Params) {
    return plat::IsNullDevice(Params[1]) ? "the input was read to its end: " + Params[0]
                                         : "the archive is finished: " + Params[1];
  };
  return Command;
}
