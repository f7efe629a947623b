// peak_rss: runs a program and prints its peak resident memory in KiB, its
// exit status and its page faults that needed no disk (minor faults), as
// wait4's rusage tells them:
//
//   peak_rss PROGRAM [ARGS...]      prints "KIB STATUS FAULTS"; the
//                                   program's standard output goes to
//                                   /dev/null
//
// The tests measure the commands through it rather than from their own
// process: a child's peak counts the pages it shared with its parent before
// it started the program, and this parent is small.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_rss PROGRAM [ARGS...]\n");
    return 2;
  }
  const pid_t Pid = fork();
  if (Pid == 0) {
    const int Null = open("/dev/null", O_WRONLY);
    if (Null >= 0) dup2(Null, 1);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int Wait = 0;
  struct rusage Usage {};
  if (Pid < 0 || wait4(Pid, &Wait, 0, &Usage) != Pid) return 1;
  const int Status = WIFEXITED(Wait) ? WEXITSTATUS(Wait) : 128 + WTERMSIG(Wait);
  std::printf("%ld %d %ld\n", Usage.ru_maxrss, Status, Usage.ru_minflt);
  return 0;
}
