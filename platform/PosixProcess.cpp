// The POSIX backend: start-up, interrupts, the last error, the clock and the
// parameters.
//
// Interrupts: SIGINT, SIGTERM and SIGHUP go to a handler that records the
// first request. The handler is installed without SA_RESTART: a call blocked
// when the request comes (a console write to a full pipe, a pause in a lock's
// wait) returns with EINTR, and the backend's loops give up then instead of
// waiting on. A second request, of any kind, ends the process at once, the
// signal's own default action, after one line that the handler writes: the
// line the run has prepared for that moment (PrepareInterruptLine), so that
// the handler itself only writes (write(2) and poll(2), both safe in a
// handler). Two copies of what is prepared are kept, and the run writes the
// one the handler does not read, then hands it over by one store: a handler
// that comes in the middle reads the one before, whole.
#include <poll.h>
#include <pthread.h>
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
// Whether the run has acted on it (SeeInterrupt): it is stopping by itself.
volatile std::sig_atomic_t Seen = 0;

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t InterruptSignalCount = std::size(InterruptSignals);
// Whether the handler was installed for each of them (one the process was
// started with ignored keeps being ignored). Written before the handler is.
volatile std::sig_atomic_t Handled[InterruptSignalCount] = {};

// What a second request does: ends the process without a line (nothing
// prepared yet), with the line prepared (Speaks), or nothing at all: the run
// ends by itself, waiting for nothing (Ignores).
enum : std::sig_atomic_t { Silent, Speaks, Ignores };
volatile std::sig_atomic_t SecondRequest = Silent;
// A change under way that the line must tell whole (HoldSecondInterrupt),
// and a second request that came meanwhile, by signal number.
volatile std::sig_atomic_t Holding = 0;
volatile std::sig_atomic_t Pending = 0;

// What the handler writes for a second request: the erasure of a progress
// line shown (to standard error), then the line for each request's signal.
struct TLastWords {
  std::string Erasure;
  std::string Lines[InterruptSignalCount];
};
TLastWords Words[2];
volatile std::sig_atomic_t Current = 0;  // the copy the handler reads

// Prepares the copy the handler does not read from the one it reads, lets
// Change change it, and hands it over.
template <typename TChange>
void Prepare(TChange&& Change) {
  const std::sig_atomic_t Next = 1 - Current;
  Words[Next] = Words[Current];
  Change(Words[Next]);
  Current = Next;
}

// Writes Size bytes of Text to Fd, as far as it takes them; false when it
// takes none. Only what a handler may call.
bool WriteOut(int Fd, const char* Text, std::size_t Size) {
  std::size_t Done = 0;
  while (Done < Size) {
    const ssize_t Put = ::write(Fd, Text + Done, Size - Done);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) break;
    Done += static_cast<std::size_t>(Put);
  }
  return Done > 0;
}

// Ends the process for the second request Signal, with the line prepared:
// on standard output when it takes the line now, else on standard error.
// Safe in a handler: nothing is allocated, and the calls are write, poll,
// sigaction, pthread_sigmask, raise and _exit.
[[noreturn]] void EndAtOnce(int Signal) {
  if (SecondRequest == Speaks) {
    const TLastWords& Last = Words[Current];
    if (!Last.Erasure.empty()) WriteOut(2, Last.Erasure.data(), Last.Erasure.size());
    for (std::size_t I = 0; I < InterruptSignalCount; ++I) {
      if (InterruptSignals[I] != Signal) continue;
      const std::string& Line = Last.Lines[I];
      // Standard output only while it takes text, not data.
      const int Console = ConsoleDescriptor();
      struct pollfd Output {1, POLLOUT, 0};
      const bool Ready = Console == 1 && !StartedClosed(1) && ::poll(&Output, 1, 0) == 1 &&
                         (Output.revents & POLLOUT) != 0 &&
                         (Output.revents & (POLLERR | POLLHUP)) == 0;
      if (!(Ready && WriteOut(1, Line.data(), Line.size())))
        WriteOut(2, Line.data(), Line.size());
    }
  }
  // The signal's own action: the process ends as killed by it.
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  ::sigemptyset(&Default.sa_mask);
  ::sigaction(Signal, &Default, nullptr);
  sigset_t Only;
  ::sigemptyset(&Only);
  ::sigaddset(&Only, Signal);
  ::pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
  ::raise(Signal);
  ::_exit(128 + Signal);
}

void RecordInterrupt(int Signal) {
  if (Interrupt == 0) {
    Interrupt = Signal;
    return;
  }
  // A second request: the run that stops by itself already, or has nothing
  // left that waits, is let finish; one in the middle of a change ends when
  // the change does.
  if (Seen != 0 || SecondRequest == Ignores) return;
  if (Holding != 0) {
    if (Pending == 0) Pending = Signal;
    return;
  }
  EndAtOnce(Signal);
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

int SeeInterrupt() {
  const int Signal = Interrupt;
  if (Signal != 0) Seen = 1;
  return Signal;
}

bool PauseUnlessInterrupted() {
  ARK_POINT(LockPause);
  if (SeeInterrupt() != 0) return false;
  const auto Nanoseconds = std::chrono::nanoseconds(LockPause).count();
  struct timespec Pause {0, static_cast<long>(Nanoseconds)};
  ::nanosleep(&Pause, nullptr);  // an interrupt ends it early
  return SeeInterrupt() == 0;
}

void PrepareInterruptErasure(const std::string& Erasure) {
  if (Words[Current].Erasure == Erasure) return;
  Prepare([&](TLastWords& Next) { Next.Erasure = Erasure; });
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
  // No file of the run may take the number of a standard stream the process
  // was started without.
  PlugStandardDescriptors();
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

int InterruptRequest() { return SeeInterrupt(); }

void PrepareInterruptLine(const std::string& BeforeName, const std::string& AfterName) {
  Prepare([&](TLastWords& Next) {
    for (std::size_t I = 0; I < InterruptSignalCount; ++I)
      Next.Lines[I] = BeforeName + InterruptName(InterruptSignals[I]) + AfterName;
  });
  SecondRequest = Speaks;
}

void IgnoreSecondInterrupt() { SecondRequest = Ignores; }

void HoldSecondInterrupt() { Holding = 1; }

void LetSecondInterruptIn() {
  Holding = 0;
  // One that came meanwhile ends the process now, with the line prepared
  // since; one the run has seen since is the run's to finish.
  const int Signal = Pending;
  if (Signal != 0 && Seen == 0 && SecondRequest != Ignores) EndAtOnce(Signal);
  Pending = 0;
}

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
