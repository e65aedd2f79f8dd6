/*
 * Turns what an operator typed into a pair of paths, the system's drive path and the host
 * directory, and words the answer when nothing is found there. A '/' anywhere in the text makes it
 * a host path; other text is taken as the system's notation. Host paths are first made absolute,
 * then mapped to a drive and back to prove that the drive path leads to the same place. Failures
 * are returned as text for the caller to print.
 */
#include "tools/common/installation_lookup.h"

#include <cstdlib>
#include <filesystem>

#include "platform/host_path.h"

namespace orv::tools {
namespace {

// The first file of the System Control Database: an installation has it.
constexpr const char* kControlDatabaseFile = "ASNX.OVC";

// Works on the text alone, apart from the current directory put before a relative path: symbolic
// links are not resolved. "/srv/c/./KESTRALI/" becomes "/srv/c/KESTRALI"; the size test keeps "/"
// itself from being stripped to nothing.
std::string AbsoluteHost(const std::string& given) {
  std::error_code error;
  std::string host = std::filesystem::absolute(given, error).lexically_normal().string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// The lines saying that `given`, looked for in `looked` (the host directory
// `host` in words), holds no installation; empty when it holds one.
std::vector<std::string> NotThere(const std::string& tool, const std::string& given,
                                  const std::string& host, const std::string& looked) {
  namespace fs = std::filesystem;
  std::error_code error;
  // With an error code given, a failed lookup yields false instead of throwing, so a directory
  // that cannot be examined is reported like one that is absent.
  if (!fs::is_directory(host, error)) {
    return {tool + ": no installation " + given + ": it was looked for in " + looked +
            ", which is not a directory."};
  }
  // Only the file's presence is tested; it is not opened, so a damaged database still counts as an
  // installation here.
  if (!fs::exists(host + "/" + kControlDatabaseFile, error)) {
    return {tool + ": no installation " + given + ": it was looked for in " + looked +
            ", which holds no System Control Database (" + kControlDatabaseFile + ")."};
  }
  return {};
}

}  // namespace

std::string DrivesSetting() {
  const char* drives = std::getenv("ORV_DRIVES");
  // An ORV_DRIVES that is set but empty is worded as unset.
  return drives != nullptr && *drives != '\0' ? std::string("ORV_DRIVES=") + drives
                                              : "ORV_DRIVES unset, so C: stands for /";
}

std::string DrivesInWords() {
  std::string words;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string directory;
    // Letters that are not fixed drives, or whose root has no host directory, are left out of the
    // list.
    if (!platform::IsFixedDrive(letter) ||
        !platform::ToHostPathAsNamed(std::string(1, letter) + ":\\", &directory)) {
      continue;
    }
    words += (words.empty() ? "" : ", ") + std::string(1, letter) + ": " + directory;
  }
  return words;
}

std::string HostDrivePath(const std::string& host) {
  const std::string absolute = AbsoluteHost(host);
  const std::string system = platform::HostDirectoryToSystem(absolute);
  std::string back;
  // The drive path must lead back to where it came from, otherwise the programs would open another
  // place. The two are compared as paths, not as strings, so doubled separators make no
  // difference.
  if (system.size() < 2 || system[1] != ':' || !platform::ToHostPath(system, &back) ||
      std::filesystem::path(back) != std::filesystem::path(absolute)) {
    return "";
  }
  return system;
}

InstallationPlace FindInstallation(const std::string& tool, const std::string& given) {
  InstallationPlace place;
  std::string looked;  // where it was looked for, in words
  if (given.find('/') != std::string::npos) {
    // A host directory: the drive whose directory holds it names it.
    place.host = AbsoluteHost(given);
    place.system = HostDrivePath(place.host);
    if (place.system.empty()) {
      // The system path is filled in even though no drive holds the directory, so a caller must
      // look at not_found before it uses the path.
      place.system = platform::HostDirectoryToSystem(place.host);
      place.not_found = {
          tool + ": the installation " + given + " cannot be named: no drive's directory holds " +
              place.host + " (" + DrivesSetting() + ").",
      };
    }
    looked = place.host;
  } else {
    place.system = given;
    if (!platform::ToHostPath(given, &place.host)) {
      place.not_found = {tool + ": the installation " + given +
                         " names no place on this computer: its drive is not one ORV_DRIVES "
                         "maps (" + DrivesSetting() + ")."};
    }
    looked = place.host + " (" + DrivesSetting() + ")";
  }
  // The disk is looked at only when the place could be named; a naming failure already has its own
  // line, which this would overwrite.
  if (place.not_found.empty()) place.not_found = NotThere(tool, given, place.host, looked);
  // Either kind of failure ends with the same advice, so not_found holds two lines: what went
  // wrong, then how to name an installation.
  if (!place.not_found.empty()) {
    place.not_found.push_back(
        "Name the installation either in the system's notation, as a drive path such as "
        "C:\\KESTRALI, where ORV_DRIVES says which host directory each drive stands for "
        "(C=/ when unset), or by its host directory, such as /srv/kestrali/c/KESTRALI, which "
        "must lie in the directory of a drive ORV_DRIVES names; orvinst makes an installation.");
  }
  return place;
}

std::vector<std::string> MissingInstallation(const std::string& tool,
                                             const std::string& host_directory) {
  // No drive is involved here, so a directory outside the mapped drives is accepted as long as it
  // holds the control database.
  const std::string host = AbsoluteHost(host_directory);
  std::vector<std::string> lines = NotThere(tool, host_directory, host, host);
  if (!lines.empty()) {
    lines.push_back("Name the installation by its host directory, the one orvinst was given "
                    "(such as /srv/kestrali/c/KESTRALI); orvinst makes an installation.");
  }
  return lines;
}

std::string CommandFileSystemPath(const std::string& given) {
  return given.find('/') == std::string::npos ? given : HostDrivePath(given);
}

// An empty answer means that the name leads to a regular file, so the reason jobctl failed lies
// elsewhere. The cases run from the name to the disk: first whether the text can be a drive path,
// then whether its drive is mapped, then whether a file is there.
std::string CommandFileHint(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::string how =
      "; jobctl opens a command file by its drive path, such as C:\\full.cmd, where ORV_DRIVES "
      "says which host directory each drive stands for (" + DrivesSetting() + ")";
  if (given.find('/') != std::string::npos) {
    const std::string host = AbsoluteHost(given);
    const std::string system = CommandFileSystemPath(given);
    if (system.empty()) {
      // The advice needs a mapped C:. With C: standing for /srv/c, /home/op/full.cmd gets "put it
      // in /srv/c and give it as C:\full.cmd"; without C: the sentence just ends.
      std::string drive_c;
      const bool c_mapped = platform::ToHostPath("C:\\", &drive_c);
      return "The command file " + host + " lies in no drive's directory" + how +
             (c_mapped ? ": put it in " + drive_c + " and give it as C:\\" +
                             fs::path(host).filename().string() + "."
                       : ".");
    }
    if (!fs::is_regular_file(host, error)) {
      return "The command file " + host + " (" + system + ") is not a file.";
    }
    return "";
  }
  std::string host;
  // A bare name such as "full.cmd" stops here, since its second character is no colon.
  if (given.size() < 2 || given[1] != ':') {
    return "The command file " + given + " is not a drive path" + how + ".";
  }
  if (!platform::ToHostPath(given, &host)) {
    return "The command file " + given + " names no place on this computer: its drive is not "
           "one ORV_DRIVES maps (" + DrivesSetting() + ").";
  }
  if (!fs::is_regular_file(host, error)) {
    return "The command file " + given + " stands for " + host + " on this computer (" +
           DrivesSetting() + "), which is not a file.";
  }
  return "";
}

}  // namespace orv::tools
