/*
 * Turns the given installation, a host directory or a drive path, into both its system name and
 * its host directory, then tests that the directory is there and holds the control database.
 * Failures come back as message lines in not_found, so an empty not_found is the sign of success.
 * The file tests run only when the name could be mapped, which keeps the first reason found as the
 * one reported.
 */
#include "tools/queue/installation_place.h"

#include <cstdlib>
#include <filesystem>

#include "platform/host_path.h"

namespace orv::tools {
namespace {

// The first file of the System Control Database: an installation has it.
constexpr const char* kControlDatabaseFile = "ASNX.OVC";

// An empty ORV_DRIVES is reported like an unset one.
std::string DrivesSetting() {
  const char* drives = std::getenv("ORV_DRIVES");
  return drives != nullptr && *drives != '\0' ? std::string("ORV_DRIVES=") + drives
                                              : "ORV_DRIVES unset, so C: stands for /";
}

}  // namespace

InstallationPlace FindInstallation(const std::string& given) {
  namespace fs = std::filesystem;
  InstallationPlace place;
  std::error_code error;
  std::string looked;  // where it was looked for, in words
  // A slash anywhere selects the host form: ./KESTRALI is a host directory, plain KESTRALI is not.
  if (given.find('/') != std::string::npos) {
    // A host directory: the drive whose directory holds it names it.
    place.host = fs::absolute(given, error).lexically_normal().string();
    while (place.host.size() > 1 && place.host.back() == '/') place.host.pop_back();
    place.system = platform::HostDirectoryToSystem(place.host);
    std::string back;
    // Mapping the system name back must reach the same directory, or the name would lead
    // elsewhere. The length test comes first because it guards the index.
    if (place.system.size() < 2 || place.system[1] != ':' ||
        !platform::ToHostPath(place.system, &back) || fs::path(back) != fs::path(place.host)) {
      place.not_found = {
          "orvqueue: the installation " + given + " cannot be named: no drive's directory holds " +
              place.host + " (" + DrivesSetting() + ").",
      };
    }
    looked = place.host;
  } else {
    place.system = given;
    if (!platform::ToHostPath(given, &place.host)) {
      place.not_found = {"orvqueue: the installation " + given +
                         " names no place on this computer: its drive is not one ORV_DRIVES "
                         "maps (" + DrivesSetting() + ")."};
    }
    looked = place.host + " (" + DrivesSetting() + ")";
  }
  if (place.not_found.empty()) {
    // With the error argument a failed lookup yields false instead of throwing, so it is reported
    // as not a directory.
    if (!fs::is_directory(place.host, error)) {
      place.not_found = {"orvqueue: no installation " + given + ": it was looked for in " +
                         looked + ", which is not a directory."};
    } else if (!fs::exists(place.host + "/" + kControlDatabaseFile, error)) {
      place.not_found = {"orvqueue: no installation " + given + ": it was looked for in " +
                         looked + ", which holds no System Control Database (" +
                         kControlDatabaseFile + ")."};
    }
  }
  if (!place.not_found.empty()) {
    place.not_found.push_back(
        "Name the installation either in the system's notation, as a drive path such as "
        "C:\\KESTRALI, where ORV_DRIVES says which host directory each drive stands for "
        "(C=/ when unset), or by its host directory, such as /srv/kestrali/c/KESTRALI, which "
        "must lie in the directory of a drive ORV_DRIVES names; orvinst makes an installation.");
  }
  return place;
}

}  // namespace orv::tools
