// The odd tree of the round trips (odd names, empty, boundary and sparse
// files, a directory of more than 600 entries, a chain deeper than a path
// holds, old and far-future times) and the comparison of a restored copy
// with its source. Shared by the transfer session's and jobctl's round trips.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/helpers/sha256.h"

namespace orv::test {

inline void Write(const std::string& path, const std::string& bytes, time_t mtime = 0) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  if (mtime != 0) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 500}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}


// Every entry below `root` (relative names), symbolic links not followed.
inline void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  DIR* dir = ::opendir((root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    out->push_back(child);
    struct stat st;
    if (::lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Walk(root, child, out);
  }
  ::closedir(dir);
}

// The data extents of a file (offset, bytes).
inline std::vector<std::pair<off_t, std::string>> Extents(const std::string& path) {
  std::vector<std::pair<off_t, std::string>> out;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  off_t at = 0;
  for (;;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    std::string bytes(static_cast<size_t>(hole - data), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
    out.push_back({data, bytes});
    at = hole;
  }
  ::close(fd);
  return out;
}

// Compares a source entry with its restored copy: contents (SHA-256, or the
// data extents of a sparse file), mode, times, link target, attributes.
inline void ExpectSame(const std::string& from, const std::string& to, const std::string& name) {
  struct stat a, b;
  ASSERT_EQ(::lstat(from.c_str(), &a), 0) << name;
  ASSERT_EQ(::lstat(to.c_str(), &b), 0) << "missing: " << name;
  EXPECT_EQ(a.st_mode, b.st_mode) << name;
  if (S_ISLNK(a.st_mode)) {
    char x[4096] = {}, y[4096] = {};
    EXPECT_EQ(::readlink(from.c_str(), x, sizeof x - 1), ::readlink(to.c_str(), y, sizeof y - 1));
    EXPECT_STREQ(x, y) << name;
    return;
  }
  if (S_ISDIR(a.st_mode)) return;
  EXPECT_EQ(a.st_size, b.st_size) << name;
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << name;
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << name;
  if (a.st_size > (64 << 20)) {
    EXPECT_EQ(Extents(from), Extents(to)) << name;
  } else {
    EXPECT_EQ(Sha256OfFile(from), Sha256OfFile(to)) << name;
  }
  char value[64] = {};
  const ssize_t n = ::getxattr(from.c_str(), "user.kestrali", value, sizeof value);
  if (n > 0) {
    char back[64] = {};
    EXPECT_EQ(::getxattr(to.c_str(), "user.kestrali", back, sizeof back), n) << name;
    EXPECT_STREQ(value, back) << name;
  }
}

// The tree of the round trip: odd names, empty, boundary and sparse files
// (one above 4 GiB), a directory of more than 600 entries, a chain of
// directories deeper than a path holds, old and far-future times, a link
// out of the root and an extended attribute.
inline void MakeRoundTripTree(const std::string& data) {
  const std::string odd[] = {"a b", "star*", "q?", "back\\slash", "co:lon", "new\nline", "-lead",
                             std::string("\xff\xfe bytes"), std::string(255, 'n')};
  uint32_t seed = 1;
  for (const std::string& name : odd) Write(data + "/" + name, Pattern(100 + seed * 37, seed)), ++seed;
  Write(data + "/empty", "");
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    Write(data + "/size" + std::to_string(size), Pattern(size, static_cast<uint32_t>(size)));
  }
  // Sizes around a transfer block: some end a data set at or near a block end.
  for (size_t size = 65300; size < 65520; size += 11) {
    Write(data + "/near" + std::to_string(size), Pattern(size, static_cast<uint32_t>(size)));
  }
  Write(data + "/old", "from 1973", 100000000);
  Write(data + "/future", "from 2200", 7258118400);
  int fd = ::open((data + "/sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, "tail", 4, (5ll << 30) + 17), 4);
  ::close(fd);
  ::symlink("/etc/passwd", (data + "/out").c_str());
  (void)::setxattr((data + "/a b").c_str(), "user.kestrali", "value", 5, 0);
  mkdir((data + "/many").c_str(), 0750);
  for (int i = 0; i < 610; ++i) Write(data + "/many/m" + std::to_string(i), std::to_string(i));
  std::string deep = data + "/deep";
  mkdir(deep.c_str(), 0755);
  for (int level = 1; level <= 360; ++level) {
    deep += "/dd";
    mkdir(deep.c_str(), 0755);
    if (level % 100 == 0 || level == 360) Write(deep + "/f", "level " + std::to_string(level));
  }
}

// Compares every entry of the source tree with its restored copy. A name
// holds at most 255 components: the deeper part of the deep chain was
// reported and passed over, so it must be absent. `files` receives the
// number of compared entries that are not directories; the result is the
// number compared.
inline size_t CompareRestoredTree(const std::string& from_root, const std::string& to_root,
                                  const std::set<std::string>& restored, size_t* files) {
  std::vector<std::string> source;
  Walk(from_root, "", &source);
  size_t compared = 0;
  *files = 0;
  for (const std::string& name : source) {
    const auto levels = std::count(name.begin(), name.end(), '/') + 1;
    if (levels > 260) {
      EXPECT_EQ(restored.count(name), 0u) << "too deep yet restored";
      continue;
    }
    if (levels > 250) continue;
    EXPECT_EQ(restored.count(name), 1u) << name;
    ExpectSame(from_root + "/" + name, to_root + "/" + name, name);
    ++compared;
    struct stat st{};
    if (::lstat((from_root + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ++*files;
  }
  return compared;
}

}  // namespace orv::test
