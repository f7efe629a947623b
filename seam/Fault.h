// The fault-injection seam of the platform layer, for tests only: the fault
// table, the moments, the stepped clock and the recorder. It stands outside
// platform/, above it: the POSIX backend names its hooks in platform/Seam.h,
// and this folder defines them (Fault.cpp; FaultPosix.cpp, the recorded
// system calls). A test build compiles a second copy of the POSIX backend
// with ARKPAK_FAULTS defined and this seam beside it (the library
// arkplatform_faults, seam/CMakeLists.txt); in the product the hooks are the
// plain calls and nothing of this folder is linked. In the test build:
//
//   - each platform call named in platform/Seam.h (TOp) first counts itself;
//     its Nth call can be made to fail with a chosen error code, or, for
//     ReadFile and WriteFile, to transfer fewer bytes than asked (and then
//     succeed or fail);
//   - the points named there (a name judged, a file locked, a wait begun)
//     count themselves in the same way;
//   - at the Nth call of an operation or pass of a point, the process can
//     stop itself (SIGSTOP: a test that waits for the stop then acts, and
//     continues it), raise an interrupt signal, or, in-process, run a
//     callback. So a second process or a signal arrives at exactly that
//     moment, whatever the machine's speed;
//   - the monotonic clock (plat::MonotonicSeconds) can be made to step: to
//     advance by a fixed amount at each reading, so that what depends on
//     elapsed time (the progress line, the run report) comes out the same on
//     every machine;
//   - the recorder logs every system call that changed the disk, made with
//     success (see TDiskEvent).
//
// Faults are armed in-process with Arm and OnCall, or, in a test build of a
// command, through the environment variable ARKPAK_FAULTS, read once on first
// use:
//
//   ARKPAK_FAULTS=Item[,Item...]
//   Item:     Op@N[..[M]]=Action    or    Clock=Step
//   Op        an operation or point name below (CreateFileA, NameJudged, ...)
//   @N        the first call hit, counting from 1 in the whole process
//   ..M       hit calls N to M; ".." alone: every call from N on; neither: N only
//   Action    Error[/Deliver]  the call fails with code Error (0: it succeeds),
//                              ReadFile, WriteFile: after at most Deliver bytes
//             stop             the process stops itself (SIGSTOP), then goes on
//             SIGINT, SIGTERM, SIGHUP
//                              the process raises that signal, then goes on
//   Clock=S   each reading of the monotonic clock is S seconds after the one
//             before (the first is 1000)
//
//   WriteFile@2=28                   the second WriteFile fails with code 28
//   WriteFile@2..=28                 ... and so does every later one (a full disk)
//   ReadFile@2=0/1000                the second ReadFile delivers 1000 bytes at most
//   ReadFile@2=SIGINT                Ctrl-C during the second block's read
//   NameLocked@1=stop                stopped with the old output locked for removal
//   LockPause@1=SIGINT               Ctrl-C in the first pause of a wait for a lock
//   ReadFile@1=SIGTERM,ReadFile@1=SIGINT   two interrupts, one after the other
//
// Every action whose range holds a call is taken, in the order armed (stops,
// signals and callbacks first, then the first failure, which decides the
// call's result). A point cannot fail.
//
// A WriteFile that writes fewer bytes and then succeeds (WriteFile@N=0/K)
// breaks the platform contract, which both backends keep (WriteFile loops
// until every byte is written or a call fails); it shows only what the core
// would do if a backend broke it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Seam.h"

namespace plat::fault {

// What a fault does at a call it hits.
enum class TAction : std::uint8_t {
  Fail,    // fail with Error (after Deliver bytes); Error 0: succeed
  Stop,    // the process stops itself (SIGSTOP) before the call goes on
  Signal,  // the process raises Signal before the call goes on
  Call,    // Callback runs before the call goes on (in-process only)
};

struct TFault {
  TOp Op = TOp::CreateFileA;
  std::uint32_t First = 1;  // the first call hit, counting from 1
  std::uint32_t Last = 1;   // the last call hit; 0: no last
  std::uint32_t Error = 0;    // Fail: the code the call fails with; 0: it succeeds
  std::int64_t Deliver = -1;  // Fail, transfers: at most this many bytes; -1: none
  TAction Action = TAction::Fail;
  int Signal = 0;             // Signal: the signal raised
  std::function<void()> Callback;  // Call
};

// Adds a fault. Faults of one operation act in the order armed.
void Arm(const TFault& Fault);

// A failure of calls First to Last (0: no last) of Op with Error, after at
// most Deliver bytes (-1: no limit), for Arm.
TFault Failure(TOp Op, std::uint32_t First, std::uint32_t Last, std::uint32_t Error,
               std::int64_t Deliver = -1);

// Runs Action at call Call of Op (in-process), before the call goes on.
void OnCall(TOp Op, std::uint32_t Call, std::function<void()> Action);

// Removes every fault and the clock's step, and sets every call count to 0.
void Reset();

// The calls of Op counted since the start or the last Reset.
std::uint32_t Calls(TOp Op);

// The name of Op as the environment form writes it.
const char* OpName(TOp Op);

// Makes each reading of the monotonic clock Step seconds after the one
// before, the first 1000; 0 gives the real clock back.
void SetClockStep(long double Step);

// Parses the environment form into Faults (and *ClockStep, when it names
// one). False, with Problem set, for a malformed text.
[[nodiscard]] bool ParseFaults(const std::string& Text, std::vector<TFault>* Faults,
                 long double* ClockStep, std::string* Problem);

// The recorder: while it runs, the backend records every system call that
// changed the disk, once it has succeeded, in order, with what it changed;
// the crash-state tests replay the record. Files and directories are known
// by their identity (device and inode), names as the system call was given
// them within their directory.
struct TDiskEvent {
  enum class TKind : std::uint8_t {
    Create,           // Name made in Directory: a new empty file File
    Write,            // Bytes written to File at Offset
    Flush,            // File's data and length on the disk (fdatasync)
    SyncDirectory,    // the names in Directory on the disk (fsync)
    Rename,           // Name in Directory, the file File, now NewName in NewDirectory
    Delete,           // Name in Directory, the file File, removed
    Close,            // a descriptor on File closed
    LockDirectory,    // Directory's exclusive lock taken
    UnlockDirectory,  // ... and given back
    StartWriteBack,   // File's bytes [Offset, Offset + Count) sent to the disk
    WaitWriteBack,    // ... and waited for
  };
  TKind Kind = TKind::Create;
  TFileIdentity Directory;
  std::string Name;
  TFileIdentity NewDirectory;
  std::string NewName;
  TFileIdentity File;
  std::int64_t Offset = 0;
  std::int64_t Count = 0;
  std::string Bytes;
};

// Starts a new record (dropping an earlier one); stops and hands it over.
void StartRecording();
std::vector<TDiskEvent> StopRecording();
// For the backend's glue: whether a record is being made, and one more event.
bool Recording();
void Record(TDiskEvent Event);

}  // namespace plat::fault
