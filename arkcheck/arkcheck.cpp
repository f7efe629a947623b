// arkcheck: verifies an archive that arkpak made, without restoring it.
//
//   arkcheck archive
//
// The archive is read back whole, through the same read-back as arkunpak's
// (TLargeCachedFile in ModeReadZip, blocks of ChunkSize, constant memory, 64-bit
// sizes), and its bytes go to the null device: every check of a restore is
// made (the header, the zlib stream's integrity and its Adler-32 checksum, its
// end exactly at the header's count, nothing after it in the file), and
// nothing is written, created, locked, renamed or removed anywhere.
//
// Steps (the banner, the parameter, "Done." and the report printed by the
// frame, command/Frame.cpp; the work in command/Check.cpp, which reads the
// archive through command/Transfer.cpp's ReadArchiveThrough, as a restore
// does): banner; exactly one parameter; the archive must exist; the archive
// is opened; its bytes are read back in blocks of ChunkSize; the end of the
// stream is verified; "Done."; the run report ("Checking time: ", the speeds,
// the ratio), then "Stored length: " and the number of bytes the archive
// holds. A damaged archive ends the run with the "Fatal error: " line that
// arkunpak prints for the same damage.
//
// Exit status: 0 when the archive is whole (also when standard output could
// not take the report: one line on standard error then names the archive);
// 1 after "Fatal error: <message>" (a damaged archive, or a failure to read
// it; or a failure before the work that nothing could print); 2 after the
// usage text; 128 + the signal number after an interrupt before the verdict
// (130 for Ctrl-C).
#include "command/Check.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(CheckCommand(), plat::GetParams(argc, argv));
}
