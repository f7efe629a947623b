// arkunpak: restores the file that arkpak packed into an archive.
//
//   arkunpak archive outfile
//
// What it does, what it prints, what it leaves on the disk and its exit
// statuses are told in README.md ("Restoring: arkunpak", "Exit statuses") and
// in arkunpak(1). The work is command/Restore.cpp, which reads the archive
// through command/Transfer.cpp's ReadArchiveThrough (the same path as
// arkcheck's), the output's life command/Output.cpp, and the frame
// (command/Frame.cpp) prints the banner, "Done." and the report. This note
// says why the run is shaped as it is.
//
// Every byte is verified before the output is touched: the stream must end
// exactly at the header's count, its Adler-32 checksum must have matched, and
// nothing may follow it. A damaged archive is a failure, never a quietly
// shorter or longer file, for a restore is often the only copy left.
//
// The restored bytes go to a temporary file beside the output, in its
// directory, and only a restore that passed every check, finished, flushed
// and closed takes the output's place, by one rename: so a file that looks
// restored always is, and an existing output survives any failure as it was.
// The temporary file is made in the output's directory, reached through that
// directory, so that the rename never crosses a file system and every name
// arkpak can write, arkunpak can write too.
//
// The commit point is the rename: the last interrupt check is the last thing
// before it, under the directory's lock, with no system call between them
// (the look that the temporary name still holds the run's file comes before
// it), so an interrupt either finds nothing restored or the restore in place. A
// temporary file given up is closed without a flush (nothing of it is wanted)
// and removed by its identity, whatever its mode, never a file that another
// run has put under the name since. The directory is synced after the rename
// so that a file called restored survives a crash under its name.
//
// Standard output ("-") cannot wait for the verdict: a stream of many GiB
// cannot be held back, so its bytes go out block by block, and the exit
// status alone is the verdict (the documents say so). Standard input ("-")
// is read in order to its end, every check as from a file; zlib decodes it,
// since ISA-L's failures are judged by reading the stream again from its
// start, which a pipe cannot give.
#include "command/Restore.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(ArkunpakCommand(), plat::GetParams(argc, argv));
}
