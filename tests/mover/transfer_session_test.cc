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

}  // namespace
}  // namespace orv
