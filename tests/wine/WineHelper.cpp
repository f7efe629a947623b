// winehelper.exe: a small Windows program that the Wine tests run beside the
// commands, for what a Linux process cannot do to a Windows one: start a
// program with an exact raw command line, hold a file open through a Windows
// handle while a program runs, raise Ctrl-C in a program at a moment that an
// event marks, set the read-only attribute, fetch the system's text for an
// error code, and ask the platform layer's Windows backend directly.
//
//   winehelper spawn EXE LINEFILE        runs EXE with the command line held,
//                                        byte for byte, in LINEFILE; exits with
//                                        its exit status
//   winehelper hold FILE SHARE EXE LINEFILE
//                                        the same, while FILE is held open for
//                                        reading with share mode SHARE ("rw":
//                                        read and write sharing, no delete
//                                        sharing; "none": no sharing), started
//                                        once the hold is seen in force (a
//                                        handle of another program on FILE
//                                        waited for until it is gone)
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
//   winehelper ctrlc MOMENT EXE LINEFILE [FILE]
//                                        runs EXE as "spawn" does, on a console
//                                        it shares with the helper, its
//                                        standard output a pipe of 4096 bytes
//                                        that the helper reads once EXE has
//                                        ended, and raises Ctrl-C on that
//                                        console at MOMENT:
//                                          blocked: the pipe is filled before
//                                            EXE starts; Ctrl-C comes once
//                                            EXE's first write waits
//                                          copying: once FILE holds exactly 8
//                                            bytes (a new archive's placeholder)
//                                          copying-full: the same, and the pipe
//                                            is filled just before Ctrl-C
//                                        prints what EXE wrote (the filling
//                                        left out); exits with EXE's status.
//                                        (Wine raises no Ctrl-Break this way.)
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
#include "libLargeCachedFile/ArchiveFormat.h"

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

// Starts Exe with the raw command line Line and the standard handles In, Out
// and Err (inherited). False when it cannot be started.
bool StartWithHandles(const char* Exe, const std::string& Line, HANDLE In, HANDLE Out,
                      HANDLE Err, PROCESS_INFORMATION* Process) {
  std::vector<char> Mutable(Line.begin(), Line.end());
  Mutable.push_back(0);
  STARTUPINFOA Startup;
  std::memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In;
  Startup.hStdOutput = Out;
  Startup.hStdError = Err;
  return ::CreateProcessA(Exe, Mutable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &Startup, Process) != 0;
}

// Runs Exe with the raw command line in LineFile, its standard handles ours.
int Spawn(const char* Exe, const char* LineFile) {
  std::string Line;
  if (!ReadWhole(LineFile, &Line)) return Fail(std::string("cannot read ") + LineFile);
  PROCESS_INFORMATION Process;
  if (!StartWithHandles(Exe, Line, ::GetStdHandle(STD_INPUT_HANDLE),
                        ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE),
                        &Process))
    return Fail(std::string("cannot start ") + Exe);
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = HelperFailed;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  return static_cast<int>(Status);
}

