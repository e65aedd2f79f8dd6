// New media records: the next identifier and the label within the set.
#include "database/control/media_assign.h"

#include <gtest/gtest.h>

#include "database/core/db_key.h"
#include "tests/database/control/scd_media_fixture.h"

namespace orv::test {
namespace {

class MediaAssignTest : public MediaDbTest {
 protected:
  // Looks a medium up by identifier through the shared table. When none is found it returns false
  // and leaves *out untouched.
  bool ReadMedium(uint16_t id, DbMediaRecord* out) {
    DB_SelectKey(media_, kMediaIdKey);
    DbMediaRecord key{};
    key.identifier = id;
    DB_PutMedia(media_, key);
    if (!DB_FindRecord(media_, DB_FindKey, nullptr).ok()) return false;
    *out = DB_GetMedia(media_);
    return true;
  }
  // Adds a medium with neither identifier nor label; DB_AddMediaRecord has to supply both. The
  // prefix is there to show that other fields come through unchanged.
  Status AddNew(uint16_t set) {
    DbMediaRecord m{};
    m.media_set_id = set;
    DB_SetFieldText(m.prefix, "{SIDXP}");
    DB_ResetTableRecord(media_);
    DB_PutMedia(media_, m);
    return DB_AddMediaRecord(db_, media_);
  }
};

TEST_F(MediaAssignTest, FirstMediumGetsOneAndTheSetNumbersItsLabels) {
  DbMediaSetRecord set{};
  set.identifier = 7;
  DB_SetFieldText(set.label, "WEEKLY");
  // Four media were ever in the set, so the next two are labelled 5 and 6 and the count ends at 6.
  set.media_ever_in_set = 4;
  DB_ResetTableRecord(sets_);
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());

  ASSERT_TRUE(AddNew(7).ok());
  ASSERT_TRUE(AddNew(7).ok());
  ASSERT_TRUE(AddNew(9).ok());  // no such set: the label stays as it was
  DbMediaRecord m{};
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_STREQ(m.label, "WEEKLY:5");
  ASSERT_TRUE(ReadMedium(2, &m));
  EXPECT_STREQ(m.label, "WEEKLY:6");
  ASSERT_TRUE(ReadMedium(3, &m));
  EXPECT_STREQ(m.label, "");
  EXPECT_STREQ(m.prefix, "{SIDXP}");
  DbMediaSetRecord key{};
  key.identifier = 7;
  // The set is read again by key, since the new count is in the stored record and not in this
  // table's buffer.
  DB_PutMediaSet(sets_, key);
  ASSERT_TRUE(DB_FindRecord(sets_, DB_FindKey, nullptr).ok());
  EXPECT_EQ(DB_GetMediaSet(sets_).media_ever_in_set, 6);
}

TEST_F(MediaAssignTest, NoIdentifierPastTheHighest) {
  // Starting at 32766 leaves exactly one identifier, 32767, before they run out.
  ASSERT_TRUE(AddMedium(Medium(32766, "A")).ok());
  ASSERT_TRUE(AddNew(0).ok());
  DbMediaRecord m{};
  ASSERT_TRUE(ReadMedium(32767, &m));
  Status full = AddNew(0);
  EXPECT_EQ(full.code(), kDbNoMediaIdLeft);
  // The refused medium must not have been stored under its unassigned identifier 0.
  EXPECT_FALSE(ReadMedium(0, &m));
}

}  // namespace
}  // namespace orv::test
