// Accounts and domains, stood in for by the network configuration file of
// the browsing stand-in ($ORV_NETWORK_FILE, see network_browse.h), which
// may also hold:
//
//   langroup <name>          (top level) the workstation's domain
//   server <name>
//     type <bits>            0x8 domain controller, 0x10 backup controller
//     user <name>            a normal user account of the server
//
// Without a file (or a server not named in it) the local computer stands
// alone, without accounts. Results are system error numbers (0 success).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

inline constexpr uint32_t kErrorBadNetPath = 53;

// The account domain of the process's user: the configured LAN group, else
// the computer name.
uint32_t AccountDomain(std::string* domain);
// The login name of the process's user.
uint32_t ProcessUserName(std::string* name);
// The normal user accounts of a server ("NAME" or "\\NAME"), in the order
// the file gives them. 53 for a server that is neither configured nor this
// computer.
uint32_t ListNormalUsers(std::string_view server, std::vector<std::string>* users);
// The type bits of a configured server (0 when none are given).
uint32_t ServerTypeBits(std::string_view server, uint32_t* bits);

}  // namespace orv::platform
