// arkpak: packs one file into one archive.
//
//   arkpak infile outfile
//
// The archive is an 8-byte little-endian header holding the number of
// uncompressed bytes, then one zlib stream of those bytes (level 6) and
// nothing else; TLargeCachedFile writes it. Sizes are 64-bit throughout, so
// inputs far above 4 GiB are packed whole, in constant memory: two cached
// files with 7 MiB buffers; each block is read straight into the archive's
// cache.
//
// Steps (command/Pack.cpp): banner; exactly two parameters; the input must
// exist; input and output must not be one file; the input is opened and
// sized; an existing output is deleted (never for the null device "NUL"); the
// archive is created; the input is copied in blocks of ChunkSize; "Done.";
// the archive is finished and closed; the run report.
//
// Exit status: 0 when the archive was made; 1 after "Fatal error: <message>"
// (or a failure nothing could print); 2 after the usage text; 128 + the
// signal number after an interrupt (130 for Ctrl-C).
//
// What stays on disk after a failure: once the archive has been created, it is
// finished on every path, so a failure while copying leaves a complete archive
// of the bytes copied before it, their number in its header. Only when
// finishing itself fails is the archive left unfinished, its header holding
// 8. A failure before the archive is created leaves no new file, and an
// existing output is deleted only once the input has been opened and sized.
// An output that could not be deleted (read-only, a device, a link to one,
// a file that another run holds open) is untouched. An interrupt (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, a closed console) stops the copy at
// the next block and removes the unfinished archive.
#include <string>
#include <vector>

#include "command/Console.h"
#include "command/Pack.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  std::vector<std::string> Params = plat::GetParams(argc, argv);
  return RunCommand("arkpak", [&] {
    return RunArchiver(std::string("arkpak ") + ProgramVersion() + " -- Archives file using ZLIB stream compression",
                       "Syntax: arkpak infile outfile", Params, Pack);
  });
}
