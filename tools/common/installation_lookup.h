// Where a tool finds the installation it is given, in the system's notation
// for jobctl and as a host directory for itself, and what every tool says
// when there is none: the same words from orvqueue, orvshow and orvcheck.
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

// What ORV_DRIVES says, in words: "ORV_DRIVES=C=/srv/c", or that it is
// unset and C: stands for /.
std::string DrivesSetting();

// The drives ORV_DRIVES maps, each with the host directory it stands for:
// "C: /srv/c, D: /srv/data".
std::string DrivesInWords();

// The drive path by which the programs reach the host path `host` (made
// absolute): on the drive whose directory holds it most closely
// ("C:\KESTRALI"); "" when no drive's directory holds it, for the
// programs, which reach every place by a drive path, would look for it
// elsewhere.
std::string HostDrivePath(const std::string& host);

// `given` is either the system's notation (a drive path, "C:\KESTRALI",
// the drive mapped by ORV_DRIVES) or a host directory (any text with a
// '/'), which is named by the drive whose directory holds it. An
// installation is a directory holding its System Control Database. `tool`
// begins each line ("orvqueue").
InstallationPlace FindInstallation(const std::string& tool, const std::string& given);

// For the tools that take the installation as a host directory only: the
// lines FindInstallation gives when no installation is in `host_directory`,
// empty when one is there.
std::vector<std::string> MissingInstallation(const std::string& tool,
                                             const std::string& host_directory);

// A command file is given to jobctl as a drive path. `given` as the operator
// typed it: a host path (any text with a '/') becomes the drive path of the
// drive whose directory holds it, "" when no drive's does; a drive path is
// taken as it is.
std::string CommandFileSystemPath(const std::string& given);

// What to say when jobctl could not open the command file `given`: where it
// leads on this computer and which drive path it should be given as.
std::string CommandFileHint(const std::string& given);

}  // namespace orv::tools
