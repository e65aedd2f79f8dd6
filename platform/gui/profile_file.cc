// The profile INI file (see profile_file.h).
#include "platform/gui/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace orv::gui {
namespace {

// Reads, edits and rewrites an INI profile held as a ProfileData. ProfilePath picks the location,
// LoadProfile reads the bytes and Parse splits them into sections, where Find and Set look names
// up through SameName. WriteProfileEntry runs the whole cycle: load, Set, Format into a temporary
// file, then rename over the old one. Nothing is cached between calls, so each write starts from
// what is on disk.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Blanks go from both ends, but '\r' only from the back, which lets files with CRLF line ends
// parse like the others.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Names and values are kept on one line of their own.
std::string OneLine(std::string_view s) {
  // A line break inside a name or value would be read back as a separate line, so breaks are
  // dropped: "a\nb" becomes "ab".
  std::string out;
  for (char c : s) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

ProfileData ProfileData::Parse(std::string_view text) {
  ProfileData data;
  ProfileSection* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack its '\n'; then all the remaining text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Comment lines are not stored, so Format writes a file without them.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A heading without ']' is skipped and the section before it stays current.
      if (close == std::string_view::npos) continue;
      std::string_view name = Trim(line.substr(1, close - 1));
      current = nullptr;
      // A repeated heading continues the earlier section, so "[A]" and a later "[a]" fill one
      // section under the name "A".
      for (auto& s : data.sections_) {
        if (SameName(s.name, name)) current = &s;
      }
      if (current == nullptr) {
        data.sections_.push_back(ProfileSection{std::string(name), {}});
        // Taken after the push, because growing the vector can move the sections and leave older
        // pointers dangling.
        current = &data.sections_.back();
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || current == nullptr) continue;
    // Only the first '=' splits the line: "k=a=b" gives key "k" and value "a=b".
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    bool found = false;
    for (auto& e : current->entries) {
      if (SameName(e.key, key)) {
        found = true;  // the first of two equal keys counts
        break;
      }
    }
    if (!found) current->entries.push_back(ProfileEntry{std::string(key), std::string(value)});
  }
  return data;
}

std::string ProfileData::Format() const {
  std::string out;
  for (const auto& s : sections_) {
    if (!out.empty()) out += '\n';
    out += '[' + s.name + "]\n";
    for (const auto& e : s.entries) out += e.key + '=' + e.value + '\n';
  }
  return out;
}

const std::string* ProfileData::Find(std::string_view section, std::string_view key) const {
  for (const auto& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const auto& e : s.entries) {
      if (SameName(e.key, key)) return &e.value;
    }
  }
  return nullptr;
}

void ProfileData::Set(std::string_view section, std::string_view key, std::string_view value) {
  ProfileSection* target = nullptr;
  for (auto& s : sections_) {
    // Parse has merged equal headings, so a section it read matches at most once here.
    if (SameName(s.name, section)) target = &s;
  }
  if (target == nullptr) {
    sections_.push_back(ProfileSection{OneLine(section), {}});
    target = &sections_.back();
  }
  for (auto& e : target->entries) {
    if (SameName(e.key, key)) {
      // The key keeps its existing spelling; only the value changes.
      e.value = OneLine(value);
      return;
    }
  }
  target->entries.push_back(ProfileEntry{OneLine(key), OneLine(value)});
}

std::string ProfilePath(std::string_view name) {
  // The name must stay directly inside the chosen directory, so separators and the two dot names
  // are refused.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::string();
  }
  const char* base = ".";
  const char* below = "";
  if (const char* env = std::getenv("ORV_PROFILE_DIR"); env != nullptr && *env != '\0') {
    base = env;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = home;
    // Only HOME needs the suffix: with HOME=/home/u the name "x.ini" gives /home/u/.config/x.ini,
    // while the other two variables name the directory itself. The directory is not created here.
    below = "/.config";
  }
  std::string dir(base);
  dir += below;
  dir += '/';
  dir += name;
  return dir;
}

bool LoadProfile(const std::string& path, ProfileData* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *data = ProfileData();
    return errno == ENOENT;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before it returned data, so it is simply tried again.
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  *data = ProfileData::Parse(text);
  return true;
}

bool WriteProfileEntry(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) {
  if (path.empty()) return false;
  ProfileData data;
  // Going on after a failed read would replace the whole profile with this single entry.
  if (!LoadProfile(path, &data)) return false;
  data.Set(section, key, value);
  // A read-only profile stays unchanged: the rename would replace it anyway.
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) return false;
  // The temporary file sits beside the profile because rename is atomic only within one file
  // system; the process id keeps two processes from sharing it.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = data.Format();
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // The call stands before "&& ok" so that it runs even after a failure; for close below, this
  // keeps the descriptor from leaking.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace orv::gui
