// A record table against a model: random inserts, updates, deletes and
// finds, with a verifier that reads the files' bytes and checks that every
// index entry leads to a live record that builds its value and that every
// live record has exactly its entries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "tests/engine/ct_test_support.h"
#include "tests/database/core/db_item_table.h"

namespace orv {
namespace {

using test::Item;
using Bytes = std::vector<uint8_t>;

// Ties three views together: LiveSlots decodes the item file without the table code, Verify
// matches that map with the raw entries of both indexes and with the model, and then walks the
// table itself. An error in the table code therefore cannot hide behind its own reads.
class TableModel : public test::ItemTableTest {
 protected:
  struct Live {
    uint32_t position;
    Item item;
  };

  // Live slots of the item file from its bytes: every slot after the version
  // record that is not on the delete chain.
  std::map<uint32_t, Item> LiveSlots() {
    Bytes data = test::ReadAll(File("TDAT.TST"));
    std::set<uint32_t> free;
    // The chain starts at header offset 24, and each free slot holds its 0xFF mark followed by the
    // next link at offset 1; a link of 0 ends it. Membership in the chain decides that a slot is
    // free, not the mark, since a live record whose id is 255 begins with the same byte.
    for (uint32_t at = test::Le32(data, 24); at != 0; at = test::Le32(data, at + 1)) {
      EXPECT_EQ(data.at(at), 0xFF) << "chain slot " << at;
      // A slot met twice would keep this loop running forever, so the walk stops there.
      if (!free.insert(at).second) {
        ADD_FAILURE() << "delete chain cycle at " << at;
        break;
      }
    }
    std::map<uint32_t, Item> live;
    const uint32_t end = test::Le32(data, 28);
    // The value at offset 28 is the last byte in use, not one past it: with end at 191, the slot
    // at 176 counts because 176 + 15 = 191, and 192 does not.
    for (uint32_t at = test::kFirstItemSlot; at + 15 <= end; at += 16) {
      if (free.count(at)) continue;
      live[at] = {test::Le32(data, at), test::Le32(data, at + 4), test::Le32(data, at + 8),
                  test::Le32(data, at + 12)};
    }
    return live;
  }

  void Verify(const std::map<uint32_t, Item>& model) {
    std::map<uint32_t, Item> live = LiveSlots();
    ASSERT_EQ(live.size(), model.size());
    std::map<uint32_t, uint32_t> id_entries;     // position -> count
    std::map<uint32_t, uint32_t> group_entries;  // position -> count

    test::RawIndex ids = test::LoadIndex(File("TIDX.TST"), 1);
    for (auto& [key, position] : test::VerifyIndex(ids, 1)) {
      // Must come before live[position], which would insert an empty item for an unknown position
      // and spoil the loop over live below.
      ASSERT_TRUE(live.count(position)) << "id entry leads to no record: " << position;
      EXPECT_EQ(test::Be32(key.data()), live[position].id) << position;
      ++id_entries[position];
    }
    test::RawIndex groups = test::LoadIndex(File("TIDX.TST"), 2);
    for (auto& [key, position] : test::VerifyIndex(groups, 2)) {
      ASSERT_TRUE(live.count(position)) << "group entry leads to no record: " << position;
      EXPECT_EQ(test::Be32(key.data()), live[position].group) << position;
      // The group key is the group followed by the record's position, both big-endian, so records
      // of one group have distinct keys and sort by position.
      EXPECT_EQ(test::Be32(key.data() + 4), position);
      ++group_entries[position];
    }
    for (auto& [position, item] : live) {
      // A position without entries reads as 0 here and one with two entries as 2, so both missing
      // and repeated entries fail.
      EXPECT_EQ(id_entries[position], 1u) << "record " << item.id << " at " << position;
      EXPECT_EQ(group_entries[position], 1u) << "record " << item.id << " at " << position;
      ASSERT_TRUE(model.count(item.id)) << item.id;
      const Item& expected = model.at(item.id);
      EXPECT_EQ(item.payload, expected.payload);
      EXPECT_EQ(item.group, expected.group);
    }
    // Walks agree with the model: ids ascending, groups ascending.
    std::vector<uint32_t> walked = Walk();
    std::vector<uint32_t> expected;
    for (auto& [id, item] : model) expected.push_back(id);
    EXPECT_EQ(walked, expected);
    DB_SelectKey(table_, test::kGroupKey);
    uint32_t last_group = 0;
    size_t count = 0;
    Status status = DB_ForEachRecord(table_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      Item item = test::ReadItem(t->record);
      // Many records share one of the six groups, so the order can only be non-decreasing.
      EXPECT_GE(item.group, last_group);
      last_group = item.group;
      ++count;
      return nullptr;
    });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(count, model.size());
    // The next Verify begins with a walk that expects ids, so the id key has to be current again.
    DB_SelectKey(table_, test::kIdKey);
    EXPECT_TRUE(log_.chains.empty());
  }
};

TEST_F(TableModel, RandomOperationsKeepRecordsAndBothIndexesInStep) {
  std::mt19937 random(20240517);
  auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  std::map<uint32_t, Item> model;
  for (int step = 1; step <= 1500; ++step) {
    const uint32_t op = pick(0, 9);
    const uint32_t id = pick(1, 120);
    if (op < 4) {  // insert
      Item item{id, pick(0, 1000), pick(1, 6), 0};
      Status status;
      Add(item, &status);
      // A taken id must be refused and leave the model as it is; a later Verify then shows whether
      // the refused record left a slot or an entry behind.
      if (model.count(id)) {
        EXPECT_TRUE(STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyExists))) << step;
      } else {
        EXPECT_TRUE(status.ok()) << step << std::hex << " " << status.code();
        model[id] = item;
      }
    } else if (op < 7) {  // update, sometimes moving to another id
      Status found = Find(id);
      ASSERT_EQ(found.ok(), model.count(id) == 1) << step;
      if (!found.ok()) continue;
      Item item = test::ReadItem(table_->record);
      const uint32_t new_id = pick(0, 2) == 0 ? pick(1, 120) : id;
      item.id = new_id;
      item.payload = pick(0, 1000);
      item.group = pick(1, 6);
      test::PutItem(table_->record, item);
      Status status = DB_WriteTableRecord(table_);
      // Moving 5 to 9 while 9 exists must fail and keep both records with their old contents, so
      // the model is not touched.
      if (new_id != id && model.count(new_id)) {
        EXPECT_TRUE(STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyExists))) << step;
      } else {
        ASSERT_TRUE(status.ok()) << step << std::hex << " " << status.code();
        // Erase comes first because new_id often equals id; the other order would drop the item
        // just stored.
        model.erase(id);
        model[new_id] = item;
      }
    } else if (op < 9) {  // delete
      Status found = Find(id);
      // Deleting a record that is not there also succeeds, so this search is what checks that the
      // table and the model agree on the id.
      ASSERT_EQ(found.ok(), model.count(id) == 1) << step;
      if (!found.ok()) continue;
      ASSERT_TRUE(DB_DeleteTableRecord(table_).ok()) << step;
      model.erase(id);
    } else {  // find
      Status found = Find(id);
      ASSERT_EQ(found.ok(), model.count(id) == 1) << step;
      if (found.ok()) {
        EXPECT_EQ(test::ReadItem(table_->record).payload, model[id].payload);
      }
    }
    if (step % 50 == 0) {
      Verify(model);
      // A failed ASSERT inside Verify returns only from Verify, so the run has to be ended here.
      if (HasFatalFailure() || HasNonfatalFailure()) FAIL() << "after step " << step;
    }
  }
}

}  // namespace
}  // namespace orv
