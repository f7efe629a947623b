// winehelper.exe: a small Windows program that the Wine tests run beside the
// commands, for what a Linux process cannot do to a Windows one: start a
// program with an exact raw command line, hold a file open through a Windows
// handle while a program runs, set the read-only attribute, fetch the
// system's text for an error code, and ask the platform layer's Windows
// backend directly.
//
//   winehelper spawn EXE LINEFILE        runs EXE with the command line held,
//                                        byte for byte, in LINEFILE; exits with
//                                        its exit status
//   winehelper hold FILE SHARE EXE LINEFILE
//                                        the same, while FILE is held open for
//                                        reading with share mode SHARE ("rw":
//                                        read and write sharing, no delete
//                                        sharing; "none": no sharing)
//   winehelper readonly FILE             sets FILE's read-only attribute
//   winehelper errtext CODE              prints FormatMessageA's text for CODE
//   winehelper exists NAME...            prints FileExists of each, 1 or 0
//   winehelper same NAME NAME            prints SameFile, 1 or 0
//   winehelper locale                    prints the decimal and time separator
//   winehelper clock                     prints 1 when the monotonic clock has
//                                        advanced across a short sleep
//   winehelper extended                  prints 1 when long double arithmetic
//                                        carries a 64-bit significand (the
//                                        run report relies on it)
//   winehelper keepalive SECONDS READY   makes the file READY, then waits;
//                                        while it runs, Wine keeps its own
//                                        services up between the tests' runs
//                                        instead of starting them anew
//   winehelper prefix NAME...            prints DirectoryPrefix of each, each
//                                        followed by '|'
//   winehelper ownfile CASE NAME         makes the file NAME, notes its
//                                        identity, closes it, then (CASE)
//                                        leaves it as it is ("plain"), makes
//                                        it read-only ("readonly"), holds it
//                                        open with delete sharing ("shared")
//                                        or without ("held"), puts another
//                                        file ("replaced"; "replaced-held":
//                                        held open without delete sharing) or
//                                        a folder ("folder") in its place, or
//                                        deletes it ("gone"); then calls
//                                        DeleteOwnFile and prints its result,
//                                        its error code, whether NAME exists
//                                        while the holding handle is open,
//                                        and after it is closed ("1 0 0 0":
//                                        removed); "null" makes nothing and
//                                        asks to remove NAME, the null device
//
// Exit status 100 means the helper itself failed; its reason is on stderr.
#include "platform/Platform.h"

#include <windows.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int HelperFailed = 100;

int Fail(const std::string& What) {
  std::fprintf(stderr, "winehelper: %s (error %lu)\n", What.c_str(), ::GetLastError());
  return HelperFailed;
}

