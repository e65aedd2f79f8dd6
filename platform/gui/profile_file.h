// The program's profile: an INI file of sections and keys.
//
// The file lives in $ORV_PROFILE_DIR (default: the user's configuration
// directory, $XDG_CONFIG_HOME or ~/.config). Section and key names compare
// without regard to ASCII case, as profile names always have. Every write
// reads the file afresh, changes one entry and replaces the whole file
// atomically (a temporary file renamed over it), so a reader never sees half
// a file and a failed write leaves the old one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::gui {

struct ProfileEntry {
  std::string key;
  std::string value;
};

struct ProfileSection {
  std::string name;
  std::vector<ProfileEntry> entries;
};

// The parsed contents of a profile file.
class ProfileData {
 public:
  // Reads INI text: "[section]" lines, "key=value" lines (blanks around the
  // key and value dropped), ';' comment lines; other lines are ignored. An
  // entry before the first section is dropped. Never fails.
  static ProfileData Parse(std::string_view text);
  std::string Format() const;

  // The value of the entry, or null when there is none.
  const std::string* Find(std::string_view section, std::string_view key) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);

  const std::vector<ProfileSection>& sections() const { return sections_; }

 private:
  std::vector<ProfileSection> sections_;
};

// The host path of the profile file `name` (a bare file name; any directory
// part is refused, returning an empty text).
std::string ProfilePath(std::string_view name);

// Reads the file (missing: empty contents). False only when it exists and
// cannot be read.
bool LoadProfile(const std::string& path, ProfileData* data);

// Sets one entry in the file and replaces it atomically. False when the
// file could not be read or replaced.
bool WriteProfileEntry(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);

}  // namespace orv::gui
