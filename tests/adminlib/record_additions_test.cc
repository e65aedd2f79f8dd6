// Record-table additions: recipient order, library names of media sets,
// modified records and default rotations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adminlib/record_additions.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/core/db_status.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

// Each test works inside one open update of the control database. SetUp takes the updating handle,
// and TearDown ends that update before the base fixture is torn down. The helpers open their own
// short-lived tables on the same handle, so what one call stores is visible to the walks that
// follow in the same test.
class RecordAdditionsTest : public test::ScdTest {
 protected:
  void SetUp() override {
    test::ScdTest::SetUp();
    db_ = UpdatingScd();
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // db_ before ending the update.
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_TRUE(DB_EndUpdate(db_).ok());
    }
    test::ScdTest::TearDown();
  }

  // Stores one recipient through a table of its own and returns the store's status instead of
  // asserting it, so a caller can expect a refusal. Both names are copied without a length check
  // and must fit their record fields with the terminator.
  Status StoreRecipient(const char* user, const char* server) {
    DbTable* table = test::Made<DB_InitNotifyTable>(db_, kScdSingletonKey);
    DbNotifyRecord r{};
    std::strcpy(r.user_name, user);
    std::strcpy(r.server_name, server);
    DB_PutNotify(table, r);
    Status status = DB_StoreNotify(table);
    DB_DeleteTable(table);
    return status;
  }

  // Renders each record as identifier, user and server, such as "111 a@S", so that one vector
  // comparison checks numbering, order and letter case together. Nothing is sorted here: the order
  // is that of the walk.
  std::vector<std::string> Recipients() {
    std::vector<std::string> out;
    DbTable* walk = test::Made<DB_InitNotifyTable>(db_, kScdSingletonKey);
    EXPECT_TRUE(DB_ForEachRecord(walk, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
                  DbNotifyRecord r = DB_GetNotify(t);
                  out.push_back(std::to_string(r.stored_identifier) + " " + r.user_name + "@" +
                                r.server_name);
                  return Status();
                }).ok());
    DB_DeleteTable(walk);
    return out;
  }

  SystemControlDatabase* db_ = nullptr;
};

TEST_F(RecordAdditionsTest, RecipientsStandInNameOrder) {
  ASSERT_TRUE(StoreRecipient("b", "S").ok());
  ASSERT_TRUE(StoreRecipient("a", "S").ok());
  // The identifiers follow the name order and not the order of storing: b was stored first, but
  // moves to 112 once a arrives.
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"111 a@S", "112 b@S"}));
  ASSERT_TRUE(StoreRecipient("c", "S").ok());
  ASSERT_TRUE(StoreRecipient("A", "R").ok());
  // A record placed at the front renumbers those behind it, so a goes from 111 to 112 and b from
  // 112 to 113.
  EXPECT_EQ(Recipients(),
            (std::vector<std::string>{"111 A@R", "112 a@S", "113 b@S", "114 c@S"}));
  // This differs from the stored "b" on "S" only in letter case, in both fields, and still counts
  // as the same recipient. The refused store leaves the four records in place.
  Status duplicate = StoreRecipient("B", "s");
  EXPECT_EQ(duplicate.code(), kDbDuplicateRecord);
  EXPECT_EQ(Recipients().size(), 4u);
}

TEST_F(RecordAdditionsTest, ModifiedRecord) {
  DbTable* table = test::Made<DB_InitNotifyTable>(db_, kScdSingletonKey);
  EXPECT_TRUE(DB_IsRecordModified(table));  // never read
  DbNotifyRecord r{};
  std::strcpy(r.user_name, "x");
  DB_SetNotifyIdentifier(&r, 11);
  DB_PutNotify(table, r);
  ASSERT_TRUE(DB_WriteTableRecord(table).ok());
  // Reading the record back gives the table a stored state to compare with; the checks below
  // change the buffer by hand against that state.
  ASSERT_TRUE(DB_FindRecord(table, DB_FindKey, nullptr).ok());
  EXPECT_FALSE(DB_IsRecordModified(table));
  table->record->buffer[0] = 'y';
  EXPECT_TRUE(DB_IsRecordModified(table));
  // The changed byte is put back first, so that the next check depends on the length alone.
  table->record->buffer[0] = 'x';
  table->record->length = static_cast<uint16_t>(table->record->length - 1);
  EXPECT_TRUE(DB_IsRecordModified(table));
  DB_DeleteTable(table);
}

// With a colon, the library name is what stands before it. Without one, the last two characters
// are dropped: LIB1A1 gives LIB1, and LIB1 gives LI. A name of 16 characters passes whole, while
// one of 17 gives an empty name instead of a cut one.
TEST(MediaSetLibraryNameTest, Table) {
  const struct {
    const char* label;
    const char* library;
  } cases[] = {
      {"LIB1:A", "LIB1"},  {"LIB1A1", "LIB1"},   {"LIB1", "LI"},  {"X", ""}, {"", ""},
      {":A", ""},          {"ABCDEFGHIJKLMNOPQ:1", ""},  // 17 characters
      {"ABCDEFGHIJKLMNOP:1", "ABCDEFGHIJKLMNOP"},
  };
  for (const auto& c : cases) {
    // The function is given the size of the whole field, not the text's length, so the array is
    // zeroed and at most size - 1 characters are copied to keep a terminator.
    char label[kMediaSetLabelSize] = {};
    std::strncpy(label, c.label, sizeof(label) - 1);
    EXPECT_EQ(DB_MediaSetLibraryName(label, sizeof(label)), c.library) << c.label;
  }
}

