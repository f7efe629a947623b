// Test helpers; see TestUtil.h.
#include "tests/TestUtil.h"

#include "command/Commands.h"
#include "command/Texts.h"
#include "libLargeCachedFile/Inflate.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <grp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

// Gives tests their files, archives, child processes and expected output. StartProgram forks a
// child and hands its pipes to a RunningProgram; WaitForStop and Continue may act on it in
// between, and FinishProgram must come last, since it drains the pipes and collects the exit
// status. RunProgram joins the two ends, and RunStraced wraps it in strace. The table from
// EachCommand derives names, arguments and messages from the commands' own descriptions, and the
// Expect functions compare a RunResult with them. Archives are made here with zlib directly, apart
// from the commands under test.
extern char** environ;

namespace arktest {

namespace {

// Gives the owner full access to directories, including those that cannot be read (FTW_DNR), and
// leaves files alone. Returning 0 lets the walk go on.
int MakeWritable(const char* Path, const struct stat* Info, int Type, struct FTW*) {
  if (Type == FTW_D || Type == FTW_DP || Type == FTW_DNR)
    ::chmod(Path, (Info->st_mode & 07777) | S_IRWXU);
  return 0;
}

// remove() takes files and empty directories alike. Its result is ignored, so one entry that stays
// does not end the walk.
int RemoveOne(const char* Path, const struct stat*, int, struct FTW*) {
  ::remove(Path);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base != nullptr && *Base ? Base : "/tmp") +
                         "/arkpak-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer that ends
  // in a zero byte.
  std::vector<char> Buffer(Template.begin(), Template.end());
  Buffer.push_back(0);
  if (::mkdtemp(Buffer.data()) == nullptr) std::abort();
  Dir = Buffer.data();
}

// Two walks are needed: entries cannot be removed from a directory without write permission, so
// access is restored first. The second goes depth first, because a directory must be empty to be
// removed. FTW_PHYS keeps both from following symbolic links out of the tree.
TempDir::~TempDir() {
  ::nftw(Dir.c_str(), MakeWritable, 16, FTW_PHYS);
  ::nftw(Dir.c_str(), RemoveOne, 16, FTW_PHYS | FTW_DEPTH);
}

// Sorted, since readdir promises no order; the result can be compared directly with InputsAnd. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> ListDirectory(const std::string& Path) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Path.c_str())) {
    while (const dirent* E = ::readdir(D)) {
      const std::string Name = E->d_name;
      if (Name != "." && Name != "..") Names.push_back(Name);
    }
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Without Faults no entry is added, and the child keeps whatever value the test process itself
// has.
RunOptions TempDirTest::Here(const std::string& Faults) const {
  RunOptions Options;
  Options.Cwd = Dir.Path();
  if (!Faults.empty()) Options.Env = {"ARKPAK_FAULTS=" + Faults};
  return Options;
}

RunningProgram TempDirTest::Start(const std::string& Program,
                                  const std::vector<std::string>& Args,
                                  const std::string& Faults) const {
  return StartProgram(Program, Args, Here(Faults));
}

RunResult TempDirTest::Run(const std::string& Program, const std::vector<std::string>& Args,
                           const std::string& Faults) const {
  RunningProgram Running = Start(Program, Args, Faults);
  return FinishProgram(Running);
}

// Serves SIGINT, SIGTERM and SIGHUP only: any other number would also be named SIGHUP.
std::string SignalName(int Signal) {
  return Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// An empty Saved records that the old directory is unknown, and the destructor then does not try
// to return to it.
TWorkingDir::TWorkingDir(const std::string& Path) {
  if (::getcwd(Saved, sizeof Saved) == nullptr) Saved[0] = 0;
  Changed = ::chdir(Path.c_str()) == 0;
}

TWorkingDir::~TWorkingDir() {
  if (Saved[0] != 0 && ::chdir(Saved) != 0) ADD_FAILURE() << "cannot go back";
}

// A file that cannot be opened gives an empty string, the same as an empty file; use PathExists
// where the difference matters.
std::string ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Data;
  Data << In.rdbuf();
  return Data.str();
}

void WriteFileBytes(const std::string& Path, const std::string& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// lstat does not follow links, so a symbolic link whose target is gone still exists here.
// FileLength uses stat and would return -1 for it.
bool PathExists(const std::string& Path) {
  struct stat Info {};
  return ::lstat(Path.c_str(), &Info) == 0;
}

std::int64_t FileLength(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return -1;
  return static_cast<std::int64_t>(Info.st_size);
}

// ftruncate sets the length without writing data, and the file reads as zeros. A failed ASSERT
// leaves only this function; the calling test goes on.
void MakeSparseFile(const std::string& Path, std::int64_t Size) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::ftruncate(Fd, static_cast<off_t>(Size)), 0);
  ::close(Fd);
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes with any library.
// The standard distributions would not promise that.
std::string RandomBytes(std::size_t Size, std::uint32_t Seed) {
  std::mt19937 Engine(Seed);
  std::string Data(Size, '\0');
  for (char& C : Data) C = static_cast<char>(Engine() & 0xff);
  return Data;
}

// Repeated words make data that compresses well, unlike RandomBytes. The last word may overshoot
// Size and is cut, which is why a little more is reserved.
std::string TextBytes(std::size_t Size, std::uint32_t Seed) {
  static const char* const Words[] = {"archive ", "large ", "file ", "stream ",
                                      "block ", "cache ", "zlib ", "header\n",
                                      "deflate ", "inflate ", "byte ", "size "};
  std::mt19937 Engine(Seed);
  std::string Data;
  Data.reserve(Size + 16);
  while (Data.size() < Size) Data += Words[Engine() % 12];
  Data.resize(Size);
  return Data;
}

std::string DeflateLevel6(const std::string& Data) {
  // Length goes in as the room available and comes back as the bytes used; the string is cut to it
  // below.
  uLongf Length = compressBound(static_cast<uLong>(Data.size()));
  std::string Out(Length, '\0');
  int Result = compress2(reinterpret_cast<Bytef*>(Out.data()), &Length,
                         reinterpret_cast<const Bytef*>(Data.data()),
                         static_cast<uLong>(Data.size()), 6);
  EXPECT_EQ(Result, Z_OK);
  Out.resize(Length);
  return Out;
}

// Expects exactly one whole zlib stream. A damaged, cut or followed stream fails the test, but
// what was inflated so far is still returned.
std::string Inflate(const std::string& Stream) {
  z_stream Z{};
  EXPECT_EQ(inflateInit(&Z), Z_OK);
  std::string Out;
  std::vector<unsigned char> Chunk(1 << 20);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Stream.data()));
  std::size_t Left = Stream.size();
  int Result = Z_OK;
  while (Result != Z_STREAM_END) {
    if (Z.avail_in == 0 && Left > 0) {
      // avail_in is a 32-bit count, so longer streams are handed over in pieces of at most 1 GiB.
      // next_in is set once, as inflate moves it along itself.
      uInt Take = Left > (1u << 30) ? (1u << 30) : static_cast<uInt>(Left);
      Z.avail_in = Take;
      Left -= Take;
    }
    Z.next_out = Chunk.data();
    Z.avail_out = static_cast<uInt>(Chunk.size());
    Result = inflate(&Z, Z_NO_FLUSH);
    Out.append(reinterpret_cast<char*>(Chunk.data()), Chunk.size() - Z.avail_out);
    // A cut stream ends here as well: with no input left and nothing more to put out, inflate
    // returns Z_BUF_ERROR instead of looping forever.
    if (Result != Z_OK && Result != Z_STREAM_END) break;
  }
  EXPECT_EQ(Result, Z_STREAM_END) << "the zlib stream did not end cleanly";
  EXPECT_EQ(Z.avail_in + Left, 0u) << "bytes follow the zlib stream";
  inflateEnd(&Z);
  return Out;
}

