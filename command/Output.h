// The output of a run, from its first check to its last change: everything
// both commands do with the name they were given to write, in one place.
//
// arkpak writes its archive under the output's name itself: an existing
// output is removed only once the input has been opened and sized
// (RemoveOld), then the archive is created there (CreateArchive). arkunpak
// writes a temporary file beside the output (CreateTemporary), and only a
// restore that passed every check takes the output's place (Commit). A run
// that fails or is interrupted gives up what it made (Discard): abandoned,
// never flushed, and removed by its identity, so that a file another run has
// put under the name meanwhile is never touched. Once a finished file holds
// the name, the name is put on the disk (SyncName).
//
// What may be replaced is what the platform's DeleteFileA may delete: not a
// read-only file, a file another run holds open, one this user can neither
// read nor write, a directory, a device or a link to one, nor what the system
// itself would refuse to remove (an immutable file, another user's file in a
// sticky directory). Both commands judge it, by one function
// (CheckReplaceable), before anything changes. The null device
// "NUL" is written as it is: nothing is removed, created, committed or
// synced for it; so is standard output, the name "-", which takes the data
// as it comes (an archive with its length first: CreateArchive).
#pragma once

#include <cstdint>
#include <string>

#include "libLargeCachedFile/LargeCachedFile.h"

class TOutput {
 public:
  explicit TOutput(std::string Name);

  // Nothing named is written: "NUL" or standard output ("-").
  bool IsNull() const { return Null; }

  // Raises "Input and output are the same file: <InName> and <Name>" when
  // InName and the output are one file (by name, or the same file under two
  // names); replacing the output would destroy the input.
  void RefuseSameFile(const std::string& InName) const;

  // Everything about the output that can be tried before anything changes:
  // its directory opened for the run's lock and sync ("Cannot open
  // directory: <dir> (<reason>)" when it is there but cannot be, such as one
  // that can be searched but not listed; the OS error when it is not there:
  // no such directory, a file or a loop in the path, a name too long), then
  // CheckReplaceable. Both commands call it before their point of no return.
  void Prepare() const;

  // Raises unless a finished file may take the output's place now, judged
  // by what removing it would really do: "Cannot delete file: <Name>" for an
  // existing file that may not be removed or replaced (read-only, held,
  // immutable, another user's in a sticky directory, ...); "Directory is
  // locked by another program: <dir>" when another program held the
  // directory's lock for the whole wait; the OS error for anything else (a
  // directory under the name; no memory, no descriptors). Changes nothing.
  void CheckReplaceable() const;

  // Raises the OS error a write past the limit gives ("File too large")
  // when this process may not write a file of Length bytes (ulimit -f):
  // before the point of no return, not at the first write after it.
  void CheckRoomFor(std::int64_t Length) const;

  // Holds the lock of the output's directory from the old output's removal
  // to the new file's creation (ReleaseDirectory), so that no other run can
  // put a file under the name in between. Raises as CheckReplaceable when
  // the lock cannot be had.
  void HoldDirectory() const;
  static void ReleaseDirectory();

  // Removes an existing output: the point of no return of a pack. Raises as
  // CheckReplaceable when it cannot be removed, and nothing has changed then.
  void RemoveOld() const;

  // Creates the archive under the output's name (File.CreateNewZip; to
  // standard output, with Length in its header from the start:
  // File.CreateStandardOutputZip). When
  // that fails once the file is made (its placeholder header cannot be
  // written or flushed), the file goes again: nothing is left.
  void CreateArchive(TLargeCachedFile& File, std::int64_t Length);

  // Creates a new temporary file for raw writing beside the output, in the
  // output's directory (".arkunpak-<16 hex digits>.tmp"; the output itself
  // for "NUL"; standard output for "-"), and renames it once, while it is
  // empty, under another such name: the directory takes the rename the
  // commit will make, or the run fails here, before any work, with the
  // rename's error.
  void CreateTemporary(TLargeCachedFile& File);

  // Puts the temporary file File, finished and closed, in the output's
  // place, replacing an existing output when it may be replaced now (judged
  // again: it may have changed while the run went on), and only while the
  // temporary name still holds File's file: "Temporary file was removed or
  // replaced by another program: <temporary name>" when it does not, and
  // nothing is renamed. Raises as CheckReplaceable, or the OS error of the
  // rename.
  void Commit(const TLargeCachedFile& File) const;

  // Gives up what this run made in File: closed without finishing or
  // flushing, and removed while its name still names it. True when nothing
  // of it is left (removed, or nothing was made, or "NUL"). Never raises.
  [[nodiscard]] bool Discard(TLargeCachedFile& File);

  // Puts the output's name on the disk (the directory that holds it synced),
  // once File, finished, holds it, and checks that the name still holds
  // File's file then: "<What> was removed or replaced by another program:
  // <Name>" when it does not. Any other failure is raised with what it
  // leaves: "<the failure>; the <what> is in place, but its name may not be
  // on the disk yet: <Name>" (the result is whole under its name, and only a
  // crash could still lose the name).
  void SyncName(const TLargeCachedFile& File, const std::string& What) const;

  // arkpak's last steps: finishes the archive File (File.Finish: the
  // stream, then the header with the length), puts its name on the disk as
  // SyncName does, and closes it. A run that fails here never leaves a
  // finished archive: a failure once the header's rewrite has begun puts the
  // placeholder back (File.Unfinish), and the line says what is left:
  // "<the failure>; the archive was left unfinished: <Name>", or, when the
  // placeholder could not be put back, "<the failure>; the archive could not
  // be marked unfinished (<why>), do not use it: <Name>". A failure before
  // the rewrite leaves the header as it was (the placeholder) and is raised
  // as it is; so is "Archive was removed or replaced by another program:
  // <Name>", whose file is no longer under the name (it is marked
  // unfinished all the same). File is closed, but after a failure before the
  // rewrite, which leaves it open as a failed Close does.
  void FinishArchive(TLargeCachedFile& File) const;

  // The name of the file this run writes: the temporary file's, once made,
  // else the output's.
  const std::string& WrittenName() const { return Written; }

 private:
  // Raises the failure Code as the commands report it: a directory locked by
  // another program by its name, anything else as the OS error.
  [[noreturn]] void RaiseFailure(std::uint32_t Code) const;
  // Renames File, just made and empty, under another temporary name (see
  // CreateTemporary).
  void ProveRename(TLargeCachedFile& File);
  // A temporary name beside the output that no file holds now ("Cannot
  // choose a temporary file name" after 16 tries).
  std::string FreeTemporaryName() const;
  // "Temporary file was removed or replaced by another program: <Written>".
  [[noreturn]] void RaiseTemporaryReplaced() const;
  // The text RaiseFailure raises for Code.
  std::string FailureText(std::uint32_t Code) const;
  // Syncs the output's directory while its name holds File's file: 0 when
  // done, else the failure's code (ERROR_FILE_REPLACED when the name holds
  // another file or none).
  std::uint32_t SyncDirectory(const TLargeCachedFile& File) const;
  // Raises for a removal or replacement that failed with Code: "Cannot delete
  // file: <Name>" for a refusal, else as RaiseFailure.
  [[noreturn]] void RaiseRefusal(std::uint32_t Code) const;

  std::string OutName;
  bool Standard;
  bool Null;
  std::string Written;  // what CreateArchive or CreateTemporary made
  bool Made = false;
};
