// Several arkpak and arkunpak processes at once in one directory: each its
// own output, one input read by several. Every output must be right.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/TestUtil.h"

// Spawns several packers, and restorers when that program can be run, as real child processes that
// overlap in one temporary directory, then checks each result. The test writes the inputs and a
// list of jobs; RunAtOnce fills in each job's process id and status, and the Expect helpers read
// those along with the files the jobs left. Job names and outputs must differ within a run, since
// they become file names in the shared directory.
extern char** environ;

namespace {

using namespace arktest;

struct TJob {
  std::string Program;
  std::vector<std::string> Args;
  std::string Name;  // standard output and error go to Name.out and Name.err
  // Filled in by posix_spawn and needed later by waitpid.
  pid_t Pid = -1;
  // Stays -1 until the job has been waited for, so an unwaited job cannot pass for a success (0).
  int Status = -1;
};

class LoadTest : public TempDirTest {
 protected:
  // Starts every job, then waits for all of them.
  void RunAtOnce(std::vector<TJob>& Jobs) {
    for (TJob& Job : Jobs) {
      posix_spawn_file_actions_t Actions;
      posix_spawn_file_actions_init(&Actions);
      posix_spawn_file_actions_addopen(&Actions, 1, At(Job.Name + ".out").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&Actions, 2, At(Job.Name + ".err").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
      // Argv must be complete before ArgvP is built: a later push_back could move the strings and
      // leave its pointers dangling. Arguments go through At, so jobs give bare file names, not
      // options.
      std::vector<std::string> Argv{Job.Program};
      for (const std::string& Arg : Job.Args) Argv.push_back(At(Arg));
      std::vector<char*> ArgvP;
      for (std::string& A : Argv) ArgvP.push_back(A.data());
      ArgvP.push_back(nullptr);
      int Failed = posix_spawn(&Job.Pid, Job.Program.c_str(), &Actions, nullptr,
                               ArgvP.data(), environ);
      posix_spawn_file_actions_destroy(&Actions);
      ASSERT_EQ(Failed, 0) << Job.Name;
    }
    // Waiting starts only after the last spawn, so the jobs can overlap. The order is harmless: a
    // child that ends early keeps its status until it is collected.
    for (TJob& Job : Jobs) {
      int WaitStatus = 0;
      while (::waitpid(Job.Pid, &WaitStatus, 0) < 0 && errno == EINTR) {
      }
      // A job killed by a signal gets 128 plus its number, so SIGKILL (9) gives 137.
      Job.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
    }
  }

  void ExpectDone(const TJob& Job) {
    SCOPED_TRACE(Job.Name);
    EXPECT_EQ(Job.Status, 0);
    EXPECT_EQ(ReadFileBytes(At(Job.Name + ".err")), "");
    EXPECT_NE(ReadFileBytes(At(Job.Name + ".out")).find("\r\nDone.\r\n"), std::string::npos);
  }

  void ExpectArchiveOf(const std::string& Name, const std::string& Data) {
    SCOPED_TRACE(Name);
    std::string Archive = ReadFileBytes(At(Name));
    // Stops here on a file too short to hold the 8-byte length read next.
    ASSERT_GE(Archive.size(), 8u);
    EXPECT_EQ(ArchiveHeader(Archive), static_cast<std::int64_t>(Data.size()));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both large strings.
    EXPECT_TRUE(Inflate(Archive.substr(HeaderSize)) == Data);
  }
};

TEST_F(LoadTest, PackersAndRestorersAtOnceInOneDirectory) {
  const std::string Text = TextBytes(2 * ChunkSize + 4321, 31);  // three blocks
  const std::string Random = RandomBytes(ChunkSize + 99, 32);     // two blocks
  WriteFileBytes(At("text"), Text);
  WriteFileBytes(At("random"), Random);
  // Without an executable arkunpak the test still runs its four packs; with it, seven jobs.
  const bool HaveUnpak = ::access(ArkunpakPath().c_str(), X_OK) == 0;
  if (HaveUnpak) {
    // An archive for the restorers to share, made beforehand.
    RunResult R = RunProgram(ArkpakPath(), {At("random"), At("shared.ark")});
    ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  }

  std::vector<TJob> Jobs;
  for (int I = 1; I <= 3; ++I)
    Jobs.push_back({ArkpakPath(), {"text", "text" + std::to_string(I) + ".ark"},
                    "pack-text-" + std::to_string(I)});
  Jobs.push_back({ArkpakPath(), {"random", "random.ark"}, "pack-random"});
  if (HaveUnpak)
    for (int I = 1; I <= 3; ++I)
      Jobs.push_back({ArkunpakPath(), {"shared.ark", "restored" + std::to_string(I)},
                      "unpack-" + std::to_string(I)});
  RunAtOnce(Jobs);

  for (const TJob& Job : Jobs) ExpectDone(Job);
  for (int I = 1; I <= 3; ++I) ExpectArchiveOf("text" + std::to_string(I) + ".ark", Text);
  ExpectArchiveOf("random.ark", Random);
  if (HaveUnpak) {
    for (int I = 1; I <= 3; ++I)
      EXPECT_TRUE(ReadFileBytes(At("restored" + std::to_string(I))) == Random) << I;
  }
  // The inputs are as they were, and nothing else was left behind.
  EXPECT_TRUE(ReadFileBytes(At("text")) == Text);
  EXPECT_TRUE(ReadFileBytes(At("random")) == Random);
  if (DIR* D = ::opendir(Dir.Path().c_str())) {
    // rfind with position 0 matches only at the start of the name, so 0 means a restorer's
    // temporary file remains.
    while (dirent* Entry = ::readdir(D))
      EXPECT_NE(std::string(Entry->d_name).rfind(".arkunpak-", 0), 0u) << Entry->d_name;
    ::closedir(D);
  }
}

}  // namespace
