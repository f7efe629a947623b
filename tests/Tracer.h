// A program run under ptrace, stopped at the entry of each of its system
// calls for the test to look, or to act while it waits: the one tracer of
// the tests (a sweep that acts at every call in turn, a test that cuts a
// file before a given read). Written for x86-64, whose registers it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arktest {

#if defined(__x86_64__)
inline constexpr bool CanTraceCalls = true;
#else
inline constexpr bool CanTraceCalls = false;
#endif

// A system call at its entry: the program waits until the callback returns.
struct TCallEntry {
  long Count = 0;             // its place among the program's calls, from 1 (the exec's own)
  long Number = -1;           // the call (SYS_read ...)
  std::uint64_t Args[6] = {};  // its arguments, in order
};

// What the tracer does after a call's entry: go on to the next one, or let
// the program run on untraced.
enum class TTraceNext { GoOn, Detach };

// How a traced run ended.
struct TTracedRun {
  int Status = -1;      // exit status; 128 + signal when killed by one
  int Signal = 0;       // the signal that killed it; 0 when it exited
  long Calls = 0;       // the entries the callback saw
  bool Detached = false;  // the callback let it go before it ended
};

// Runs Program with Args in Cwd, its standard output and error into the
// files OutPath and ErrPath (made or emptied), traced from its exec on:
// AtEntry sees the entry of each system call while the program waits there,
// and says whether to go on tracing or to let it run on untraced. Signals
// that come to the program are delivered as they would be untraced. Returns
// once the program has ended. On a machine whose calls cannot be traced
// (CanTraceCalls false), runs nothing.
TTracedRun RunTracingCalls(const std::string& Program, const std::vector<std::string>& Args,
                           const std::string& Cwd, const std::string& OutPath,
                           const std::string& ErrPath,
                           const std::function<TTraceNext(const TCallEntry&)>& AtEntry);

}  // namespace arktest
