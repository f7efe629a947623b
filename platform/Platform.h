// The platform layer: everything arkpak needs of the operating system and of a
// run-time library, under the names of the Windows calls the core was written
// against. This header is the whole contract. The core (the two file classes,
// the commands and the run report) includes nothing else that knows the
// operating system.
//
// Two backends implement it: the POSIX one (Posix*.cpp, see PosixInternal.h),
// which emulates the Windows behaviour the core relies on and nothing more,
// and the Windows one, which forwards to the real API. Exactly one is
// compiled into a build.
//
// Every call that can fail reports failure by its result (a false, or the
// invalid handle) and leaves a last-error code that GetLastError returns until
// the next platform call. Read it at once, before any other call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// An open file. Never 0 and never INVALID_HANDLE_VALUE while a file is open;
// 0 means "no file" to the core.
using THandle = std::uintptr_t;
inline constexpr THandle INVALID_HANDLE_VALUE = ~THandle{0};

// Creation dispositions, access rights and share modes, with the values of the
// Windows API.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 2;
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// Opens or creates Name. Returns the new handle, or INVALID_HANDLE_VALUE and
// sets the last error.
//   OPEN_EXISTING: opens an existing file for reading, following links;
//     refuses a directory.
//   CREATE_NEW: creates a new file for reading and writing and fails if the
//     name exists in any form (a file, a directory, a link, even a dangling
//     one). POSIX: mode 0666 less the umask; made, and its shared lock taken,
//     under its directory's lock (see "Names" below); a file that a program
//     taking no lock removed, or replaced by its own, before that lock was
//     taken fails with ERROR_FILE_REPLACED.
// The name "NUL", in any letter case, is the null device: both dispositions
// open it without failing and nothing is created. Handles are not inherited by
// child processes. Access, share mode and flags are handed on as given (the
// POSIX backend honours only what is said above).
//
// POSIX: every handle on a regular file holds a shared lock (flock) while it
// is open, the counterpart of Windows' share modes: DeleteFileA and
// MoveFileExA refuse a file that any process holds so. OPEN_EXISTING waits
// for the lock while a deleter holds the file (a moment), at most about a
// second (then EBUSY: a file in use), and not past an interrupt (EINTR). A
// lock that cannot be had at all (a file system without locks, a full lock
// table: ENOLCK) fails the call with the lock's error (see LastLockFailure):
// without it nothing could tell the run's files from the others'.
[[nodiscard]] THandle CreateFileA(const char* Name, std::uint32_t DesiredAccess,
                    std::uint32_t ShareMode, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes);

// Reads up to Count bytes at the file pointer into Data. Loops until Count
// bytes are read or the file ends; *BytesRead holds the number read (fewer than
// Count only at the end of the file). False on failure, with the last error
// set; *BytesRead then holds what was read before the failure.
[[nodiscard]] bool ReadFile(THandle Handle, void* Data, std::uint32_t Count,
              std::uint32_t* BytesRead);

// Writes Count bytes from Data at the file pointer. Loops until every byte is
// written or a call fails. *BytesWritten holds the number written. False on
// failure, with the last error set (a write that would pass a file-size limit
// or reach a closed pipe fails here; it never raises a signal).
[[nodiscard]] bool WriteFile(THandle Handle, const void* Data, std::uint32_t Count,
               std::uint32_t* BytesWritten);

// Moves the file pointer by Distance from MoveMethod (FILE_BEGIN, FILE_CURRENT,
// FILE_END); *NewPosition (if not null) receives the resulting position.
// False on failure (a negative result, a bad handle), pointer unchanged.
[[nodiscard]] bool SetFilePointerEx(THandle Handle, std::int64_t Distance,
                      std::int64_t* NewPosition, std::uint32_t MoveMethod);

