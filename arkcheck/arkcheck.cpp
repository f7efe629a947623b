// arkcheck: verifies an archive that arkpak made, without restoring it.
//
//   arkcheck archive [file]
//
// What it does, what it prints and its exit statuses are told in README.md
// ("Checking: arkcheck", "Exit statuses") and in arkcheck(1). The work is
// command/Check.cpp; the frame (command/Frame.cpp) prints the banner, "Done."
// and the report. This note says why it is built as it is.
//
// The verdict must be the one a restore would give: arkcheck reads the
// archive through command/Transfer.cpp's ReadArchiveThrough, the very path
// arkunpak takes (the same read-back, TLargeCachedFile in ModeReadZip, the
// same checks of the stream's end), with a sink that keeps nothing in place
// of arkunpak's file, so that "Done." here means arkunpak would restore it
// and a damage gives the "Fatal error: " line arkunpak gives. Nothing is
// written, created, renamed or removed anywhere, so an interrupt has nothing
// to undo, and a check is safe beside any other run on the same files.
//
// With a file, the sink compares each restored block with that file's bytes
// as they are read, with no copy of either: "Done." then also means the
// archive restores to exactly that file, the proof a user wants before
// removing the original. The file is opened and its length proven as
// arkpak's input is, before the archive is read; the comparison's verdict
// is given only once the archive has passed every check, so that damage to
// the archive is always what is told first.
#include "command/Check.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(ArkcheckCommand(), plat::GetParams(argc, argv));
}
