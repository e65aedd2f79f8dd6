// The database check: its outcomes and report, the table walk with its key
// repairs, the delete-chain cuts, the rule-age texts and the checked formats
// of report lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "engine/ct_file_header.h"
#include "engine/ct_node.h"
#include "database/check/db_check.h"
#include "database/check/db_check_internal.h"
#include "database/core/file_history_db.h"
#include "database/messages/message_table.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "foundation/status_routing.h"
#include "platform/engine_file.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "runtime/message_records.h"
#include "tests/database/check/file_reading.h"
#include "tests/database/core/db_item_table.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv::test {
namespace {

// ---------------------------------------------------------------------------
// Report texts of the tests' own message source.

std::map<uint32_t, std::string> DefaultTexts() {
  std::map<uint32_t, std::string> texts = {
      {0x80060, "== CHECK ==\n"},
      {0x80061, "DB %s\n"},
      {0x80062, "HISTORY %s OWNER %s\n"},
      {0x80063, "==\n"},
      {0x80064, "-- TOTALS --\n"},
      {0x80065, "[class %hu]\n"},
      {0x80066, "[end]\n"},
      {0x80067, "Table needed repair: "},
      {0x80069, "Key mismatch in "},
      {0x8006A, "Key: "},
      {0x8006B, "Record: "},
      {0x8006C, "Cannot open\n"},
      {0x8006E, "Dangling key of "},
      {0x8006F, "Key: "},
      {0x80070, "Missing key of "},
      {0x80071, "Key: "},
      {0x80072, "Previous: "},
      {0x80073, "Next: "},
      {0x8007B, "errors %lu repairs %lu\n"},
      {0x8007C, "some not repaired\n"},
      {0x8007D, "classes:\n"},
      {0x8007E, "class %hu: "},
      {0x8007F, "NOT ALL\n"},
      {0x80080, "ALL\n"},
      {0x80081, "END LIST\n"},
      {0x80090, "Chain cut in %s\n"},
      {0x80098, "Damaged: %s\n"},
      {0x8009A, "Header corrected: %s\n"},
      {0x8009C, "Free space corrected: %s at %lu\n"},
      {0x80092, "Warning end\n"},
      {0x4D0010, "cp=%s save=%s mig=%s"},
      {0x4D0011, "never"},
      {0x4D0012, "special"},
      {0x4D0013, "zero"},
      {0x4D0014, "max"},
      {0x4D0015, "+%lu"},
      {0x4D0016, "-%lu"},
  };
  const std::pair<int, uint32_t> summaries[] = {{1, 0x80082}, {2, 0x80083},  {4, 0x80085},
                                                {5, 0x80086}, {7, 0x80088},  {16, 0x80091},
                                                {17, 0x80093}, {20, 0x80099},
                                                {21, 0x8009B}, {22, 0x8009D}};
  for (auto [cls, id] : summaries) texts[id] = "summary " + std::to_string(cls) + "\n";
  return texts;
}



const StatusObject* AttachedStatus(const Status& outcome) {
  for (const StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    if (s->attached_file != nullptr) return s;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The item type of the record tests with the default record check.

int DumpItemText(DbTable* table, std::FILE* out) {
  Item item = ReadItem(table->record);
  std::fprintf(out, "\n  Id : %u\n  Group : %u", item.id, item.group);
  return 0;
}

constexpr DbRecordMethods kCheckedItemMethods = {PrintItemName, DumpItemText,
                                                 DB_UpdateKeyFromRecords, BuildItemKey,
                                                 DB_DefaultCheckRecord};

DbTable* NewCheckedItemTable(Database* db, int16_t key_number) {
  DbTable* table = NewItemTable(db, key_number);
  table->methods = &kCheckedItemMethods;
  return table;
}

// The item type with its id as its only key (the group index is not its).
DbTable* NewOneKeyItemTable(Database* db, int16_t) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  DB_InitTable(table, &kCheckedItemMethods, DB_NewKeyList({DB_NewKey(db, kIdKey, 4, true, false)}),
               DB_NewDataFile(db, false, kItemFile, 16), kIdKey);
  return table;
}

// Every record of the item file is an item but the version record.
bool IsItem(const DbTable*, const DbDataFile* record) {
  return record->position != kVersionPosition;
}

constexpr DbCheckTableSpec kOneKeySpec = {NewOneKeyItemTable, {kIdKey, 0, 0}, true, false, false,
                                          IsItem};

constexpr StatusCode kStopAsked = MakeStatusCode(kModuleOrv, 99);
constexpr StatusCode kWarningStatus = MakeStatusCode(kModuleOrv, 98);

class CheckTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    messages_.Texts(DefaultTexts());
    db_ = Created();
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    ASSERT_TRUE(DB_BeginUpdate(db_).ok());
    table_ = NewCheckedItemTable(db_, kIdKey);
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    if (db_ != nullptr && db_->update_count > 0) (void)DB_EndUpdate(db_);
    EH_SetDefinitionLoader(nullptr);
    DbTest::TearDown();
  }

  int16_t EngineFile(int16_t relative) const { return DB_EngineFileNumber(db_, relative); }

  uint32_t Add(const Item& item) {
    DB_ResetTableRecord(table_);
    PutItem(table_->record, item);
    Status status = DB_WriteTableRecord(table_);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return table_->record->position;
  }

  Status Find(uint32_t id) {
    DB_SelectKey(table_, kIdKey);
    StoreLe32(table_->record->buffer, id);
    return DB_FindRecord(table_, DB_FindKey, nullptr);
  }

  // Ends the fixture's update bracket (the database stays open).
  void Seal() { ASSERT_TRUE(DB_EndUpdate(db_).ok()); }

  // Runs a mode-0 check of the test database whose table procedure walks
  // `specs` (none: only the delete chains); keeps the report's text.
  Status Run(std::vector<DbCheckTableSpec> specs, void (*tweak)(DbCheck*) = nullptr) {
    specs_ = std::move(specs);
    DbCheck* check = DB_NewCheck(0, db_, nullptr);
    check->phase_callback = [](void* self, uint32_t phase, uint32_t) {
      static_cast<CheckTest*>(self)->phases_.push_back(phase);
    };
    check->phase_argument = this;
    check->count_callback = [](void* self, uint32_t count) {
      static_cast<CheckTest*>(self)->counts_.push_back(count);
    };
    check->count_argument = this;
    if (!specs_.empty()) {
      check->tables = [](DbCheck* c, void* self) {
        auto* test = static_cast<CheckTest*>(self);
        return DB_CheckDatabaseTables(c, kCheckPhaseControlTables, test->specs_.data(),
                                      test->specs_.size());
      };
      check->tables_argument = this;
    }
    if (tweak != nullptr) tweak(check);
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
    const StatusObject* carrier = AttachedStatus(outcome);
    EXPECT_NE(carrier, nullptr) << "no report attached";
    if (carrier != nullptr) {
      report_path_ = PATH_FullText(carrier->attached_file);
      report_ = test::ReadTextFile(report_path_.c_str());
    }
    return outcome;
  }

  static DbCheckTableSpec ItemSpec(int16_t key, bool repairs = true, bool keep = false,
                                   DbRecordTest sweep = nullptr) {
    return {NewCheckedItemTable, {key, 0, 0}, repairs, keep, false, sweep};
  }

  // Whether the index member holds exactly this value (with the position
  // for a duplicates member).
  bool HasEntry(int16_t member, uint32_t value, uint32_t position) {
    uint8_t key[8];
    StoreBe32(key, value);
    StoreBe32(key + 4, position);
    uint32_t found = CT_FindKeyEqual(EngineFile(member), key);
    return member == kIdKey ? found == position : found != 0;
  }

  // The id index's leftmost leaf, in a node buffer; its parent's first
  // entry key goes to *parent_key when asked.
  ct::CtNodeBuffer* FirstIdLeaf(uint8_t* parent_key = nullptr) {
    CtFileBlock* index = CT_GetFile(EngineFile(kIdKey));
    EXPECT_NE(index, nullptr);
    if (index == nullptr || CT_ReadHeader(index) != 0) return nullptr;
    ct::CtNodeBuffer* node = ct::FetchNode(index, index->header.root);
    while (node != nullptr && node->layout == ct::Layout::kNonLeaf) {
      if (parent_key != nullptr) std::memcpy(parent_key, ct::KeyAt(node, 1), 4);
      node = ct::FetchNode(index, ct::ChildAt(node, 1));
    }
    return node;
  }
  // Writes a leaf changed in its buffer back.
  void WriteLeaf(ct::CtNodeBuffer* leaf) {
    ct::MarkChanged(leaf);
    ASSERT_EQ(ct::WriteNode(CT_GetFile(EngineFile(kIdKey)), leaf), 0);
  }
  // Whether every item record of `positions` (by id) has its entries.
  void ExpectEveryKey(const std::map<uint32_t, uint32_t>& positions, bool groups) {
    for (auto [id, position] : positions) {
      EXPECT_TRUE(HasEntry(kIdKey, id, position)) << "id " << id;
      if (groups) {
        EXPECT_TRUE(HasEntry(kGroupKey, id % 7, position)) << "group of " << id;
      }
    }
  }

  TestDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  test::TestMessages messages_;
  std::vector<DbCheckTableSpec> specs_;
  std::vector<uint32_t> phases_;
  std::vector<uint32_t> counts_;
  std::string report_;
  std::string report_path_;
};

// ---------------------------------------------------------------------------
// Outcomes and the report.

TEST_F(CheckTest, NothingToRepairGivesCleanOutcomeWithReport) {
  for (uint32_t id = 1; id <= 3; ++id) Add({id, id, 7, 0});
  Seal();
  Status outcome = Run({ItemSpec(kIdKey), ItemSpec(kGroupKey)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  EXPECT_EQ(report_, std::string("== CHECK ==\nDB ") + DB_DirectoryText(db_) +
                         "\n==\n-- TOTALS --\nerrors 0 repairs 0\n\n\n");
  EXPECT_EQ(phases_, (std::vector<uint32_t>{kCheckPhaseDeleteChains, kCheckPhaseControlTables,
                                            kCheckPhaseClean}));
  // The report goes with the status: freeing it removes the file.
  platform::FileInfo info;
  EXPECT_TRUE(platform::StatFile(report_path_, &info));
  outcome.reset();
  EXPECT_FALSE(platform::StatFile(report_path_, &info));
}

TEST_F(CheckTest, DanglingKeyIsRemovedAndReported) {
  uint32_t positions[6] = {};
  for (uint32_t id = 1; id <= 5; ++id) positions[id] = Add({id, id, 7, 0});
  // The record goes, its keys stay.
  DbDataFilePtr file(DB_NewDataFile(db_, false, kItemFile, 16));
  ASSERT_TRUE(DB_ReadRecord(file.get(), positions[3]).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());
  Seal();

  Status outcome = Run({ItemSpec(kIdKey)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class "), 1u) << report_;
  EXPECT_NE(report_.find("[class 2]\nDangling key of DBITEM\nKey: \n\nInstance :  DBKEY"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("errors 1 repairs 1\n\n\nclasses:\nclass 2: summary 2\n\n\nALL\nEND LIST\n"),
            std::string::npos)
      << report_;
  EXPECT_FALSE(HasEntry(kIdKey, 3, positions[3]));
  EXPECT_TRUE(HasEntry(kIdKey, 4, positions[4]));
}

struct MissingKeyCase {
  const char* name;
  int16_t walked;
  int16_t removed;
};

class MissingKeyTest : public CheckTest, public ::testing::WithParamInterface<MissingKeyCase> {};

TEST_P(MissingKeyTest, MissingEntryIsAddedBack) {
  const MissingKeyCase& c = GetParam();
  uint32_t positions[5] = {};
  // All in one group, so a missing group entry hides among its neighbours.
  for (uint32_t id = 1; id <= 4; ++id) positions[id] = Add({id, id, 7, 0});
  DbKeyPtr key(DB_NewKey(db_, c.removed, 4, true, c.removed == kGroupKey));
  StoreBe32(key->value, c.removed == kGroupKey ? 7 : 2);
  key->position = positions[2];
  ASSERT_TRUE(DB_DeleteKeyValue(key.get()).ok());
  ASSERT_FALSE(HasEntry(c.removed, c.removed == kGroupKey ? 7 : 2, positions[2]));
  Seal();

  Status outcome = Run({ItemSpec(c.walked)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class "), 1u) << report_;
  EXPECT_NE(report_.find("[class 5]\nMissing key of DBITEM\nKey: "), std::string::npos) << report_;
  EXPECT_NE(report_.find("class 5: summary 5"), std::string::npos) << report_;
  EXPECT_TRUE(HasEntry(c.removed, c.removed == kGroupKey ? 7 : 2, positions[2]));
}

INSTANTIATE_TEST_SUITE_P(Keys, MissingKeyTest,
                         ::testing::Values(MissingKeyCase{"GroupEntry", kIdKey, kGroupKey},
                                           MissingKeyCase{"IdEntry", kGroupKey, kIdKey}),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk's table layer removes an entry that leads to a record building
// another value; a record type's check meets a mismatch when it calls the
// default check with the current key standing on such an entry.
TEST_F(CheckTest, CurrentKeyNotMatchingItsRecordIsReplaced) {
  Add({1, 1, 7, 0});
  uint32_t p2 = Add({2, 2, 7, 0});
  uint8_t stray[4];
  StoreBe32(stray, 99);
  ASSERT_EQ(CT_AddKey(EngineFile(kIdKey), stray, p2), 0);

  DbCheck* check = DB_NewCheck(0, db_, nullptr);
  ASSERT_TRUE(DB_OpenCheckReport(check).ok());
  DB_SelectKey(table_, kIdKey);
  StoreLe32(table_->record->buffer, 2);
  ASSERT_TRUE(DB_FindRecord(table_, DB_FindKey, nullptr).ok());
  std::memcpy(table_->current_key->value, stray, 4);  // the walk came by the stray entry
  uint32_t repaired = 7;
  Status status = DB_DefaultCheckRecord(table_, check, &repaired);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(repaired, 0u);
  EXPECT_EQ(check->errors, 1u);
  EXPECT_EQ(check->repairs, 1u);
  std::fflush(check->report);
  std::string text = test::ReadTextFile(PATH_FullText(check->report_path));
  EXPECT_NE(text.find("[class 4]\nKey mismatch in DBITEM\nKey: "), std::string::npos) << text;
  EXPECT_NE(text.find("Record: \n  Id : 2\n  Group : 7\n[end]\n"), std::string::npos) << text;
  EXPECT_EQ(CT_FindKeyEqual(EngineFile(kIdKey), stray), 0u);
  EXPECT_TRUE(HasEntry(kIdKey, 2, p2));
  DB_DeleteCheck(check);  // not run: the report is removed
}

// The entry's value is damaged in an index that is the table's only key: the
// walk comes to the record by the damaged value. The entry is replaced by the
// record's own value (class 4), never removed as dangling: the record keeps
// its key.
TEST_F(CheckTest, DamagedValueInAOneKeyTableIsReplacedAndTheRecordKept) {
  std::map<uint32_t, uint32_t> positions;
  for (uint32_t id = 1; id <= 300; ++id) positions[id] = Add({id, id, 0, 0});
  ct::CtNodeBuffer* leaf = FirstIdLeaf();
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(LoadBe32(ct::KeyAt(leaf, 1)), 1u);
  StoreBe32(ct::KeyAt(leaf, 1), 0);  // still below the next entry
  WriteLeaf(leaf);
  Seal();

  Status outcome = Run({kOneKeySpec});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class "), 1u) << report_;
  EXPECT_NE(report_.find("[class 4]\nKey mismatch in DBITEM\nKey: "), std::string::npos)
      << report_;
  EXPECT_NE(report_.find("Record: \n  Id : 1\n  Group : 0\n[end]\n"), std::string::npos)
      << report_;
  ExpectEveryKey(positions, false);
  EXPECT_FALSE(HasEntry(kIdKey, 0, positions[1]));
  EXPECT_EQ(Codes(Run({kOneKeySpec})), (std::vector<StatusCode>{kDbCheckClean})) << report_;
}

// A leaf's high key that no longer equals its parent's entry for it is damage
// of the index, though every search still finds its way.
TEST_F(CheckTest, LeafHighKeyUnequalToItsParentsEntryIsADamagedIndex) {
  for (uint32_t id = 1; id <= 300; ++id) Add({id, id, 0, 0});
  uint8_t parent_key[4] = {};
  ct::CtNodeBuffer* leaf = FirstIdLeaf(parent_key);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(std::memcmp(ct::HighKey(leaf), parent_key, 4), 0) << "the index splits";
  StoreBe32(ct::HighKey(leaf), LoadBe32(parent_key) + 1);  // still below the next leaf's
  WriteLeaf(leaf);
  Seal();

  Status outcome = Run({ItemSpec(kIdKey)});
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << report_;
  char path[1024];
  DB_FilePathText(db_->files[1], path, sizeof(path));
  EXPECT_NE(report_.find(std::string("[class 20]\nDamaged: ") + path), std::string::npos)
      << report_;
}

TEST_F(CheckTest, ContinueCallbackStopsOnTheTwentiethRecord) {
  for (uint32_t id = 1; id <= 30; ++id) Add({id, id, id % 4, 0});
  Seal();
  static int asked = 0;
  asked = 0;
  Status outcome = Run({ItemSpec(kIdKey)}, [](DbCheck* check) {
    check->continue_callback = [](void*) -> Status {
      ++asked;
      return STATUS_New(kStopAsked, nullptr, "");
    };
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kStopAsked, kDbCheckFailed}));
  EXPECT_NE(STATUS_Last(outcome.get())->attached_file, nullptr);
  EXPECT_EQ(phases_.back(), kCheckPhaseFailed);
  EXPECT_EQ(counts_.back(), 20u);
  EXPECT_EQ(test::CountOf(report_, "[class "), 0u) << report_;
}

TEST_F(CheckTest, TableThatMustKeepARecordAndHasNoneIsFatal) {
  Seal();
  Status outcome = Run({ItemSpec(kIdKey, true, true)});
  std::vector<StatusCode> codes = Codes(outcome);
  EXPECT_EQ(codes, (std::vector<StatusCode>{kDbCheckFatal}));
  EXPECT_NE(report_.find("[class 1]\nTable needed repair: DBITEM\n\nFATAL ERROR. This type of "
                         "error cannot be corrected.\n[end]\n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("errors 1 repairs 0\nsome not repaired\n"), std::string::npos) << report_;
  EXPECT_NE(report_.find("class 1: summary 1\n\n\nNOT ALL\n"), std::string::npos) << report_;
}

// A leaf whose entries do not ascend is refused by the engine as damaged:
// the check reports the index file (class 20) instead of walking it.
TEST_F(CheckTest, EqualKeysInAUniqueIndexAreADamagedFile) {
  Add({5, 1, 1, 0});
  uint32_t p6 = Add({6, 2, 2, 0});
  // Record and entry of 6 become a second 5, written past the table layer.
  DbDataFilePtr file(DB_NewDataFile(db_, false, kItemFile, 16));
  ASSERT_TRUE(DB_ReadRecord(file.get(), p6).ok());
  StoreLe32(file->buffer, 5);
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  CtFileBlock* index = CT_GetFile(EngineFile(kIdKey));
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(CT_ReadHeader(index), 0);
  ct::CtNodeBuffer* leaf = ct::FetchNode(index, index->header.root);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(leaf->node.count, 2);
  StoreBe32(ct::KeyAt(leaf, 2), 5);
  ct::MarkChanged(leaf);
  ASSERT_EQ(ct::WriteNode(index, leaf), 0);
  Seal();

  Status outcome = Run({ItemSpec(kIdKey)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckFatal}));
  EXPECT_NE(report_.find("[class 20]\nDamaged: "), std::string::npos) << report_;
  EXPECT_NE(report_.find("class 20: summary 20"), std::string::npos) << report_;
  EXPECT_NE(report_.find("FATAL ERROR"), std::string::npos);
}

// A damaged node is what the check exists to find: it reports the file and
// walks the other tables, instead of ending the process or stopping.
TEST_F(CheckTest, DamagedIndexIsReportedAndTheOtherWalksGoOn) {
  for (uint32_t id = 1; id <= 30; ++id) Add({id, id % 3, 0, 0});
  CtFileBlock* index = CT_GetFile(EngineFile(kIdKey));
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(CT_ReadHeader(index), 0);
  ct::CtNodeBuffer* root = ct::FetchNode(index, index->header.root);
  ASSERT_NE(root, nullptr);
  root->node.count = 0x7FFF;  // far past the node
  ct::MarkChanged(root);
  ASSERT_EQ(ct::WriteNode(index, root), 0);
  Seal();

  // Both walks meet the damaged index (the record check of the walk by group
  // looks every record up by its id too): each reports it and the check goes
  // on to the end.
  Status outcome = Run({ItemSpec(kIdKey), ItemSpec(kGroupKey)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckFatal, kDbCheckFatal}));
  char path[1024];
  DB_FilePathText(db_->files[1], path, sizeof(path));
  const std::string entry = std::string("[class 20]\nDamaged: ") + path;
  const size_t first = report_.find(entry);
  ASSERT_NE(first, std::string::npos) << report_;
  EXPECT_NE(report_.find(entry, first + 1), std::string::npos) << report_;
  EXPECT_NE(report_.find("errors 2 repairs 0"), std::string::npos) << report_;
  EXPECT_TRUE(CT_SetFatalOnDamage(true)) << "the check gives the engine's setting back";
}

// A file whose header is damaged cannot be opened: the delete-chain step
// reports it and goes on with the other files; the tables cannot be walked.
TEST_F(CheckTest, DamagedHeaderIsReportedAndTheOtherFilesGoOn) {
  Add({1, 1, 0, 0});
  Seal();
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  char path[1024];
  DB_FilePathText(db_->files[1], path, sizeof(path));
  {
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(path, &host));
    std::fstream f(host, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.good());
    f.seekp(54);
    f.put('\xFF').put('\xFF');  // leaf capacity
  }
  Status outcome = Run({ItemSpec(kIdKey)});
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal));
  EXPECT_NE(report_.find(std::string("[class 20]\nDamaged: ") + path), std::string::npos)
      << report_;
  EXPECT_NE(report_.find("[class 6]"), std::string::npos) << report_;
  EXPECT_GE(counts_.size(), 2u) << "every file's chain step ran";
}

// Every write of the record engine fails with a full disk (ENOSPC) from the
// next one on, for the life of the object.
class DiskFullFromTheNextWrite {
 public:
  DiskFullFromTheNextWrite() {
    const std::string from = std::to_string(platform::EngineWriteCount()) + ":ENOSPC";
    setting_.emplace("ORV_FAILPOINT_WRITES", from.c_str());
    platform::ReloadEngineFailpoint();
  }
  ~DiskFullFromTheNextWrite() {
    setting_.reset();
    platform::ReloadEngineFailpoint();
  }

 private:
  std::optional<ScopedEnv> setting_;
};

// A disk that fills while records go in leaves files whose headers agree
// with them: once there is room again the check finds nothing to repair.
TEST_F(CheckTest, DiskFullLeavesADatabaseTheCheckFindsClean) {
  for (uint32_t id = 1; id <= 20; ++id) Add({id, id % 3, 0, 0});
  uint32_t added = 20;
  {
    DiskFullFromTheNextWrite full;
    for (uint32_t id = 21; id <= 2000; ++id) {
      DB_ResetTableRecord(table_);
      PutItem(table_->record, {id, id % 3, 0, 0});
      if (!DB_WriteTableRecord(table_).ok()) break;
      ++added;
    }
  }
  ASSERT_LT(added, 2000u) << "the disk never filled";
  Seal();
  Status outcome = Run({ItemSpec(kIdKey), ItemSpec(kGroupKey)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean})) << report_;
  EXPECT_EQ(CT_ActiveRecordCount(EngineFile(kItemFile)), added + 1)  // and the version record
      << "the header counts the records written";
}

// ---------------------------------------------------------------------------
// Corruption fuzzer over a whole database: random byte flips in one of its
// three files (fixed-length items, their index of two members, variable-length
// records), then walks, finds and adds through the table and the check. Each
// step ends with a status, whatever the bytes: no sanitizer report, no walk
// without end, and the check always hands back its report. ORV_FUZZ_ROUNDS
// and ORV_FUZZ_SEED run it longer or elsewhere by hand.

constexpr uint32_t kFuzzItems = 3000;

// Walks, finds and adds on the open database inside a bracket; every walk is
// bounded by the records there can be.
void ExerciseDamagedDatabase(Database* db, DbTable* table, std::mt19937_64& random) {
  constexpr StatusCode kWalkTooLong = MakeStatusCode(kModuleOrv, 97);
  for (int16_t key : {kIdKey, kGroupKey}) {
    for (uint32_t mode : {0u, 2u}) {
      DB_SelectKey(table, key);
      DB_ResetTableRecord(table);
      StoreLe32(table->record->buffer, static_cast<uint32_t>(random() % kFuzzItems));
      uint32_t seen = 0;
      Status walked = DB_ForEachRecord(table, mode, nullptr, [&](DbTable*, uint32_t*) -> Status {
        return ++seen > 2 * kFuzzItems ? STATUS_New(kWalkTooLong, nullptr, "") : nullptr;
      });
      EXPECT_FALSE(STATUS_HasCode(walked.get(), kWalkTooLong)) << "a walk without end";
    }
  }
  for (int n = 0; n < 20; ++n) {
    DB_SelectKey(table, kIdKey);
    DB_ResetTableRecord(table);
    StoreLe32(table->record->buffer, static_cast<uint32_t>(random() % kFuzzItems));
    (void)DB_FindRecord(table, DB_FindKey, nullptr);
  }
  for (uint32_t id = kFuzzItems + 1; id <= kFuzzItems + 10; ++id) {
    DB_ResetTableRecord(table);
    PutItem(table->record, {id, id, id % 7, 0});
    (void)DB_WriteTableRecord(table);
  }
  DbDataFilePtr var(DB_NewDataFile(db, true, kVarFile, 64));
  var->length = static_cast<uint16_t>(8 + random() % 50);
  (void)DB_WriteRecord(var.get());
}

TEST_F(CheckTest, RandomByteFlipsInADatabaseEndWithAStatusAndAReport) {
  const uint64_t rounds = EnvNumber("ORV_FUZZ_ROUNDS", 6);
  const uint64_t seed = EnvNumber("ORV_FUZZ_SEED", 20261214);
  std::mt19937_64 random(seed);
  {
    DbDataFilePtr var(DB_NewDataFile(db_, true, kVarFile, 64));
    for (uint32_t id = 1; id <= kFuzzItems; ++id) {
      Add({id, id, id % 7, 0});
      DB_ReleaseRecord(var.get());
      var->length = static_cast<uint16_t>(8 + id % 50);
      std::memset(var->buffer, static_cast<int>(id), var->length);
      ASSERT_TRUE(DB_WriteRecord(var.get()).ok());
      // Every third record goes again: a free-space index of several levels.
      if (id % 3 == 0) {
        ASSERT_TRUE(DB_DeleteRecord(var.get()).ok());
      }
    }
  }
  Seal();
  std::vector<std::string> paths;
  for (DatabaseFile** f = db_->files; *f != nullptr; ++f) {
    char path[1024];
    DB_FilePathText(*f, path, sizeof(path));
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(path, &host));
    paths.push_back(host);
  }
  ASSERT_EQ(paths.size(), 3u);
  std::vector<std::vector<uint8_t>> pristine;
  for (const std::string& p : paths) pristine.push_back(ReadAll(p));
  const bool was = CT_SetFatalOnDamage(false);
  int opened = 0;
  int clean = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    test::FlipBitsInOneFile(paths, pristine, random);
    if (DB_BeginUpdate(db_).ok()) {
      ++opened;
      ExerciseDamagedDatabase(db_, table_, random);
      (void)DB_EndUpdate(db_);
    }
    CT_ClearDamagedFile();
    // Run() fails the round when the check hands back no report. The walk
    // by id sweeps the damaged item file too.
    Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem), ItemSpec(kGroupKey)});
    if (outcome.code() == kDbCheckClean) ++clean;
    ASSERT_EQ(db_->update_count, 0u) << "the check left its bracket";
  }
  CT_SetFatalOnDamage(was);
  EXPECT_GT(opened, 0) << "no round got past the opening";
  if (std::getenv("ORV_FUZZ_ROUNDS") != nullptr) {
    std::printf("%d of %llu rounds opened, %d checks clean\n", opened,
                static_cast<unsigned long long>(rounds), clean);
  }
}

