/*
 * Answers account, group and domain queries from a text configuration file. Each query parses the
 * file afresh through ReadAccounts into its own AccountFile, so no state is shared between calls,
 * and pointers to servers or groups stay good only while that local copy lives. Queries on a
 * server mostly pass through QueryServer, which picks the entry and yields its configured refusal,
 * and then search its lists without regard to ASCII case. List outputs are cleared first, so a
 * failed query leaves them empty.
 */
#include "platform/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/ascii_name.h"
#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "platform/user_config.h"

namespace orv::platform {
namespace {

struct Group {
  std::string name;
  std::vector<std::string> members;
};

struct ServerAccounts {
  std::string name;
  uint32_t type_bits = 0;
  std::string domain;
  uint32_t refuse = 0;
  std::vector<std::string> users;
  std::vector<Group> groups;
  std::vector<Group> local_groups;
};

struct AccountFile {
  std::string lan_group;
  std::vector<ServerAccounts> servers;
};

// Reads the file at every call, so that a changed file is seen at once.
AccountFile ReadAccounts() {
  // Without a configured file, or with one that cannot be opened, the result has no servers and an
  // empty LAN group, which callers treat as a computer standing alone.
  AccountFile result;
  const std::string file = NetworkFile();
  if (file.empty()) return result;
  std::ifstream in(file);
  std::string line;
  // An indent of npos means that no block of that kind is open. Nesting is judged by leading
  // spaces alone; a tab is not skipped and would become part of the keyword.
  size_t server_indent = std::string::npos;
  size_t group_indent = std::string::npos;
  Group* group = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    std::string_view rest = std::string_view(line).substr(indent);
    const size_t blank = rest.find(' ');
    const std::string_view kind = rest.substr(0, blank);
    std::string_view name = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // A keyword without a value is dropped before the indent checks, so it neither opens nor
    // closes a block.
    if (name.empty()) continue;
    // A line closes a block when it is indented no deeper than the line that opened it. With a
    // group at indent 4, a member at 6 belongs to it, while a user at 4 ends the group but stays
    // in a server opened at 2.
    if (group_indent != std::string::npos && indent <= group_indent) {
      group_indent = std::string::npos;
      group = nullptr;
    }
    if (server_indent != std::string::npos && indent <= server_indent) {
      server_indent = std::string::npos;
    }
    if (kind == "langroup" && indent == 0) {
      result.lan_group = std::string(name);
    } else if (kind == "server") {
      ServerAccounts server;
      server.name = std::string(name);
      result.servers.push_back(std::move(server));
      server_indent = indent;
    } else if (group != nullptr && kind == "member") {
      group->members.emplace_back(name);
    } else if (server_indent == std::string::npos) {
      continue;
    } else if (kind == "user") {
      result.servers.back().users.emplace_back(name);
    } else if (kind == "type") {
      // Base 0 takes the radix from the prefix: "0x18" and "24" both give 24, and "030" is read as
      // octal, also 24. Text that is no number gives 0.
      result.servers.back().type_bits =
          static_cast<uint32_t>(std::strtoul(std::string(name).c_str(), nullptr, 0));
    } else if (kind == "domain") {
      result.servers.back().domain = std::string(name);
    } else if (kind == "refuse") {
      result.servers.back().refuse =
          static_cast<uint32_t>(std::strtoul(std::string(name).c_str(), nullptr, 0));
    } else if (kind == "group" || kind == "localgroup") {
      auto& groups = kind == "group" ? result.servers.back().groups : result.servers.back().local_groups;
      groups.push_back({std::string(name), {}});
      // Taken only after the push_back, which may move the vector's elements; an address from
      // before it could dangle.
      group = &groups.back();
      group_indent = indent;
    }
  }
  // Filled in after the whole file is read, because the langroup line may come after the servers
  // that depend on it.
  for (ServerAccounts& server : result.servers) {
    if (server.domain.empty()) server.domain = result.lan_group;
  }
  return result;
}

std::string_view PlainServerName(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return server;
}

// With duplicate names the first entry in the file wins. The result points into `file` and must
// not outlive it.
const ServerAccounts* FindServer(const AccountFile& file, std::string_view server) {
  for (const ServerAccounts& s : file.servers) {
    if (AsciiSameName(s.name, server)) return &s;
  }
  return nullptr;
}

// The server for an account query: 0, or the error the query fails with.
uint32_t QueryServer(const AccountFile& file, std::string_view server, const ServerAccounts** out) {
  server = PlainServerName(server);
  *out = FindServer(file, server);
  // Success can leave *out null: this computer needs no entry of its own, so callers must test the
  // pointer as well as the error. If it does have an entry, that entry's refusal applies.
  if (*out == nullptr) return AsciiSameName(server, ComputerName()) ? 0 : kErrorBadNetPath;
  return (*out)->refuse;
}

const Group* FindGroup(const std::vector<Group>& groups, std::string_view name) {
  for (const Group& g : groups) {
    if (AsciiSameName(g.name, name)) return &g;
  }
  return nullptr;
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (AsciiSameName(n, name)) return true;
  }
  return false;
}