std::string Int64LE(std::int64_t Value) {
  unsigned char Bytes[archive::HeaderSize];
  archive::PutHeader(Bytes, Value);
  return std::string(reinterpret_cast<const char*>(Bytes), sizeof Bytes);
}

std::string ArchiveOf(const std::string& Data) {
  return Int64LE(static_cast<std::int64_t>(Data.size())) + DeflateLevel6(Data);
}

// A file too short for a header fails the test and gives -1, before GetHeader could read past its
// end.
std::int64_t ArchiveHeader(const std::string& Archive) {
  const auto Length = static_cast<std::int64_t>(Archive.size());
  EXPECT_GE(Length, HeaderSize);
  if (Length < HeaderSize) return -1;
  return archive::GetHeader(reinterpret_cast<const unsigned char*>(Archive.data()));
}

// The dictionary must be set before the first deflate call. The stream then states that it needs
// one, and a plain inflate stops with Z_NEED_DICT.
std::string DictionaryStream(const std::string& Data, const std::string& Dictionary) {
  z_stream Z{};
  EXPECT_EQ(deflateInit(&Z, 6), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&Z, reinterpret_cast<const Bytef*>(Dictionary.data()),
                                 static_cast<uInt>(Dictionary.size())),
            Z_OK);
  // Room for the worst case, so that a single deflate call with Z_FINISH can end the stream.
  std::string Out(deflateBound(&Z, static_cast<uLong>(Data.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// Runs in the forked child and does not return: either the program replaces the process, or it
// exits with 127. Program is a path, as execve does not search PATH.
void ExecProgram(const std::string& Program, const std::vector<std::string>& Args,
                 const std::vector<std::string>& ExtraEnv, bool IgnoreHangup) {
  // An extra entry replaces an inherited one of the same name.
  std::vector<std::string> Env;
  auto NameOf = [](const std::string& Entry) { return Entry.substr(0, Entry.find('=')); };
  for (char** E = environ; *E != nullptr; ++E) {
    std::string Entry(*E);
    bool Replaced = false;
    for (const std::string& Extra : ExtraEnv)
      if (NameOf(Extra) == NameOf(Entry)) Replaced = true;
    if (!Replaced) Env.push_back(Entry);
  }
  for (const std::string& Extra : ExtraEnv) Env.push_back(Extra);
  std::vector<char*> EnvP;
  // The pointers lead into the strings of Env, so Env must be complete by now: another push_back
  // could move the strings and leave the pointers dangling.
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> ArgvP;
  for (std::string& A : Argv) ArgvP.push_back(A.data());
  ArgvP.push_back(nullptr);
  // The defaults, whatever this test process was started with (a background
  // job has SIGINT ignored, and a program keeps that).
  for (int Signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(Signal, SIG_DFL);
  // Must follow the loop above, which would undo it. An ignored signal stays ignored across
  // execve.
  if (IgnoreHangup) ::signal(SIGHUP, SIG_IGN);
  ::execve(Program.c_str(), ArgvP.data(), EnvP.data());
  ::_exit(127);
}

// Returns the read end of a pipe that already holds all the bytes, or -1. With the write end
// closed, a reader gets the bytes and then the end of input. The caller closes the descriptor.
int FilledPipe(const std::string& Bytes) {
  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC) != 0) return -1;
  // A size the kernel takes: a power of two pages, room for every byte.
  long Size = 1 << 16;
  while (static_cast<std::size_t>(Size) < Bytes.size()) Size *= 2;
  std::size_t Done = 0;
  // Nobody reads yet, so a write beyond the pipe's capacity would block forever. For 100,000 bytes
  // Size has doubled once, to 131,072.
  if (::fcntl(Ends[1], F_SETPIPE_SZ, Size) >= 0) {
    while (Done < Bytes.size()) {
      const ssize_t Put = ::write(Ends[1], Bytes.data() + Done, Bytes.size() - Done);
      if (Put <= 0) break;
      Done += static_cast<std::size_t>(Put);
    }
  }
  ::close(Ends[1]);
  if (Done == Bytes.size()) return Ends[0];
  ::close(Ends[0]);
  return -1;
}

// The pipes are close-on-exec, so the program inherits just the copies made by dup2. Exit status
// 125 means that preparing the child failed, 127 that the program could not be started.
// FinishProgram must follow, to close the pipes and collect the child.
RunningProgram StartProgram(const std::string& Program, const std::vector<std::string>& Args,
                            const RunOptions& Options) {
  RunningProgram Running;
  int OutPipe[2], ErrPipe[2], InPipe[2] = {-1, -1};
  if (::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ErrPipe, O_CLOEXEC) != 0 ||
      (Options.FeedStdin && ::pipe2(InPipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return Running;
  }
  if (Options.CloseStdout) {
    // The reader is gone before the child exists: its first write fails.
    ::close(OutPipe[0]);
    OutPipe[0] = -1;
  }
  pid_t Child = ::fork();
  if (Child == 0) {
    // Done first, so that relative paths opened below, and a relative Program, are looked up in
    // Cwd.
    if (!Options.Cwd.empty() && ::chdir(Options.Cwd.c_str()) != 0) ::_exit(125);
    if (Options.FileSizeLimit >= 0) {
      struct rlimit Limit {};
      Limit.rlim_cur = Limit.rlim_max = static_cast<rlim_t>(Options.FileSizeLimit);
      ::setrlimit(RLIMIT_FSIZE, &Limit);
    }
    if (Options.AddressSpaceLimit >= 0) {
      struct rlimit Limit {};
      Limit.rlim_cur = Limit.rlim_max = static_cast<rlim_t>(Options.AddressSpaceLimit);
      ::setrlimit(RLIMIT_AS, &Limit);
    }
    if (Options.Umask >= 0) ::umask(static_cast<mode_t>(Options.Umask));
    // The group goes before the user: once the user ID is no longer root's, setgroups and
    // setresgid would be refused. Setting real, effective and saved IDs leaves no way back.
    if (Options.Gid >= 0) {
      const auto Gid = static_cast<gid_t>(Options.Gid);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(Gid, Gid, Gid) != 0) ::_exit(125);
    }
    if (Options.Uid >= 0) {
      const auto Uid = static_cast<uid_t>(Options.Uid);
      if (::setresuid(Uid, Uid, Uid) != 0) ::_exit(125);
    }
    // A path wins over a descriptor, and the pipe is used when neither is given. Standard error
    // goes to its pipe in all three cases.
    if (!Options.StdoutPath.empty()) {
      int Fd = ::open(Options.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (Fd < 0) ::_exit(125);
      ::dup2(Fd, 1);
    } else if (Options.StdoutFd >= 0) {
      ::dup2(Options.StdoutFd, 1);
    } else {
      ::dup2(OutPipe[1], 1);
    }
    ::dup2(ErrPipe[1], 2);
    if (Options.FeedStdin) {
      ::dup2(InPipe[0], 0);
    } else if (Options.StdinFd >= 0) {
      ::dup2(Options.StdinFd, 0);
    } else {
      const int In = ::open(Options.StdinPath.empty() ? "/dev/null" : Options.StdinPath.c_str(),
                            O_RDONLY);
      // A named input that cannot be opened ends the child. A missing /dev/null is let pass, and
      // standard input stays as inherited.
      if (In < 0 && !Options.StdinPath.empty()) ::_exit(125);
      if (In >= 0) ::dup2(In, 0);
    }
    // Closed last, after the redirections above, which would otherwise open the descriptors again.
    if (Options.NoStdin) ::close(0);
    if (Options.NoStdout) ::close(1);
    ExecProgram(Program, Args, Options.Env, Options.IgnoreHangup);
  }
  ::close(OutPipe[1]);
  ::close(ErrPipe[1]);
  // With the output sent elsewhere, nothing will come through this pipe. The -1 tells
  // FinishProgram to wait for standard error alone.
  if (Options.StdoutFd >= 0 || !Options.StdoutPath.empty()) {
    if (OutPipe[0] >= 0) ::close(OutPipe[0]);
    OutPipe[0] = -1;
  }
  if (Options.FeedStdin) {
    ::close(InPipe[0]);
    // Written as the program takes it, between the reads of its output.
    ::fcntl(InPipe[1], F_SETFL, ::fcntl(InPipe[1], F_GETFL) | O_NONBLOCK);
    Running.InFd = InPipe[1];
    Running.Feed = Options.Stdin;
    // Up to PIPE_BUF bytes, a non-blocking write to a pipe goes in whole or not at all, so the
    // pieces keep their size. The lower bound keeps a StdinPiece of 0 from stalling the feed.
    Running.Piece = std::max<std::size_t>(1, std::min<std::size_t>(Options.StdinPiece, PIPE_BUF));
    // With nothing to feed, closing now shows the program the end of its input at once.
    if (Running.Feed.empty()) {
      ::close(Running.InFd);
      Running.InFd = -1;
    }
  }
  Running.Pid = Child;
  Running.OutFd = OutPipe[0];
  Running.ErrFd = ErrPipe[0];
  return Running;
}

// Returns true once the program has stopped, and false if it ended, cannot be waited for or took
// over a minute. WNOHANG keeps the wait from blocking past the deadline.
bool WaitForStop(RunningProgram& Running) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < Deadline) {
    int WaitStatus = 0;
    const pid_t Got = ::waitpid(Running.Pid, &WaitStatus, WUNTRACED | WNOHANG);
    if (Got < 0 && errno == EINTR) continue;
    if (Got == Running.Pid) {
      if (WIFSTOPPED(WaitStatus)) return Running.Stopped = true;
      // An exit status can be collected just once, so it is kept here for FinishProgram.
      Running.Ended = WaitStatus;
      return false;
    }
    if (Got < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the program neither stopped nor ended within a minute";
  return false;
}

void Continue(RunningProgram& Running) {
  ::kill(Running.Pid, SIGCONT);
  // Must be cleared, or FinishProgram would send a second SIGCONT to a program that is already
  // running.
  Running.Stopped = false;
}

// Ready is asked before the clock is looked at, so a condition that already holds succeeds without
// a sleep. Running out of time is not reported as a failure here; the caller must check the
// result.
bool WaitUntil(const std::function<bool()>& Ready) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Ready()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool AsleepOnADescriptor(int Pid, bool Reading) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  std::getline(Stat, Line);
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
  // last one counts. In "12 (a) b) S 1" the state letter S is two characters after it.
  const std::string::size_type Close = Line.rfind(')');
  if (Close == std::string::npos || Close + 2 >= Line.size() || Line[Close + 2] != 'S')
    return false;
  std::ifstream Syscall("/proc/" + std::to_string(Pid) + "/syscall");
  long Number = -1;
  if (!(Syscall >> Number)) return true;  // no record of the call: sleeping must do
#if defined(__x86_64__)
  // These call numbers hold for x86-64 alone; elsewhere any sleep is accepted. A read counts only
  // if the caller asked for it, a write or a poll in either case.
  return (Reading && Number == 0 /* read */) || Number == 1 /* write */ ||
         Number == 7 /* poll */ || Number == 271 /* ppoll */;
#else
  return true;
#endif
}

// Reads output and error together, because a program blocked on one full pipe would never close
// the other. Running is spent afterwards: its Pid is -1, and a second call returns an empty
// result.
RunResult FinishProgram(RunningProgram& Running) {
  RunResult Result;
  if (Running.Pid <= 0) return Result;
  const pid_t Child = Running.Pid;
  int OutPipe[1] = {Running.OutFd}, ErrPipe[1] = {Running.ErrFd};
  Running.Pid = -1;
  // A stopped program must go on to end; one that is not stopped is sent
  // nothing: a SIGCONT that comes while a sanitized program checks for leaks
  // at its exit (its threads stopped under ptrace) discards the stop the
  // check waits for, and the program never ends.
  if (Running.Stopped) ::kill(Child, SIGCONT);
  Running.Stopped = false;
  // Read both pipes until they close, feeding standard input meanwhile.
  struct pollfd Fds[3] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}, {Running.InFd, POLLOUT, 0}};
  std::string* Targets[2] = {&Result.Out, &Result.Err};
  // Counts the output pipes still open. The feeding pipe is left out, so a program that ends
  // without reading all its input does not hold up the loop.
  int Open = OutPipe[0] >= 0 ? 2 : 1;
  // poll skips negative descriptors and reports no events for them. The pipes closed below are
  // marked in the same way.
  if (OutPipe[0] < 0) Fds[0].fd = -1;
  if (Running.InFd >= 0) {
    // A program that stops reading leaves the rest unfed: EPIPE, not a
    // signal that ends this test process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  while (Open > 0) {
    // A program that stops itself meanwhile (the test seam's "stop", not
    // awaited by the test) is seen stopped between the looks at the pipes,
    // and let go on.
    const int Ready = ::poll(Fds, 3, 20);
    if (Ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Ready == 0) {
      int WaitStatus = 0;
      // Once the status has been collected, waitpid must not be asked for it again.
      if (Running.Ended == -1 &&
          ::waitpid(Child, &WaitStatus, WUNTRACED | WNOHANG) == Child) {
        if (WIFSTOPPED(WaitStatus)) {
          ::kill(Child, SIGCONT);
        } else {
          // The loop goes on after the end is noted, as the pipes may still hold output that has
          // not been read.
          Running.Ended = WaitStatus;
        }
      }
      continue;
    }
    // An error event counts too: when the reader is gone, the write fails with EPIPE and the pipe
    // is closed below.
    if (Fds[2].fd >= 0 && Fds[2].revents != 0) {
      const std::size_t Take = std::min(Running.Piece, Running.Feed.size() - Running.Fed);
      const ssize_t Put = ::write(Fds[2].fd, Running.Feed.data() + Running.Fed, Take);
      if (Put > 0) Running.Fed += static_cast<std::size_t>(Put);
      // EAGAIN means the pipe is full for now, and the same bytes are tried again later. Closing
      // after the last byte is what shows the program the end of its input.
      if ((Put < 0 && errno != EAGAIN && errno != EINTR) || Running.Fed == Running.Feed.size()) {
        ::close(Fds[2].fd);
        Fds[2].fd = -1;
        Running.InFd = -1;
      }
    }
    for (int I = 0; I < 2; ++I) {
      // A hang-up also leads to a read: bytes left in the pipe come first, and a result of 0 then
      // closes it.
      if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
      char Buffer[65536];
      ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Targets[I]->append(Buffer, static_cast<std::size_t>(Got));
      } else {
        ::close(Fds[I].fd);
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  if (Fds[2].fd >= 0) ::close(Fds[2].fd);
  Running.InFd = -1;
  int WaitStatus = Running.Ended;
  // Reached when both pipes closed before the end was seen. This wait has no time limit.
  if (WaitStatus == -1) {
    while (::waitpid(Child, &WaitStatus, 0) < 0 && errno == EINTR) {
    }
  }
  Running.Ended = -1;
  if (WIFEXITED(WaitStatus)) {
    Result.Status = WEXITSTATUS(WaitStatus);
  } else if (WIFSIGNALED(WaitStatus)) {
    Result.Signal = WTERMSIG(WaitStatus);
    // The shell's convention: a program ended by SIGINT, signal 2, gets status 130. Signal itself
    // tells it from a program that exited with 130.
    Result.Status = 128 + Result.Signal;
  }
  return Result;
}

RunResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                     const RunOptions& Options) {
  RunningProgram Running = StartProgram(Program, Args, Options);
  return FinishProgram(Running);
}

const char* const StracePath = "/usr/bin/strace";

bool StraceMissing() { return ::access(StracePath, X_OK) != 0; }

RunResult RunStraced(const std::vector<std::string>& Strace, const std::string& Program,
                     const std::vector<std::string>& Args, const RunOptions& Options) {
  // The trace itself is thrown away; the result is that of the program, whose exit status strace
  // passes on. Limits, user and environment from Options apply to strace as well.
  std::vector<std::string> All{"-qq", "-o", "/dev/null"};
  All.insert(All.end(), Strace.begin(), Strace.end());
  All.push_back("--");
  All.push_back(Program);
  All.insert(All.end(), Args.begin(), Args.end());
  // LeakSanitizer cannot look at a process under ptrace: under the
  // sanitizers, a traced run is checked for everything but leaks (every
  // untraced run still is).
  RunOptions Traced = Options;
  if (Sanitized) {
    // ExecProgram replaces an inherited entry of the same name, so the options already set have to
    // be carried over: "a=1" becomes "a=1:detect_leaks=0".
    const char* Given = std::getenv("ASAN_OPTIONS");
    Traced.Env.push_back(std::string("ASAN_OPTIONS=") + (Given != nullptr ? Given : "") +
                         (Given != nullptr && *Given != '\0' ? ":" : "") + "detect_leaks=0");
  }
  RunResult R = RunProgram(StracePath, All, Traced);
  // strace's own notes (a path it resolved for -P) are no output of the
  // program's.
  for (const std::string& Note : {std::string(StracePath) + ": ", std::string("strace: ")}) {
    for (std::string::size_type At = R.Err.find(Note); At != std::string::npos;
         At = R.Err.find(Note, At)) {
      // A note is removed only at the start of a line; the same words within a line belong to the
      // program, and the search moves on by one character. After an erase, At already stands at
      // the next line.
      if (At != 0 && R.Err[At - 1] != '\n') {
        ++At;
        continue;
      }
      const std::string::size_type End = R.Err.find('\n', At);
      R.Err.erase(At, End == std::string::npos ? std::string::npos : End + 1 - At);
    }
  }
  return R;
}

std::string TCommandRow::Path() const { return std::string(ARKPAK_BIN_DIR) + "/" + Name; }
std::string TCommandRow::FaultPath() const {
  return std::string(ARKPAK_FAULT_BIN_DIR) + "/" + Name;
}

// The inflate engine is credited only for commands that read archives. With EngineOfThisBuild
// false it is left out, for output of a program built otherwise than this test. The zlib version
// is that of the library loaded here.
std::string TCommandRow::Banner(bool EngineOfThisBuild) const {
  return CrLfLines({Name + " " + ARKPAK_VERSION + " -- " + Purpose,
                    "Copyright (C) 2026 The arkpak authors",
                    std::string("Uses zlib ") + zlibVersion() +
                        " by Jean-loup Gailly and Mark Adler" +
                        (ReadsArchive && EngineOfThisBuild ? ReaderCredit() : std::string()),
                    ""});
}

namespace {

// A parameter's role as a word: what the tests' labels call it.
const char* RoleWord(TParamRole Role) {
  switch (Role) {
    case TParamRole::FileIn:
    case TParamRole::FileOut: return "file";
    case TParamRole::ArchiveIn:
    case TParamRole::ArchiveOut: return "archive";
  }
  return "?";
}

bool IsInput(TParamRole Role) { return Role == TParamRole::FileIn || Role == TParamRole::ArchiveIn; }

std::string Capitalized(std::string Word) {
  // toupper is defined for unsigned char values and EOF only, hence the inner cast.
  if (!Word.empty()) Word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Word[0])));
  return Word;
}

