// Accounts and domains, stood in for by the network configuration file of
// the browsing stand-in ($ORV_NETWORK_FILE, see network_browse.h), which
// may also hold:
//
//   langroup <name>          (top level) the workstation's domain
//   server <name>
//     type <bits>            0x8 domain controller, 0x10 backup controller
//     domain <name>          the domain it serves (default: the langroup)
//     user <name>            a normal user account of the server
//     group <name>           a global group of the server, with its
//       member <name>          user accounts
//     localgroup <name>      a local group of the server, with its members:
//       member <name>          "NAME" (an account of the server itself) or
//                              "DOMAIN\NAME" (an account or global group of
//                              a domain)
//     refuse <error>         every account query on the server fails with
//                            this error (1326: the logon was refused)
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
inline constexpr uint32_t kErrorNoSuchAlias = 1376;      // no such local group
inline constexpr uint32_t kErrorLogonFailure = 1326;
inline constexpr uint32_t kErrorGroupNotFound = 2220;
inline constexpr uint32_t kErrorUserNotFound = 2221;
inline constexpr uint32_t kErrorNoDomainController = 2453;

// Server type bits of a domain controller and a backup controller.
inline constexpr uint32_t kServerTypeDomainController = 0x8;
inline constexpr uint32_t kServerTypeBackupController = 0x10;

// The account domain of the process's user: the configured LAN group, else
// the computer name.
uint32_t AccountDomain(std::string* domain);
// The login name of the process's user.
uint32_t ProcessUserName(std::string* name);
// Whether two names name the same account of this computer: equal without
// regard to case, or one plain ("backup") and the other that name
// qualified by this computer's name or the account domain ("DEMO\backup").
bool SameAccount(std::string_view a, std::string_view b);
// The normal user accounts of a server ("NAME" or "\\NAME"), in the order
// the file gives them. 53 for a server that is neither configured nor this
// computer.
uint32_t ListNormalUsers(std::string_view server, std::vector<std::string>* users);
// The type bits of a configured server (0 when none are given).
uint32_t ServerTypeBits(std::string_view server, uint32_t* bits);

// The workstation's computer name and its LAN group (empty when none is
// configured).
uint32_t WorkstationInfo(std::string* computer, std::string* lan_group);

struct ServerTypeEntry {
  std::string name;
  uint32_t type_bits;
};
// The servers of the workstation's domain with their type bits, in the
// file's order.
uint32_t ListDomainServers(std::vector<ServerTypeEntry>* servers);

// The name of a domain controller of `domain` (without backslashes);
// kErrorNoDomainController when the domain has none.
uint32_t FindDomainController(std::string_view domain, std::string* controller);

// 0 when `user` is a user account of the server; kErrorUserNotFound else.
uint32_t FindUser(std::string_view server, std::string_view user);

// The members of a global / local group of the server, as the file gives
// them. kErrorGroupNotFound / kErrorNoSuchAlias for a missing group.
uint32_t ListGroupMembers(std::string_view server, std::string_view group,
                          std::vector<std::string>* members);
uint32_t ListLocalGroupMembers(std::string_view server, std::string_view group,
                               std::vector<std::string>* members);

// The global groups of the server that hold the user account `user`.
uint32_t ListUserGroups(std::string_view server, std::string_view user,
                        std::vector<std::string>* groups);
// The local groups of the server that hold `account` ("NAME" of the server,
// or "DOMAIN\NAME"), directly or through a global group of its domain.
uint32_t ListUserLocalGroups(std::string_view server, std::string_view account,
                             std::vector<std::string>* groups);

}  // namespace orv::platform
