// The POSIX backend: standard output, standard error and the progress line.
//
// Console output: each line goes to descriptor 1 (2 while standard output
// carries data: TextToStandardError) in one write(2) as it is
// printed (no stdio buffer in between); the first failed write is remembered
// with its code, and every later line fails with it. A write waits while the
// descriptor is not ready (a full pipe), but an interrupt ends the wait, and
// once one has been requested nothing waits any more: a process blocked on
// its output must still stop when asked to.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPort.h"
#include "platform/Seam.h"

namespace plat {

namespace posix {

namespace {

// Standard input, output and error that the process was started without.
volatile sig_atomic_t Closed[3] = {0, 0, 0};
// Where the console's lines go.
volatile sig_atomic_t ConsoleFd = 1;

// An interrupt ends the wait. The interrupt signals are held back from the
// test of the request to the start of the wait (PollLettingIn lets them in
// for the wait alone), so a request that slips in between still ends the
// wait. After a request only a look without waiting is taken.
bool WaitReady(int Fd, short Events) {
  for (;;) {
    sigset_t Interrupts, Before;
    ::sigemptyset(&Interrupts);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&Interrupts, Signal);
    ::pthread_sigmask(SIG_BLOCK, &Interrupts, &Before);
    struct pollfd Wanted {Fd, Events, 0};
    const int Ready = InterruptSignal() != 0 ? ::poll(&Wanted, 1, 0)
                                             : PollLettingIn(&Wanted, &Before);
    const int Error = errno;
    ::pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    if (Ready > 0) return true;  // ready, or a failure the write will report
    if (Ready == 0) {
      errno = EINTR;
      return false;
    }
    if (Error != EINTR) return true;  // let the call say what is wrong
  }
}

}  // namespace

bool WaitWritable(int Fd) { return WaitReady(Fd, POLLOUT); }

bool WaitReadable(int Fd) { return WaitReady(Fd, POLLIN); }

bool StartedClosed(int Fd) { return Fd >= 0 && Fd < 3 && Closed[Fd] != 0; }

void PlugStandardDescriptors() {
  for (int Fd = 0; Fd < 3; ++Fd) {
    if (::fcntl(Fd, F_GETFD) != -1 || errno != EBADF) continue;
    Closed[Fd] = 1;
    // The lowest free number: this one, as the ones below it are open.
    const int Null = ::open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY);
    if (Null >= 0 && Null != Fd) ::close(Null);
  }
}

int ConsoleDescriptor() { return ConsoleFd; }

}  // namespace posix

using namespace posix;

namespace {

bool ConsoleFailed = false;
std::uint32_t ConsoleError = 0;

}  // namespace

bool WriteConsoleLine(const std::string& Text) {
  if (std::uint32_t Injected = ARK_FAULT(ConsoleLine, nullptr)) {
    ConsoleFailed = true;  // as a real failed write: it stays failed
    ConsoleError = Injected;
  }
  if (!ConsoleFailed && StartedClosed(ConsoleFd)) {
    ConsoleFailed = true;  // as the closed descriptor itself would answer
    ConsoleError = EBADF;
  }
  if (!ConsoleFailed) {
    std::string Line;
    Line.reserve(Text.size() + 2);
    Line.append(Text).append("\r\n");
    if (!WriteAll(ConsoleFd, Line.data(), Line.size(), nullptr, true)) {
      ConsoleFailed = true;
      ConsoleError = errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
    }
  }
  if (ConsoleFailed) return FailWith(static_cast<int>(ConsoleError));
  return true;
}

bool FlushConsole() {
  // Nothing is held back: this only reports a failure of any line so far.
  if (std::uint32_t Injected = ARK_FAULT(ConsoleFlush, nullptr)) {
    ConsoleFailed = true;
    ConsoleError = Injected;
  }
  if (ConsoleFailed) return FailWith(static_cast<int>(ConsoleError));
  return true;
}

void WriteErrorText(const std::string& Text) {
  // Ignored: standard error is the last place a failure can be told, so one
  // that cannot be written there has nowhere left to go.
  (void)WriteAll(2, Text.data(), Text.size(), nullptr, true);
}

void TextToStandardError() { ConsoleFd = 2; }

bool ErrorIsTerminal() {
  // A terminal that says it is dumb shows control sequences as text.
  const char* Type = std::getenv("TERM");
  return ::isatty(2) == 1 && (Type == nullptr || std::strcmp(Type, "dumb") != 0);
}

int ErrorTerminalColumns() {
  struct winsize Size {};
  if (::ioctl(2, TIOCGWINSZ, &Size) != 0) return 0;
  return Size.ws_col;
}

void WriteProgressText(const std::string& Text, const std::string& Erasure) {
  // What a second request erases is had before a line is shown, and given
  // up only once it is gone.
  if (!Erasure.empty()) PrepareInterruptErasure(Erasure);
  // Ignored: the progress line is a courtesy; a standard error that cannot
  // take it must not fail the run.
  (void)WriteAll(2, Text.data(), Text.size(), nullptr, true);
  if (Erasure.empty()) PrepareInterruptErasure(Erasure);
}

}  // namespace plat