// The row of Command in the form of its first Count parameters.
TCommandRow RowOf(const TCommand& Command, std::size_t Count) {
  TCommandRow Row;
  Row.Command = &Command;
  Row.Name = Command.Name;
  Row.Purpose = Command.Purpose;
  Row.TimeLabel = Command.TimeLabel;
  Row.ReadsArchive = Command.ReadsArchives();
  Row.Label = Row.Name;
  Row.TestName = Capitalized(Row.Name);
  for (std::size_t I = 0; I < Count; ++I) {
    const TParamRole Role = Command.Params[I].Role;
    Row.Roles.push_back(Role);
    // The output parameter decides what the row writes; a form without one keeps the default of
    // Writes.
    if (Role == TParamRole::ArchiveOut) Row.Writes = TWrites::Archive;
    if (Role == TParamRole::FileOut) Row.Writes = TWrites::RestoredFile;
    // A form that gives an optional parameter says so.
    if (Command.Params[I].Optional) {
      // For a command "x", an optional file gives the label "x with file" and the test name
      // "XWithFile". This keeps the forms of one command apart.
      Row.Label += std::string(" with ") + RoleWord(Role);
      Row.TestName += std::string("With") + Capitalized(RoleWord(Role));
    }
  }
  return Row;
}

}  // namespace

