// What the files of the Windows backend share among themselves, and nothing
// else includes: handles as the system's, the last error set on a failure,
// file identities, and the hand-over between the console handler and the
// console's writes. The backend is one file per concern, as the POSIX one:
//   WindowsFiles.cpp    handles: open, create, read, write, seek, size, flush
//   WindowsNames.cpp    names: delete, rename, the removal judgement,
//                       existence, identity
//   WindowsConsole.cpp  standard output and error, the progress line, and
//                       the watcher that cancels a console write once an
//                       interrupt has been requested
//   WindowsProcess.cpp  start-up, interrupts, the last error, the clock,
//                       parameters
//   WindowsLocale.cpp   the user's decimal and time separators
//   BufferWindows.cpp   buffers
//
// Each includes platform/Platform.h before this header: windows.h defines
// INVALID_HANDLE_VALUE, CREATE_NEW, GENERIC_READ and their kin as macros, so
// below this include the Windows macros are used (they have the same values).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/WindowsApi.h"

namespace plat::win {

inline HANDLE ToWin(THandle Handle) { return reinterpret_cast<HANDLE>(Handle); }

inline THandle FromWin(HANDLE Handle) { return reinterpret_cast<THandle>(Handle); }

// A wait, as the system's calls take it: whole milliseconds.
inline DWORD MillisecondsOf(std::chrono::milliseconds Wait) {
  return static_cast<DWORD>(Wait.count());
}

// Sets Code as the last error and returns false, for "return FailWith(...);".
inline bool FailWith(DWORD Code) {
  ::SetLastError(Code);
  return false;
}

// A file's identity from what GetFileInformationByHandle gives.
inline TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& Info) {
  return {Info.dwVolumeSerialNumber,
          (std::uint64_t{Info.nFileIndexHigh} << 32) | Info.nFileIndexLow};
}

// The console's watcher (WindowsConsole.cpp), for the start-up and the
// console handler (WindowsProcess.cpp). PrepareConsoleWatcher makes what the
// watcher needs and arranges for it to be stopped when the process ends;
// StartProcess calls it before the handler is installed. StartConsoleWatcher
// starts the watcher thread; the handler calls it at the first request,
// before the request is recorded. Should anything fail, there is no watcher,
// and console writes after a request are not tried.
void PrepareConsoleWatcher();
void StartConsoleWatcher();

// The first interrupt request's signal, for a caller that does not stop for
// it (a console write: the progress line too); InterruptRequest is for one
// that does.
int InterruptSignal();

// What erases the progress line shown (empty: none is), which a second
// request writes before its line (WindowsProcess.cpp).
void PrepareInterruptErasure(const std::string& Erasure);

// The standard stream the console's lines go to: STD_OUTPUT_HANDLE, or
// STD_ERROR_HANDLE once TextToStandardError has been called
// (WindowsConsole.cpp).
DWORD ConsoleStream();

// Reads the user's separators into what LocaleSeparators returns
// (WindowsLocale.cpp); StartProcess calls it.
void ReadLocaleSeparators();

}  // namespace plat::win
