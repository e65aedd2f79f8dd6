// A small installation for tests of the console programs: a directory with
// the message resource file built from tools/rsc/messages.txt and a new
// System Control Database holding its DBSYSTEM record and one media
// library, "LIB".
#pragma once

#include <cstdint>
#include <string>

namespace orv::test {

struct InstallationOptions {
  bool resource_files = true;           // copy KSTRNDX.RSF and KSTRDAT.RSF
  const char* service_user = "backup";  // DBSYSTEM's service account
  const char* service_password = "secret";
  uint16_t max_exceptions = 200;
  uint16_t max_exception_age = 14;
  const char* mail_volume = nullptr;    // a DBMAIL_VOLUME record when given
};

// Copies the built message resource file into the host directory.
bool CopyResourceFiles(const std::string& host_directory);

// Makes the host directory (and its parents) an installation; false when a
// step fails. The engine is left as it was found.
bool MakeInstallation(const std::string& host_directory, const InstallationOptions& options = {});

}  // namespace orv::test
