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
// Threads: NoThreads (no -T) for the one stream zlib's deflate makes of the
// input; otherwise the chunked stream (libLargeCachedFile/ParallelDeflate.h)
// on that many threads, 0 for as many as the processors the process may run
// on (at most MostThreads). The chunked stream's bytes are the same whatever
// the number.
inline constexpr int NoThreads = -1;
inline constexpr int MostThreads = 256;
std::vector<std::string> Pack(const std::string& InName, const std::string& OutName,
                              int Threads = NoThreads);

// The number of threads -T Value asks for: 0 to MostThreads, or -1 for a
// value that is none.
int ThreadCount(const std::string& Value);

// The arkpak command: "arkpak infile outfile", Pack in the frame.
TCommand ArkpakCommand();
