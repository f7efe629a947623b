// The Windows backend: start-up, interrupts, the last error, the clock and
// the parameters.
//
// Interrupts: the console-control handler records the first request, after
// it has started the console's watcher, which from then on cancels a console
// write that waits (WindowsConsole.cpp); a second request ends the process,
// after the line the run has prepared for that moment, which the handler
// writes (on a thread of its own, waited for a moment at most: a full pipe
// must not keep the process alive). The handler runs on a thread of its own:
// what it reads of the line is guarded by LineLock, which the run also holds
// across a change the line must tell whole (HoldSecondInterrupt).
//
// Platform.h comes first: windows.h defines some of its names as macros.
#include "platform/Platform.h"

#include "platform/WindowsInternal.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

using namespace win;

namespace {

// The signal numbers that the console's events are reported as, the C
// run-time library's: Ctrl-C is SIGINT, Ctrl-Break SIGBREAK. The library has
// no number for the console's close (nor for log-off and shutdown, which end
// a console the same way); they take 1, SIGHUP's number on POSIX systems.
constexpr int CtrlCSignal = SIGINT;
constexpr int CtrlBreakSignal = SIGBREAK;
constexpr int ConsoleCloseSignal = 1;

// How long the handler holds on after the console's close (RecordInterrupt).
constexpr std::chrono::milliseconds CloseGrace{4000};

// The first interrupt request, as a signal number; 0 while none came.
volatile LONG Interrupt = 0;
volatile LONG Claimed = 0;  // 1 once a request has come
volatile LONG Seen = 0;     // 1 once the run has acted on it: it stops by itself

// What a second request does (see PosixProcess.cpp): ends the process
// without a line, with the line prepared, or nothing (the run ends by
// itself).
enum : LONG { Silent, Speaks, Ignores };
volatile LONG SecondRequest = Silent;

// The line of a second request, for each request's signal, and the erasure
// of a progress line shown; under LineLock.
constexpr int RequestSignals[] = {CtrlCSignal, CtrlBreakSignal, ConsoleCloseSignal};
SRWLOCK LineLock = SRWLOCK_INIT;
std::string Erasure;
std::string Lines[3];
bool MainHolds = false;  // the run's thread holds LineLock (HoldSecondInterrupt)

// The longest wait for the last line to be written.
constexpr std::chrono::milliseconds LastLineWait{1000};

// Writes the erasure and the line for the signal at Index: the line to
// standard output, or to standard error when that fails.
DWORD WINAPI WriteLastLine(void* Index) {
  const std::string& Line = Lines[reinterpret_cast<std::uintptr_t>(Index)];
  DWORD Put = 0;
  const HANDLE Error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!Erasure.empty())
    ::WriteFile(Error, Erasure.data(), static_cast<DWORD>(Erasure.size()), &Put, nullptr);
  if (!::WriteFile(::GetStdHandle(ConsoleStream()), Line.data(),
                   static_cast<DWORD>(Line.size()), &Put, nullptr))
    ::WriteFile(Error, Line.data(), static_cast<DWORD>(Line.size()), &Put, nullptr);
  return 0;
}

// A second request, of the kind Signal: the line, written while LineLock is
// held (so the run is in no change), then the process ends.
void SayLastLine(LONG Signal) {
  ::AcquireSRWLockExclusive(&LineLock);
  // The lock is kept: the process ends.
  if (Seen != 0 || SecondRequest != Speaks) return;
  for (std::uintptr_t I = 0; I < 3; ++I) {
    if (RequestSignals[I] != Signal) continue;
    HANDLE Writer = ::CreateThread(nullptr, 64 * 1024, WriteLastLine, reinterpret_cast<void*>(I),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (Writer != nullptr) ::WaitForSingleObject(Writer, MillisecondsOf(LastLineWait));
  }
}

// Runs on a thread of its own that the system starts for each console event.
// The first request, of any kind, starts the watcher and is then recorded
// (the program stops at its next check); any later one is left to the
// system's own handler, which ends the process at once. When the console
// closes, the system ends the process a few seconds after this handler
// returns, so it waits here (CloseGrace) to give the main thread that time to
// clean up and exit.
BOOL WINAPI RecordInterrupt(DWORD Event) {
  const LONG Signal = Event == CTRL_C_EVENT       ? CtrlCSignal
                     : Event == CTRL_BREAK_EVENT ? CtrlBreakSignal
                                                 : ConsoleCloseSignal;
  if (::InterlockedCompareExchange(&Claimed, 1, 0) != 0) {
    // A second request: left to a run that stops by itself, or has nothing
    // left that waits; otherwise the line, then the system's own handler
    // ends the process.
    if (Seen != 0 || SecondRequest == Ignores) return TRUE;
    SayLastLine(Signal);
    return FALSE;
  }
  StartConsoleWatcher();
  ::InterlockedExchange(&Interrupt, Signal);
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT ||
      Event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(MillisecondsOf(CloseGrace));
  return TRUE;
}

}  // namespace

