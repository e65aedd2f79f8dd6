// A program of the family for the current-installation tests: with
// "select <n>" it makes installation n current through its own installation
// list; then it prints "current <number> <has>" as its list reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adminlib/admin_session.h"

int main(int argc, char** argv) {
  orv::CInstallationList list(nullptr);
  if (argc == 3 && std::strcmp(argv[1], "select") == 0) {
    list.SelectInstallation(uint32_t(std::strtoul(argv[2], nullptr, 10)));
  } else if (argc != 2 || std::strcmp(argv[1], "show") != 0) {
    return 2;
  }
  std::printf("current %u %d\n", unsigned(list.GetCurrentInstallation()),
              list.HasCurrentInstallation() ? 1 : 0);
  return 0;
}