bool ReadWhole(const char* Name, std::string* Data) {
  std::FILE* File = std::fopen(Name, "rb");
  if (File == nullptr) return false;
  char Buffer[4096];
  std::size_t Got;
  while ((Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0) Data->append(Buffer, Got);
  std::fclose(File);
  return true;
}

// Runs Exe with the raw command line in LineFile, its standard handles ours.
int Spawn(const char* Exe, const char* LineFile) {
  std::string Line;
  if (!ReadWhole(LineFile, &Line)) return Fail(std::string("cannot read ") + LineFile);
  std::vector<char> Mutable(Line.begin(), Line.end());
  Mutable.push_back(0);
  STARTUPINFOA Startup;
  std::memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  Startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  Startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION Process;
  if (!::CreateProcessA(Exe, Mutable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &Startup, &Process))
    return Fail(std::string("cannot start ") + Exe);
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = HelperFailed;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  return static_cast<int>(Status);
}

int Hold(const char* Name, const char* Share, const char* Exe, const char* LineFile) {
  DWORD ShareMode = std::strcmp(Share, "rw") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE Held = ::CreateFileA(Name, GENERIC_READ, ShareMode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Held == INVALID_HANDLE_VALUE) return Fail(std::string("cannot open ") + Name);
  int Status = Spawn(Exe, LineFile);
  ::CloseHandle(Held);
  return Status;
}

int ReadOnly(const char* Name) {
  if (!::SetFileAttributesA(Name, FILE_ATTRIBUTE_READONLY))
    return Fail(std::string("cannot set read-only: ") + Name);
  return 0;
}

// DeleteOwnFile on a file made here, in the state CASE names ("ownfile").
int OwnFile(const std::string& Case, const char* Name) {
  plat::TFileIdentity Identity;
  HANDLE Held = INVALID_HANDLE_VALUE;
  if (Case != "null") {
    HANDLE Made = ::CreateFileA(Name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Made == INVALID_HANDLE_VALUE) return Fail(std::string("cannot make ") + Name);
    const bool Known = plat::GetFileIdentity(reinterpret_cast<plat::THandle>(Made), &Identity);
    ::CloseHandle(Made);
    if (!Known) return Fail("no identity");
    const std::string Moved = std::string(Name) + ".moved";
    bool Done = true;
    if (Case == "readonly") {
      Done = ::SetFileAttributesA(Name, FILE_ATTRIBUTE_READONLY) != 0;
    } else if (Case == "shared" || Case == "held") {
      const DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                          (Case == "shared" ? FILE_SHARE_DELETE : 0);
      Held = ::CreateFileA(Name, GENERIC_READ, Share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      Done = Held != INVALID_HANDLE_VALUE;
    } else if (Case == "replaced" || Case == "replaced-held") {
      HANDLE Other = INVALID_HANDLE_VALUE;
      Done = ::MoveFileA(Name, Moved.c_str()) &&
             (Other = ::CreateFileA(Name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr)) != INVALID_HANDLE_VALUE;
      if (Case == "replaced-held")
        Held = Other;
      else if (Other != INVALID_HANDLE_VALUE)
        ::CloseHandle(Other);
    } else if (Case == "folder") {
      Done = ::MoveFileA(Name, Moved.c_str()) && ::CreateDirectoryA(Name, nullptr);
    } else if (Case == "gone") {
      Done = ::DeleteFileA(Name) != 0;
    } else if (Case != "plain") {
      return Fail("unknown case " + Case);
    }
    if (!Done) return Fail("cannot prepare the case " + Case);
  }
  const bool Removed = plat::DeleteOwnFile(Name, Identity);
  const unsigned long Error = Removed ? 0 : plat::GetLastError();
  const bool ExistsWhileHeld = ::GetFileAttributesA(Name) != INVALID_FILE_ATTRIBUTES;
  if (Held != INVALID_HANDLE_VALUE) ::CloseHandle(Held);
  const bool ExistsAfter = ::GetFileAttributesA(Name) != INVALID_FILE_ATTRIBUTES;
  std::printf("%d %lu %d %d", Removed ? 1 : 0, Error, ExistsWhileHeld ? 1 : 0,
              ExistsAfter ? 1 : 0);
  return 0;
}

int ErrorText(const char* Code) {
  char Buffer[256];
  DWORD Length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(std::strtoul(Code, nullptr, 10)), 0, Buffer, sizeof Buffer, nullptr);
  if (Length == 0) return Fail("FormatMessageA failed");
  std::fwrite(Buffer, 1, Length, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  auto Is = [&](const char* Command, std::size_t Count) {
    return !Args.empty() && Args[0] == Command && Args.size() == Count + 1;
  };
  if (Is("spawn", 2)) return Spawn(argv[2], argv[3]);
  if (Is("hold", 4)) return Hold(argv[2], argv[3], argv[4], argv[5]);
  if (Is("readonly", 1)) return ReadOnly(argv[2]);
  if (Is("ownfile", 2)) return OwnFile(argv[2], argv[3]);
  if (!Args.empty() && Args[0] == "prefix") {
    for (std::size_t I = 1; I < Args.size(); ++I)
      std::printf("%s|", plat::DirectoryPrefix(Args[I]).c_str());
    return 0;
  }
  if (Is("errtext", 1)) return ErrorText(argv[2]);
  if (!Args.empty() && Args[0] == "exists") {
    for (std::size_t I = 1; I < Args.size(); ++I)
      std::printf("%d", plat::FileExists(Args[I].c_str()) ? 1 : 0);
    return 0;
  }
  if (Is("same", 2)) {
    std::printf("%d", plat::SameFile(argv[2], argv[3]) ? 1 : 0);
    return 0;
  }
  if (Is("locale", 0)) {
    plat::StartProcess();
    std::printf("%c%c", plat::LocaleSeparators().DecimalSeparator,
                plat::LocaleSeparators().TimeSeparator);
    return 0;
  }
  if (Is("extended", 0)) {
    // 1 + 2^-63 rounds to 1 when the processor computes with less.
    volatile long double One = 1.0L, Epsilon = LDBL_EPSILON;
    volatile long double Sum = One + Epsilon;
    std::printf("%d", LDBL_MANT_DIG == 64 && Sum != One ? 1 : 0);
    return 0;
  }
  if (Is("keepalive", 2)) {
    HANDLE Ready = ::CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Ready == INVALID_HANDLE_VALUE) return Fail(std::string("cannot make ") + argv[3]);
    ::CloseHandle(Ready);
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) * 1000);
    return 0;
  }
  if (Is("clock", 0)) {
    long double First = plat::MonotonicSeconds();
    ::Sleep(20);
    long double Second = plat::MonotonicSeconds();
    std::printf("%d", Second > First ? 1 : 0);
    return 0;
  }
  std::fprintf(stderr, "winehelper: unknown command\n");
  return HelperFailed;
}
