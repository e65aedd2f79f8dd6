/*
 * Answers registry reads from directories and files. Both public calls start with KeyDirectory,
 * which turns computer and key into a host path and decides whether the computer or the key is
 * what cannot be found; only then do they look at value files. Names are checked before they join
 * the path. Results are built in local variables and moved out last, so a failed call leaves the
 * caller's output as it was.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/user_config.h"

namespace orv::platform {
namespace {

// One name of the tree: it must stay a single directory entry.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the key's components ('\'-separated) to `path`; false when one of
// them is not a safe name.
bool AppendKey(std::string_view key, std::string* path) {
  // "A\B" appends "/A/B", while "A\\B" fails on its empty middle component. An empty key skips the
  // loop and succeeds, so it stands for HKLM itself. On failure, `path` keeps the components
  // appended so far.
  while (!key.empty()) {
    size_t cut = key.find('\\');
    std::string_view component = key.substr(0, cut);
    if (!IsSafeName(component)) return false;
    *path += '/';
    *path += component;
    if (cut == std::string_view::npos) break;
    key.remove_prefix(cut + 1);
    if (key.empty()) return false;  // a trailing '\' names no key
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  *data = std::move(content);
  return true;
}

// The host directory of a key of the computer.
RegistryResult KeyDirectory(std::string_view computer, std::string_view key, std::string* path) {
  *path = RegistryRoot();
  if (path->empty() || !IsSafeName(computer)) return RegistryResult::kNoConnection;
  *path += '/';
  // Marks the end of "<root>/", so that the name as given can be cut off again and the upper-cased
  // one put in its place: "pc1" is tried first, then "PC1".
  const size_t root = path->size();
  *path += computer;
  if (!IsDirectory(*path)) {
    // Computer names are case-blind; the tree keeps them upper-cased.
    path->resize(root);
    for (char c : computer) *path += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (!IsDirectory(*path)) return RegistryResult::kNoConnection;
  }
  *path += "/HKLM";
  if (!AppendKey(key, path) || !IsDirectory(*path)) return RegistryResult::kNoKey;
  return RegistryResult::kOk;
}

}  // namespace

RegistryResult ReadRegistryValue(std::string_view computer, std::string_view key,
                                 std::string_view value, std::string* data) {
  std::string path;
  if (RegistryResult result = KeyDirectory(computer, key, &path); result != RegistryResult::kOk) {
    return result;
  }
  // Checked after the key, so a bad value name under a missing key still reports kNoKey.
  if (!IsSafeName(value)) return RegistryResult::kNoValue;
  path += '/';
  path += value;
  if (!ReadWholeFile(path, data)) return RegistryResult::kNoValue;
  return RegistryResult::kOk;
}

RegistryResult ListRegistryValues(std::string_view computer, std::string_view key,
                                  std::vector<std::string>* names) {
  std::string path;
  if (RegistryResult result = KeyDirectory(computer, key, &path); result != RegistryResult::kOk) {
    return result;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return RegistryResult::kNoKey;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSafeName(name)) continue;
    struct stat st;
    // Subdirectories are keys below this one, not values, and are left out. An entry removed since
    // readdir returned it fails stat and is skipped too.
    if (stat((path + '/' + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(name);
  }
  closedir(dir);
  // readdir promises no order. This sorts by bytes, so "B" comes before "a".
  std::sort(found.begin(), found.end());
  *names = std::move(found);
  return RegistryResult::kOk;
}

}  // namespace orv::platform