// The leaves of a raw index, leftmost first.
std::vector<uint32_t> LeavesOf(const test::RawIndex& raw) {
  uint32_t at = raw.Root();
  while (at != 0 && raw.Node(at).leaf == 0) at = raw.Node(at).pointers.front();
  std::vector<uint32_t> leaves;
  for (; at != 0 && leaves.size() < 10000; at = raw.Node(at).right) leaves.push_back(at);
  return leaves;
}

// The fuzzer on a table whose only key is the id: random bit flips in the
// value of one entry of the id index, within the room its neighbours leave,
// or in its stored record position (or that position made another item's).
// Whatever the check answers, a repair never costs a record its key: after
// REPAIRED every item is found by its id again. (A flip that lifts a leaf's
// last value over its high key makes the index damaged.)
TEST_F(CheckTest, RandomFlipsInTheEntriesOfAOneKeyTableNeverCostARecordItsKey) {
  constexpr uint32_t kItems = 600;
  const uint64_t rounds = EnvNumber("ORV_FUZZ_ROUNDS", 6);
  const uint64_t seed = EnvNumber("ORV_FUZZ_SEED", 20261214);
  std::mt19937_64 random(seed);
  std::map<uint32_t, uint32_t> positions;
  // Ids 4096 apart: a flip in the low bits keeps the leaf in order.
  constexpr uint32_t kSpacing = 4096;
  for (uint32_t n = 1; n <= kItems; ++n) {
    positions[n * kSpacing] = Add({n * kSpacing, n, n % 7, 0});
  }
  Seal();
  char text[1024];
  std::string index_path;
  ASSERT_TRUE(platform::ToHostPath(DB_FilePathText(db_->files[1], text, sizeof(text)),
                                   &index_path));
  const std::vector<uint8_t> pristine = ReadAll(index_path);
  const test::RawIndex raw = test::LoadIndex(index_path, 1);
  int repaired = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    WriteBytesAt(index_path, 0, pristine);
    // Where the id's entry lies, read from the file's bytes (member 1).
    const uint32_t id = (1 + static_cast<uint32_t>(random() % kItems)) * kSpacing;
    uint8_t value[4];
    StoreBe32(value, id);
    uint32_t entry = 0;
    for (uint32_t leaf : LeavesOf(raw)) {
      const test::RawNode node = raw.Node(leaf);
      for (size_t i = 0; i < node.keys.size(); ++i) {
        if (std::memcmp(node.keys[i].data(), value, 4) == 0) entry = leaf + 14 + 8 * i;
      }
    }
    ASSERT_NE(entry, 0u) << id;
    std::vector<uint8_t> bytes = pristine;
    const int flips = 1 + static_cast<int>(random() % 3);
    switch (round % 3) {
      case 0:
        for (int f = 0; f < flips; ++f) {
          const uint32_t bit = random() % 12;  // big-endian value: its last 12 bits
          bytes.at(entry + 4 + 3 - bit / 8) ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        break;
      case 1:
        for (int f = 0; f < flips; ++f) {
          const uint32_t bit = random() % 16;  // the stored position, little-endian
          bytes.at(entry + bit / 8) ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        break;
      default:  // the position of another item
        StoreLe32(bytes.data() + entry, std::next(positions.begin(), random() % kItems)->second);
        break;
    }
    WriteBytesAt(index_path, 0, bytes);
    Status outcome = Run({kOneKeySpec});
    if (outcome.code() != kDbCheckRepaired) continue;
    ++repaired;
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    ExpectEveryKey(positions, false);
    ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  }
  EXPECT_GT(repaired, 0) << "no round was repaired";
}

// A record whose entry the walk replaces moves in key order: its new value
// may lie behind the walk (it would never be checked) or ahead of it (met
// again). Either way its check runs once: the walk checks every record once.
TEST_F(CheckTest, RecordReplacedBehindOrAheadOfTheWalkIsCheckedOnce) {
  for (const uint32_t moved_to : {2048u, 300u * 4096 + 2048}) {
    SCOPED_TRACE(moved_to);
    std::map<uint32_t, uint32_t> positions;
    for (uint32_t n = 1; n <= 300; ++n) positions[n * 4096] = Add({n * 4096, n, 0, 0});
    // The entry of 150 * 4096 leads to a record that now builds another value.
    const uint32_t p = positions[150 * 4096];
    DbDataFilePtr file(DB_NewDataFile(db_, false, kItemFile, 16));
    ASSERT_TRUE(DB_ReadRecord(file.get(), p).ok());
    StoreLe32(file->buffer, moved_to);
    ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
    positions.erase(150 * 4096);
    positions[moved_to] = p;
    Seal();

    counts_.clear();
    Status outcome = Run({kOneKeySpec});
    EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
    EXPECT_EQ(test::CountOf(report_, "[class 4]"), 1u) << report_;
    ASSERT_FALSE(counts_.empty());
    EXPECT_EQ(counts_.back(), 300u) << "records checked";
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    ExpectEveryKey(positions, false);
    // A fresh set for the next case.
    ASSERT_TRUE(DB_BeginUpdate(db_).ok());
    for (auto [id, position] : positions) {
      ASSERT_TRUE(Find(id).ok()) << id;
      ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
    }
  }
}

// A mis-keyed entry whose replacement the index cannot take (the disk is
// full and the value's leaf must split) stays as it is: the check reports
// the damaged index instead of a repair, and the record keeps the entry it
// had. With room again the next check replaces it.
TEST_F(CheckTest, MiskeyedEntryThatCannotBeReplacedStaysAndIsReported) {
  std::map<uint32_t, uint32_t> positions;
  for (uint32_t n = 1; n <= 300; ++n) positions[n * 4096] = Add({n * 4096, n, 0, 0});
  // The first leaf is filled: one more value in it needs a new node.
  uint32_t next = 4096 + 1;
  for (;;) {
    ct::CtNodeBuffer* leaf = FirstIdLeaf();
    ASSERT_NE(leaf, nullptr);
    if (leaf->node.bytes_used + leaf->entry_size > leaf->fill_limit) break;
    ASSERT_LT(next, 2u * 4096);
    positions[next] = Add({next, 1, 0, 0});
    ++next;
  }
  // The last item's record comes to build a value of the full leaf.
  const uint32_t old_id = 300 * 4096;
  const uint32_t p = positions[old_id];
  DbDataFilePtr file(DB_NewDataFile(db_, false, kItemFile, 16));
  ASSERT_TRUE(DB_ReadRecord(file.get(), p).ok());
  StoreLe32(file->buffer, next);
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  Seal();

  Status outcome;
  {
    DiskFullFromTheNextWrite full;
    outcome = Run({kOneKeySpec});
  }
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckFatal})) << report_;
  char path[1024];
  DB_FilePathText(db_->files[1], path, sizeof(path));
  EXPECT_NE(report_.find(std::string("[class 20]\nDamaged: ") + path), std::string::npos)
      << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 4]"), 0u) << report_;
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  EXPECT_TRUE(HasEntry(kIdKey, old_id, p));
  EXPECT_FALSE(HasEntry(kIdKey, next, p));
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());

  EXPECT_EQ(Codes(Run({kOneKeySpec})), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 4]"), 1u) << report_;
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  EXPECT_TRUE(HasEntry(kIdKey, next, p));
  EXPECT_FALSE(HasEntry(kIdKey, old_id, p));
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
}