// The file's length in bytes. False on failure, for a bad handle, and for a
// handle whose length is not its content: a pipe, a socket, a character
// device (ESPIPE), and on POSIX a file of a process or kernel file system
// (procfs, sysfs and their kin: their files claim a length of 0 or 4096
// whatever they hold, and so do those of binfmt_misc, mqueue, cgroup, debugfs
// and the rest of the kernel's own file systems; ESPIPE too). Windows:
// ERROR_INVALID_FUNCTION. A length is a claim: the caller proves it by
// reading.
[[nodiscard]] bool GetFileSizeEx(THandle Handle, std::int64_t* Size);

// The code GetFileSizeEx fails with for a handle whose length is not its
// content (ESPIPE; Windows: ERROR_INVALID_FUNCTION), for a caller that finds
// out by reading.
std::uint32_t NoLengthCode();

// Puts what was written through the handle onto the disk itself, so that it
// survives a crash or a power cut. Does nothing, and succeeds, for a handle
// that is not a disk file (the null device, a pipe, a terminal). False on
// failure, with the last error set: then some of what was written may be lost.
[[nodiscard]] bool FlushFileBuffers(THandle Handle);

// Starts putting Count bytes from Offset, written through the handle, onto
// the disk, without waiting (POSIX: sync_file_range, on Linux). Early
// write-back: the disk works while the program goes on, so that a later
// FlushFileBuffers has little left to do. It promises no durability; only
// FlushFileBuffers does. Does nothing, and succeeds, where there is no such
// call (Windows) and for a handle that is not a disk file. False on failure
// (an I/O error), with the last error set.
[[nodiscard]] bool StartWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count);

// Waits until the write-back of Count bytes from Offset, started earlier, has
// reached the disk (and starts it for any of them not yet under way), then
// lets the system drop those bytes from its file cache (POSIX:
// posix_fadvise, on Linux): a file of many GiB written once is not kept in
// memory at the expense of everything else, and the cache's pages are used
// again for what comes next. Nothing unwritten is ever dropped: a dirty page
// stays. Succeeds where StartWriteBack does nothing. False on failure.
[[nodiscard]] bool WaitWriteBack(THandle Handle, std::int64_t Offset, std::int64_t Count);

// Puts the names in the directory that holds Name (a new file, a removal, a
// rename) onto the disk, so that they survive a crash or a power cut, once it
// has checked that Name still holds the file Expected (the run's own; null
// when the run could not read its file's identity, and then nothing is
// checked): false with ERROR_FILE_REPLACED when another program has removed
// it, or put another file under the name, meanwhile. POSIX: the check under the
// directory's lock, then fsync of that directory through the handle the run
// holds on it (see "Names"), retried on EINTR. Windows offers no directory
// sync: a new file's name is kept by the file's own flush and a rename by
// MOVEFILE_WRITE_THROUGH, so there only the check is made. Does nothing, and
// succeeds, for the null device "NUL". False on failure, with the last error
// set.
struct TFileIdentity;  // below, with the names
[[nodiscard]] bool SyncDirectoryOf(const char* Name, const TFileIdentity* Expected);

// Closes the handle. False on failure; the handle is gone either way.
[[nodiscard]] bool CloseHandle(THandle Handle);

// Standard input and output as files, for the name "-": a command reads
// data from the one or writes data to the other through ReadFile and
// WriteFile, as through any handle (binary, whatever they are: a pipe, a
// terminal, a socket, a file). Such a handle is the process's own: it is
// never closed. A read or write on it waits while the other end is not
// ready (an empty or a full pipe); POSIX: never once an interrupt has been
// requested, when it fails with EINTR. Windows: the wait goes on (a second
// interrupt ends the process at once), and a pipe whose writer has gone
// reads as the end of the input.
// INVALID_HANDLE_VALUE, with the last error EBADF (Windows:
// ERROR_INVALID_HANDLE), when the process was started without it (closed):
// StartProcess has put the null device under its number, so that no file
// the run opens can take it, but no data goes to or comes from there.
[[nodiscard]] THandle StandardInput();
[[nodiscard]] THandle StandardOutput();

// Whether Handle is a terminal (Windows: a console).
[[nodiscard]] bool IsTerminal(THandle Handle);

