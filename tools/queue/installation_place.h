// Where orvqueue finds the installation it is given, in the system's
// notation for jobctl and as a host directory for itself, and what it says
// when there is none.
#pragma once

#include <string>
#include <vector>

namespace orv::tools {

struct InstallationPlace {
  std::string system;  // as jobctl is given it: "C:\KESTRALI"
  std::string host;    // the host directory it stands for
  // Empty when an installation is there; otherwise the lines that say that
  // it was not found, where it was looked for and how to name it.
  std::vector<std::string> not_found;
};

// `given` is either the system's notation (a drive path, "C:\KESTRALI",
// the drive mapped by ORV_DRIVES) or a host directory (any text with a
// '/'), which is named by the drive whose directory holds it. An
// installation is a directory holding its System Control Database.
InstallationPlace FindInstallation(const std::string& given);

}  // namespace orv::tools