// The check's own repair of the entry it came by: the record's value goes
// into the index before the old entry goes. On a disk that refuses only the
// writes that grow a file, the new value cannot go into the full leaf (it
// needs a new node) while the old entry could still be removed in place: the
// record must keep the entry it had.
TEST_F(CheckTest, EntryReplacedByTheCheckStaysWhenTheNewValueCannotGoIn) {
  std::map<uint32_t, uint32_t> positions;
  for (uint32_t n = 1; n <= 300; ++n) positions[n * 4096] = Add({n * 4096, n, 0, 0});
  uint32_t next = 4096 + 1;
  for (;;) {
    ct::CtNodeBuffer* leaf = FirstIdLeaf();
    ASSERT_NE(leaf, nullptr);
    if (leaf->node.bytes_used + leaf->entry_size > leaf->fill_limit) break;
    ASSERT_LT(next, 2u * 4096);
    positions[next] = Add({next, 1, 0, 0});
    ++next;
  }
  // The last item's record comes to build a value of the full first leaf;
  // its entry, in the last leaf, still holds the old one.
  const uint32_t old_id = 300 * 4096;
  const uint32_t p = positions[old_id];
  DbDataFilePtr file(DB_NewDataFile(db_, false, kItemFile, 16));
  ASSERT_TRUE(DB_ReadRecord(file.get(), p).ok());
  StoreLe32(file->buffer, next);
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());

  DbCheck* check = DB_NewCheck(0, db_, nullptr);
  ASSERT_TRUE(DB_OpenCheckReport(check).ok());
  DB_SelectKey(table_, kIdKey);
  ASSERT_TRUE(DB_ReadRecord(table_->before, p).ok());
  DB_CopyRecord(table_->before, table_->record);
  StoreBe32(table_->current_key->value, old_id);  // the walk came by the old entry
  table_->current_key->position = p;
  uint32_t repaired = 0;
  Status status;
  {
    DiskFullFromTheNextWrite full;
    status = DB_DefaultCheckRecord(table_, check, &repaired);
  }
  EXPECT_TRUE(STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtWriteFailed)))
      << std::hex << status.code();
  EXPECT_TRUE(HasEntry(kIdKey, old_id, p)) << "the record lost its entry";
  EXPECT_FALSE(HasEntry(kIdKey, next, p));
  DB_DeleteCheck(check);
}

