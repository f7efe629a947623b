// Restoring the file that an archive holds: the work of the arkunpak command
// between its banner and its exit (see arkunpak/arkunpak.cpp for the whole
// design). The command, the fuzz target and the tests call it alike.
#pragma once

#include <string>
#include <vector>

#include "command/Frame.h"

// Restores the archive ArchiveName to OutName (with "NUL" only verifies it)
// and returns the run report's lines, which the frame prints after "Done.".
// Raises, with the message for "Fatal error: ", on the first failure; nothing
// new is then left on disk and an existing OutName is exactly as it was. An
// interrupt raises EInterrupted, after the same cleanup.
std::vector<std::string> Restore(const std::string& ArchiveName, const std::string& OutName);

// The arkunpak command: "arkunpak archive outfile", Restore in the frame.
TCommand ArkunpakCommand();
