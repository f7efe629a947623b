// The build's command list, as TCommands: each command's <Name>Command().
#include "command/Commands.h"

#include "base/Exceptions.h"

// First of two passes over the list: this one declares each factory, so that the table in
// Commands() can call it.
#define ARK_COMMAND(Command, Factory, Line) TCommand Factory();
#include "CommandList.inc"
#undef ARK_COMMAND

const std::vector<TCommand>& Commands() {
  // Built once, at the first call; references into it stay good afterwards.
  static const std::vector<TCommand> List = {
#define ARK_COMMAND(Command, Factory, Line) Factory(),
#include "CommandList.inc"
#undef ARK_COMMAND
  };
  return List;
}

const TCommand& CommandNamed(const std::string& Name) {
  for (const TCommand& Command : Commands())
    if (Command.Name == Name) return Command;
  throw Exception("No such command: " + Name);
}
