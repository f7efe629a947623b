// The POSIX backend: start-up, interrupts, the last error, the clock and the
// parameters.
//
// Interrupts: SIGINT, SIGTERM and SIGHUP go to a handler that records the
// first request and gives the three signals back their default action, so
// that a second request, of any kind, ends the process at once. The handler
// is installed without SA_RESTART: a call blocked when the request comes (a
// console write to a full pipe, a pause in a lock's wait) returns with EINTR,
// and the backend's loops give up then instead of waiting on.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat {

namespace posix {

namespace {

thread_local std::uint32_t LastError = 0;

// The lock that could not be had, noted by TakeLock, until the failure that
// it causes is recorded (Pending); then what the last failure was about
// (Valid), until the next failure.
struct TLockFailure {
  bool Pending = false;
  bool Valid = false;
  int Code = 0;
  std::string Subject;
  bool Directory = false;
};
thread_local TLockFailure LockFailure;

// Records Code as the last error, and whether it is the lock failure noted
// just before.
void Record(int Code) {
  LastError = static_cast<std::uint32_t>(Code);
  LockFailure.Valid = LockFailure.Pending && LockFailure.Code == Code;
  LockFailure.Pending = false;
}

// The first interrupt request, by signal number; 0 while none came.
volatile std::sig_atomic_t Interrupt = 0;

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t InterruptSignalCount = std::size(InterruptSignals);
// Whether the handler was installed for each of them (one the process was
// started with ignored keeps being ignored). Written before the handler is.
volatile std::sig_atomic_t Handled[InterruptSignalCount] = {};

void RecordInterrupt(int Signal) {
  if (Interrupt != 0) return;
  Interrupt = Signal;
  // Only async-signal-safe calls here: sigaction is one.
  for (std::size_t I = 0; I < InterruptSignalCount; ++I) {
    if (Handled[I] == 0) continue;
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    ::sigemptyset(&Default.sa_mask);
    ::sigaction(InterruptSignals[I], &Default, nullptr);
  }
}

}  // namespace

bool Fail() {
  Record(errno);
  return false;
}

bool FailWith(int Code) {
  Record(Code);
  return false;
}

void NoteLockFailure(int Code, const std::string& Subject, bool Directory) {
  LockFailure.Pending = true;
  LockFailure.Code = Code;
  LockFailure.Subject = Subject;
  LockFailure.Directory = Directory;
}

int Descriptor(THandle Handle) {
  if (Handle == 0 || Handle == INVALID_HANDLE_VALUE || Handle > 0x7fffffffu) return -1;
  return static_cast<int>(Handle - 1);
}

int InterruptSignal() { return Interrupt; }

bool PauseUnlessInterrupted() {
  ARK_POINT(LockPause);
  if (Interrupt != 0) return false;
  const auto Nanoseconds = std::chrono::nanoseconds(LockPause).count();
  struct timespec Pause {0, static_cast<long>(Nanoseconds)};
  ::nanosleep(&Pause, nullptr);  // an interrupt ends it early
  return Interrupt == 0;
}

}  // namespace posix

using namespace posix;

std::uint32_t GetLastError() { return posix::LastError; }

void SetLastError(std::uint32_t Code) {
  posix::LastError = Code;
  posix::LockFailure.Valid = posix::LockFailure.Pending = false;
}

bool LastLockFailure(std::uint32_t Code, std::string* Subject, bool* Directory) {
  const TLockFailure& Last = posix::LockFailure;
  if (!Last.Valid || posix::LastError != Code || static_cast<std::uint32_t>(Last.Code) != Code)
    return false;
  *Subject = Last.Subject;
  *Directory = Last.Directory;
  return true;
}

std::string SystemErrorText(std::uint32_t Code) {
  if (Code == ERROR_DIRECTORY_LOCKED) return "The directory is locked by another program";
  if (Code == ERROR_FILE_REPLACED) return "The file was removed or replaced by another program";
  return ErrorText(static_cast<int>(Code));
}

long double MonotonicSeconds() {
  struct timespec Now {};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  return ARK_CLOCK(static_cast<long double>(Now.tv_sec) +
                   static_cast<long double>(Now.tv_nsec) / 1e9L);
}

void ReadLocaleSeparators();  // PosixLocale.cpp

void StartProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (std::size_t I = 0; I < InterruptSignalCount; ++I) {
    const int Signal = InterruptSignals[I];
    struct sigaction Action {};
    if (::sigaction(Signal, nullptr, &Action) != 0 || Action.sa_handler == SIG_IGN)
      continue;  // a background job started with it ignored keeps it so
    Handled[I] = 1;
    Action = {};
    Action.sa_handler = RecordInterrupt;
    // The three are held back while the handler runs; no SA_RESTART (see
    // the top of this file).
    ::sigemptyset(&Action.sa_mask);
    for (int Other : InterruptSignals) ::sigaddset(&Action.sa_mask, Other);
    Action.sa_flags = 0;
    ::sigaction(Signal, &Action, nullptr);
  }
  // The process keeps the "C" locale; only the two separators come from the
  // user's settings.
  ReadLocaleSeparators();
}

int InterruptRequest() { return Interrupt; }

int InterruptExitStatus(int Signal) { return 128 + Signal; }

std::string InterruptName(int Signal) {
  switch (Signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(Signal);
  }
}

std::vector<std::string> GetParams(int argc, char** argv) {
  std::vector<std::string> Params;
  for (int I = 1; I < argc; ++I)
    if (argv[I] != nullptr && argv[I][0] != 0) Params.emplace_back(argv[I]);
  return Params;
}

}  // namespace plat
