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
// Steps (the banner, the parameters, "Done." and the report printed by the
// frame, command/Frame.cpp; the work in command/Pack.cpp; the output's life
// in command/Output.cpp): banner;
// exactly two parameters; the input must exist; input and output must not be
// one file; the input is opened and sized; an existing output is deleted
// (never for the null device "NUL"); the archive is created; the input is
// copied in blocks of ChunkSize; the archive is finished (the stream, then
// the header, each flushed to the disk) and closed; the directory that holds
// it is synced; "Done." (only now, once the work is on the disk); the run
// report. Every change of a name is made under its directory's lock (see
// platform/Platform.h, "Names").
//
// Exit status: 0 when the archive was made (also when standard output could
// not take "Done." or the report: one line on standard error then names the
// archive); 1 after "Fatal error: <message>" (or a failure before the work
// that nothing could print); 2 after the usage text; 128 + the signal number
// after an interrupt before the archive was finished (130 for Ctrl-C).
//
// What stays on disk after a failure: once the archive has been created, it is
// finished on every path but an interrupt, so a failure while copying leaves a
// complete archive of the bytes copied before it, their number in its header,
// and its name synced. Only when finishing itself fails is the archive left
// unfinished, its header holding 8 (an empty file when not even the header
// could be written). A failure before the archive is created leaves no new
// file, and an existing output is deleted only once the input has been opened
// and sized. An output that could not be deleted (read-only, a device, a link
// to one, a file that another run holds open or that this user can neither
// read nor write) is untouched. An interrupt (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C, Ctrl-Break, a closed console) before the old output is deleted
// changes nothing; during the copy it stops the copy at the next block and
// removes the unfinished archive, by its identity; a second one ends the
// process at once.
#include "command/Pack.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(PackCommand(), plat::GetParams(argc, argv));
}