// Files and archives are numbered separately. With Base "data", the roles FileIn, ArchiveIn,
// FileIn give "data", "data.ark" and "data2".
std::vector<std::string> TCommandRow::Inputs(const std::string& Base) const {
  std::vector<std::string> Names;
  int Files = 0, Archives = 0;
  for (TParamRole Role : Roles) {
    if (!IsInput(Role)) continue;
    int& Seen = Role == TParamRole::ArchiveIn ? Archives : Files;
    const std::string Stem = Seen == 0 ? Base : Base + std::to_string(Seen + 1);
    ++Seen;
    Names.push_back(Role == TParamRole::ArchiveIn ? Stem + ".ark" : Stem);
  }
  return Names;
}

TParamRole TCommandRow::InputRole(std::size_t I) const {
  std::size_t Seen = 0;
  for (TParamRole Role : Roles)
    if (IsInput(Role) && Seen++ == I) return Role;
  ADD_FAILURE() << Label << " has no input " << I;
  return TParamRole::FileIn;
}

std::string TCommandRow::InputOf(std::size_t I, const std::string& Data) const {
  return InputRole(I) == TParamRole::ArchiveIn ? ArchiveOf(Data) : Data;
}

void TCommandRow::WriteInputs(const std::string& Where, const std::string& Data,
                              const std::string& Base) const {
  const std::vector<std::string> Names = Inputs(Base);
  for (std::size_t I = 0; I < Names.size(); ++I)
    WriteFileBytes(Where + "/" + Names[I], InputOf(I, Data));
}