// From now on the console's lines (WriteConsoleLine, FlushConsole) and a
// second interrupt's line go to standard error, in the same form: standard
// output carries data, and nothing else may reach it. When standard error
// was closed at the start, every line fails (EBADF) as a closed standard
// output's would. Call before the first line.
void TextToStandardError();

// ---------------------------------------------------------------------------
// Names. POSIX: every call that takes a name reaches it through the directory
// that holds it (the text before the last '/', or the working directory),
// opened the first time the run names something in it and kept: a directory
// in the path that is switched meanwhile (a link renamed over another) cannot
// redirect a later call. Every change of a name (CREATE_NEW with its lock,
// DeleteFileA, MoveFileExA, DeleteOwnFile) and every judgement of one
// (CanReplaceFile) is made under an exclusive lock (flock) on that directory,
// held for the moment of the change only, never across a wait, so that two
// runs can never act between another's check and its change. A run waits
// for a directory's lock at most about ten seconds (then EBUSY), and not past
// an interrupt (EINTR). A lock, of a directory or of a file, that cannot be
// had at all fails the call with the lock's error (ENOLCK on a file system
// without locks; LastLockFailure names what could not be locked): no change
// is made without its lock. Programs that take no lock are outside what this
// can see. Windows needs none of it: the system itself refuses to delete or
// replace a file that is open without delete sharing.

// Codes of this layer's own, beside the system's (Windows' customer-code
// range, which no system code uses; far above every errno value):
//   ERROR_DIRECTORY_LOCKED  another program held the lock of the directory
//                           for the whole of a run's wait for it;
//   ERROR_FILE_REPLACED     a run's own file is no longer under its name.
// SystemErrorText has a text for each.
inline constexpr std::uint32_t ERROR_DIRECTORY_LOCKED = 0x20000001u;
inline constexpr std::uint32_t ERROR_FILE_REPLACED = 0x20000002u;

// Opens the directory that holds Name for the changes a run will make there
// (its lock and its sync), so that a directory the run could not change
// safely is refused before anything is changed. POSIX: the directory must
// open for reading (one that can be searched but not listed cannot take a
// lock or be synced: EACCES). Windows: nothing to open; true. False, with the
// last error set, when it cannot be opened.
[[nodiscard]] bool OpenDirectoryOf(const char* Name);

// Whether Code, left by OpenDirectoryOf, says that the directory is there but
// may not be opened by this user (POSIX: EACCES, EPERM), as opposed to a
// directory that is not there (none of that name, a file or a loop in the
// path, a name too long), where creating the output would have failed
// anyway, or a failure of the system (no memory, no descriptors).
bool IsDirectoryRefusal(std::uint32_t Code);

// Whether Code, left by DeleteFileA, MoveFileExA or CanReplaceFile, says that
// the file may not be removed or replaced (it is protected, held, not a file,
// or in a place that cannot be changed), as opposed to a failure of the
// system that might not recur (no memory, no descriptors, no locks, an I/O
// error).
bool IsRefusal(std::uint32_t Code);

// Deletes Name. Removes a regular file, or a symbolic link itself (never its
// target) when it leads to a regular file or nowhere. Refuses, with false and
// the last error set: a directory; a device, FIFO or socket (the null device
// "NUL" included); a read-only file (POSIX: no write permission bit for
// anyone); a file that any process holds open through this layer (Windows:
// without delete sharing; POSIX: the shared lock of every open handle, with
// EBUSY); a file that this user can neither read nor write, so that whether a
// run holds it cannot be seen (POSIX: EACCES; Windows: the file's access
// rights decide); a symbolic link that leads to a directory, a device, a
// FIFO or a socket, or through a process's file descriptor (/dev/stdout,
// /proc/self/fd/N); and whatever the system itself would refuse to remove
// (POSIX: an immutable or append-only file or directory, another user's file
// in a sticky directory, a directory this user may not write, a read-only
// file system: EPERM, EACCES or EROFS). POSIX: the name is judged and removed under its
// directory's lock, while an exclusive lock on the file is held, so no handle
// opened in between is missed; a name that is gone when the lock is had
// fails with ENOENT. Once an interrupt has been requested (see InterruptRequest) it
// removes nothing (EINTR; Windows: ERROR_OPERATION_ABORTED): its last check
// is the last thing before the removal.
[[nodiscard]] bool DeleteFileA(const char* Name);

