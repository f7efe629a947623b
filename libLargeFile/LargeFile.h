// TLargeFile: one operating-system file handle with 64-bit sizes and
// positions. It opens, creates, seeks, measures and closes; it reads and
// writes nothing itself. Its owner (TLargeCachedFile) calls ReadFile and
// WriteFile on Handle directly and keeps Size and Position current as it
// writes.
//
// Ownership: the object owns Handle; Close and the destructor close it. The
// object cannot be copied.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

class TLargeFile {
 public:
  TLargeFile() = default;
  ~TLargeFile();  // closes the handle; never throws
  TLargeFile(const TLargeFile&) = delete;
  TLargeFile& operator=(const TLargeFile&) = delete;

  // Closes any open file, then opens Name with CreateFileA, its arguments in
  // the same order, with no flags or attributes (no caller has any). On
  // failure Handle is 0, FileName empty and the OS error is raised; Size and
  // Position keep their values.
  void OpenHandle(const std::string& Name, std::uint32_t DesiredAccess,
                  std::uint32_t ShareMode, std::uint32_t CreationDisposition);

  // Opens an existing file for reading (read and write sharing). Position is
  // 0 and Size the file's length; a StartPosition above 0 is then sought.
  void Open(const std::string& Name, std::int64_t StartPosition);

  // Takes standard input (Output false) or standard output as the open
  // file, under the name "-": its length is unknown (Size and Position are
  // 0, and its owner counts what passes), it cannot be sought, and Close
  // leaves it open: it is the process's own. Raises the OS error when the
  // process has none (it was started with it closed).
  void OpenStandard(bool Output);

  // Whether the open file is standard input or output (OpenStandard).
  bool IsStandard() const { return Standard; }

  // Creates Name for reading and writing, deleting an existing file of that
  // name first. Raises "Cannot delete file: <Name> in TLargeFile.CreateNew",
  // with nothing changed, when that file cannot be deleted. Size and Position
  // are 0 afterwards.
  void CreateNew(const std::string& Name);

  // Deletes an existing file Name, as CreateNew does before it creates one.
  // True when no file of that name is left (none was there, it was deleted,
  // or it went meanwhile); false, with nothing changed, when one is there and
  // cannot be deleted (plat::DeleteFileA refuses it).
  [[nodiscard]] static bool DeleteIfExists(const std::string& Name);

  // Closes the file, if one is open, and removes the file that the last
  // CreateNew made, as a run removes what it made: under the name it was
  // made with, and only while that name still names it (judged while it is
  // still open, when it is), whatever its permission bits
  // (plat::DeleteOwnFile). True when the name no longer holds
  // it (removed now, or another file or nothing is there, left as it is);
  // false, with the last error set, when the removal failed; false with last
  // error 0 when no CreateNew made a file since the last Discard.
  [[nodiscard]] bool Discard();

  // The identity of the file that the last CreateNew made (known while it
  // was open); false when no CreateNew made one since the last Discard.
  [[nodiscard]] bool CreatedFile(plat::TFileIdentity* Identity) const {
    *Identity = CreatedIdentity;
    return Created;
  }

  // The file the last CreateNew made now has the name Name (the caller
  // renamed it): Discard removes it under that name.
  void Renamed(const std::string& Name) {
    CreatedName = Name;
    if (Handle != 0) FileName = Name;
  }

  // Closes the handle if one is open (its result ignored). Size and Position
  // keep their values.
  void Close();

  // Moves the file pointer to NewPosition from the start of the file and
  // returns the position the system reports, which Position then holds. On
  // failure the OS error is raised and Position is unchanged.
  std::int64_t Seek(std::int64_t NewPosition);

  // The file's length from the operating system; changes no field.
  std::int64_t GetSize();

  // The open file; 0 when none is open. Never the invalid-handle value.
  plat::THandle Handle = 0;
  // The name the open file was opened under; empty when none is open.
  std::string FileName;
  // The file's size as this object knows it (see the rules above).
  std::int64_t Size = 0;
  // This object's record of the file pointer.
  std::int64_t Position = 0;

 private:
  // The rules written beside Handle and FileName, asserted where a call that
  // changes them returns (where asserts are on: the sanitizers' build).
  void CheckInvariants() const;

  // The open file is standard input or output: Close leaves it open.
  bool Standard = false;
  // The file the last CreateNew made, for Discard.
  bool Created = false;
  std::string CreatedName;
  plat::TFileIdentity CreatedIdentity;
};
