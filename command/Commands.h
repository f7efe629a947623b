// The commands, each as the frame runs it (a TCommand), in the order of the
// build's command list (ARKPAK_COMMANDS): what the tests build their row of
// each command from, so that a new command joins every test that holds for
// all of them by its name in that list alone.
#pragma once

#include <string>
#include <vector>

#include "command/Frame.h"

// Every command of the build's list, in its order.
const std::vector<TCommand>& Commands();

// The command Name of that list; raises Exception when there is none.
const TCommand& CommandNamed(const std::string& Name);
