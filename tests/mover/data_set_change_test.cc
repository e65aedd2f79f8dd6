// The change decision at the edges of the target service's two-second step:
// a data set counts as unchanged only when its time and size are those of
// the version and its last change lies in a step that ended before the
// version's session began.
#include "mover/data_set_change.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

constexpr int64_t kRead = 1000000;  // the session that read the version began
constexpr uint32_t kTime = 999000;  // the version's modification time (a step's start)

TEST(DataSetChangeTest, UnchangedOnlyWhenTheLastChangeStepEndedBeforeTheRead) {
  struct Case {
    const char* what;
    int64_t modified, changed;
    uint32_t size;
    int64_t read_after;
    bool unchanged;
  } cases[] = {
      {"changed long before the read", kTime, kTime + 10, 50, kRead, true},
      // The step of the change time ends one second before, at, or one
      // second after the session's start.
      {"step ended a second before the read", kTime, kRead - 3, 50, kRead, true},
      {"step ended as the read began", kTime, kRead - 2, 50, kRead, true},
      {"step still open when the read began", kTime, kRead - 1, 50, kRead, false},
      {"changed in the read's own step", kTime, kRead, 50, kRead, false},
      {"changed after the read", kTime, kRead + 2, 50, kRead, false},
      {"another modification time", kTime + 2, kTime + 10, 50, kRead, false},
      {"one byte fewer", kTime, kTime + 10, 49, kRead, false},
      {"one byte more", kTime, kTime + 10, 51, kRead, false},
      {"the session's start unknown", kTime, kTime + 10, 50, 0, false},
      // A modification time set ahead of the change time counts as the last change.
      {"modification time ahead of the change time", kTime, kTime - 100, 50, kRead, true},
  };
  for (const Case& k : cases) {
    RecordedVersion version;
    version.modified = kTime;
    version.size = 50;
    version.read_after = k.read_after;
    ScannedDataSet now;
    now.modified = k.modified;
    now.changed = k.changed;
    now.size = k.size;
    EXPECT_EQ(APBU_UnchangedSinceVersion(version, now), k.unchanged) << k.what;
  }
}

TEST(DataSetChangeTest, WithoutAChangeTimeTheModificationTimeIsTheLastChange) {
  // The version's own time: its step ends at kRead - 2, -1, 0 relative to the read.
  struct Case {
    int64_t read_after;
    bool unchanged;
  } cases[] = {{kTime + 3, true}, {kTime + 2, true}, {kTime + 1, false}};
  for (const Case& k : cases) {
    RecordedVersion version;
    version.modified = kTime;
    version.size = 50;
    version.read_after = k.read_after;
    ScannedDataSet now;
    now.modified = kTime;
    now.size = 50;
    EXPECT_EQ(APBU_UnchangedSinceVersion(version, now), k.unchanged) << k.read_after;
  }
}

}  // namespace
}  // namespace orv::test
