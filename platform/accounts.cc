#include "platform/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/computer_name.h"
#include "platform/env_var.h"

namespace orv::platform {
namespace {

struct ServerAccounts {
  std::string name;
  uint32_t type_bits = 0;
  std::vector<std::string> users;
};

struct AccountFile {
  std::string lan_group;
  std::vector<ServerAccounts> servers;
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Reads the file at every call, so that a changed file is seen at once.
AccountFile ReadAccounts() {
  AccountFile result;
  auto file = GetEnvironment("ORV_NETWORK_FILE");
  if (!file || file->empty()) return result;
  std::ifstream in(*file);
  std::string line;
  size_t server_indent = std::string::npos;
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
    if (name.empty()) continue;
    if (server_indent != std::string::npos && indent <= server_indent) {
      server_indent = std::string::npos;
    }
    if (kind == "langroup" && indent == 0) {
      result.lan_group = std::string(name);
    } else if (kind == "server") {
      result.servers.push_back({std::string(name), 0, {}});
      server_indent = indent;
    } else if (server_indent != std::string::npos && kind == "user") {
      result.servers.back().users.emplace_back(name);
    } else if (server_indent != std::string::npos && kind == "type") {
      result.servers.back().type_bits =
          static_cast<uint32_t>(std::strtoul(std::string(name).c_str(), nullptr, 0));
    }
  }
  return result;
}

std::string_view PlainServerName(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return server;
}

const ServerAccounts* FindServer(const AccountFile& file, std::string_view server) {
  for (const ServerAccounts& s : file.servers) {
    if (SameName(s.name, server)) return &s;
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

uint32_t ListNormalUsers(std::string_view server, std::vector<std::string>* users) {
  users->clear();
  server = PlainServerName(server);
  AccountFile file = ReadAccounts();
  if (const ServerAccounts* s = FindServer(file, server)) {
    *users = s->users;
    return 0;
  }
  return SameName(server, ComputerName()) ? 0 : kErrorBadNetPath;
}

uint32_t ServerTypeBits(std::string_view server, uint32_t* bits) {
  *bits = 0;
  AccountFile file = ReadAccounts();
  if (const ServerAccounts* s = FindServer(file, PlainServerName(server))) {
    *bits = s->type_bits;
    return 0;
  }
  return SameName(PlainServerName(server), ComputerName()) ? 0 : kErrorBadNetPath;
}

}  // namespace orv::platform