// A record whose unique value another live record holds is a copy that lost
// out (a writer ended between its record and its keys, and the record was
// written again): the sweep gives it none of its keys, so the value keeps one
// record. Reached by no entry at all, it is freed and reported (class 24);
// reached by an entry of another key, it is left as it is.
class StaleCopyCheckTest : public CheckTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleCopyCheckTest, UnreachedCopyWhoseUniqueValueAnotherHoldsIsFreedUnlessAKeyReachesIt) {
  {
    const bool group_entry = GetParam();
    messages_.Texts({{0x800A1, "Stale copy of "}, {0x800A2, "Copy: "}, {0x800A3, "summary 24\n"}});
    for (uint32_t id = 1; id <= 5; ++id) Add({id, id, 1, 0});
    const uint32_t holder = Add({7, 7, 1, 0});
    DbDataFilePtr copy(DB_NewDataFile(db_, false, kItemFile, 16));
    PutItem(copy.get(), {7, 8, 2, 0});
    ASSERT_TRUE(DB_WriteRecord(copy.get()).ok());
    const uint32_t lost = copy->position;
    if (group_entry) {
      uint8_t key[8];
      StoreBe32(key, 2);
      StoreBe32(key + 4, lost);
      ASSERT_EQ(CT_AddKey(EngineFile(kGroupKey), key, lost), 0);
    }
    Seal();

    // The id walk's sweep alone: a walk by group would check the copy its
    // entry reaches as any record.
    Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem)});
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    EXPECT_TRUE(HasEntry(kIdKey, 7, holder));
    EXPECT_TRUE(HasEntry(kGroupKey, 1, holder));
    uint8_t slot[16];
    bool freed = false;
    ASSERT_EQ(CT_ReadFixedSlot(EngineFile(kItemFile), lost, slot, sizeof slot, &freed), 0);
    if (group_entry) {
      EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean})) << report_;
      EXPECT_EQ(test::CountOf(report_, "[class"), 0u) << report_;
      EXPECT_TRUE(HasEntry(kGroupKey, 2, lost));
      EXPECT_FALSE(freed) << "a record a key reaches was freed";
    } else {
      EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
      EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
      EXPECT_NE(report_.find("[class 24]\nStale copy of DBITEM\nCopy: "), std::string::npos)
          << report_;
      EXPECT_NE(report_.find("class 24: summary 24\n"), std::string::npos) << report_;
      EXPECT_FALSE(HasEntry(kGroupKey, 2, lost)) << "the copy got a key of its own";
      EXPECT_TRUE(freed) << "the copy's place was not freed";
    }
    ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
    // Nothing is left to find.
    EXPECT_EQ(Codes(Run({ItemSpec(kIdKey, true, false, IsItem)})),
              (std::vector<StatusCode>{kDbCheckClean}))
        << report_;
  }
}

// false: no entry reaches the copy; true: its group entry does.
INSTANTIATE_TEST_SUITE_P(GroupEntry, StaleCopyCheckTest, ::testing::Bool());

// ---------------------------------------------------------------------------
// Files whose headers and free space a writer ended between its steps left
// out of step with their bytes. The check brings them back, and its verdict
// agrees with a reading of the files' bytes made here without the engine.

class FileStateTest : public CheckTest {
 protected:
  std::string HostPath(int16_t relative) {
    for (DatabaseFile** f = db_->files; *f != nullptr; ++f) {
      if ((*f)->def->relative_number != relative) continue;
      char text[1024];
      std::string host;
      EXPECT_TRUE(platform::ToHostPath(DB_FilePathText(*f, text, sizeof(text)), &host));
      return host;
    }
    ADD_FAILURE() << "no file " << relative;
    return {};
  }
  // The variable-length records written, by position.
  uint32_t AddVar(uint8_t fill, uint16_t length) {
    DbDataFilePtr file(DB_NewDataFile(db_, true, kVarFile, kVarLength));
    std::memset(file->buffer, fill, length);
    file->length = length;
    Status status = DB_WriteRecord(file.get());
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    written_[file->position] = {fill, length};
    return file->position;
  }
  void ExpectVarRecordsKept() {
    for (auto [position, record] : written_) {
      DbDataFilePtr file(DB_NewDataFile(db_, true, kVarFile, kVarLength));
      ASSERT_TRUE(DB_ReadRecord(file.get(), position).ok()) << position;
      EXPECT_EQ(file->length, record.second) << position;
      EXPECT_EQ(std::count(file->buffer, file->buffer + file->length, record.first),
                record.second)
          << position;
    }
  }
  // Runs the check, then again: the first finds what ProblemsOf finds
  // before it, the second nothing.
  void CheckTwice(size_t expected_entries, const char* entry_class) {
    std::vector<std::string> before;
    for (int16_t f : {kItemFile, kVarFile}) {
      for (const std::string& p : ProblemsOf(HostPath(f))) before.push_back(p);
    }
    EXPECT_FALSE(before.empty()) << "the files are in step before the check";
    Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem)});
    EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
    EXPECT_EQ(test::CountOf(report_, entry_class), expected_entries) << report_;
    for (int16_t f : {kItemFile, kVarFile}) {
      EXPECT_EQ(ProblemsOf(HostPath(f)), std::vector<std::string>{}) << f;
    }
    EXPECT_EQ(Codes(Run({ItemSpec(kIdKey, true, false, IsItem)})),
              (std::vector<StatusCode>{kDbCheckClean}))
        << report_;
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    ExpectVarRecordsKept();
  }

  void LeaveBlockTaken(bool later_writer);

  static constexpr uint16_t kVarLength = 1108;  // more than a file grows ahead of need
  std::map<uint32_t, std::pair<uint8_t, uint16_t>> written_;
};