// "DOMAIN\NAME" split; a name without a domain belongs to `own`.
std::pair<std::string_view, std::string_view> SplitAccount(std::string_view account,
                                                           std::string_view own) {
  const size_t slash = account.find('\\');
  if (slash == std::string_view::npos) return {own, account};
  return {account.substr(0, slash), account.substr(slash + 1)};
}

// The 0x8 bit is required, so a server typed 0x10 alone is passed over, while 0x18 qualifies. The
// first match in file order is taken.
const ServerAccounts* ControllerOf(const AccountFile& file, std::string_view domain) {
  for (const ServerAccounts& s : file.servers) {
    if ((s.type_bits & kServerTypeDomainController) != 0 && AsciiSameName(s.domain, domain)) return &s;
  }
  return nullptr;
}

}  // namespace

uint32_t AccountDomain(std::string* domain) {
  AccountFile file = ReadAccounts();
  *domain = file.lan_group.empty() ? ComputerName() : file.lan_group;
  return 0;
}

uint32_t ProcessUserName(std::string* name) {
  char buffer[1024];
  passwd entry;
  passwd* found = nullptr;
  // Looks up the effective user, not the real one. The entry's strings lie in `buffer`, so the
  // name is copied out before returning. A failed lookup, including one whose data exceeds the
  // buffer, falls back to USER.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    *name = found->pw_name;
    return 0;
  }
  if (auto user = GetEnvironment("USER"); user && !user->empty()) {
    *name = *user;
    return 0;
  }
  return 1332;  // no mapping between account names and security IDs
}

bool SameAccount(std::string_view a, std::string_view b) {
  if (AsciiSameName(a, b)) return true;
  // Puts a qualified name into `b`, so that one order serves both: SameAccount("DEMO\backup",
  // "backup") goes on with a = "backup" and b = "DEMO\backup".
  if (b.find('\\') == std::string_view::npos) std::swap(a, b);
  // Now `b` is the qualified one, if either is.
  const size_t slash = b.find('\\');
  // Two plain or two qualified names can match only by the full comparison above; "PC1\backup" and
  // "DEMO\backup" stay different even if both domains belong to this computer.
  if (slash == std::string_view::npos || a.find('\\') != std::string_view::npos ||
      !AsciiSameName(a, b.substr(slash + 1))) {
    return false;
  }
  const std::string_view domain = b.substr(0, slash);
  std::string account_domain;
  return AsciiSameName(domain, ComputerName()) ||
         (AccountDomain(&account_domain) == 0 && AsciiSameName(domain, account_domain));
}

uint32_t ListNormalUsers(std::string_view server, std::vector<std::string>* users) {
  users->clear();
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = nullptr;
  if (uint32_t error = QueryServer(file, server, &s)) return error;
  if (s != nullptr) *users = s->users;
  return 0;
}

// Goes to FindServer directly instead of QueryServer, so a server's `refuse` value does not hide
// its type bits.
uint32_t ServerTypeBits(std::string_view server, uint32_t* bits) {
  *bits = 0;
  AccountFile file = ReadAccounts();
  if (const ServerAccounts* s = FindServer(file, PlainServerName(server))) {
    *bits = s->type_bits;
    return 0;
  }
  return AsciiSameName(PlainServerName(server), ComputerName()) ? 0 : kErrorBadNetPath;
}

uint32_t WorkstationInfo(std::string* computer, std::string* lan_group) {
  *computer = ComputerName();
  *lan_group = ReadAccounts().lan_group;
  return 0;
}

