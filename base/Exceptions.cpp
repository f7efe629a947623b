// The OS error: one place that turns a last-error code into a message.
#include "base/Exceptions.h"

#include "platform/Platform.h"

std::string TrimSystemText(std::string Text) {
  while (!Text.empty()) {
    unsigned char Last = static_cast<unsigned char>(Text.back());
    if (Last < 0x21 || Last == '.')
      Text.pop_back();
    else
      break;
  }
  return Text;
}

std::string OSErrorMessage(std::uint32_t Code) {
  if (Code == 0) return "A call to an OS function failed";
  std::string Message = "System Error.  Code: " + std::to_string(static_cast<std::int32_t>(Code)) +
                        ".\r\n" + TrimSystemText(plat::SystemErrorText(Code));
  // A lock that could not be had is named: the file or directory tells on
  // which file system there are no locks.
  std::string Subject;
  bool Directory = false;
  if (plat::LastLockFailure(Code, &Subject, &Directory))
    Message += (Directory ? "; cannot lock directory: " : "; cannot lock: ") + Subject;
  return Message;
}

std::string OSErrorInline(std::uint32_t Code) {
  if (Code == 0) return "A call to an OS function failed";
  std::string Text = TrimSystemText(plat::SystemErrorText(Code));
  for (char& C : Text)
    if (static_cast<unsigned char>(C) < 0x20) C = ' ';
  return "System Error.  Code: " + std::to_string(static_cast<std::int32_t>(Code)) + ". " + Text;
}

void RaiseLastOSError() {
  std::uint32_t Code = plat::GetLastError();
  throw EOSError(OSErrorMessage(Code), Code);
}
