// The transfer session over the virtual library and the target service of
// this computer; what it wrote is read back by an independent decoder.
#include "mover/transfer_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/md_codes.h"
#include "mover/target_client.h"
#include "tests/helpers/sha256.h"
#include "tests/mover/transfer_fixture.h"

namespace orv {
namespace {

using test::MediumSession;

void Write(const std::string& path, const std::string& bytes, time_t mtime = 0) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  if (mtime != 0) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 500}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}


// Every entry below `root` (relative names), symbolic links not followed.
void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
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
std::vector<std::pair<off_t, std::string>> Extents(const std::string& path) {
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
void ExpectSame(const std::string& from, const std::string& to, const std::string& name) {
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
    EXPECT_EQ(test::Sha256OfFile(from), test::Sha256OfFile(to)) << name;
  }
  char value[64] = {};
  const ssize_t n = ::getxattr(from.c_str(), "user.kestrali", value, sizeof value);
  if (n > 0) {
    char back[64] = {};
    EXPECT_EQ(::getxattr(to.c_str(), "user.kestrali", back, sizeof back), n) << name;
    EXPECT_STREQ(value, back) << name;
  }
}

class TransferSessionTest : public test::TransferFixture {
 protected:
  // Restores every complete data set of the session into REST: through the
  // target service's restore calls; the names restored.
  std::set<std::string> Restore(const MediumSession& session) {
    std::set<std::string> restored;
    EXPECT_EQ(f_.Connect(), 0u);
    for (const test::MediumEntry& e : session.entries) {
      if (e.mark != 0) continue;
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(test::DataSetBytes(session, e, &bytes)) << e.name;
      size_t start = 0;
      EXPECT_TRUE(test::CharacteristicsEnd(bytes, &start)) << e.name;
      EXPECT_EQ(e.name.rfind("DATA:", 0), 0u) << e.name;
      const std::string relative = e.name.substr(5);
      if (relative.empty()) continue;  // the resource's root
      std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
      EXPECT_EQ(f_.Restore("REST:" + relative, stream, 70000), 0u) << e.name;
      restored.insert(relative);
    }
    f_.Release();
    return restored;
  }
};

TEST_F(TransferSessionTest, SmallTreeGoesOnTheMediumIsRecordedAndMarked) {
  Mount();
  mkdir((f_.data + "/dir").c_str(), 0755);
  Write(f_.data + "/dir/file", "contents");
  Write(f_.data + "/top", "t");
  Connect();
  Status status = Run();
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(medium[0].name, "SV1");
  EXPECT_EQ(medium[0].state, platform::kVtlSessionClosed);
  EXPECT_TRUE(medium[0].index_closed);
  ASSERT_EQ(medium[0].entries.size(), 4u);
  EXPECT_EQ(medium[0].declared, 4u);
  EXPECT_EQ(recorded_.size(), 4u);
  EXPECT_EQ(data_sets_, 2u);  // the prefix flag: files only
  std::set<std::string> restored = Restore(medium[0]);
  EXPECT_EQ(restored, (std::set<std::string>{"top", "dir", "dir/file"}));
  EXPECT_EQ(test::ReadText(rest_ + "/dir/file"), "contents");
  std::vector<std::string> marked = MarkedNames();
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/dir/file"), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/top"), marked.end());
}