std::uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(std::uint32_t Code) { ::SetLastError(Code); }

bool LastLockFailure(std::uint32_t Code, std::string* Subject, bool* Directory) {
  (void)Code, (void)Subject, (void)Directory;
  return false;  // no locks: the system's own sharing rules stand in for them
}

std::string SystemErrorText(std::uint32_t Code) {
  if (Code == ERROR_DIRECTORY_LOCKED) return "The directory is locked by another program";
  if (Code == ERROR_FILE_REPLACED) return "The file was removed or replaced by another program";
  // FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
  // FORMAT_MESSAGE_ARGUMENT_ARRAY, the language the system chooses, a buffer
  // of 256 characters.
  constexpr DWORD Flags = 0x3200;
  static_assert(Flags == (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                          FORMAT_MESSAGE_ARGUMENT_ARRAY));
  char Buffer[256];
  DWORD Length = ::FormatMessageA(Flags, nullptr, Code, 0, Buffer, sizeof Buffer, nullptr);
  if (Length == 0 || Length > sizeof Buffer) return std::string();
  return std::string(Buffer, Length);
}

long double MonotonicSeconds() {
  // Both calls always succeed on Windows XP and later.
  LARGE_INTEGER Frequency, Counter;
  ::QueryPerformanceFrequency(&Frequency);
  ::QueryPerformanceCounter(&Counter);
  // Whole seconds and the remainder apart, so that no precision is lost
  // however long the machine has been running.
  long long Whole = Counter.QuadPart / Frequency.QuadPart;
  long long Rest = Counter.QuadPart % Frequency.QuadPart;
  return static_cast<long double>(Whole) +
         static_cast<long double>(Rest) / static_cast<long double>(Frequency.QuadPart);
}

void StartProcess() {
  // A drive without a medium fails the call instead of asking in a window.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // What the watcher needs is made before the handler can run; the thread
  // itself only when a request comes. Should any part of it fail, there is no
  // watcher, and console writes after a request are not tried
  // (WindowsConsole.cpp).
  PrepareConsoleWatcher();
  ::SetConsoleCtrlHandler(RecordInterrupt, TRUE);
  // Our lines carry their own CR LF, and data through standard input or
  // output ("-") goes by the handles, byte for byte; the run-time library
  // must change nothing either, should anything ever go through it.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ReadLocaleSeparators();
}

int InterruptRequest() {
  const int Signal = static_cast<int>(Interrupt);
  if (Signal != 0) ::InterlockedExchange(&Seen, 1);
  return Signal;
}

int win::InterruptSignal() { return static_cast<int>(Interrupt); }

namespace {

// Runs Change on the line's texts, under LineLock unless the run holds it.
template <typename TChange>
void ChangeLines(TChange&& Change) {
  if (!MainHolds) ::AcquireSRWLockExclusive(&LineLock);
  Change();
  if (!MainHolds) ::ReleaseSRWLockExclusive(&LineLock);
}

}  // namespace

void PrepareInterruptLine(const std::string& BeforeName, const std::string& AfterName) {
  ChangeLines([&] {
    for (int I = 0; I < 3; ++I)
      Lines[I] = BeforeName + InterruptName(RequestSignals[I]) + AfterName;
    SecondRequest = Speaks;
  });
}

void IgnoreSecondInterrupt() { ::InterlockedExchange(&SecondRequest, Ignores); }

void HoldSecondInterrupt() {
  ::AcquireSRWLockExclusive(&LineLock);
  MainHolds = true;
}

void LetSecondInterruptIn() {
  MainHolds = false;
  ::ReleaseSRWLockExclusive(&LineLock);
}

void win::PrepareInterruptErasure(const std::string& Text) {
  ChangeLines([&] { Erasure = Text; });
}

// STATUS_CONTROL_C_EXIT, the status of a console program ended by Ctrl-C.
int InterruptExitStatus(int Signal) {
  (void)Signal;
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::string InterruptName(int Signal) {
  switch (Signal) {
    case CtrlCSignal: return "Ctrl-C";
    case CtrlBreakSignal: return "Ctrl-Break";
    default: return "console close";
  }
}

std::vector<std::string> GetParams(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // The raw command line, split by our own rule; the first entry is the
  // program's name.
  const char* Line = ::GetCommandLineA();
  std::vector<std::string> Params = SplitCommandLine(Line != nullptr ? Line : "");
  if (!Params.empty()) Params.erase(Params.begin());
  return Params;
}

}  // namespace plat
