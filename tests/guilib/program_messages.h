// For the windowed tests: a program directory with the built message
// resource file (a windowed program's start-up opens it there), the profile
// kept beside it and the family's mailboxes in their own directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gui/win_app.h"

namespace orv::test {

inline void CopyMessageFiles(const std::string& program_directory) {
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    std::filesystem::copy_file(std::filesystem::path(ORV_RESOURCE_DIR) / name,
                               std::filesystem::path(program_directory) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Makes `program_directory` the program's (and the profile's) directory and
// `mailbox_directory` the mailboxes'; LeaveProgramDirectory undoes the
// settings.
inline void UseProgramDirectory(const std::string& program_directory, const std::string& mailbox_directory) {
  setenv("ORV_MSG_DIR", mailbox_directory.c_str(), 1);
  setenv("ORV_PROFILE_DIR", program_directory.c_str(), 1);
  gui::CWinApp::SetProgramDirectory(program_directory);
  CopyMessageFiles(program_directory);
}

inline void LeaveProgramDirectory() {
  unsetenv("ORV_MSG_DIR");
  unsetenv("ORV_PROFILE_DIR");
}

}  // namespace orv::test
