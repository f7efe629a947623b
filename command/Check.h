// Checking an archive without restoring it: the work of the arkcheck command
// between its banner and its exit (see arkcheck/arkcheck.cpp for the whole
// design). The command and the tests call it alike.
#pragma once

#include <string>
#include <vector>

#include "command/Frame.h"

// Reads the whole archive ArchiveName back, as a restore does
// (ReadArchiveThrough, into the null device), and returns the run report's
// lines and "Stored length: <bytes>", the length of the file it holds, which
// the frame prints after "Done.". Raises, with the message for "Fatal error:
// ", on the first failure: for a damaged archive the text a restore of it
// gives. Writes and changes nothing anywhere. An interrupt raises
// EInterrupted.
std::vector<std::string> Check(const std::string& ArchiveName);

// The arkcheck command: "arkcheck archive", Check in the frame.
TCommand CheckCommand();
