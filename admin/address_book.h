// The address book of the notification page: the mail provider's, logged on
// with the service account's mail profile, from which an e-mail name is
// picked.
#pragma once

#include <string>

#include "platform/gui/win_types.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;

// NFY-23: the mail logon failed ("%s%lu": profile, the provider's error).
inline constexpr StatusCode kNfyMailLogon = 0x820017;

// The profile of a service account: its name after the first backslash
// (the whole name without one).
std::string MailProfileOf(const std::string& account);

// Loads the provider from the program's directory (nothing happens without
// it), logs on with the profile and password of the DBSYSTEM record and opens
// the address book; true with the first picked recipient's name. A failed
// logon is reported as NFY-23.
bool PickMailAddress(const DbTable* system, gui::HWND window, std::string* address);

}  // namespace orv