// Renames Existing to New, replacing New when Flags holds
// MOVEFILE_REPLACE_EXISTING and DeleteFileA could delete New (the same
// refusals, the same locks; POSIX: New judged and replaced under its
// directory's lock). Both names should be in one directory. With Expected,
// Existing must still hold that file (the caller's own, by identity) at the
// moment of the rename (POSIX: judged under the directory's lock; Windows:
// just before it): otherwise nothing is renamed, and it fails with
// ERROR_FILE_REPLACED (removed, or another file put under the name). Once an
// interrupt has been requested it renames nothing, as DeleteFileA: its last
// check comes after that look, the last thing before the rename. False on
// failure, with the last error set.
inline constexpr std::uint32_t MOVEFILE_REPLACE_EXISTING = 1;
// The rename is on the disk when the call returns (Windows; on POSIX the
// caller syncs the directory with SyncDirectoryOf).
inline constexpr std::uint32_t MOVEFILE_WRITE_THROUGH = 8;
[[nodiscard]] bool MoveFileExA(const char* Existing, const char* New, std::uint32_t Flags,
                               const TFileIdentity* Expected = nullptr);

// Whether a finished file may take Name's place, judged as DeleteFileA judges
// what it may remove: true when nothing of that name exists, or when
// DeleteFileA would delete it now. Both commands judge their output by it,
// before they change anything. False, with the last error set, for
// everything DeleteFileA refuses and for a name that cannot be examined.
// Changes nothing; a later change on disk can still make the replacement
// fail. For a free name, the directory is judged instead by the changes a
// run makes there (a file added, renamed, removed): false for a directory
// this user may not write, a read-only file system, an immutable or
// append-only directory (POSIX: EACCES, EROFS, EPERM). A name that something
// is mounted over (POSIX: mount --bind) is refused (EBUSY).
bool CanReplaceFile(const char* Name);

// Renames the file this run made, Existing, to New, a free name in the same
// directory, while Existing still holds it (Identity): under the directory's
// lock on POSIX. False, with the last error set: ERROR_FILE_REPLACED when
// Existing holds it no longer, EEXIST (Windows: ERROR_ALREADY_EXISTS) when
// New is taken, or the error of the rename. A run proves with it, on its own
// empty file, that the directory takes the rename it will make at the end.
[[nodiscard]] bool MoveOwnFile(const char* Existing, const char* New,
                               const TFileIdentity& Identity);

// Whether a file this run holds open can be renamed. POSIX: yes. Windows:
// no, a file open without delete sharing (as the run opens its own) cannot
// be renamed, and a directory there takes a rename as it takes a new file,
// so the run makes no trial rename.
bool RenamesOpenFiles();

// Holds the exclusive lock of the directory that holds Name across the
// changes that follow, until a file is created there (CREATE_NEW: the hold
// ends with the creation, whether it succeeds or fails) or ReleaseDirectory:
// a pack's removal of the old output and the creation of its archive, so
// that no other run can put a file under the name in between. Changes made
// meanwhile take no lock of their own. POSIX: waits as any change does (ERROR_DIRECTORY_LOCKED, EINTR);
// Windows: nothing to hold, true. False, with the last error set, when the
// lock cannot be had.
[[nodiscard]] bool HoldDirectoryOf(const char* Name);
void ReleaseDirectory();

// Whether this process may write a file of Length bytes: false, with the
// code a longer write fails with (POSIX: EFBIG), when a limit on the size of
// the files it writes (RLIMIT_FSIZE, ulimit -f) is below Length. Windows has
// no such limit: true.
bool CanWriteFileOf(std::int64_t Length);

// The identity of a file: POSIX its device and inode; Windows its volume
// serial number and file index.
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t File = 0;
  bool operator==(const TFileIdentity&) const = default;
  bool operator<(const TFileIdentity& Other) const {
    return Device != Other.Device ? Device < Other.Device : File < Other.File;
  }
};

