// Checking an archive without restoring it, and against the file it was
// made from: the work of the arkcheck command between its banner and its
// exit (see arkcheck/arkcheck.cpp for the whole design). The command and the
// tests call it alike.
#pragma once

#include <string>
#include <vector>

#include "command/Frame.h"

// Reads the whole archive ArchiveName back, as a restore does
// (ReadArchiveThrough), keeping nothing, and returns the run report's lines
// and "Stored length: <bytes>", the length of the file it holds, which the
// frame prints after "Done.". With a FileName (not empty), the restored
// bytes are compared with that file's, to the end: it is read as arkpak
// reads its input ("File not found: <FileName>" for a missing one, the
// system's error for one that cannot be read, a pipe refused), and a
// difference raises, once the whole archive has passed every check (damage
// wins), "Files differ at byte <N>: <ArchiveName> and <FileName>" (the first
// differing byte, from 0) or, when every byte both hold agrees, "Lengths
// differ: <ArchiveName> holds <N> bytes, <FileName> <M>". Raises, with the
// message for "Fatal error: ", on the first failure: for a damaged archive
// the text a restore of it gives. Writes and changes nothing anywhere. An
// interrupt raises EInterrupted.
std::vector<std::string> Check(const std::string& ArchiveName, const std::string& FileName = "");

// The arkcheck command: "arkcheck archive [file]", Check in the frame.
TCommand ArkcheckCommand();
