// For the windowed tests: puts the built message resource file into a test's
// program directory, where a windowed program's start-up opens it.
#pragma once

#include <filesystem>
#include <string>

namespace orv::test {

inline void CopyMessageFiles(const std::string& program_directory) {
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    std::filesystem::copy_file(std::filesystem::path(ORV_RESOURCE_DIR) / name,
                               std::filesystem::path(program_directory) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace orv::test