// LIBX1 has no colon, so dropping its last two characters leaves LIB, and it counts with LIB:1 and
// LIB:2. OTHER:1 is filtered out, which leaves 3 of the 4 records.
TEST_F(RecordAdditionsTest, FilterByLibraryName) {
  DbTable* sets = test::Made<DB_InitMediaSetTable>(db_, kMediaSetIdKey);
  const char* labels[] = {"LIB:1", "LIB:2", "LIBX1", "OTHER:1"};
  uint16_t id = 1;
  for (const char* label : labels) {
    DB_ResetTableRecord(sets);
    DbMediaSetRecord r{};
    r.identifier = id++;
    std::strcpy(r.label, label);
    DB_PutMediaSet(sets, r);
    ASSERT_TRUE(DB_WriteTableRecord(sets).ok());
  }
  // The filter belongs to this table handle, so it has to be set before the counting walk on the
  // same handle.
  DB_FilterMediaSetByName(sets, "LIB");
  uint32_t count = 0;
  ASSERT_TRUE(DB_ForEachRecord(sets, 0, DB_CountRecordCallback, nullptr, &count).ok());
  EXPECT_EQ(count, 3u);
  DB_DeleteTable(sets);
}

TEST_F(RecordAdditionsTest, DefaultRotations) {
  DB_SetCurrentLibrary(db_, "MAINLIB");
  DbTable* table = test::Made<DB_InitRotationTable>(db_, kScdTypeCodeKey);
  const struct {
    uint32_t type;
    uint8_t planned, on_site;
    uint32_t lead;
  } cases[] = {{0, 17, 7, 604800}, {2, 17, 7, 604800}, {kRotationHanoi, 5, 2, 1209600}};
  for (const auto& c : cases) {
    // The three cases share one table, so each call must overwrite what the previous one left: the
    // last case has to bring 17 planned sets down to 5.
    DB_DefaultRotation(table, c.type);
    const DbRotationRecord r = DB_GetRotation(table);
    EXPECT_EQ(r.planned_media_sets, c.planned) << c.type;
    EXPECT_EQ(r.media_sets_on_site, c.on_site) << c.type;
    EXPECT_EQ(r.vault_lead_time, c.lead) << c.type;
    EXPECT_STREQ(r.library_name, "MAINLIB");
    // From here on the expected values are the same for all three types; only the set counts and
    // the lead time above vary.
    EXPECT_EQ(r.rotation_days, 0x20);
    EXPECT_EQ(r.operations[0].operation, 0x1107);
    EXPECT_EQ(r.operations[7].operation, 0x1106);
    EXPECT_EQ(r.operations[7].perform_archiving, 1);
    EXPECT_EQ(r.operations[7].confirm_on_disk, 1);
    EXPECT_EQ(r.yearly_backup_day, 365);
    EXPECT_EQ(r.number_of_weeks, 5);
    EXPECT_EQ(r.number_of_months, 12);
    EXPECT_EQ(r.quarterly_backup_month, 2);
  }
  DB_DeleteTable(table);
}

// Set 1 starts at sequence 3 and owns media 1 and 2; set 2 starts at 0 and owns medium 3. The
// reset brings set 1 to 0 and retires its two media, while a set already at 0 keeps its medium in
// use.
TEST_F(RecordAdditionsTest, ResetMediaSetsRetiresTheirMedia) {
  DbTable* sets = test::Made<DB_InitMediaSetTable>(db_, kMediaSetIdKey);
  const struct {
    uint16_t id;
    int16_t sequence;
  } set_rows[] = {{1, 3}, {2, 0}};
  for (const auto& row : set_rows) {
    DB_ResetTableRecord(sets);
    DbMediaSetRecord r{};
    r.identifier = row.id;
    r.sequence = row.sequence;
    std::strcpy(r.label, "LIB:X");
    DB_PutMediaSet(sets, r);
    ASSERT_TRUE(DB_WriteTableRecord(sets).ok());
  }
  DbTable* media = test::Made<DB_InitMediaTable>(db_, kMediaIdKey);
  const uint16_t media_sets[] = {1, 1, 2};
  for (uint16_t i = 0; i < 3; ++i) {
    DB_ResetTableRecord(media);
    DbMediaRecord m{};
    m.identifier = static_cast<uint16_t>(i + 1);
    m.media_set_id = media_sets[i];
    std::snprintf(m.label, sizeof(m.label), "M%u", i + 1u);
    DB_PutMedia(media, m);
    ASSERT_TRUE(DB_WriteTableRecord(media).ok());
  }
  ASSERT_TRUE(DB_ForEachRecord(sets, 0, DB_ResetMediaSetCallback, nullptr, nullptr).ok());

  std::vector<int> sequences;
  ASSERT_TRUE(DB_ForEachRecord(sets, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
                sequences.push_back(DB_GetMediaSet(t).sequence);
                return Status();
              }).ok());
  // Set 2 was 0 before the reset, so only the first value shows a change; the difference between
  // the two sets appears in the retired flags below.
  EXPECT_EQ(sequences, (std::vector<int>{0, 0}));
  std::vector<int> retired;
  ASSERT_TRUE(DB_ForEachRecord(media, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
                retired.push_back(DB_GetMedia(t).is_retired);
                return Status();
              }).ok());
  EXPECT_EQ(retired, (std::vector<int>{1, 1, 0}));
  DB_DeleteTable(media);
  DB_DeleteTable(sets);
}

}  // namespace
}  // namespace orv
