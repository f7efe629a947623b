// Packing one file into one archive: the work of the arkpak command between
// its banner and its exit (see arkpak/arkpak.cpp for the whole design).
#pragma once

#include <string>

// Packs InName into the archive OutName and prints "Done." and the run
// report. Raises, with the message for "Fatal error: ", on the first failure:
//   - before the archive exists (a missing input, one file named twice, an
//     input that cannot be opened or sized, an output that cannot be
//     deleted), nothing is changed;
//   - while copying, the archive is finished with the bytes copied so far;
//     when finishing fails, it is left unfinished (its header 8);
//   - an interrupt (EInterrupted) removes the unfinished archive.
void Pack(const std::string& InName, const std::string& OutName);
