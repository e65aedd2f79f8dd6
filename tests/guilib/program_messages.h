// For the windowed tests: a program directory with the built message
// resource file (a windowed program's start-up opens it there), the profile
// kept beside it and the family's mailboxes in their own directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/gui/profile_file.h"
#include "platform/gui/win_app.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

inline void CopyMessageFiles(const std::string& program_directory) {
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    std::filesystem::copy_file(std::filesystem::path(ORV_RESOURCE_DIR) / name,
                               std::filesystem::path(program_directory) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Makes `program_directory` the program's (and the profile's) directory;
// LeaveProgramDirectory undoes the setting.
inline void UseProgramDirectory(const std::string& program_directory) {
  setenv("ORV_PROFILE_DIR", program_directory.c_str(), 1);
  gui::CWinApp::SetProgramDirectory(program_directory);
  CopyMessageFiles(program_directory);
}

inline void LeaveProgramDirectory() { unsetenv("ORV_PROFILE_DIR"); }

// While alive: `directory` (a scratch directory of its own when none is
// given) is the program's directory and the mailboxes have a scratch
// directory of their own; at its end the program's mailboxes are closed and
// the settings undone.
class ProgramDirectory {
 public:
  ProgramDirectory() : ProgramDirectory(std::string()) {}
  explicit ProgramDirectory(std::string directory)
      : path_(directory.empty() ? own_.emplace().path() : std::move(directory)) {
    UseProgramDirectory(path_);
  }
  ~ProgramDirectory() {
    MSG_AtExit();
    LeaveProgramDirectory();
  }
  ProgramDirectory(const ProgramDirectory&) = delete;
  ProgramDirectory& operator=(const ProgramDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const ScopedMessageDir& mailboxes() const { return mailboxes_; }

  // The program's profile kestrali.ini there: written whole, and one value
  // as stored (`absent` when there is none).
  void WriteProfile(const std::string& text) const { std::ofstream(File("kestrali.ini")) << text; }
  std::string ProfileValue(const std::string& section, const std::string& key, const char* absent = "") const {
    gui::ProfileData data;
    gui::LoadProfile(File("kestrali.ini"), &data);
    const std::string* value = data.Find(section, key);
    return value != nullptr ? *value : absent;
  }

 private:
  std::optional<ScratchDir> own_;
  ScopedMessageDir mailboxes_;
  std::string path_;
};

}  // namespace orv::test
