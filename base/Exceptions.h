// The failures of arkpak. Every failure is an exception carrying one message
// text; the commands print it after "Fatal error: ".
//
// The library's own checks raise Exception with texts that end with " in ",
// the class and the operation ("Read size exceeds cache size in
// TLargeCachedFile.ReadBuffer"). A failed operating-system call raises EOSError
// through RaiseLastOSError, which reads the last-error code before anything
// else can change it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};

// A failed operating-system call; Code is the last-error code it left.
class EOSError : public Exception {
 public:
  EOSError(const std::string& Message, std::uint32_t ErrorCode)
      : Exception(Message), Code(ErrorCode) {}
  std::uint32_t Code;
};

// The message of a failed operating-system call with last-error code Code:
// "System Error.  Code: <code>.\r\n<system text>", the system text trimmed of
// trailing control characters, blanks and full stops; "A call to an OS
// function failed" for code 0. When that call failed for a lock that could
// not be had (plat::LastLockFailure), the message names what: "...; cannot
// lock: <file>" or "...; cannot lock directory: <directory>". Call it while
// Code is the last error.
std::string OSErrorMessage(std::uint32_t Code);

// The same on one line, for a message that goes on after it (standard
// error's notices): "System Error.  Code: <code>. <system text>", every
// control character in the system text a blank.
std::string OSErrorInline(std::uint32_t Code);

// A system text without what the system appends to it: from the end, every
// character below "!" (blanks, line breaks, other control characters) and
// every full stop. Bytes from 0x80 up are text.
std::string TrimSystemText(std::string Text);

// Reads the last-error code and raises the OS error for it. Call it directly
// after the failed platform call, with no other platform call in between.
[[noreturn]] void RaiseLastOSError();