// The tree of the round trip: odd names, empty, boundary and sparse files
// (one above 4 GiB), a directory of more than 600 entries, a chain of
// directories deeper than a path holds, old and far-future times, a link
// out of the root and an extended attribute.
void MakeRoundTripTree(const std::string& data) {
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

TEST_F(TransferSessionTest, RoundTripOfAnOddTreeThroughTheTargetService) {
  Mount();
  MakeRoundTripTree(f_.data);
  Connect();
  Status status = Run(3);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_TRUE(Reported(kBsReadBackDone));
  EXPECT_TRUE(Reported(kOvsmLongDirectoryName));  // the part of the chain too deep for a path
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  const MediumSession& session = medium[0];
  EXPECT_EQ(session.state, platform::kVtlSessionClosed);
  EXPECT_TRUE(session.index_closed);
  EXPECT_EQ(session.declared, session.entries.size());
  EXPECT_EQ(recorded_.size(), session.entries.size());
  std::set<std::string> names;
  for (const test::MediumEntry& e : session.entries) {
    EXPECT_EQ(e.mark, 0) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
  }
  std::set<std::string> restored = Restore(session);
  std::vector<std::string> source;
  Walk(f_.data, "", &source);
  size_t compared = 0;
  for (const std::string& name : source) {
    // A name holds at most 255 components: the deeper part of the chain is
    // reported and passed over.
    const auto levels = std::count(name.begin(), name.end(), '/') + 1;
    if (levels > 260) {
      EXPECT_EQ(restored.count(name), 0u) << "too deep yet restored";
      continue;
    }
    if (levels > 250) continue;
    EXPECT_EQ(restored.count(name), 1u) << name;
    ExpectSame(f_.data + "/" + name, rest_ + "/" + name, name);
    ++compared;
  }
  EXPECT_GT(compared, 850u);
  // Every complete data set was marked, apart from the directories changed by the restore.
  std::vector<std::string> marked = MarkedNames();
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/sparse"), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/many/m600"), marked.end());
}

// The capacity rule on a medium of 4 MiB without early warning.
struct CapacityCase {
  const char* what;
  bool remaining_unknown;
  std::vector<std::pair<std::string, int64_t>> files;  // name, size (negative: sparse)
  StatusCode result;
  std::vector<StatusCode> reported;  // each exactly once
  std::vector<std::string> recorded_files;
};

class CapacityTest : public TransferSessionTest, public ::testing::WithParamInterface<CapacityCase> {};

constexpr int64_t kCapacity = 4 << 20;

TEST_P(CapacityTest, RuleDecides) {
  const CapacityCase& c = GetParam();
  Mount(kCapacity, 0, c.remaining_unknown);
  for (const auto& [name, size] : c.files) {
    const std::string path = f_.data + "/" + name;
    if (name.find('/') != std::string::npos) mkdir((f_.data + "/" + name.substr(0, name.find('/'))).c_str(), 0755);
    if (size < 0) {
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_EQ(::ftruncate(fd, -size), 0);
      ::close(fd);
    } else {
      Write(path, Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size)));
    }
  }
  Connect();
  Status status = Run();
  EXPECT_EQ(status.code(), c.result) << c.what << std::hex << " got " << status.code();
  for (StatusCode code : c.reported) {
    EXPECT_EQ(std::count(reported_.begin(), reported_.end(), code), 1) << c.what << std::hex << code;
  }
  std::vector<std::string> files;
  for (const test::Recorded& r : recorded_) {
    if (!r.children) files.push_back(r.path);
  }
  EXPECT_EQ(files, c.recorded_files) << c.what;
  // The session closed with its index whatever was left over.
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u) << c.what;
  EXPECT_EQ(medium[0].state, platform::kVtlSessionClosed) << c.what;
  EXPECT_TRUE(medium[0].index_closed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapacityTest,
    ::testing::Values(
        CapacityCase{"files that do not fit: BS-12 once, BS-7",
                     false,
                     {{"a1", 3 << 20}, {"a2", 3 << 20}, {"a3", 2 << 20}, {"small", 100}},
                     kBsFilesSkipped,
                     {kBsFileDoesNotFit},
                     {"/a1", "/small"}},
        CapacityCase{"unknown remaining capacity: the free space less the catalogue",
                     true,
                     {{"a1", 3 << 20}, {"a2", 3 << 20}, {"small", 100}},
                     kBsFilesSkipped,
                     {kBsFileDoesNotFit},
                     {"/a1", "/small"}},
        CapacityCase{"a directory that does not fit ends the session: BS-6",
                     false,
                     {{"a1", kCapacity - 7000}, {"sub/x", 10}},
                     kBsMediumFull,
                     {},
                     {"/a1"}},
        CapacityCase{"a data set larger than the medium: BS-9, left out",
                     false,
                     {{"huge", -(kCapacity + 1)}, {"small", 100}},
                     0,
                     {kBsLargerThanMedium},
                     {"/small"}}));

}  // namespace
}  // namespace orv
