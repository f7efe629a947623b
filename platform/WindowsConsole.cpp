// The Windows backend: standard output, standard error and the progress
// line. Console lines are written with WriteFile, each in one call as it is
// printed, so that a failed write leaves a Windows error code; a watcher
// thread cancels a console write that waits once an interrupt has been
// requested.
//
// Platform.h comes first: windows.h defines some of its names as macros.
#include "platform/Platform.h"

#include "platform/WindowsInternal.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace plat {

using namespace win;

namespace {

// Console output: each line is written with WriteFile on the standard output
// handle as it is printed. The first failed write is remembered with its
// code; every later line fails with it.
bool ConsoleFailed = false;
DWORD ConsoleError = 0;

// Writes Size bytes to Handle, looping over partial writes. False with the
// last error set when a call fails or makes no progress.
bool WriteAll(HANDLE Handle, const char* Data, std::size_t Size) {
  while (Size > 0) {
    DWORD Chunk = Size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(Size);
    DWORD Put = 0;
    if (!::WriteFile(Handle, Data, Chunk, &Put, nullptr)) return false;
    if (Put == 0) return FailWith(ERROR_WRITE_FAULT);
    Data += Put;
    Size -= Put;
  }
  return true;
}

// Interrupts and console writes. The console-control handler runs on a
// thread of its own, while the main thread may wait in WriteFile on a full
// pipe; once a request has come, no console write may wait. The handler only
// records the request and starts the watcher (WatchConsoleWrites), a thread
// that from then on cancels (CancelSynchronousIo) every console write of the
// main thread that waits, which then fails with ERROR_OPERATION_ABORTED. The
// handler never does that work itself: the system may hold a lock around the
// handlers while one runs (Wine does), and a second request must still get
// through to end the process. A run that no request reaches has no watcher:
// a thread waiting in the system while the process ends can make Wine report
// an error of its own on standard error. One that exists is stopped, and
// waited for, when the process ends (StopWatcher).
//
// The watcher's pause before it tries again to cancel a write that was not
// yet waiting, and its longest wait for itself to end at the process's end.
constexpr std::chrono::milliseconds CancelRetryPause{1};
constexpr std::chrono::milliseconds WatcherEndWait{1000};

// Console writes come from the thread that called StartProcess, MainThread.
// ConsoleLock makes every cancel hit a console write and no other call: the
// main thread marks its write (InConsoleWrite) and leaves it again only
// under the lock, and the watcher cancels only under the lock, while the
// write is marked.
HANDLE MainThread = nullptr;  // a real handle, not the calling-thread pseudo handle
HANDLE volatile Watcher = nullptr;  // the watcher thread, once the first request came
HANDLE WriteStarted = nullptr;  // auto-reset: set by the main thread as a write starts
HANDLE Quit = nullptr;          // manual-reset: the process ends, the watcher too
SRWLOCK ConsoleLock = SRWLOCK_INIT;
bool InConsoleWrite = false;  // under ConsoleLock

void MarkConsoleWrite(bool Writing) {
  ::AcquireSRWLockExclusive(&ConsoleLock);
  InConsoleWrite = Writing;
  ::ReleaseSRWLockExclusive(&ConsoleLock);
}

// The watcher, from the first request on: whenever the main thread is in a
// console write, cancels it until the write has been left. A write that goes
// out at once is never pending, so there is nothing to cancel in it; a cancel
// tried a moment before the write starts to wait finds nothing
// (ERROR_NOT_FOUND) and is tried again after a pause. Ends when Quit is set.
DWORD WINAPI WatchConsoleWrites(void*) {
  const HANDLE Wake[2] = {WriteStarted, Quit};
  for (;;) {
    if (::WaitForSingleObject(Quit, 0) == WAIT_OBJECT_0) return 0;
    ::AcquireSRWLockExclusive(&ConsoleLock);
    const bool Writing = InConsoleWrite;
    const bool Cancelled = Writing && ::CancelSynchronousIo(MainThread) != 0;
    const DWORD Error = ::GetLastError();
    ::ReleaseSRWLockExclusive(&ConsoleLock);
    if (Writing && (Cancelled || Error == ERROR_NOT_FOUND)) {
      ::Sleep(MillisecondsOf(CancelRetryPause));
    } else {
      // Not writing, or a write the system cannot cancel: wait for the next,
      // or for the end.
      if (::WaitForMultipleObjects(2, Wake, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    }
  }
}

// At the end of the process: the watcher, if one was started, is told to end
// and waited for (WatcherEndWait, at most).
void StopWatcher() {
  if (Watcher == nullptr) return;
  ::SetEvent(Quit);
  ::WaitForSingleObject(Watcher, MillisecondsOf(WatcherEndWait));
}

// Writes Size bytes to the standard output or error handle Handle from the
// main thread, marked for the watcher. Once a request has come, a write that
// waits fails with ERROR_OPERATION_ABORTED; without a watcher, a write after
// a request is not tried at all, as it might wait.
bool WriteToConsole(HANDLE Handle, const char* Data, std::size_t Size) {
  if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  // The request is made known only once the watcher is there (RecordInterrupt).
  if (InterruptSignal() != 0 && Watcher == nullptr) return FailWith(ERROR_OPERATION_ABORTED);
  MarkConsoleWrite(true);
  if (WriteStarted != nullptr) ::SetEvent(WriteStarted);
  const bool Written = WriteAll(Handle, Data, Size);
  const DWORD Error = ::GetLastError();
  MarkConsoleWrite(false);
  ::SetLastError(Error);
  return Written;
}

}  // namespace

void win::PrepareConsoleWatcher() {
  HANDLE Self = ::GetCurrentProcess();
  WriteStarted = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Quit = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!::DuplicateHandle(Self, ::GetCurrentThread(), Self, &MainThread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    MainThread = nullptr;
  std::atexit(StopWatcher);
}

void win::StartConsoleWatcher() {
  if (MainThread != nullptr && WriteStarted != nullptr && Quit != nullptr)
    Watcher = ::CreateThread(nullptr, 64 * 1024, WatchConsoleWrites, nullptr,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

bool WriteConsoleLine(const std::string& Text) {
  if (!ConsoleFailed) {
    std::string Line;
    Line.reserve(Text.size() + 2);
    Line.append(Text).append("\r\n");
    if (!WriteToConsole(::GetStdHandle(ConsoleStream()), Line.data(), Line.size())) {
      ConsoleFailed = true;
      ConsoleError = ::GetLastError();
      if (ConsoleError == 0) ConsoleError = ERROR_WRITE_FAULT;
    }
  }
  if (ConsoleFailed) return FailWith(ConsoleError);
  return true;
}

bool FlushConsole() {
  // Nothing is held back: this only reports a failure of any line so far.
  if (ConsoleFailed) return FailWith(ConsoleError);
  return true;
}

namespace {
// Standard output carries data: the lines go to standard error.
volatile bool TextOnError = false;
}  // namespace

DWORD win::ConsoleStream() { return TextOnError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; }

void TextToStandardError() { TextOnError = true; }

void WriteErrorText(const std::string& Text) {
  WriteToConsole(::GetStdHandle(STD_ERROR_HANDLE), Text.data(), Text.size());
}

namespace {

// The console mode of standard error before the run turned on its virtual
// terminal processing, to be set back at the end; ~0: nothing to set back.
DWORD ModeBefore = ~DWORD{0};

void SetModeBack() {
  if (ModeBefore != ~DWORD{0}) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), ModeBefore);
}

}  // namespace

bool ErrorIsTerminal() {
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING: the console takes ESC [ J (Windows
  // 10 on); an older one has no way to show the line as it must be.
  constexpr DWORD VirtualTerminal = 0x0004;
  const HANDLE Error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD Mode = 0;
  if (!::GetConsoleMode(Error, &Mode)) return false;
  if ((Mode & VirtualTerminal) != 0) return true;
  if (!::SetConsoleMode(Error, Mode | VirtualTerminal)) return false;
  ModeBefore = Mode;
  std::atexit(SetModeBack);
  return true;
}

int ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &Info)) return 0;
  return Info.srWindow.Right - Info.srWindow.Left + 1;
}

void WriteProgressText(const std::string& Text, const std::string& Erasure) {
  // What a second request erases is had before a line is shown, and given
  // up only once it is gone.
  if (!Erasure.empty()) PrepareInterruptErasure(Erasure);
  WriteToConsole(::GetStdHandle(STD_ERROR_HANDLE), Text.data(), Text.size());
  if (Erasure.empty()) PrepareInterruptErasure(Erasure);
}

}  // namespace plat
