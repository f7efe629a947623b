// arkpak: packs one file into one archive.
//
//   arkpak infile outfile
//
// What it does, what it prints, what it leaves on the disk and its exit
// statuses are told in README.md ("What arkpak does", "Exit statuses") and in
// arkpak(1). The work is command/Pack.cpp, the output's life
// command/Output.cpp, and the frame (command/Frame.cpp) prints the banner,
// "Done." and the report. This note says why the run is shaped as it is.
//
// Constant memory, no copy: each block of the input is read straight into
// the archive's cache (TLargeCachedFile::CopyFrom) and deflate reads it from
// there, so a pack costs what deflate costs, and the same buffers of ChunkSize
// serve an input of any size; sizes are 64-bit throughout.
//
// One point of no return, as late as it can be: the old output's removal.
// Whatever can fail for a reason that has nothing to do with the archive is
// tried before it: the input opened, sized and its first block read (files
// of the kernel's making claim lengths they do not hold, and only a read
// proves one), the compressor's memory, the output's directory opened for
// its lock and its sync, the output judged by what removing it would really
// do. So a failure or an interrupt up to that point costs the user nothing.
//
// What stays on disk after a failure, and why: once the archive has been
// created, a failure of the copy or of finishing leaves it unfinished, as a
// killed run leaves it: its header still holds the placeholder 8 and its
// stream has no end. A complete archive of the bytes copied would be a sound
// archive of a shorter file, which a restore would bring back without a word;
// an unfinished one is refused by every reader ("Archive was never
// finished"). Nothing is written twice, so the failure's own error is the one
// reported. The same holds after the header's rewrite: a flush that fails
// there may have lost pages the header now vouches for, and a name whose
// sync fails may not survive a crash, so the placeholder goes back into the
// header (the file is kept open until the name is synced, for that) and the
// line says so. A run that ends with any status but 0 never leaves a
// finished archive. An archive whose placeholder header cannot be written holds
// nothing, and is removed again. An interrupt during the copy removes the
// unfinished archive, by its identity rather than its name alone: another run
// may have put a file under the name meanwhile.
//
// The commit point is the interrupt check after the last block: after it an
// interrupt lets the archive finish, for an archive half finished would help
// nobody. "Done." comes only once the archive and its name are on the disk:
// the placeholder header flushed before any of the stream, the stream before
// the header is rewritten, and the directory synced once the name is seen to
// hold this run's archive still. So after a crash the name holds the old
// output, nothing, an unfinished archive or a whole one, never a header that
// claims bytes the stream lacks. Every change of a name is made under its
// directory's lock (platform/Platform.h, "Names"), so that no other run acts
// between a check and its change.
//
// Standard input ("-") changes none of this: its length is counted as it is
// read, and the header's rewrite at the end carries it, as for every pack.
// Standard output ("-") cannot be rewritten: the header goes first, with the
// input's length, so the input must have one, and a pack from standard input
// to standard output is refused before any work.
#include "command/Pack.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(ArkpakCommand(), plat::GetParams(argc, argv));
}