// Opens Name with the share mode Share, for Hold.
HANDLE OpenShared(const char* Name, DWORD Share) {
  return ::CreateFileA(Name, GENERIC_READ, Share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The program starts only once the hold is seen in force: a handle that
// another program still has on FILE (a run of the test before, whose
// handles the system is still closing) is waited for until it is gone,
// and then an open that asks for what the hold refuses must fail with
// ERROR_SHARING_VIOLATION. Each is an event the helper looks for, every
// millisecond, within a generous limit, never a pause of a guessed length.
int Hold(const char* Name, const char* Share, const char* Exe, const char* LineFile) {
  const DWORD ShareMode = std::strcmp(Share, "rw") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE Held = INVALID_HANDLE_VALUE;
  for (int Look = 0; Look < 60000; ++Look, ::Sleep(1)) {
    Held = OpenShared(Name, ShareMode);
    if (Held != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION) break;
  }
  if (Held == INVALID_HANDLE_VALUE) return Fail(std::string("cannot open ") + Name);
  // What the hold refuses: any sharing at all ("none"), or delete sharing
  // ("rw", whose holder grants no delete sharing).
  const DWORD Refused = ShareMode == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                       : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE Probe = ::CreateFileA(Name, ShareMode == 0 ? GENERIC_READ : DELETE, Refused, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Probe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION) {
    if (Probe != INVALID_HANDLE_VALUE) ::CloseHandle(Probe);
    ::CloseHandle(Held);
    return Fail(std::string("the hold on ") + Name + " is not in force");
  }
  int Status = Spawn(Exe, LineFile);
  ::CloseHandle(Held);
  return Status;
}

int ReadOnly(const char* Name) {
  if (!::SetFileAttributesA(Name, FILE_ATTRIBUTE_READONLY))
    return Fail(std::string("cannot set read-only: ") + Name);
  return 0;
}

// The Ctrl-C run ("ctrlc"). The pipe's size is its quota: a write that would
// pass it waits until the reader takes bytes out, and PeekNamedPipe counts
// the bytes of a write that waits too.
constexpr DWORD PipeSize = 4096;
constexpr char Filling = '#';

BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

// The bytes waiting in the pipe whose reading end is Read, or -1.
long long InPipe(HANDLE Read) {
  DWORD Available = 0;
  if (!::PeekNamedPipe(Read, nullptr, 0, nullptr, &Available, nullptr)) return -1;
  return Available;
}

// Fills the pipe up to its size, without waiting: *At is where the filling
// starts in what the reader will get, *Count its length.
bool FillPipe(HANDLE Write, HANDLE Read, DWORD* At, DWORD* Count) {
  long long Waiting = InPipe(Read);
  if (Waiting < 0 || Waiting > PipeSize) return false;
  *At = static_cast<DWORD>(Waiting);
  *Count = PipeSize - *At;
  std::string Bytes(*Count, Filling);
  DWORD Put = 0;
  return ::WriteFile(Write, Bytes.data(), *Count, &Put, nullptr) && Put == *Count;
}

// Waits, checking every millisecond, until Ready holds; false when the
// program ends first.
template <typename TReady>
bool WaitFor(HANDLE Process, TReady Ready) {
  while (!Ready()) {
    if (::WaitForSingleObject(Process, 0) == WAIT_OBJECT_0) return false;
    ::Sleep(1);
  }
  return true;
}

int RaiseCtrlC(const std::string& Moment, const char* Exe, const char* LineFile,
               const char* Watch) {
  std::string Line;
  if (!ReadWhole(LineFile, &Line)) return Fail(std::string("cannot read ") + LineFile);
  if ((Moment != "blocked" && Moment != "copying" && Moment != "copying-full") ||
      (Moment != "blocked" && Watch == nullptr))
    return Fail("bad ctrlc arguments");
  HANDLE Input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE Output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE Errors = ::GetStdHandle(STD_ERROR_HANDLE);
  // A console of our own, which the program shares: the one a process
  // started from Linux gets cannot raise events. Ctrl-C is for the
  // program; the helper lets it pass.
  ::FreeConsole();
  if (!::AllocConsole()) return Fail("cannot make a console");
  ::SetConsoleCtrlHandler(IgnoreEvent, TRUE);
  SECURITY_ATTRIBUTES Inherited = {sizeof Inherited, nullptr, TRUE};
  HANDLE Read, Write;
  if (!::CreatePipe(&Read, &Write, &Inherited, PipeSize)) return Fail("cannot make a pipe");
  ::SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
  DWORD FillAt = 0, FillCount = 0;
  if (Moment == "blocked" && !FillPipe(Write, Read, &FillAt, &FillCount))
    return Fail("cannot fill the pipe");

  PROCESS_INFORMATION Process;
  if (!StartWithHandles(Exe, Line, Input, Write, Errors, &Process))
    return Fail(std::string("cannot start ") + Exe);
  ::CloseHandle(Process.hThread);
  // A failure of the helper's own ends the program too.
  auto Abandon = [&](const std::string& What) {
    ::TerminateProcess(Process.hProcess, HelperFailed);
    return Fail(What);
  };

  bool Reached;
  if (Moment == "blocked") {
    // The program's first write waits behind the filling: it runs, and its
    // console handler is in place (it is set up before anything is written).
    Reached = WaitFor(Process.hProcess, [&] { return InPipe(Read) > PipeSize; });
  } else {
    Reached = WaitFor(Process.hProcess, [&] {
      WIN32_FILE_ATTRIBUTE_DATA Data;
      return ::GetFileAttributesExA(Watch, GetFileExInfoStandard, &Data) &&
             Data.nFileSizeHigh == 0 && Data.nFileSizeLow == archive::HeaderSize;
    });
  }
  if (!Reached) return Fail("the program ended before the moment of Ctrl-C");
  if (Moment == "copying-full" && !FillPipe(Write, Read, &FillAt, &FillCount))
    return Abandon("cannot fill the pipe");
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return Abandon("cannot raise Ctrl-C");
  // A generous limit, only so that a program that never ends fails the test
  // instead of hanging it.
  if (::WaitForSingleObject(Process.hProcess, 30000) != WAIT_OBJECT_0)
    return Abandon("the program did not end after Ctrl-C");
  DWORD Status = HelperFailed;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hProcess);

  // Everything the pipe holds, now that no one writes to it any more.
  ::CloseHandle(Write);
  std::string Written;
  char Buffer[4096];
  DWORD Got = 0;
  while (::ReadFile(Read, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0)
    Written.append(Buffer, Got);
  if (Written.size() < FillAt + FillCount ||
      Written.compare(FillAt, FillCount, std::string(FillCount, Filling)) != 0)
    return Fail("the filling is not where it was put");
  Written.erase(FillAt, FillCount);
  DWORD Put = 0;
  if (!Written.empty() &&
      !::WriteFile(Output, Written.data(), static_cast<DWORD>(Written.size()), &Put, nullptr))
    return Fail("cannot pass the program's output on");
  return static_cast<int>(Status);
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
  if (Is("ctrlc", 3)) return RaiseCtrlC(argv[2], argv[3], argv[4], nullptr);
  if (Is("ctrlc", 4)) return RaiseCtrlC(argv[2], argv[3], argv[4], argv[5]);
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