uint32_t ListDomainServers(std::vector<ServerTypeEntry>* servers) {
  servers->clear();
  AccountFile file = ReadAccounts();
  for (const ServerAccounts& s : file.servers) {
    // Servers without a domain line were given the LAN group while reading, so they match here.
    // With no LAN group configured, both sides are empty and those servers are listed too.
    if (AsciiSameName(s.domain, file.lan_group)) servers->push_back({s.name, s.type_bits});
  }
  return 0;
}

uint32_t FindDomainController(std::string_view domain, std::string* controller) {
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = ControllerOf(file, domain);
  if (s == nullptr) return kErrorNoDomainController;
  *controller = s->name;
  return 0;
}

uint32_t FindUser(std::string_view server, std::string_view user) {
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = nullptr;
  if (uint32_t error = QueryServer(file, server, &s)) return error;
  return s != nullptr && Listed(s->users, user) ? 0 : kErrorUserNotFound;
}

namespace {

// The members of a global (`local` false) or local group of the server.
uint32_t ListMembers(std::string_view server, std::string_view group, bool local,
                     std::vector<std::string>* members) {
  members->clear();
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = nullptr;
  if (uint32_t error = QueryServer(file, server, &s)) return error;
  const Group* g = s != nullptr ? FindGroup(local ? s->local_groups : s->groups, group) : nullptr;
  // A null server, meaning this computer without an entry, has no groups and ends here as well,
  // with the error of the kind of group asked for.
  if (g == nullptr) return local ? kErrorNoSuchAlias : kErrorGroupNotFound;
  *members = g->members;
  return 0;
}

}  // namespace

uint32_t ListGroupMembers(std::string_view server, std::string_view group,
                          std::vector<std::string>* members) {
  return ListMembers(server, group, false, members);
}

uint32_t ListLocalGroupMembers(std::string_view server, std::string_view group,
                               std::vector<std::string>* members) {
  return ListMembers(server, group, true, members);
}

uint32_t ListUserGroups(std::string_view server, std::string_view user,
                        std::vector<std::string>* groups) {
  groups->clear();
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = nullptr;
  if (uint32_t error = QueryServer(file, server, &s)) return error;
  // The account must be listed as a user of the server; standing in a group's member list alone is
  // not enough.
  if (s == nullptr || !Listed(s->users, user)) return kErrorUserNotFound;
  for (const Group& g : s->groups) {
    if (Listed(g.members, user)) groups->push_back(g.name);
  }
  return 0;
}

uint32_t ListUserLocalGroups(std::string_view server, std::string_view account,
                             std::vector<std::string>* groups) {
  groups->clear();
  AccountFile file = ReadAccounts();
  const ServerAccounts* s = nullptr;
  if (uint32_t error = QueryServer(file, server, &s)) return error;
  // Plain names, in the query and in the member entries alike, are taken as qualified by this
  // name, so "anna" and "FS1\anna" are the same on server FS1.
  const std::string own = s != nullptr ? s->name : ComputerName();
  const auto [domain, user] = SplitAccount(account, own);
  // The account must exist where its domain keeps it.
  const ServerAccounts* home = AsciiSameName(domain, own) ? s : ControllerOf(file, domain);
  if (home == nullptr || !Listed(home->users, user)) return kErrorUserNotFound;
  // The account exists in another domain, but this computer has no entry and so no local groups:
  // success with an empty list.
  if (s == nullptr) return 0;
  for (const Group& g : s->local_groups) {
    bool member = false;
    for (const std::string& entry : g.members) {
      const auto [member_domain, member_name] = SplitAccount(entry, own);
      // Only entries of the account's own domain can match, which is why `home` is the right place
      // to look up a global group below. For "DEMO\anna", the entry "DEMO\staff" matches if the
      // DEMO controller's group staff lists anna.
      if (!AsciiSameName(member_domain, domain)) continue;
      if (AsciiSameName(member_name, user)) {
        member = true;
      } else if (const Group* global = FindGroup(home->groups, member_name)) {
        member = Listed(global->members, user);  // through a global group
      }
      // Stops at the first matching entry, so a group that holds the account both directly and
      // through a global group is reported once.
      if (member) break;
    }
    if (member) groups->push_back(g.name);
  }
  return 0;
}

}  // namespace orv::platform