// The identity of the file open through Handle. False on failure, with the
// last error set.
[[nodiscard]] bool GetFileIdentity(THandle Handle, TFileIdentity* Identity);

// Removes a file this run made: Name, while it still names the file,
// whatever its permission bits (a run under umask 0222 removes its own
// read-only files) and whoever else has it open. True when the name no
// longer holds that file: removed now, or the name holds another file, or
// nothing, and is left as it is (another run has been at work there). False,
// with the last error set, when the removal fails. Refuses the null device
// "NUL". POSIX: under the directory's lock (see "Names").
//
// The file open through Handle, which is closed too, either way. While a
// file is open its identity cannot pass to another (POSIX: its inode is not
// reused), so the file judged is the file this run made even when another
// run has removed it and made a new one under the name meanwhile.
[[nodiscard]] bool DeleteOwnFile(const char* Name, THandle Handle);
// The file Identity, already closed: for a file closed once finished (a
// restored file that could not take the output's place).
[[nodiscard]] bool DeleteOwnFile(const char* Name, const TFileIdentity& Identity);

// The directory part of Name: its text up to and including the last
// separator ('/' on POSIX; '\' or '/' on Windows, or a drive's ':', as in
// "C:name": a ':' elsewhere names a stream of a file, not a folder); empty
// when it has none. This part followed by a name without separators names a file in
// Name's directory.
std::string DirectoryPrefix(const std::string& Name);

// The last-error code of the calling thread: the code of the platform call
// that failed last. 0 if nothing is known.
std::uint32_t GetLastError();

// Sets the last-error code; a failure that the core detects itself (a short
// transfer) uses it so that the code it reports is its own.
void SetLastError(std::uint32_t Code);

// Whether the last failure, with last-error code Code, was a lock that could
// not be had at all (POSIX: flock failing with an error other than "held by
// another" or an interrupt, such as ENOLCK on a file system without locks);
// then *Subject is the file or directory it was the lock of, as the run
// named it ("." for the working directory), and *Directory tells which.
// Read it with GetLastError, before any other call can fail. Windows takes
// no locks: false.
bool LastLockFailure(std::uint32_t Code, std::string* Subject, bool* Directory);

// The operating system's text for an error code, as the system gives it
// (possibly with a trailing full stop and line break); empty when the system
// has none.
std::string SystemErrorText(std::uint32_t Code);

// True for an existing file that is not a directory, also for one whose
// attributes cannot be read, and for a symbolic link whose target is missing;
// false for a directory (or a link to one), a missing file or path, an invalid
// name and "NUL". POSIX: through the directory's handle (see "Names").
bool FileExists(const char* Name);

// Looks Name up as FileExists does, telling a name that is not there from a
// look-up that failed: true, with *Found what FileExists says, when the
// answer is known: found, or not there (no such name or path, a directory,
// a name in a directory this user may not search, "NUL"; POSIX: ENOENT,
// ENOTDIR, EACCES). False, with the last error set, when the look-up itself
// failed (an I/O error, no descriptors or memory left, a loop of links, a
// name too long): then whether anything is there is not known.
[[nodiscard]] bool FindFile(const char* Name, bool* Found);

// True when both names denote one existing file: the same name, or the same
// device and inode (the same Windows file identity), links followed.
bool SameFile(const char* NameA, const char* NameB);

// Compares two texts after folding only the letters a to z to upper case;
// texts of different lengths are never equal.
bool SameText(const std::string& A, const std::string& B);

// True for "NUL" in any letter case (SameText): the name of the null device,
// which denotes no file on every platform. Nothing is ever made, removed or
// renamed under it; what is written to it is dropped.
bool IsNullDevice(const std::string& Name);

// A monotonic clock in seconds; its resolution is below a microsecond and a
// change of the wall clock does not move it.
long double MonotonicSeconds();

