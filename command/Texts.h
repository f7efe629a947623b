// What a run that was stopped says it gave up or left, after "Interrupted
// by <signal>" and the like: the texts the commands print and the tests
// expect, each in one place. (What a finished run names once its console is
// cut is each command's TCommand::Finished.)
#pragma once

#include <string>

namespace texts {

// A run stopped before it changed anything (the frame's word, and arkpak's
// before the old output goes).
inline constexpr const char* NothingChanged = "; nothing was changed";

// A restore stopped before its file took the output's place.
inline constexpr const char* NothingRestored = "; nothing was restored";

// A pack stopped during its copy: the unfinished archive OutName it made,
// removed again, or left where its removal failed.
inline std::string UnfinishedArchive(const std::string& OutName, bool Removed) {
  return std::string("; the unfinished archive ") +
         (Removed ? "was removed: " : "could not be removed: ") + OutName;
}

}  // namespace texts
