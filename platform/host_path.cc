/*
 * Turns path text in the system's forms (UNC, drive, SERVER/VOLUME, relative) into host paths, and
 * host directories back into drive or share names. ToHostPathAsNamed picks the form, and helpers
 * find a root directory and join the cleaned components below it; ToHostPath then sends the result
 * through a held directory's descriptor where one covers it. Roots come from ORV_DRIVES,
 * ORV_NETROOT, the registry's share table and a process-wide table of own shares, which
 * OwnDirectoryToSystem fills and LocalSharePath reads. The own shares and the held directories
 * each have a mutex. Conversions that fail return false with errno set.
 */
#include "platform/host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "platform/registry.h"

namespace orv::platform {
namespace {

constexpr std::string_view kSharesKey = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 may have.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Returns false so that a caller can set errno and fail in one return statement.
bool Fail(int error) {
  errno = error;
  return false;
}

// A name that must stand for one directory of its own (server, share, volume).
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (IsSeparator(c) || c == '\0') return false;
  }
  return true;
}

// Splits a path below a root into its components, dropping "." and empty
// ones and resolving "..". A ".." above the root is refused when `rooted`;
// a relative path keeps leading ".." for the working directory to resolve.
bool SplitBelowRoot(std::string_view text, bool rooted, std::vector<std::string_view>* parts) {
  size_t i = 0;
  // The bound includes text.size() so that empty text or a trailing separator yields one last
  // empty component, which is dropped. For "a/b" the parts start at 0 and 2, then i becomes 4 and
  // the loop ends.
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && !IsSeparator(text[j])) j++;
    std::string_view part = text.substr(i, j - i);
    // Host calls take zero-terminated strings, so a zero byte inside a component would cut the
    // path short there.
    if (part.find('\0') != std::string_view::npos) return Fail(ENOENT);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // Only a real name can be taken back; a kept ".." cannot. "a/../../b" becomes "../b" when
      // relative, and fails with EACCES when rooted.
      if (!parts->empty() && parts->back() != "..") {
        parts->pop_back();
      } else if (rooted) {
        return Fail(EACCES);
      } else {
        parts->push_back(part);
      }
    } else {
      parts->push_back(part);
    }
    i = j + 1;
  }
  return true;
}

// The slash is added only where the root lacks one, so "/" and "a" give "/a". With no parts the
// root comes back unchanged.
std::string JoinUnder(std::string root, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    if (root.empty() || root.back() != '/') root += '/';
    root += part;
  }
  return root;
}

// The host directory of a drive letter: ORV_DRIVES ("C=/,D=/srv/data"),
// C: being / unless the variable says otherwise.
std::optional<std::string> DriveDirectory(char letter) {
  letter = Upper(letter);
  std::optional<std::string> found;
  if (letter == 'C') found = "/";
  if (std::optional<std::string> drives = GetEnvironment("ORV_DRIVES")) {
    std::string_view list = *drives;
    // The whole list is read without stopping at a match, so the last valid entry for a letter
    // wins, and a "C=/..." entry replaces the default.
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // Entries that are not a letter, '=' and an absolute path are passed over, so "C=" leaves C:
      // at its default.
      if (entry.size() >= 3 && entry[1] == '=' && Upper(entry[0]) == letter && entry[2] == '/') {
        std::string directory(entry.substr(2));
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        found = directory;
      }
    }
  }
  return found;
}

// An empty variable counts as unset. The result is therefore not empty, which NetPath relies on
// when it looks at the last character.
std::string NetRoot() {
  std::optional<std::string> root = GetEnvironment("ORV_NETROOT");
  if (!root || root->empty()) return "/net";
  return *root;
}

// A separator after the colon only makes an empty component, so "D:x" and "D:\x" give the same
// path. With D=/srv/data, "D:\a\..\b" becomes /srv/data/b.
bool DrivePath(char letter, std::string_view rest, std::string* host_path) {
  std::optional<std::string> directory = DriveDirectory(letter);
  if (!directory) return Fail(ENOENT);
  std::vector<std::string_view> parts;
  if (!SplitBelowRoot(rest, true, &parts)) return false;
  *host_path = JoinUnder(*directory, parts);
  return true;
}