// The user's decimal separator and time separator, each one character; "."
// and ":" when a setting is longer than one character or cannot be read.
// Read once, by StartProcess, each setting on its own: POSIX takes the radix
// character of the user's LC_NUMERIC locale and the text between hours and
// minutes in the time format of the user's LC_TIME locale; Windows takes the
// user's locale settings. The process's own locale is left as it is ("C").
struct TLocaleSeparators {
  char DecimalSeparator = '.';
  char TimeSeparator = ':';
};
const TLocaleSeparators& LocaleSeparators();

// Writes Text and a carriage return and line feed to standard output, as
// bytes, now: the whole line in one write (repeated only for what a partial
// write left), whatever standard output is (a terminal, a pipe, a file);
// nothing is held back for later. Once an interrupt has been requested the
// console never waits: a write that is blocked (a full pipe) when it comes
// fails then, and so does a later one that cannot go out at once (EINTR;
// Windows: ERROR_OPERATION_ABORTED). After a failed write every later line
// fails too, with the same code. False when a write has failed (now or
// earlier), with the last error set.
[[nodiscard]] bool WriteConsoleLine(const std::string& Text);

// Holds nothing back, so nothing is written here: false when any console
// write has failed, with the last error set; true otherwise.
[[nodiscard]] bool FlushConsole();

// Writes Text as it is to standard error; used only for failures that nothing
// else can report. Errors are ignored; after an interrupt it never waits.
void WriteErrorText(const std::string& Text);

// Prepares the process: a closed pipe or a file-size limit shows as a failed
// write, never as a signal; interrupts are recorded (see InterruptRequest);
// standard output is binary; the locale's separators are read. Call once,
// first thing in main.
void StartProcess();

// Interrupts. StartProcess turns SIGINT, SIGTERM and SIGHUP (POSIX; one that
// the process was started with ignored stays ignored), or Ctrl-C, Ctrl-Break
// and the closing of the console (Windows), into a request that the program
// reads here: the handler only records the first one, and the program stops
// at its next check. A call that waits (a console write, a lock) gives up
// when a request comes. A second request, of any of these kinds, ends the
// process at once, as it would have without the handler (POSIX: killed by
// its signal; Windows: STATUS_CONTROL_C_EXIT), but first writes the one
// line the run has prepared for that moment (PrepareInterruptLine): the run
// says, as its state changes, what it would leave if it ended then. Except:
// once the run has seen the request (InterruptRequest gave it, or a call
// gave up for it) it is stopping by itself, waiting for nothing, and a
// second request is left to it; so it is after IgnoreSecondInterrupt.

// 0 while no interrupt has been requested; otherwise the request's signal
// number (Windows: 2 for Ctrl-C, 21 for Ctrl-Break, 1 for a closed console).
// A caller that is given a request stops for it: the run is then on its way
// out.
int InterruptRequest();

// Prepares the line a second request writes before it ends the process:
// BeforeName, the request's name (InterruptName) and AfterName ("Fatal
// error: Interrupted by ", "SIGINT", "; the unfinished archive is left:
// big.ark" and CR LF), in one write to standard output when it takes the
// line at once, else to standard error; the erasure of a progress line shown
// goes first. The handler only writes what is prepared here, in full: one
// that comes while it is prepared writes the line prepared before.
void PrepareInterruptLine(const std::string& BeforeName, const std::string& AfterName);

// From now on the run ends by itself without waiting for anything (its work
// is done, or its last line is being written): a second request changes
// nothing.
void IgnoreSecondInterrupt();

// From HoldSecondInterrupt to LetSecondInterruptIn the run makes a change
// that the prepared line must tell whole or not at all (a file made, renamed
// or removed, and the line prepared anew after it): a second request that
// comes meanwhile ends the process only at LetSecondInterruptIn, with the
// line prepared by then. Only around what does not wait once a request has
// come (a wait for a lock gives up then). Not nested.
void HoldSecondInterrupt();
void LetSecondInterruptIn();

// The exit status of a run that stopped for the request Signal: 128 + Signal
// on POSIX (130 for Ctrl-C); STATUS_CONTROL_C_EXIT on Windows.
int InterruptExitStatus(int Signal);