void TCommandRow::RemoveInputs(const std::string& Where, const std::string& Base) const {
  for (const std::string& Input : Inputs(Base)) ::unlink((Where + "/" + Input).c_str());
}

// Sorted in the same way as ListDirectory, so a test can compare the two to see that no other file
// was left.
std::vector<std::string> TCommandRow::InputsAnd(const std::vector<std::string>& Others,
                                                const std::string& Base) const {
  std::vector<std::string> Names = Inputs(Base);
  Names.insert(Names.end(), Others.begin(), Others.end());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Follows the order of the command's parameters and puts Out wherever an output belongs, so Out
// goes unused for a command that writes nothing. Too few or too many inputs fail the test.
std::vector<std::string> TCommandRow::Args(const std::vector<std::string>& Ins,
                                           const std::string& Out) const {
  std::vector<std::string> Params;
  std::size_t Next = 0;
  for (TParamRole Role : Roles) {
    if (!IsInput(Role)) {
      Params.push_back(Out);
    } else if (Next < Ins.size()) {
      Params.push_back(Ins[Next++]);
    } else {
      ADD_FAILURE() << Label << " takes more inputs than " << Ins.size();
    }
  }
  EXPECT_EQ(Next, Ins.size()) << Label << " takes fewer inputs";
  return Params;
}

std::vector<std::string> TCommandRow::ArgsWith(std::size_t I, const std::string& Named,
                                               const std::string& Out) const {
  std::vector<std::string> Names = Inputs();
  EXPECT_LT(I, Names.size()) << Label;
  if (I < Names.size()) Names[I] = Named;
  return Args(Names, Out);
}

std::string TCommandRow::Unchanged() const { return Command->Unchanged; }

std::string TCommandRow::InterruptedBefore() const {
  return Writes == TWrites::Nothing ? std::string() : Unchanged();
}

// A command that was writing an archive reports the unfinished archive as removed. Others fall
// back to the text for an interruption before any writing, which is empty for a command with no
// output.
std::string TCommandRow::Interrupted(const std::string& Out) const {
  return Writes == TWrites::Archive ? texts::UnfinishedArchive(Out, /*Removed=*/true)
                                    : InterruptedBefore();
}

std::string TCommandRow::Finished(const std::vector<std::string>& Args) const {
  return Command->Finished(Args);
}

std::string TCommandRow::AfterReport(std::int64_t Stored) const {
  return Writes == TWrites::Nothing ? "Stored length: " + std::to_string(Stored) + "\r\n" : "";
}

// Makes one row for each number of parameters a command accepts: from 1 to 2 gives two rows. The
// rows point to the entries of Commands(), which must therefore stay in place.
const std::vector<TCommandRow>& EachCommand() {
  static const std::vector<TCommandRow> Rows = [] {
    std::vector<TCommandRow> Made;
    for (const TCommand& Command : Commands())
      for (std::size_t Count = Command.LeastParams(); Count <= Command.MostParams(); ++Count)
        Made.push_back(RowOf(Command, Count));
    return Made;
  }();
  return Rows;
}

// Finds the form with the fewest parameters, as RowOf is called with rising counts. There is no
// row to return for an unknown name, hence the abort.
const TCommandRow& CommandNamed(const std::string& Name) {
  for (const TCommandRow& Row : EachCommand())
    if (Row.Name == Name) return Row;
  ADD_FAILURE() << "no command " << Name;
  std::abort();
}

void WriteEveryInput(const std::string& Where, const std::string& Data) {
  for (const TCommandRow& Row : EachCommand()) Row.WriteInputs(Where, Data);
}

std::string ArkpakPath() { return CommandNamed("arkpak").Path(); }
std::string ArkunpakPath() { return CommandNamed("arkunpak").Path(); }
std::string FaultArkpakPath() { return CommandNamed("arkpak").FaultPath(); }
std::string FaultArkunpakPath() { return CommandNamed("arkunpak").FaultPath(); }

std::string OSError(int Code) {
  return "System Error.  Code: " + std::to_string(Code) + ".\r\n" + std::strerror(Code);
}

// The same text as OSError with a space in place of the line break, for messages that stay on one
// line.
std::string OSErrorInline(int Code) {
  return "System Error.  Code: " + std::to_string(Code) + ". " + std::strerror(Code);
}

std::string NoLengthInput(const std::string& Name) {
  // ESPIPE is what seeking in a pipe gives.
  return OSError(ESPIPE) + "; an input without a length is read from standard input, named -: " +
         Name;
}

std::string Fatal(const std::string& Message) { return "Fatal error: " + Message + "\r\n"; }

std::string CrLfLines(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text;
}

std::string ArkpakBanner() { return CommandNamed("arkpak").Banner(); }

std::string ReaderCredit() {
  const std::string Engine = InflateEngineCredit();
  // An empty credit stays empty, so that the banner does not end in a dangling ", and ".
  return Engine.empty() ? Engine : ", and " + Engine;
}

std::string ArkunpakBanner(bool EngineOfThisBuild) {
  return CommandNamed("arkunpak").Banner(EngineOfThisBuild);
}

// Compares the start of the output, so a command may print more after "Done.", but no fatal error
// anywhere.
void ExpectDone(const RunResult& R, const std::string& Banner) {
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  const std::string Head = Banner + "Done.\r\n";
  EXPECT_EQ(R.Out.substr(0, Head.size()), Head);
  EXPECT_EQ(R.Out.find("Fatal error: "), std::string::npos);
  EXPECT_EQ(R.Err, "");
}

// Before is what the command printed between its banner and the failure. With an empty Message any
// single error passes; otherwise the message must be the whole rest of the output.
void ExpectFatal(const RunResult& R, const std::string& Banner, const std::string& Message,
                 const std::string& Before) {
  EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
  EXPECT_EQ(R.Err, "");
  const std::string Head = Banner + Before;
  EXPECT_EQ(R.Out.substr(0, Head.size()), Head);
  const std::string::size_type Line = R.Out.find("Fatal error: ");
  // Must stop here when no error line is found: substr below would throw for such a position.
  ASSERT_NE(Line, std::string::npos) << R.Out;
  EXPECT_EQ(Line, Head.size()) << "the failure follows what was printed before it";
  if (!Message.empty()) {
    EXPECT_EQ(R.Out.substr(Line), Fatal(Message));
  } else {
    // The message may be an OS error, of two lines.
    EXPECT_EQ(R.Out.find("Fatal error: ", Line + 1), std::string::npos) << "one, the last";
    EXPECT_EQ(R.Out.substr(R.Out.size() - 2), "\r\n");
  }
}

// Checks both sides of the rule: the header still holds the placeholder, and arkunpak refuses the
// archive without leaving an output file.
void ExpectNeverFinished(const std::string& ArchivePath) {
  const std::string Archive = ReadFileBytes(ArchivePath);
  ASSERT_GE(Archive.size(), static_cast<std::size_t>(archive::HeaderSize));
  EXPECT_EQ(ArchiveHeader(Archive), archive::UnfinishedMark);
  const std::string Restored = ArchivePath + ".restored";
  RunResult R = RunProgram(ArkunpakPath(), {ArchivePath, Restored});
  // Ends before the method name, since the refusal may come from OpenZip or from CheckZipEnd,
  // depending on how much of the stream was written.
  const std::string Never =
      "Fatal error: Archive was never finished (its writing was cut short) in "
      "TLargeCachedFile.";
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out.substr(0, ArkunpakBanner().size() + Never.size()), ArkunpakBanner() + Never)
      << R.Out;
  EXPECT_FALSE(PathExists(Restored));
}