// The hidden shares of the process's own directories (OwnDirectoryToSystem),
// by upper-cased name.
std::mutex g_own_shares_mutex;
// Callers hold g_own_shares_mutex for as long as they use the reference.
std::map<std::string, std::string>& OwnShares() {
  static std::map<std::string, std::string> shares;
  return shares;
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = Upper(c);
  return upper;
}

// Returns a copy, since a reference into the map would outlive the lock.
std::optional<std::string> OwnShareDirectory(std::string_view share) {
  std::lock_guard<std::mutex> lock(g_own_shares_mutex);
  auto it = OwnShares().find(UpperName(share));
  if (it == OwnShares().end()) return std::nullopt;
  return it->second;
}

// A share of this machine: a hidden share of the process's own directory,
// its drive path from the share table, or the drive of an administrative
// share "X$".
bool LocalSharePath(std::string_view share, std::string_view rest, std::string* host_path) {
  // Own shares are looked up first, so one named like "D$" hides the administrative share of that
  // drive.
  if (std::optional<std::string> own = OwnShareDirectory(share)) {
    std::vector<std::string_view> parts;
    if (!SplitBelowRoot(rest, true, &parts)) return false;
    *host_path = JoinUnder(*own, parts);
    return true;
  }
  if (share.size() == 2 && share[1] == '$' && std::isalpha(static_cast<unsigned char>(share[0]))) {
    return DrivePath(share[0], rest, host_path);
  }
  std::string data;
  if (ReadRegistryValue(ComputerName(), kSharesKey, share, &data) != RegistryResult::kOk) {
    return Fail(ENOENT);
  }
  // The value is read as strings separated by zero bytes, and the first one that starts with
  // "Path=" decides the result.
  std::string_view strings = data;
  while (!strings.empty()) {
    size_t nul = strings.find('\0');
    std::string_view entry = strings.substr(0, nul);
    strings = nul == std::string_view::npos ? std::string_view() : strings.substr(nul + 1);
    if (entry.substr(0, 5) != "Path=") continue;
    std::string_view target = entry.substr(5);
    if (target.size() < 2 || target[1] != ':') return Fail(ENOENT);
    std::string share_root;
    // The share's directory is resolved by itself before the rest is joined. With "Path=D:\pub", a
    // rest of "\..\x" fails with EACCES; resolved as one path it would reach x beside pub.
    if (!DrivePath(target[0], target.substr(2), &share_root)) return false;
    // The rest stays below the share's own directory.
    std::vector<std::string_view> parts;
    if (!SplitBelowRoot(rest, true, &parts)) return false;
    *host_path = JoinUnder(share_root, parts);
    return true;
  }
  return Fail(ENOENT);
}

bool NetPath(std::string_view server, std::string_view share, std::string_view rest,
             std::string* host_path) {
  // The SERVER/VOLUME form arrives here with its names unchecked. A ".." as server or share would
  // otherwise climb out of the net root.
  if (!IsPlainName(server) || !IsPlainName(share)) return Fail(EACCES);
  std::vector<std::string_view> parts;
  if (!SplitBelowRoot(rest, true, &parts)) return false;
  std::string root = NetRoot();
  if (root.back() != '/') root += '/';
  root.append(server).append("/").append(share);
  *host_path = JoinUnder(root, parts);
  return true;
}

bool UncPath(std::string_view text, std::string* host_path) {
  // text follows the two leading backslashes: SERVER\SHARE\rest
  size_t server_end = 0;
  while (server_end < text.size() && !IsSeparator(text[server_end])) server_end++;
  std::string_view server = text.substr(0, server_end);
  // "\\SERVER" alone ends here with ENOENT, while "\\SERVER\" has an empty share name and fails
  // below with EACCES.
  if (server_end >= text.size()) return Fail(ENOENT);  // no share
  size_t share_start = server_end + 1;
  size_t share_end = share_start;
  while (share_end < text.size() && !IsSeparator(text[share_end])) share_end++;
  std::string_view share = text.substr(share_start, share_end - share_start);
  std::string_view rest = share_end < text.size() ? text.substr(share_end) : std::string_view();
  if (!IsPlainName(server) || !IsPlainName(share)) return Fail(EACCES);
  // This machine's own name, in any case, leads to the local shares and not to a directory under
  // the net root.
  if (EqualIgnoringCase(server, ComputerName())) return LocalSharePath(share, rest, host_path);
  return NetPath(server, share, rest, host_path);
}

