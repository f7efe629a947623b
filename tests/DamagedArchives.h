// The damaged archives every read-back must refuse, each with the text it is
// refused with: one table for the tests of the read-back itself
// (tests/unit/ReadBackTest.cpp), of arkunpak and of arkcheck (tests/e2e), and
// of the cross builds, so that each damage is refused with one text wherever
// an archive is read.
#pragma once

#include <string>
#include <vector>

namespace arktest {

struct TDamagedArchive {
  const char* Name;
  std::string Archive;  // the whole file
  std::string Text;     // what the read-back raises; empty: a text that
                        // depends on what the random bytes happen to say
  bool Large;           // beyond one block of ChunkSize: a run of its own
                        // reads it in two blocks (slow under an emulator)
};

// The table, made once (its archives take a moment to make).
const std::vector<TDamagedArchive>& DamagedArchives();

}  // namespace arktest