// A header claiming a logical end far past the file's bytes: the check holds
// it against them first and sets it back to the last slot written, instead
// of stepping through slot after slot to the claimed end (minutes).
TEST_F(FileStateTest, EndFarPastTheFilesBytesIsSetBackAtOnce) {
  std::map<uint32_t, uint32_t> positions;
  for (uint32_t id = 1; id <= 300; ++id) positions[id] = Add({id, id, id % 7, 0});
  CtFileBlock* items = CT_GetFile(EngineFile(kItemFile));
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(CT_ReadHeader(items), 0);
  const uint32_t end = items->header.logical_end;
  const uint32_t active = items->header.active_records;
  items->header.logical_end = 0x7FFFFFFF;
  ASSERT_EQ(CT_WriteHeader(items), 0);
  Seal();

  const auto started = std::chrono::steady_clock::now();
  Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem)});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 21]"), 1u) << report_;
  // Stepping to the claimed end takes minutes; the check needs a fraction
  // of a second. The bound leaves room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(ProblemsOf(HostPath(kItemFile)), std::vector<std::string>{});
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  items = CT_GetFile(EngineFile(kItemFile));
  ASSERT_EQ(CT_ReadHeader(items), 0);
  EXPECT_EQ(items->header.logical_end, end);
  EXPECT_EQ(items->header.active_records, active);
  ExpectEveryKey(positions, true);
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  EXPECT_EQ(Codes(Run({ItemSpec(kIdKey, true, false, IsItem)})),
            (std::vector<StatusCode>{kDbCheckClean}))
      << report_;
}

// One end of the header alone past the file's bytes: that end is set back,
// the other is kept as it was (space grown ahead of need stays the file's).
struct OneEndPast {
  const char* what;
  bool logical;  // the logical end lies past the bytes, else the physical end
};

class OneEndPastTest : public FileStateTest, public testing::WithParamInterface<OneEndPast> {};

TEST_P(OneEndPastTest, IsSetBackAndTheOtherEndKept) {
  for (uint32_t id = 1; id <= 300; ++id) Add({id, id, id % 7, 0});
  CtFileBlock* items = CT_GetFile(EngineFile(kItemFile));
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(CT_ReadHeader(items), 0);
  const uint32_t logical = items->header.logical_end;
  const uint32_t physical = items->header.physical_end;
  const uint64_t size = test::ReadAll(HostPath(kItemFile)).size();
  // The file grew ahead of need: its bytes reach the physical end.
  ASSERT_GT(physical, logical);
  ASSERT_LE(uint64_t{physical} + 1, size);
  if (GetParam().logical) {
    items->header.logical_end = 0x7FFFFFFF;
  } else {
    items->header.physical_end = static_cast<uint32_t>(size + 4096);
  }
  ASSERT_EQ(CT_WriteHeader(items), 0);
  Seal();

  Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem)});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 21]"), 1u) << report_;
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  items = CT_GetFile(EngineFile(kItemFile));
  ASSERT_EQ(CT_ReadHeader(items), 0);
  EXPECT_EQ(items->header.logical_end, logical);
  if (GetParam().logical) {
    EXPECT_EQ(items->header.physical_end, physical);
  } else {
    EXPECT_GE(items->header.physical_end, logical);
    EXPECT_LE(uint64_t{items->header.physical_end} + 1, size);
  }
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  EXPECT_EQ(Codes(Run({ItemSpec(kIdKey, true, false, IsItem)})),
            (std::vector<StatusCode>{kDbCheckClean}))
      << report_;
}

INSTANTIATE_TEST_SUITE_P(Ends, OneEndPastTest,
                         testing::Values(OneEndPast{"logical", true},
                                         OneEndPast{"physical", false}),
                         [](const testing::TestParamInfo<OneEndPast>& info) {
                           return std::string(info.param.what);
                         });

// A writer ended after taking a block at the end of a variable-length file
// (its block header and the file's new end written, its record not): the
// file is shorter than its header says. The check gives the block up. When
// a later writer went on past it first, the block's bytes are there (as
// zeros) and it stays a block without a record: the check frees it. Either
// way its space serves the next record.
void FileStateTest::LeaveBlockTaken(bool later_writer) {
  for (uint8_t n = 1; n <= 3; ++n) AddVar(n, kVarLength);
  ASSERT_NE(CT_NewVarRecord(EngineFile(kVarFile), kVarLength), 0u);
  if (later_writer) AddVar(9, 200);
  Seal();
  CheckTwice(1, later_writer ? "[class 22]" : "[class 21]");
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  AddVar(4, kVarLength);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  EXPECT_EQ(ProblemsOf(HostPath(kVarFile)), std::vector<std::string>{});
  ExpectVarRecordsKept();
}

// A growth refused part-way leaves bytes past both ends of the header: the
// check cuts each file back to its ends and reports it; its records stay.
TEST_F(FileStateTest, BytesPastTheEndsAreCutOff) {
  for (uint32_t id = 1; id <= 30; ++id) Add({id, id, id % 7, 0});
  for (uint8_t n = 1; n <= 3; ++n) AddVar(n, kVarLength);
  Seal();
  for (int16_t f : {kItemFile, kVarFile}) {
    const auto size = static_cast<uint32_t>(test::ReadAll(HostPath(f)).size());
    test::WriteBytesAt(HostPath(f), size, std::vector<uint8_t>(7, 0xAB));
  }
  CheckTwice(2, "[class 21]");
}

// More bytes past the ends than one refused growth leaves (the extension
// size and the largest unit: CT_MostBytesPastEnds), up to a file grown
// sparse to 4 TiB, are not the engine's: the check names the file as
// damaged at once, reading and cutting nothing (before, it took the bytes
// into its journal, allocating gigabytes for minutes). Up to that many
// bytes are cut off as a refused growth's.
TEST_F(FileStateTest, BytesPastTheEndsBeyondOneGrowthNameTheFileDamaged) {
  for (uint32_t id = 1; id <= 30; ++id) Add({id, id, id % 7, 0});
  Seal();
  const std::string path = HostPath(kItemFile);
  const std::vector<uint8_t> bytes = test::ReadAll(path);
  ASSERT_GE(bytes.size(), kCtHeaderSize);
  const CtFileHeader header = DecodeCtFileHeader(bytes.data());
  const uint64_t ends = uint64_t{std::max(header.logical_end, header.physical_end)} + 1;
  ASSERT_EQ(bytes.size(), ends);
  const uint64_t most = CT_MostBytesPastEnds(header);
  const struct {
    uint64_t past;
    bool damaged;
  } cases[] = {{most - 1, false}, {most, false}, {most + 1, true}, {uint64_t{1} << 42, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.past);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ends + c.past)), 0);
    Status outcome = Run({ItemSpec(kIdKey, true, false, IsItem)});
    if (c.damaged) {
      EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << report_;
      EXPECT_EQ(test::CountOf(report_, "[class 20]"), 1u) << report_;
      EXPECT_NE(report_.find(path.substr(path.find_last_of('/') + 1)), std::string::npos)
          << report_;
      EXPECT_EQ(std::filesystem::file_size(path), ends + c.past);
    } else {
      EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
      EXPECT_EQ(test::CountOf(report_, "[class 21]"), 1u) << report_;
      EXPECT_EQ(std::filesystem::file_size(path), ends);
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ends)), 0);
  }
}

TEST_F(FileStateTest, BlockTakenButNeverWrittenIsGivenUp) { LeaveBlockTaken(false); }
TEST_F(FileStateTest, BlockTakenButNeverWrittenBeforeALaterWriterIsFreed) {
  LeaveBlockTaken(true);
}

