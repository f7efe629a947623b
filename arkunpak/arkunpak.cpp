// arkunpak: restores the file that arkpak packed into an archive.
//
//   arkunpak archive outfile
//
// The archive is an 8-byte little-endian header holding the number of
// uncompressed bytes, then one zlib stream of those bytes and nothing else
// (see libLargeCachedFile). The archive is read through a TLargeCachedFile in
// ModeReadZip and the restored bytes are written through one in ModeWrite,
// both with caches of ChunkSize, in blocks of ChunkSize: constant memory
// (buffers of 28 MiB in all, of which a restore writes, and so holds, 14 MiB,
// plus zlib's state), and 64-bit sizes, so restored files far above 4 GiB
// come back whole.
//
// A restore is verified, every byte: after the header's count of bytes the
// zlib stream must be at its end, its Adler-32 checksum must have matched, and
// nothing may follow it in the file. Any damage (a flipped bit, a cut or
// lengthened file, a header that does not match the stream, a foreign or
// dictionary stream) is a failure, never a quietly shorter or longer file.
//
// Steps (the banner, the parameters, "Done." and the report printed by the
// frame, command/Frame.cpp; the work in command/Restore.cpp; the output's
// life in command/Output.cpp):
// banner; exactly two parameters; the archive must exist; archive and output
// must not be one file; an existing output that could not be replaced
// (read-only, a directory, a device, a link to one, a file another run holds
// open or that this user can neither read nor write) is refused before any
// work; the archive is opened; a new temporary file is created beside the
// output, in its directory; the bytes are copied in blocks of ChunkSize; the
// end of the stream is verified; the temporary file is finished, flushed and
// closed; an interrupt that came meanwhile stops the run here; the output is
// judged again and the temporary file takes its place (replacing an existing
// file), under the directory's lock; the directory is synced; "Done."; the
// run report. With the null device "NUL" (any letter case) as output nothing
// is created: the run only verifies the archive.
//
// Exit status: 0 when the file was restored (or, for NUL, verified), also
// when standard output could not take "Done." or the report (one line on
// standard error then names the result); 1 after "Fatal error: <message>"
// (or a failure before the work that nothing could print); 2 after the usage
// text; 128 + the signal number after an interrupt before the rename (130
// for Ctrl-C).
//
// What stays on disk after a failure or an interrupt: nothing new. The
// temporary file is closed without being flushed to the disk and removed by
// its identity, whatever its mode, and an existing output is left exactly as
// it was; only a restore that passed every check replaces it. Only a process
// that is killed outright (or by a second interrupt) can leave its temporary
// file, ".arkunpak-<16 hex digits>.tmp" in the output's directory.
#include "command/Restore.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(RestoreCommand(), plat::GetParams(argc, argv));
}
