// The name-entry table of the System Control Database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adminlib/name_entry.h"
#include "database/core/db_status.h"
#include "database/control/notify_record.h"
#include "tests/helpers/captured_output.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

// Stores name entries in an updating control database and checks their bytes, numbering, order and
// printed form. The fixture opens the database and one table that the tests share; Store writes
// through that table and leaves the stored record in it, which later steps read. Entries walks the
// database with a table of its own, so the shared record is not disturbed.
class NameEntryTest : public test::ScdTest {
 protected:
  void SetUp() override {
    test::ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    table_ = test::Made<DB_InitNameEntryTable>(db_, kScdSingletonKey);
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    // SetUp may have stopped before a database was obtained, and then there is no update to end.
    // The update is ended before the base fixture takes the database down.
    if (db_ != nullptr) {
      EXPECT_TRUE(DB_EndUpdate(db_).ok());
    }
    test::ScdTest::TearDown();
  }

  uint16_t Store(const char* name, uint8_t kind) {
    DB_ResetTableRecord(table_);
    // The number stays 0 in the record handed over; DB_StoreNameEntry chooses it, and the value is
    // read back from the table afterwards. Resetting first keeps fields of an earlier entry out of
    // the new one.
    NameEntryRecord r{};
    r.kind = kind;
    std::strcpy(r.name, name);
    DB_PutNameEntry(table_, r);
    Status status = DB_StoreNameEntry(table_);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return DB_GetNameEntry(table_).number;
  }

  // Every entry in key order as (number, kind, name).
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    DbTable* walk = test::Made<DB_InitNameEntryTable>(db_, kScdSingletonKey);
    Status status = DB_ForEachRecord(walk, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      NameEntryRecord r = DB_GetNameEntry(t);
      out.push_back(std::to_string(r.number) + " " + std::to_string(r.kind) + " " + r.name);
      return Status();
    });
    EXPECT_TRUE(status.ok());
    DB_DeleteTable(walk);
    return out;
  }

  SystemControlDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
};

TEST_F(NameEntryTest, StoredBytes) {
  ASSERT_EQ(Store("ADMIN", kNameEntryAccount), 10001);
  // The number takes bytes 0 and 1, the kind byte 2, and the name starts at byte 4. Everything not
  // set below must be zero, including the space after the name.
  std::vector<uint8_t> golden(262, 0);
  golden[0] = 0x11;  // 10001 = 0x2711, little-endian in the record
  golden[1] = 0x27;
  golden[2] = 1;
  std::memcpy(&golden[4], "ADMIN", 5);
  EXPECT_EQ(std::vector<uint8_t>(table_->record->buffer, table_->record->buffer + 262), golden);
  EXPECT_EQ(table_->record->length, 262);
  // The key holds the number most significant byte first.
  DB_BuildAllKeys(table_, table_->record);
  // This order makes a byte-by-byte comparison follow the numbers. Stored low byte first, 0x2800
  // (00 28) would sort before 0x2711 (11 27).
  EXPECT_EQ(table_->current_key->value[0], 0x27);
  EXPECT_EQ(table_->current_key->value[1], 0x11);
}

TEST_F(NameEntryTest, NumbersReuseTheLowestGapAndNamesAreCaseBlind) {
  EXPECT_EQ(Store("alpha", kNameEntryAccount), 10001);
  EXPECT_EQ(Store("beta", kNameEntryAccount), 10002);
  EXPECT_EQ(Store("gamma", kNameEntryAccount), 10003);
  // Same name, other case, same kind: overwritten in place.
  EXPECT_EQ(Store("BETA", kNameEntryAccount), 10002);
  // Same name, other kind: a new entry.
  EXPECT_EQ(Store("beta", kNameEntryOther), 10004);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"10001 1 alpha", "10002 1 BETA",
                                                 "10003 1 gamma", "10004 2 beta"}));
  // Delete 10002: the next new entry takes it.
  DB_ResetTableRecord(table_);
  NameEntryRecord r{};
  // Only the number is filled in, because the search goes by key. The find must come before the
  // delete, which removes the record found.
  r.number = 10002;
  DB_PutNameEntry(table_, r);
  ASSERT_TRUE(DB_FindRecord(table_, DB_FindKey, nullptr).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  // The freed 10002 is taken before 10005, the next number after the highest in use.
  EXPECT_EQ(Store("delta", kNameEntryOther), 10002);
}

TEST_F(NameEntryTest, WalksNeverMeetOtherKey13Records) {
  DbTable* notify = DB_AllocTable();
  DB_InitNotifyTable(notify, db_, kScdSingletonKey);
  DbNotifyRecord n{};
  std::strcpy(n.user_name, "someone");
  // The notify record lies in the same database with the low identifier 11. It must neither appear
  // in the walk nor influence numbering, which still starts at 10001.
  DB_SetNotifyIdentifier(&n, 11);
  DB_PutNotify(notify, n);
  ASSERT_TRUE(DB_WriteTableRecord(notify).ok());
  DB_DeleteTable(notify);
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Store("first", kNameEntryAccount), 10001);
}

TEST_F(NameEntryTest, Dump) {
  Store("ADMIN", kNameEntryAccount);
  // The dump prints the record that Store left in the table. Line breaks come before the fields,
  // so the text starts with one and ends without one.
  const std::string dump =
      test::Captured([&](std::FILE* out) { DB_PrintNameEntryRecord(table_, out); });
  EXPECT_EQ(dump, "\n  Number:  10001\n  Name  :  ADMIN\n  Kind  :  Account\n  Flag  :  0");
}

}  // namespace
}  // namespace orv
