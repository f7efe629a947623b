// libfailstat.so, preloaded into a command by the tests (LD_PRELOAD): a
// stand-in for fstat that fails for one file, with the error a test names,
// for what no real file can be made to do on demand (no memory for the
// call, an I/O error on a file that opened). Set in the environment:
//
//   ARKPAK_FAIL_FSTAT=PATH:CODE   fstat of a descriptor open on PATH (an
//                                 absolute path, as /proc/self/fd shows it)
//                                 fails with errno CODE
//
// Every other call, and every call without the variable, is the C
// library's own.

// Both names defined apart: neither may stand for the other here.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The code fstat of Fd must fail with, or 0 when it runs as usual.
int InjectedFor(int Fd) {
  const char* Wanted = std::getenv("ARKPAK_FAIL_FSTAT");
  if (Wanted == nullptr) return 0;
  const char* Colon = std::strrchr(Wanted, ':');
  if (Colon == nullptr) return 0;
  char Link[64];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
  char Target[4096];
  const ssize_t Length = ::readlink(Link, Target, sizeof Target);
  const auto PathLength = static_cast<std::size_t>(Colon - Wanted);
  if (Length < 0 || static_cast<std::size_t>(Length) != PathLength ||
      std::memcmp(Target, Wanted, PathLength) != 0)
    return 0;
  return std::atoi(Colon + 1);
}

template <typename TStat>
int Examine(const char* Name, int Fd, TStat* Info) {
  if (int Code = InjectedFor(Fd)) {
    errno = Code;
    return -1;
  }
  using TReal = int (*)(int, TStat*);
  static TReal Real = reinterpret_cast<TReal>(::dlsym(RTLD_NEXT, Name));
  return Real(Fd, Info);
}

}  // namespace

extern "C" {
int fstat(int Fd, struct stat* Info) { return Examine("fstat", Fd, Info); }
int fstat64(int Fd, struct stat64* Info) { return Examine("fstat64", Fd, Info); }
}