// The request's name in messages: "SIGINT", "SIGTERM", "SIGHUP" (POSIX);
// "Ctrl-C", "Ctrl-Break", "console close" (Windows).
std::string InterruptName(int Signal);

// Allocates a buffer of Count bytes (Count > 0) that reads as all zero. Its
// pages take memory only once they are first written: a buffer that is never
// written holds no memory, and one filled in part no more than the pages
// written (so a process's memory grows with the bytes it puts through a
// buffer, up to the buffer's size, and never beyond). On Linux a page of a
// buffer's whole 2 MiB stretches is 2 MiB (a transparent huge page, where the
// system has them): one page fault for each stretch, where 4 KiB pages take
// 512. Null when the address space (or, on Windows, the commit limit) runs
// out. Release it with FreeBuffer and the same Count. (POSIX: one anonymous
// mapping; Windows: one VirtualAlloc that reserves and commits.)
void* AllocateBuffer(std::size_t Count);
void FreeBuffer(void* Buffer, std::size_t Count);

// ---------------------------------------------------------------------------
// Threads, for packing on several cores. The workers compute on memory they
// are handed and make no other system calls than waiting for work; only the
// thread that started the process touches files, the console and signals.

// A worker thread, running Body(Argument) from its start. POSIX: every
// signal is blocked in it from its first instruction (it inherits a mask
// blocked while it is made), so that an interrupt always reaches the main
// thread. Null when it cannot be started (no memory, a thread limit): the
// caller then does with fewer.
struct TThread;
[[nodiscard]] TThread* StartThread(void (*Body)(void*), void* Argument);
// Waits until Thread's Body has returned, and releases it.
void JoinThread(TThread* Thread);

// A lock and one condition under it, for the main thread and its workers to
// hand work and results over. Made and destroyed by the main thread; Wait
// must be called with the lock held, and returns with it held (it may
// return without a wake: the caller looks again).
class TMonitor {
 public:
  TMonitor();
  ~TMonitor();
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;
  void Lock();
  void Unlock();
  void Wait();
  void WakeAll();

 private:
  struct TState;
  TState* State;
};

// The processors this process may run on (POSIX: its CPU affinity where the
// system tells it, else the processors online; Windows: the process's
// affinity mask); at least 1.
int ProcessorCount();

// The command's parameters, without the program's name: on POSIX the
// arguments as the shell passed them, empty ones skipped; on Windows the raw
// command line split by SplitCommandLine.
std::vector<std::string> GetParams(int argc, char** argv);

// Splits a raw command line by the run-time library's rule, the program's name
// (the first parameter) included: blanks (codes 1 to 32) separate; a double
// quote opens a stretch that runs to the next one or to the end, quotes are
// dropped and touching stretches join; two double quotes where a parameter
// would begin are skipped like a blank; no escapes. A pure function, the same
// on every platform.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// ---------------------------------------------------------------------------
// The progress line. Only while standard error is a terminal do the commands
// show one line there, rewritten in place; it is no part of what they print.

// True when standard error is a terminal that takes the line's control
// sequences, a carriage return and ECMA-48's "erase in display" (ESC [ J).
// POSIX: isatty, and TERM is not "dumb"; Windows: a console
// (GetConsoleMode on the standard error handle) whose virtual terminal
// processing is on, or can be turned on (it then stays on for the run, and
// is set back as it was at the end). Asked once per run.
bool ErrorIsTerminal();

// The width, in columns, of the terminal that standard error is, read now
// (it changes when the window does); 0 when it cannot be read. POSIX:
// TIOCGWINSZ; Windows: the console's window width.
int ErrorTerminalColumns();

// Writes Text as it is to standard error, now, in one write; carriage returns
// in it move to the start of the line. Errors are ignored: a progress line
// that cannot be shown changes nothing else. After an interrupt it never
// waits. Erasure is what erases what Text leaves shown (empty: it leaves
// nothing), which a second request writes before its line.
void WriteProgressText(const std::string& Text, const std::string& Erasure);

}  // namespace plat