// The held directories (HoldHostDirectory) by their number: the host
// path and the descriptor that stands for it.
struct Held {
  std::string host;
  int fd;
};
std::mutex g_held_mutex;
// Changed only under g_held_mutex, but read without it, so that ThroughHeld costs no lock while
// nothing is held.
std::atomic<int> g_held_count{0};
// Callers hold g_held_mutex while they use the map.
std::map<int, Held>& HeldDirectories() {
  static std::map<int, Held> held;
  return held;
}

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A host path below a held directory leads through its descriptor. The
// directory's own path keeps its name: it is what the directory is called
// when it is named to someone.
void ThroughHeld(std::string* host_path) {
  if (g_held_count.load() == 0) return;
  std::lock_guard<std::mutex> lock(g_held_mutex);
  const Held* best = nullptr;
  for (const auto& [number, held] : HeldDirectories()) {
    const std::string& h = held.host;
    // For "/" the length is taken as 0, so that the path's leading slash serves as the separator
    // tested next.
    const size_t end = h == "/" ? 0 : h.size();
    // At least one character must follow the separator. With /srv/data held, /srv/data/x is below
    // it, but /srv/data, /srv/data/ and /srv/database are not. Through descriptor 7, /srv/data/x
    // becomes /proc/self/fd/7/x.
    const bool below = host_path->size() > end + 1 && host_path->compare(0, end, h, 0, end) == 0 &&
                       (*host_path)[end] == '/';
    // The longest match wins when held directories are nested; between equal ones the lowest
    // number stays.
    if (below && (best == nullptr || h.size() > best->host.size())) best = &held;
  }
  if (best == nullptr) return;
  *host_path = ProcFdPath(best->fd) + host_path->substr(best->host == "/" ? 0 : best->host.size());
}

}  // namespace

// The order of the tests matters: two backslashes also begin with a separator, and a drive path
// also contains a colon, so the narrower forms come first. The output is written only on success.
bool ToHostPathAsNamed(std::string_view text, std::string* host_path) {
  if (text.empty()) return Fail(ENOENT);
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') return UncPath(text.substr(2), host_path);
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return DrivePath(text[0], text.substr(2), host_path);
  }
  if (IsSeparator(text[0])) return DrivePath('C', text, host_path);

  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    // SERVER/VOLUME:rest (or SERVER\VOLUME:rest); a volume without a server
    // has no place on this machine.
    std::string_view location = text.substr(0, colon);
    // The split is at the first separator, so "SRV/VOL:dir\f" becomes /net/SRV/VOL/dir/f with the
    // default net root. A second separator before the colon stays in the volume name, which
    // NetPath refuses.
    size_t sep = location.find_first_of("/\\");
    if (sep == std::string_view::npos) return Fail(ENOENT);
    std::string_view server = location.substr(0, sep);
    std::string_view volume = location.substr(sep + 1);
    return NetPath(server, volume, text.substr(colon + 1), host_path);
  }

  // Components that cancel out, as in "a/..", leave nothing, and the result is then "." because an
  // empty host path names no file.
  std::vector<std::string_view> parts;
  if (!SplitBelowRoot(text, false, &parts)) return false;
  std::string relative;
  for (std::string_view part : parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  *host_path = relative.empty() ? "." : relative;
  return true;
}

bool ToHostPath(std::string_view text, std::string* host_path) {
  if (!ToHostPathAsNamed(text, host_path)) return false;
  ThroughHeld(host_path);
  return true;
}

// Takes over `fd` in every case: it is closed on failure and otherwise kept until
// ReleaseHostDirectory. The two stat calls check that /proc/self/fd really leads to the same
// directory (same device and inode), since ThroughHeld builds paths on that.
int HoldHostDirectory(const std::string& host, int fd) {
  struct stat held, through;
  if (fd < 0 || ::fstat(fd, &held) != 0 || ::stat(ProcFdPath(fd).c_str(), &through) != 0 ||
      held.st_dev != through.st_dev || held.st_ino != through.st_ino) {
    if (fd >= 0) ::close(fd);
    // Set after close, which may change errno itself.
    errno = EOPNOTSUPP;
    return 0;
  }
  // ThroughHeld expects the separator right after the stored text, so trailing slashes must go;
  // "/" itself stays.
  std::string key = host;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> lock(g_held_mutex);
  // Guarded by the lock above. Numbers start at 1, which leaves 0 to mean failure.
  static int last = 0;
  const int number = ++last;
  HeldDirectories()[number] = Held{key, fd};
  g_held_count.fetch_add(1);
  return number;
}

