// Packing one file into one archive: the work of the arkpak command between
// its banner and its exit (see arkpak/arkpak.cpp for the whole design).
#pragma once

#include <string>
#include <vector>

#include "command/Frame.h"

// Packs InName into the archive OutName and returns the run report's lines,
// which the frame prints after "Done.". Raises, with the message for
// "Fatal error: ", on the first failure:
//   - before the old output is removed (a missing input, one file named
//     twice, an input that cannot be opened, sized or read, an output that
//     cannot be deleted), nothing is changed;
//   - a failure while copying or finishing leaves the archive unfinished
//     (its header 8): one once the header has been rewritten puts the 8
//     back, and its text says so (TOutput::FinishArchive);
//   - an interrupt (EInterrupted) removes the unfinished archive.
std::vector<std::string> Pack(const std::string& InName, const std::string& OutName);

// The arkpak command: "arkpak infile outfile", Pack in the frame.
TCommand PackCommand();
