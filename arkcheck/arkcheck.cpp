// arkcheck: verifies an archive that arkpak made, without restoring it.
//
//   arkcheck archive
//
// What it does, what it prints and its exit statuses are told in README.md
// ("Checking: arkcheck", "Exit statuses") and in arkcheck(1). The work is
// command/Check.cpp; the frame (command/Frame.cpp) prints the banner, "Done."
// and the report. This note says why it is built as it is.
//
// The verdict must be the one a restore would give: arkcheck reads the
// archive through command/Transfer.cpp's ReadArchiveThrough, the very path
// arkunpak takes (the same read-back, TLargeCachedFile in ModeReadZip, the
// same checks of the stream's end), with the null device as the output, so
// that "Done." here means arkunpak would restore it and a damage gives the
// "Fatal error: " line arkunpak gives. Nothing is written, created, renamed
// or removed anywhere, so an interrupt has nothing to undo, and a check is
// safe beside any other run on the same files.
#include "command/Check.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  plat::StartProcess();
  return RunProgram(ArkcheckCommand(), plat::GetParams(argc, argv));
}
