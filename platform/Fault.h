// The fault-injection seam of the platform layer, for tests only.
//
// A test build compiles a second copy of the platform backend with
// ARKPAK_FAULTS defined (the library arkplatform_faults) and links the core
// and the commands against it. In that copy each operation below first asks
// the seam whether this call is to fail: the Nth call of an operation can be
// made to fail with a chosen error code, or, for ReadFile and WriteFile, to
// transfer fewer bytes than asked (and then succeed or fail).
//
// The product build does not define ARKPAK_FAULTS: ARK_FAULT then expands to
// the constant 0, the backend's checks of it fold away, and no code or data of
// the seam is linked. A backend carries the seam by one line per operation:
//
//   if (std::uint32_t Injected = ARK_FAULT(CreateFileA, nullptr))
//     return fail with Injected;
//
//   std::uint32_t Injected = ARK_FAULT(ReadFile, &Count);  // may lower Count
//   ... transfer Count bytes as usual ...
//   if (Injected != 0) return fail with Injected;
//
// Faults are armed in-process with Arm, or, in a test build of a command,
// through the environment variable ARKPAK_FAULTS, read once on first use:
//
//   ARKPAK_FAULTS=Op@N[..[M]]=Error[/Deliver][,...]
//
//   Op       an operation name below (CreateFileA, ReadFile, ...)
//   @N       the first call hit, counting from 1 in the whole process
//   ..M      hit calls N to M; ".." alone: every call from N on; neither: N only
//   =Error   the error code the call fails with; 0: it succeeds
//   /Deliver ReadFile, WriteFile: transfer at most Deliver bytes first
//
//   WriteFile@2=28           the second WriteFile fails with code 28
//   WriteFile@2..=28         ... and so does every later one (a full disk)
//   ReadFile@2=0/1000        the second ReadFile delivers 1000 bytes at most
//   WriteFile@3=5/100        the third writes 100 bytes, then fails with 5
//
// A WriteFile that writes fewer bytes and then succeeds (WriteFile@N=0/K)
// breaks the platform contract, which both backends keep (WriteFile loops
// until every byte is written or a call fails); it shows only what the core
// would do if a backend broke it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::fault {

enum class TOp : std::uint8_t {
  CreateFileA,
  ReadFile,
  WriteFile,
  SetFilePointerEx,
  GetFileSizeEx,
  CloseHandle,  // the handle is closed all the same
  DeleteFileA,
  MoveFileExA,
  ConsoleLine,   // WriteConsoleLine: the write fails, and so does every later one
  ConsoleFlush,  // FlushConsole
  FlushFileBuffers,
  SyncDirectoryOf,
  Count
};

struct TFault {
  TOp Op = TOp::CreateFileA;
  std::uint32_t First = 1;  // the first call hit, counting from 1
  std::uint32_t Last = 1;   // the last call hit; 0: no last
  std::uint32_t Error = 0;  // the code the call fails with; 0: it succeeds
  std::int64_t Deliver = -1;  // transfers: at most this many bytes; -1: none
};

// Adds a fault. Faults of one operation are checked in the order armed; the
// first whose range holds the call decides.
void Arm(const TFault& Fault);

// Removes every fault and sets every call count to 0.
void Reset();

// The calls of Op counted since the start or the last Reset.
std::uint32_t Calls(TOp Op);

// The name of Op as the environment form writes it.
const char* OpName(TOp Op);

// Parses the environment form into Faults. False, with Problem set, for a
// malformed text.
bool ParseFaults(const std::string& Text, std::vector<TFault>* Faults,
                 std::string* Problem);

// The hook. Counts one call of Op. Returns 0 when the call runs as usual, or
// the error code it must fail with. Count (null for operations that transfer
// nothing) is the number of bytes the call may transfer first: left as it is
// when no fault hits, lowered to what the fault delivers (0 when it delivers
// nothing) when one does.
std::uint32_t Check(TOp Op, std::uint32_t* Count);

// The recorder: while it runs, the backend records every call that changes
// the disk, in order, with what it changed; the crash-state tests replay the
// record. Files are known by their inode, names as the caller gave them.
struct TDiskEvent {
  enum class TKind : std::uint8_t {
    Create,         // Name made, a new empty file File (CREATE_NEW)
    Write,          // Bytes written to File at Offset
    Flush,          // File's data and length on the disk (FlushFileBuffers)
    SyncDirectory,  // the names in Name's directory on the disk
    Rename,         // Name, the file File, now called NewName
    Delete,         // Name, the file File, removed
    Close,          // a handle on File closed
  };
  TKind Kind = TKind::Create;
  std::string Name;
  std::string NewName;
  std::uint64_t File = 0;
  std::int64_t Offset = 0;
  std::string Bytes;
};

// Starts a new record (dropping an earlier one); stops and hands it over.
void StartRecording();
std::vector<TDiskEvent> StopRecording();
// For the backend: whether a record is being made, and one more event.
bool Recording();
void Record(TDiskEvent Event);

}  // namespace plat::fault

#if defined(ARKPAK_FAULTS)
#define ARK_FAULT(Op, CountPointer) \
  (::plat::fault::Check(::plat::fault::TOp::Op, (CountPointer)))
#else
#define ARK_FAULT(Op, CountPointer) (static_cast<std::uint32_t>(0))
#endif