// Free blocks a writer ended before listing them (freeing a record, or
// taking a listed block it never wrote), and an entry of the free-space
// index naming a record block: the index is brought in step with the blocks.
TEST_F(FileStateTest, FreeSpaceOutOfStepWithItsIndexIsCorrected) {
  uint32_t at[5];
  for (uint8_t n = 0; n < 5; ++n) at[n] = AddVar(n + 1, 300);
  const int16_t var = EngineFile(kVarFile);
  CtFileBlock* block = CT_GetFile(var);
  ASSERT_NE(block, nullptr);
  // Block 1 marked free, never listed.
  uint8_t header[6];
  StoreLe16(header, kCtFreeBlock);
  StoreLe16(header + 2, 300);
  StoreLe16(header + 4, 0);
  ASSERT_EQ(CT_ReadWriteAt(1, block, at[1] - 6, header, sizeof(header)), 0);
  written_.erase(at[1]);
  // Block 3 freed and listed, then taken again and never written.
  ASSERT_EQ(CT_FreeVarRecord(var, at[3]), 0);
  ASSERT_EQ(CT_NewVarRecord(var, 300), at[3]);
  written_.erase(at[3]);
  // The index names record block 4 as free.
  uint8_t key[6];
  StoreBe16(key, 300);
  StoreBe32(key + 2, at[4]);
  ASSERT_EQ(CT_AddKey(var, key, at[4]), 0);
  Seal();
  CheckTwice(3, "[class 22]");
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  EXPECT_NE(CT_NewVarRecord(var, 300), at[4]) << "a record's block handed out";
}

TEST_F(CheckTest, WarningStatusBecomesFatalClass17) {
  Seal();
  EH_SetDefinitionLoader([](StatusObject* status) {
    if (status->code != kWarningStatus) {
      status->severity_class = STATUS_DefaultSeverityClass();
      return;
    }
    auto* severity = static_cast<SeverityClass*>(MEM_Alloc(sizeof(SeverityClass)));
    *severity = {9, kSeverityWarning, 0, 0, 0};
    status->severity_class = severity;
  });
  Status outcome = Run({}, [](DbCheck* check) {
    check->tables = [](DbCheck*, void*) { return STATUS_New(kWarningStatus, nullptr, ""); };
  });
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kWarningStatus, kDbCheckFatal}));
  EXPECT_NE(report_.find("[class 17]\nWarning end\n\nFATAL ERROR"), std::string::npos) << report_;
}

// A medium whose media set is missing (class 12) names the file that lost
// the set's record, or, when the database has no such file, says that it
// cannot be named (never an empty name).
TEST_F(CheckTest, MissingMediaSetNamesTheFileOrSaysItCannotBeNamed) {
  messages_.Texts({{0x80078, "Medium %s, set %hu.\n"},
                   {0x800A4, "Should be in %s, which is damaged.\n"},
                   {0x800A7, "File cannot be named.\n"}});
  Seal();
  static const char* set_file = nullptr;
  for (const char* file : {"/db/ASMS.OVC", ""}) {
    SCOPED_TRACE(file);
    set_file = file;
    Status outcome = Run({}, [](DbCheck* check) {
      check->tables = [](DbCheck* c, void*) -> Status {
        Status chain;
        Status noted = DB_ReportMediaSetMissing(c, 7, "TAPE7", set_file, &chain);
        STATUS_Chain(&chain, std::move(noted));
        return chain;
      };
    });
    EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << std::hex << outcome.code();
    EXPECT_NE(report_.find("[class 12]\nMedium TAPE7, set 7.\n"), std::string::npos) << report_;
    EXPECT_EQ(report_.find("Should be in , "), std::string::npos) << report_;
    if (*file != '\0') {
      EXPECT_NE(report_.find("Should be in /db/ASMS.OVC, which is damaged.\n"), std::string::npos)
          << report_;
    } else {
      EXPECT_NE(report_.find("File cannot be named.\n"), std::string::npos) << report_;
    }
  }
}

TEST_F(CheckTest, ReportThatCannotBeCreatedGivesDb60) {
  Status status;
  TestDatabase* elsewhere = NewTestDatabase(dir_ + "/missing", "1.0a", &status);
  ASSERT_NE(elsewhere, nullptr);
  DbCheck* check = DB_NewCheck(0, elsewhere, nullptr);
  EXPECT_EQ(DB_OpenCheckReport(check).code(), kDbCheckNoReport);
  DB_DeleteCheck(check);
  DB_DeleteDatabase(elsewhere);
}

// ---------------------------------------------------------------------------
// Delete chains.

struct ChainCase {
  const char* name;
  // Damage done to the chain 4 -> 3 -> 2 (slot positions of items 4, 3, 2).
  void (*damage)(CtFileBlock* block, const uint32_t* slot);
  std::vector<int> chain_after;  // item numbers left on the chain
};

void WriteLink(CtFileBlock* block, uint32_t at, uint32_t link) {
  uint8_t bytes[5] = {0xFF};
  StoreLe32(bytes + 1, link);
  ASSERT_EQ(CT_ReadWriteAt(1, block, at, bytes, sizeof(bytes)), 0);
}

class DeleteChainTest : public CheckTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(DeleteChainTest, DamagedChainIsCut) {
  const ChainCase& c = GetParam();
  uint32_t slot[6] = {};
  for (uint32_t id = 1; id <= 5; ++id) slot[id] = Add({id, id, 1, 0});
  for (uint32_t id : {2u, 3u, 4u}) {
    ASSERT_TRUE(Find(id).ok());
    ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  }
  CtFileBlock* block = CT_GetFile(EngineFile(kItemFile));
  ASSERT_EQ(CT_ReadHeader(block), 0);
  ASSERT_EQ(block->header.delete_chain, slot[4]);
  c.damage(block, slot);
  Seal();

