// Interrupts as failures of the run.
#include "command/Interrupts.h"

#include "platform/Platform.h"

EInterrupted::EInterrupted(int RequestSignal, const std::string& Message)
    : Exception(Message), Signal(RequestSignal) {}

int EInterrupted::ExitStatus() const { return plat::InterruptExitStatus(Signal); }

void CheckInterrupt() { RaiseIfInterrupted(""); }

void OnSecondInterrupt(const std::string& Consequence) {
  // Handed over ahead of time in two parts, with the signal's name to go between them.
  plat::PrepareInterruptLine("Fatal error: Interrupted by ", Consequence + "\r\n");
}

void SecondInterruptChangesNothing() { plat::IgnoreSecondInterrupt(); }

TSecondInterruptHeld::TSecondInterruptHeld() { plat::HoldSecondInterrupt(); }

// Runs also when the Change of ChangeThenSay raises, so the hold does not outlast the failure.
TSecondInterruptHeld::~TSecondInterruptHeld() { plat::LetSecondInterruptIn(); }

void RaiseIfInterrupted(const std::string& Consequence) {
  // A request of 0 means none: this returns, and a handler's own failure goes on.
  if (int Signal = plat::InterruptRequest())
    throw EInterrupted(Signal, "Interrupted by " + plat::InterruptName(Signal) + Consequence);
}