// The archive of Size zero bytes, made with zlib at its fastest level: any
// zlib stream is an archive's body, and a restore of it is as long as Size.
std::string ZerosArchive(std::int64_t Size) {
  std::string Archive = Int64LE(Size);
  z_stream Z{};
  EXPECT_EQ(deflateInit(&Z, 1), Z_OK);
  // One block of zeros is fed again and again, so memory is needed for the compressed archive but
  // not for Size bytes.
  const std::string Zeros(1 << 20, '\0');
  std::string Out(1 << 20, '\0');
  for (std::int64_t Left = Size;;) {
    const auto Take = static_cast<uInt>(std::min<std::int64_t>(Left, Zeros.size()));
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.data()));
    Z.avail_in = Take;
    Left -= Take;
    // The piece that brings Left to 0 also ends the stream: 2.5 MiB goes in as 1, 1 and 0.5 MiB,
    // the last with Z_FINISH. A Size of 0 finishes in the first round with no input.
    const int Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int Result = Z_OK;
    // A full output buffer means that deflate may hold more, so it is called again; room left over
    // shows that it has taken the whole piece.
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Out.data());
      Z.avail_out = static_cast<uInt>(Out.size());
      Result = deflate(&Z, Flush);
      Archive.append(Out.data(), Out.size() - Z.avail_out);
    } while (Z.avail_out == 0);
    if (Result == Z_STREAM_END || Flush == Z_FINISH) break;
  }
  deflateEnd(&Z);
  return Archive;
}

}  // namespace arktest
