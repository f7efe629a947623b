// Exit statuses, interrupts, and the one shape in which a command's stages
// give up on a failure. An interrupt request (plat::InterruptRequest) is
// turned into EInterrupted at the run's own checks, and in place of a failure
// it may have caused; the command undoes what it made and the frame prints it.
#pragma once

#include <string>
#include <utility>

#include "base/Exceptions.h"

// Exit statuses of every command.
inline constexpr int ExitSuccess = 0;  // the command's work was done
inline constexpr int ExitFailure = 1;  // "Fatal error: ", or an uncaught failure
inline constexpr int ExitUsage = 2;    // wrong parameters: other than the command's count
// After an interrupt: plat::InterruptExitStatus (128 + the signal number).

// An interrupt stopped the run. The run's own cleanup has been done by the
// time it reaches the frame (RunArchiver), which prints it as any failure and
// ends with ExitStatus().
class EInterrupted : public Exception {
 public:
  EInterrupted(int RequestSignal, const std::string& Message);
  int ExitStatus() const;
  int Signal;
};

// Raises EInterrupted, with the text "Interrupted by <name>", when an
// interrupt has been requested.
void CheckInterrupt();

// The same, with Consequence after the name ("; nothing was changed"): for a
// failure handler, which raises the interrupt in the failure's place when one
// has been requested (it may be what cut a call short).
void RaiseIfInterrupted(const std::string& Consequence);

// What a second interrupt leaves. The first is a request, which the run
// meets at its next check; a second, of any kind, ends the process at once,
// with one line: "Fatal error: Interrupted by <name>" and Consequence, the
// last one said here ("; the unfinished archive is left: big.ark"). So each
// command says, as its state changes, what it would leave if it ended then.
// Once the run has met the request it stops by itself, and a second one is
// left to it.
void OnSecondInterrupt(const std::string& Consequence);

// The run ends by itself from now on, waiting for nothing (its work is done,
// or its failure is being reported): a second interrupt changes nothing.
void SecondInterruptChangesNothing();

// Holds a second interrupt back while it lives: one that comes meanwhile
// ends the process when it goes, with what was said by then. For a change
// of what the run leaves (a file made, renamed or removed) and the word of
// it, which must go together.
class TSecondInterruptHeld {
 public:
  TSecondInterruptHeld();
  ~TSecondInterruptHeld();
  TSecondInterruptHeld(const TSecondInterruptHeld&) = delete;
  TSecondInterruptHeld& operator=(const TSecondInterruptHeld&) = delete;
};

// Runs Change, then says Consequence (OnSecondInterrupt), a second interrupt
// held back in between: for a change that is made whole or not at all (a
// rename), after which the run leaves what Consequence says. When Change
// raises, nothing changed, and nothing more is said.
template <typename TChange>
void ChangeThenSay(TChange&& Change, const std::string& Consequence) {
  TSecondInterruptHeld Held;
  Change();
  OnSecondInterrupt(Consequence);
}

// Runs Step, one stage of a command's work. When Step raises, GiveUp runs in
// the handler with the failure (nullptr for one that is no Exception, such as
// memory running out): it undoes what the stage leaves behind, and may raise
// in the failure's place (the interrupt with its consequence, or the failure
// told more fully). When it returns, the failure goes on as it was. Every
// stage of every command goes through here, so each one's failure path reads
// the same: what is given up, and what is said.
template <typename TStep, typename TGiveUp>
void RunStage(TStep&& Step, TGiveUp&& GiveUp) {
  try {
    Step();
  } catch (const Exception& Failure) {
    GiveUp(&Failure);
    throw;
  } catch (...) {
    GiveUp(static_cast<const Exception*>(nullptr));
    throw;
  }
}

// The GiveUp of a stage that has made nothing yet: an interrupt is raised with
// Consequence ("; nothing was changed"), any other failure goes on.
inline auto NothingMade(std::string Consequence) {
  return [Consequence = std::move(Consequence)](const Exception*) {
    RaiseIfInterrupted(Consequence);
  };
}
