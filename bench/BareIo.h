// Small helpers shared by the benchmark's bare loops: whole reads and writes
// on a descriptor, and a failure that names what failed. The bare loops are
// measuring sticks, not product code: they talk to the operating system
// directly (POSIX only) and stop at the first failure with exit status 1.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libLargeCachedFile/ArchiveFormat.h"

namespace bench {

// Block size of every read and of the output buffer: the one arkpak uses.
constexpr std::size_t BlockSize = ChunkSize;

[[noreturn]] inline void Die(const char* What, const char* Name) {
  std::fprintf(stderr, "%s: %s: %s\n", What, Name, std::strerror(errno));
  std::exit(1);
}

// A block's buffer as the commands get theirs: an anonymous mapping whose
// whole 2 MiB stretches lie on 2 MiB boundaries and are asked for as huge
// pages (one page fault for each, where 4 KiB pages take 512).
class TBlock {
 public:
  TBlock() {
    constexpr std::size_t Huge = std::size_t{2} << 20;
    void* Raw = ::mmap(nullptr, Span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Raw == MAP_FAILED) Die("mmap failed", "block");
    Mapping = static_cast<unsigned char*>(Raw);
    Data = Mapping + (Huge - reinterpret_cast<std::uintptr_t>(Raw) % Huge) % Huge;
    (void)::madvise(Data, BlockSize / Huge * Huge, MADV_HUGEPAGE);
  }
  ~TBlock() { ::munmap(Mapping, Span); }
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  unsigned char* get() const { return Data; }

 private:
  static constexpr std::size_t Span = BlockSize + (std::size_t{2} << 20);
  unsigned char* Mapping = nullptr;
  unsigned char* Data = nullptr;
};

[[noreturn]] inline void DieText(const char* Text, const char* Name) {
  std::fprintf(stderr, "%s: %s\n", Text, Name);
  std::exit(1);
}

inline int OpenInput(const char* Name) {
  int Fd = ::open(Name, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Die("cannot open", Name);
  return Fd;
}

// Creates Name, or empties it when it exists.
inline int CreateOutput(const char* Name) {
  int Fd = ::open(Name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) Die("cannot create", Name);
  return Fd;
}

// Reads until Count bytes are in or the file ends; returns the bytes read.
inline std::size_t ReadFull(int Fd, unsigned char* Data, std::size_t Count,
                            const char* Name) {
  std::size_t Done = 0;
  while (Done < Count) {
    ssize_t Got = ::read(Fd, Data + Done, Count - Done);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) Die("read failed", Name);
    if (Got == 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  return Done;
}

inline void WriteFull(int Fd, const unsigned char* Data, std::size_t Count,
                      const char* Name) {
  while (Count > 0) {
    ssize_t Put = ::write(Fd, Data, Count);
    if (Put < 0 && errno == EINTR) continue;
    if (Put < 0) Die("write failed", Name);
    Data += Put;
    Count -= static_cast<std::size_t>(Put);
  }
}

// Puts what was written on the disk itself, as arkpak and arkunpak do before
// they call an output finished; a device or a pipe has no disk to go to.
inline void SyncFull(int Fd, const char* Name) {
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) Die("fstat failed", Name);
  if (!S_ISREG(Info.st_mode)) return;
  while (::fdatasync(Fd) != 0) {
    if (errno != EINTR) Die("fdatasync failed", Name);
  }
}

// Early write-back, as arkpak and arkunpak do it: the disk starts on each
// stretch once it is written, and the writer waits for what lies more than
// three blocks behind the end, so the final flush has little left to do;
// what it has waited for leaves the file cache.
// Call after each write at the end of the file.
inline void WriteBehind(int Fd, const char* Name) {
  static std::int64_t Started = 0, Waited = 0;
  const off_t End = ::lseek(Fd, 0, SEEK_CUR);
  if (End < 0) return;  // not a file with positions: nothing to write back
  if (End > Started &&
      ::sync_file_range(Fd, Started, End - Started, SYNC_FILE_RANGE_WRITE) != 0 &&
      errno != ESPIPE && errno != EINVAL)
    Die("sync_file_range failed", Name);
  Started = End;
  const std::int64_t Behind = End - 3 * static_cast<std::int64_t>(BlockSize);
  if (Behind > Waited) {
    if (::sync_file_range(Fd, Waited, Behind - Waited,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        errno != ESPIPE && errno != EINVAL)
      Die("sync_file_range failed", Name);
    // On the disk: out of the file cache, as the commands do.
    (void)::posix_fadvise(Fd, Waited, Behind - Waited, POSIX_FADV_DONTNEED);
    Waited = Behind;
  }
}

// Puts the names in Name's directory on the disk, as arkpak and arkunpak do
// for the file they made; nothing for the null device.
inline void SyncDirectoryOf(const char* Name) {
  if (std::strcmp(Name, "/dev/null") == 0) return;
  std::string Directory = Name;
  const std::string::size_type Slash = Directory.find_last_of('/');
  Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Directory.substr(0, Slash);
  const int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) Die("cannot open the directory of", Name);
  while (::fsync(Fd) != 0) {
    if (errno != EINTR) Die("fsync of the directory failed", Name);
  }
  ::close(Fd);
}

}  // namespace bench
