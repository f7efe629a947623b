// The tracer; see Tracer.h.
#include "tests/Tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace arktest {

TTracedRun RunTracingCalls(const std::string& Program, const std::vector<std::string>& Args,
                           const std::string& Cwd, const std::string& OutPath,
                           const std::string& ErrPath,
                           const std::function<TTraceNext(const TCallEntry&)>& AtEntry) {
  TTracedRun Run;
#if defined(__x86_64__)
  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> ArgvP;
  for (std::string& A : Argv) ArgvP.push_back(A.data());
  ArgvP.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Out < 0 || Err < 0 || ::chdir(Cwd.c_str()) != 0) ::_exit(125);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execv(Program.c_str(), ArgvP.data());
    ::_exit(127);
  }
  int WaitStatus = 0;
  ::waitpid(Child, &WaitStatus, 0);  // the SIGSTOP before exec
  // Calls stop with SIGTRAP | 0x80, told apart from a SIGTRAP sent; the
  // program dies with the tracer.
  ::ptrace(PTRACE_SETOPTIONS, Child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int Deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, Child, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(Deliver))) != 0)
      break;
    Deliver = 0;
    if (::waitpid(Child, &WaitStatus, 0) < 0 || WIFEXITED(WaitStatus) || WIFSIGNALED(WaitStatus))
      break;
    if (!WIFSTOPPED(WaitStatus)) continue;
    if (WSTOPSIG(WaitStatus) != (SIGTRAP | 0x80)) {
      // A signal for the program: passed on when it goes on (the exec's own
      // SIGTRAP is not one).
      Deliver = WSTOPSIG(WaitStatus) == SIGTRAP ? 0 : WSTOPSIG(WaitStatus);
      continue;
    }
    user_regs_struct Regs{};
    ::ptrace(PTRACE_GETREGS, Child, nullptr, &Regs);
    // At a call's entry the kernel has put -ENOSYS where its result goes.
    if (static_cast<long>(Regs.rax) != -ENOSYS) continue;  // a call's exit
    TCallEntry Entry;
    Entry.Count = ++Run.Calls;
    Entry.Number = static_cast<long>(Regs.orig_rax);
    const std::uint64_t Values[6] = {Regs.rdi, Regs.rsi, Regs.rdx, Regs.r10, Regs.r8, Regs.r9};
    for (int I = 0; I < 6; ++I) Entry.Args[I] = Values[I];
    if (AtEntry(Entry) == TTraceNext::GoOn) continue;
    ::ptrace(PTRACE_DETACH, Child, nullptr, nullptr);
    Run.Detached = true;
    break;
  }
  if (Run.Detached || !(WIFEXITED(WaitStatus) || WIFSIGNALED(WaitStatus)))
    ::waitpid(Child, &WaitStatus, 0);
  if (WIFEXITED(WaitStatus)) {
    Run.Status = WEXITSTATUS(WaitStatus);
  } else if (WIFSIGNALED(WaitStatus)) {
    Run.Signal = WTERMSIG(WaitStatus);
    Run.Status = 128 + Run.Signal;
  }
#else
  (void)Program, (void)Args, (void)Cwd, (void)OutPath, (void)ErrPath, (void)AtEntry;
#endif
  return Run;
}

}  // namespace arktest
