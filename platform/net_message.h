// Network messages to users, stood in for by spool files.
//
// A message to user U on server S becomes a new file under
// $ORV_MSG_SPOOL/S/U/ holding the message as sent: UTF-16LE text with its
// terminator. A missing user directory answers "name not found" (2273); a
// server or user name that could leave the spool directory is refused with
// "invalid name" (123).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {

inline constexpr uint32_t kWinInvalidName = 123;
inline constexpr uint32_t kNerrNameNotFound = 2273;

// The spool root: $ORV_MSG_SPOOL, default /var/spool/kestrali/messages.
std::string MessageSpoolDirectory();

// True for a name that is one plain directory entry: not empty, not "." or
// "..", without '/' or NUL.
bool IsPlainName(std::string_view name);

// Converts text of the C locale's single-byte code page to UTF-16LE, with
// the terminator.
std::u16string ToUtf16(std::string_view text);

// Writes one message; 0 or a system error number.
uint32_t SendNetMessage(std::string_view server, std::string_view user, const std::u16string& text);

}  // namespace orv::platform