// Zero and numbers no longer in the table do nothing. Paths already made through this descriptor
// must not be used afterwards, as the system may give its number to another file.
void ReleaseHostDirectory(int hold) {
  if (hold == 0) return;
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = HeldDirectories().find(hold);
  if (it == HeldDirectories().end()) return;
  ::close(it->second.fd);
  HeldDirectories().erase(it);
  g_held_count.fetch_sub(1);
}

// Empty when the number names no hold; otherwise the path is good only until that hold is
// released.
std::string HeldDirectoryPath(int hold) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = HeldDirectories().find(hold);
  return it == HeldDirectories().end() ? std::string() : ProcFdPath(it->second.fd);
}

std::string FromHostPath(std::string_view host_path) {
  std::string text(host_path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

namespace {

// The drive whose directory holds the host directory most closely (0 when
// none does) and the length of that directory's text.
char HoldingDrive(std::string_view host_directory, size_t* length_out) {
  char best_letter = 0;
  size_t best_length = 0;
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    std::optional<std::string> root = DriveDirectory(letter);
    if (!root) continue;
    std::string_view r = *root;
    bool holds = r == "/" ? !host_directory.empty() && host_directory[0] == '/'
                          : host_directory.substr(0, r.size()) == r &&
                                (host_directory.size() == r.size() || host_directory[r.size()] == '/');
    size_t length = r == "/" ? 0 : r.size();
    // The test for no letter yet is needed because a drive at "/" has length 0 and could not beat
    // the starting length. On a tie the earlier letter stays. With C=/ and D=/srv/data,
    // /srv/data/x gives D and 9, and /srv/database gives C and 0.
    if (holds && (best_letter == 0 || length > best_length)) {
      best_letter = letter;
      best_length = length;
    }
  }
  *length_out = best_length;
  return best_letter;
}

}  // namespace

std::string HostDirectoryToSystem(std::string_view host_directory) {
  size_t best_length = 0;
  const char best_letter = HoldingDrive(host_directory, &best_length);
  if (best_letter == 0) return FromHostPath(host_directory);
  std::string rest = FromHostPath(host_directory.substr(best_length));
  // The drive's own directory leaves an empty rest, so /srv/data becomes "D:\" and not "D:", while
  // /srv/data/x becomes "D:\x".
  if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
  return std::string(1, best_letter) + ":" + rest;
}

// Makes a share only for an absolute directory that no drive reaches, and only under a plain name;
// other input gets the ordinary conversion. ToHostPath finds the returned name again through
// UncPath and LocalSharePath.
std::string OwnDirectoryToSystem(std::string_view name, std::string_view host_directory) {
  size_t length = 0;
  if (HoldingDrive(host_directory, &length) != 0 || !IsPlainName(name) ||
      host_directory.empty() || host_directory[0] != '/') {
    return HostDirectoryToSystem(host_directory);
  }
  std::string directory(host_directory);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string share;
  {
    // One share a directory; a name taken by another directory gets a
    // number ("NAME2$", ...).
    std::lock_guard<std::mutex> lock(g_own_shares_mutex);
    // A directory that already has a share keeps it, even when asked for under another name, and
    // the loop below is then skipped.
    for (const auto& [taken, place] : OwnShares()) {
      if (place == directory) share = taken;
    }
    for (int n = 1; share.empty(); ++n) {
      std::string candidate = UpperName(name) + (n == 1 ? "" : std::to_string(n)) + "$";
      if (OwnShares().count(candidate) == 0) {
        OwnShares()[candidate] = directory;
        share = candidate;
      }
    }
  }
  return "\\\\" + ComputerName() + "\\" + share + "\\";
}

// Tells only whether the letter has a directory assigned, not whether that directory exists.
bool IsFixedDrive(char letter) {
  const char upper = Upper(letter);
  return upper >= 'A' && upper <= 'Z' && DriveDirectory(upper).has_value();
}

}  // namespace orv::platform
