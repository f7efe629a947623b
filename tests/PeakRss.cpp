// peak_rss: runs a program and prints its peak resident memory in KiB, its
// exit status and its page faults that needed no disk (minor faults), as
// wait4's rusage tells them:
//
//   peak_rss PROGRAM [ARGS...]      prints "KIB STATUS FAULTS"; the
//                                   program's standard output goes to
//                                   /dev/null
//   peak_rss --pipe-out FILE PROGRAM [ARGS...]
//                                   the same, the program's standard
//                                   output a pipe that this process
//                                   drains into FILE as it fills
//
// The program's standard input is this process's.
// The tests measure the commands through it rather than from their own
// process: a child's peak counts the pages it shared with its parent before
// it started the program, and this parent is small.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool Piped = argc >= 3 && std::strcmp(argv[1], "--pipe-out") == 0;
  char** Command = argv + (Piped ? 3 : 1);
  if (argc < (Piped ? 4 : 2)) {
    std::fprintf(stderr, "usage: peak_rss [--pipe-out FILE] PROGRAM [ARGS...]\n");
    return 2;
  }
  int Ends[2] = {-1, -1};
  if (Piped && pipe(Ends) != 0) return 1;
  const pid_t Pid = fork();
  if (Pid == 0) {
    const int Out = Piped ? Ends[1] : open("/dev/null", O_WRONLY);
    if (Out >= 0) dup2(Out, 1);
    if (Piped) close(Ends[0]), close(Ends[1]);
    execv(Command[0], Command);
    _exit(127);
  }
  if (Piped) {
    close(Ends[1]);
    const int File = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (File < 0) return 1;
    static char Buffer[1 << 16];
    for (;;) {
      const ssize_t Got = read(Ends[0], Buffer, sizeof Buffer);
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) break;
      for (ssize_t Done = 0; Done < Got;) {
        const ssize_t Put = write(File, Buffer + Done, static_cast<std::size_t>(Got - Done));
        if (Put <= 0) return 1;
        Done += Put;
      }
    }
    close(Ends[0]);
    close(File);
  }
  int Wait = 0;
  struct rusage Usage {};
  if (Pid < 0 || wait4(Pid, &Wait, 0, &Usage) != Pid) return 1;
  const int Status = WIFEXITED(Wait) ? WEXITSTATUS(Wait) : 128 + WTERMSIG(Wait);
  std::printf("%ld %d %ld\n", Usage.ru_maxrss, Status, Usage.ru_minflt);
  return 0;
}