  Status outcome = Run({});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 16]\nChain cut in "), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class "), 1u) << report_;
  EXPECT_NE(report_.find("TDAT.TST\n[end]\n"), std::string::npos) << report_;

  ASSERT_EQ(CT_ReadHeader(block), 0);
  std::vector<int> chain;
  for (uint32_t at = block->header.delete_chain; at != 0 && chain.size() < 10;) {
    chain.push_back(static_cast<int>((at - slot[1]) / 16 + 1));
    uint8_t bytes[5];
    ASSERT_EQ(CT_ReadWriteAt(0, block, at, bytes, sizeof(bytes)), 0);
    at = LoadLe32(bytes + 1);
  }
  EXPECT_EQ(chain, c.chain_after);
  // The slots cut off are counted as taken: the header is in step again.
  EXPECT_EQ(Codes(Run({})), (std::vector<StatusCode>{kDbCheckClean})) << report_;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DeleteChainTest,
    ::testing::Values(
        ChainCase{"HeadNotMarked",
                  [](CtFileBlock* block, const uint32_t* slot) {
                    uint8_t zero = 0;
                    ASSERT_EQ(CT_ReadWriteAt(1, block, slot[4], &zero, 1), 0);
                  },
                  {}},
        ChainCase{"ThirdNamesBeyondTheEnd",
                  [](CtFileBlock* block, const uint32_t* slot) {
                    WriteLink(block, slot[2], slot[5] + 16 * 1000);
                  },
                  {4, 3}},
        ChainCase{"LoopBackToTheHead",
                  [](CtFileBlock* block, const uint32_t* slot) {
                    WriteLink(block, slot[2], slot[4]);
                  },
                  {4, 3, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, SoundDeleteChainIsLeftAlone) {
  uint32_t slot[4] = {};
  for (uint32_t id = 1; id <= 3; ++id) slot[id] = Add({id, id, 1, 0});
  ASSERT_TRUE(Find(2).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  Seal();
  Status outcome = Run({});
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  CtFileBlock* block = CT_GetFile(EngineFile(kItemFile));
  ASSERT_EQ(CT_ReadHeader(block), 0);
  EXPECT_EQ(block->header.delete_chain, slot[2]);
}

// ---------------------------------------------------------------------------
// Rule ages and the checked formats.

class RuleTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_.Texts(DefaultTexts());
  }
  test::TestMessages messages_;
};

TEST_F(RuleTextTest, AgesAreWrittenInTheLargestWholeUnit) {
  const std::pair<int32_t, const char*> cases[] = {
      {1209600, "+2w"}, {90000, "+1d"},      {7199, "+1h"},       {-7200, "-2h"},
      {604799, "+6d"},  {86399, "+23h"},     {3599, "+0h"},       {-1209600, "-2w"},
      {-1, "never"},    {2147483645, "special"}, {0, "zero"},     {2147483647, "max"},
      {-2147483647 - 1, "-3550w"},
      // Each unit's limit and the special values at n-1, n and n+1.
      {604800, "+1w"},  {604801, "+1w"},     {-604800, "-1w"},    {-604799, "-6d"},
      {86400, "+1d"},   {86401, "+1d"},      {-86400, "-1d"},     {3600, "+1h"},
      {-2, "-0h"},      {1, "+0h"},          {2147483644, "+3550w"}, {2147483646, "+3550w"}};
  for (auto [age, text] : cases) EXPECT_EQ(DB_RuleAgeText(age), text) << age;
  EXPECT_EQ(DB_RuleDescription(-1, 1209600, 0), "cp=never save=+2w mig=zero");
}

TEST_F(RuleTextTest, MissingRuleTextsNameTheirIdentifier) {
  messages_.Remove(1, 0x4D0015);
  messages_.Remove(1, 0x4D0011);
  messages_.Remove(1, 0x4D0010);
  EXPECT_EQ(DB_RuleAgeText(90000), "<Unknown: 5046293>");
  EXPECT_EQ(DB_RuleAgeText(-1), "<Unknown: 5046289>");
  EXPECT_EQ(DB_RuleAgeText(-90000), "-1d");
  EXPECT_EQ(DB_RuleDescription(1, 2, 3), "<Unknown: 5046288>");
}

TEST(ReportFormatTest, ConversionsMustFitTheArguments) {
  using check_internal::FormatReportText;
  using check_internal::Num;
  using check_internal::ReportArg;
  using check_internal::Text;
  const ReportArg number_text[] = {Num(42), Text("abc")};
  const ReportArg numbers[] = {Num(3), Num(4000000000u)};
  const ReportArg text[] = {Text("x")};
  struct Case {
    const char* format;
    std::span<const ReportArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%hu of %s", number_text, "42 of abc"},
      {"%lu/%u %%", numbers, "3/4000000000 %"},
      {"  %2hu  ", numbers, "   3  "},
      {"[%-4s]", text, "[x   ]"},
      {"%d", numbers, "3"},            // fewer conversions than arguments
      {"%s", numbers, "_s"},           // a text conversion for a number
      {"%lu", text, "_lu"},            // a number conversion for a text
      {"%s%s", text, "_s_s"},          // more conversions than arguments
      {"%n", numbers, "_n"},
      {"%*d", numbers, "_*d"},
      {"%lld", numbers, "_lld"},
      {"%1000d", numbers, "_1000d"},   // widths stay small
      {"%#s", text, "_#s"},
      {"100%", numbers, "100_"},
      {"plain", {}, "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReportText(c.format, c.args), c.expected) << c.format;
  }
}

TEST_F(CheckTest, ReportLinesWithMismatchingTextsAreNeutralised) {
  messages_.Text(1, 0x8007B, "errors %s repairs %n\n");
  messages_.Remove(1, 0x80061);  // a missing text is left out
  Seal();
  Status outcome = Run({});
  EXPECT_EQ(report_, "== CHECK ==\n==\n-- TOTALS --\nerrors _s repairs _n\n\n\n");
}

// The installation's own report texts take the arguments their lines give.
TEST_F(DbTest, InstalledReportTextsFitTheirArguments) {
  using check_internal::FormatReportText;
  using check_internal::Num;
  using check_internal::ReportArg;
  using check_internal::Text;
  MessageTable* table = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
  RSC_SetCurrent(table);
  const ReportArg t = Text("t");
  const ReportArg n = Num(1);
  std::map<uint32_t, std::vector<ReportArg>> lines = {
      {0x80061, {t}},       {0x80062, {t, t}},    {0x80065, {n}},    {0x80068, {n}},
      {0x80074, {t}},       {0x80076, {t}},       {0x80077, {t, n}}, {0x80078, {t, n}},
      {0x80079, {t, t}},    {0x8007A, {t, t, t}}, {0x8007B, {n, n}}, {0x8007E, {n}},
      {0x8008F, {t}},       {0x80090, {t}},       {0x80094, {t}},    {0x80096, {t, t}},
      {0x80098, {t}},       {0x8009A, {t}},       {0x8009C, {t, n}},    {0x8009E, {t, t}},
      {0x800A4, {t}},       {0x800A5, {n, t, t}},
      {0x4D0010, {t, t, t}}, {0x4D0015, {n}},     {0x4D0016, {n}}};
  for (uint32_t id = 0x80060; id <= 0x800A7; ++id) {
    if (id != 0x800A0) lines.emplace(id, std::vector<ReportArg>{});  // 0x800A0 is no report line
  }
  for (uint32_t id = 0x4D0011; id <= 0x4D0014; ++id) lines.emplace(id, std::vector<ReportArg>{});
  for (const auto& [id, args] : lines) {
    std::optional<std::string> text = RSC_Text(1, id);
    ASSERT_TRUE(text.has_value()) << std::hex << id;
    std::string neutralised = *text;
    std::replace(neutralised.begin(), neutralised.end(), '%', '_');
    if (text->find('%') != std::string::npos) {
      EXPECT_NE(FormatReportText(*text, args), neutralised) << std::hex << id << ": " << *text;
    }
  }
  RSC_SetCurrent(nullptr);
  RSC_DeleteTable(table);
}

// ---------------------------------------------------------------------------
// The file history database and the check's mode 1.

class HistoryTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    messages_.Texts(DefaultTexts());
  }
  void TearDown() override {
    DB_DeleteDatabase(history_);
    DbTest::TearDown();
  }
  FileHistoryDatabase* NewHistory(const char* version, Status* status) {
    return DB_NewFileHistoryDatabase(SystemDirectory(scratch_.File("hist")), version, 0, ".FHD",
                                     status);
  }
  test::TestMessages messages_;
  FileHistoryDatabase* history_ = nullptr;
};

TEST_F(HistoryTest, FileSetUsesItsOwnRangeOfNumbers) {
  Status status;
  history_ = NewHistory("4.0a", &status);
  ASSERT_NE(history_, nullptr) << std::hex << status.code();
  std::vector<int> numbers;
  for (DatabaseFile** f = history_->files; *f != nullptr; ++f) numbers.push_back(DB_FileNumber(*f));
  EXPECT_EQ(numbers, (std::vector<int>{27, 20, 26, 21, 23, 22}));
  ASSERT_TRUE(DB_CreateDatabase(history_).ok());
  ASSERT_TRUE(DB_EndUpdate(history_).ok());
  ASSERT_TRUE(DB_OpenDatabase(history_).ok());
  for (int16_t member : {kHistoryPathKey, kHistoryPathParentKey, kHistoryRuleKey,
                         kHistoryDataSetKey, kHistoryIdentityKey}) {
    CtFileBlock* block = CT_GetFile(member);
    ASSERT_NE(block, nullptr) << member;
    EXPECT_EQ(block->header.key_length,
              member == kHistoryPathKey ? 4 : member == kHistoryIdentityKey ? 2 : 8)
        << member;
    EXPECT_EQ(block->header.duplicates, 0) << member;
  }
  EXPECT_EQ(CT_GetFile(kHistoryVersionFile)->header.record_length, 16);
  EXPECT_TRUE(DB_CloseDatabaseFiles(history_).ok());

  DB_SetHistoryOwner(history_, std::string(200, 'o').c_str());
  EXPECT_EQ(std::string(history_->owner_name), std::string(112, 'o'));
}

TEST_F(HistoryTest, UnknownVersionHasNoFileSet) {
  Status status;
  EXPECT_EQ(NewHistory("5.0a", &status), nullptr);
  EXPECT_EQ(status.code(), kDbNoDefinitions);
}

TEST_F(HistoryTest, ModeOneChecksTheHistoryAndNamesItsOwner) {
  Status status;
  history_ = NewHistory("4.0a", &status);
  ASSERT_NE(history_, nullptr);
  ASSERT_TRUE(DB_CreateDatabase(history_).ok());
  ASSERT_TRUE(DB_EndUpdate(history_).ok());
  DB_SetHistoryOwner(history_, "SERVER/VOL1:");
  TestDatabase* control = Created();

  DbCheck* check = DB_NewCheck(1, control, history_);
  EXPECT_EQ(DB_CheckName(check), "File History Database (SERVER/VOL1:)");
  ASSERT_TRUE(DB_OpenCheckReport(check).ok());
  ASSERT_NE(check->session_bitmap, nullptr);
  bool marked = true;
  EXPECT_TRUE(DB_IsSessionMarked(check, 1234, &marked).ok());
  EXPECT_FALSE(marked);
  EXPECT_TRUE(DB_MarkSession(check, 1234).ok());
  EXPECT_TRUE(DB_IsSessionMarked(check, 1234, &marked).ok());
  EXPECT_TRUE(marked);
  EXPECT_EQ(check->session_bitmap[1234 / 8], 1u << (1234 % 8));

  Status outcome = DB_RunCheck(check);
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  ASSERT_NE(outcome->attached_file, nullptr);
  std::string report = test::ReadTextFile(PATH_FullText(outcome->attached_file));
  EXPECT_EQ(report.rfind(std::string("== CHECK ==\nHISTORY ") + DB_DirectoryText(history_) +
                             " OWNER SERVER/VOL1:\n==\n",
                         0),
            0u)
      << report;
  DB_DeleteCheck(check);
  // The check's end closed the control database it had opened.
  for (DatabaseFile** f = control->files; *f != nullptr; ++f) EXPECT_EQ((*f)->open_count, 0);
}

}  // namespace
}  // namespace orv::test
