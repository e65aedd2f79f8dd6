/*
 * Keeps a note of an installation's directory inside that directory and later compares it with
 * where the installation is found. Both sides pass through the same canonical form, so a symbolic
 * link or a trailing slash does not look like a move.
 */
#include "tools/common/installation_place.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_modes.h"

namespace orv::tools {
namespace {

std::string PlaceFile(const std::string& directory) {
  return directory + "/" + kInstallationPlaceFile;
}

// The directory as one path, symbolic links resolved where it exists.
std::string Canonical(const std::string& directory) {
  std::error_code error;
  // Resolves the part of the path that exists and cleans the rest by text; if that fails, the
  // plain absolute path serves.
  std::filesystem::path path = std::filesystem::weakly_canonical(directory, error);
  if (error) path = std::filesystem::absolute(directory, error).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool NoteInstallationPlace(const std::string& directory, std::string* error) {
  if (!platform::WriteHostFile(PlaceFile(directory), Canonical(directory) + "\n",
                              platform::kOwnFileMode)) {
    *error = "cannot write " + PlaceFile(directory);
    return false;
  }
  return true;
}

bool CheckInstallationPlace(const std::string& directory, std::string* error) {
  std::ifstream in(PlaceFile(directory));
  // A note that cannot be opened passes, as does one whose first line is empty: only a differing
  // place is refused.
  if (!in) return true;
  std::string noted;
  std::getline(in, noted);
  if (noted.empty()) return true;
  const std::string here = Canonical(directory);
  if (noted == here) return true;
  *error = "the installation in " + here + " was made in " + noted +
           ": an installation cannot be moved or copied (its records and targets.conf name the "
           "trees of that place); make a new one here with orvinst";
  return false;
}

}  // namespace orv::tools
