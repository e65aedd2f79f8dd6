// The mode-0 check of the System Control Database: a consistent database is
// clean, a dangling key is repaired, volume sequence numbers are closed up
// and an unreadable version record is fatal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/control/control_db_check.h"
#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/control/device_record.h"
#include "database/control/job_record.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/control/volume_name_records.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/memory.h"
#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_messages.h"

namespace orv::test {
namespace {

// Report texts: only the lines the tests read.
const std::map<uint32_t, std::string>& ReportTexts() {
  static const std::map<uint32_t, std::string> texts = {
      {kMsgEntryClass, "[class %hu]\n"},
      {kMsgSequenceGap, "gap at %hu\n"},
      {kMsgVersionUnreadable, "version unreadable\n"},
      {kMsgDamagedFile, "damaged %s\n"},
  };
  return texts;
}




// The open's version read succeeds whatever is stored, so that the check's
// own read of the version record is what meets a damaged record.
Status VersionAlwaysCurrent(Database* db) {
  std::strcpy(db->found_version, kScdCurrentVersion);
  return nullptr;
}

class ScdCheck : public MediaDbTest {
 protected:
  void SetUp() override {
    MediaDbTest::SetUp();
    messages_.Texts(ReportTexts());
    // One record of every type: the settings and singleton tables must
    // keep one.
    for (auto make : {DB_NewMediaLibTable, DB_NewRotationTable, DB_NewBackupTable,
                      DB_NewArchiveTable, DB_NewRestoreTable, DB_NewHsmTable}) {
      AddBytes(make(db_, kScdTypeCodeKey), RecordBytes(17).Text(0, "LIB").bytes);
    }
    AddBytes(Made<DB_InitCentralTable>(db_, kScdSingletonKey), RecordBytes(2).Text(0, "C").bytes);
    AddBytes(DB_NewMailVolumeTable(db_, kScdSingletonKey), RecordBytes(2).Text(0, "M").bytes);
    AddBytes(OVCLIB_NewSystemTable(db_, kScdSingletonKey), RecordBytes(1).bytes);
    AddBytes(Made<DB_InitNotifyTable>(db_, kScdSingletonKey), RecordBytes(384).U16(382, 111).bytes);
    AddBytes(Made<DB_InitJobTable>(db_, kJobIdKey), RecordBytes(4).U32(0, 7).bytes);
    AddBytes(DB_NewDeviceTable(db_, kDeviceKey), RecordBytes(46).Text(14, "TAPE0").bytes);
    AddBytes(DB_NewDeviceTable(db_, kDeviceKey), RecordBytes(46).Text(14, "TAPE1").bytes);
    AddTs(5, "TSA for servers", "TS", "user", "pw", 1);
    ASSERT_TRUE(AddSet(1, 1).ok());
    DbMediaRecord medium = Medium(1, "M1");
    medium.media_set_id = 1;
    ASSERT_TRUE(AddMedium(medium).ok());
    ASSERT_TRUE(AddSession(Session(1, 1, 1)).ok());
  }
  void TearDown() override {
    if (saved_ops_ != nullptr) db_->ops = saved_ops_;
    MediaDbTest::TearDown();
  }

  void AddBytes(DbTable* table, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(Add(table, bytes).ok());
    DB_DeleteTable(table);
  }
  void AddVolumes(std::initializer_list<int16_t> sequences) {
    int16_t id = 1;
    for (int16_t sequence : sequences) {
      DbVolumeRecord v = Volume(id++);
      v.sequence = sequence;
      ASSERT_TRUE(AddVolume(v).ok());
    }
  }
  std::vector<int16_t> Sequences() {
    std::vector<int16_t> found;
    DbTable* t = DB_NewVolumeTable(db_, kVolumeSequenceKey);
    Status s = DB_ForEachRecord(t, 0, nullptr, [&](DbTable* table, uint32_t*) -> Status {
      found.push_back(DB_GetVolume(table).sequence);
      return nullptr;
    });
    EXPECT_TRUE(s.ok());
    DB_DeleteTable(t);
    return found;
  }

  // Ends the fixture's update bracket and runs the check.
  Status Run() {
    EXPECT_TRUE(DB_EndUpdate(db_).ok());
    DbCheck* check = DB_NewControlDatabaseCheck(db_);
    check->phase_callback = [](void* self, uint32_t phase, uint32_t) {
      static_cast<ScdCheck*>(self)->phases_.push_back(phase);
    };
    check->phase_argument = this;
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
    report_ = test::ReadAttachedReport(outcome);
    // Reopen for the tests' own reads.
    EXPECT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    return outcome;
  }

  test::TestMessages messages_;
  const DatabaseOps* saved_ops_ = nullptr;
  DatabaseOps stub_ops_{};
  std::vector<uint32_t> phases_;
  std::string report_;
};

TEST_F(ScdCheck, ConsistentDatabaseIsClean) {
  AddVolumes({1, 2, 3});
  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  EXPECT_EQ(test::CountOf(report_, "[class"), 0u) << report_;
  EXPECT_EQ(phases_, (std::vector<uint32_t>{kCheckPhaseDeleteChains, kCheckPhaseControlTables,
                                            kCheckPhaseSessions, kCheckPhaseClean}));
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(ScdCheck, DanglingDeviceKeyIsRepaired) {
  AddVolumes({1});
  DbTable* devices = DB_NewDeviceTable(db_, kDeviceKey);
  std::memcpy(devices->record->buffer + 14, "TAPE1", 5);
  ASSERT_TRUE(DB_FindRecord(devices, DB_FindKey, nullptr).ok());
  // The record goes, its key stays.
  DbDataFilePtr file(DB_NewDataFile(db_, true, kScdVarFile, kDeviceRecordLength));
  ASSERT_TRUE(DB_ReadRecord(file.get(), devices->record->position).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());
  DB_DeleteTable(devices);

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 2]"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
}

TEST_F(ScdCheck, VolumeSequenceGapsAreClosed) {
  AddVolumes({1, 2, 5, 6, 9});
  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 3]"), 2u) << report_;
  EXPECT_NE(report_.find("gap at 3\n"), std::string::npos) << report_;
  EXPECT_NE(report_.find("gap at 7\n"), std::string::npos) << report_;
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 2, 3, 4, 5}));
}

TEST_F(ScdCheck, UnreadableVersionRecordIsFatal) {
  AddVolumes({1, 4});
  saved_ops_ = db_->ops;
  stub_ops_ = *db_->ops;
  stub_ops_.read_version = VersionAlwaysCurrent;
  db_->ops = &stub_ops_;
  DbDataFilePtr file(DB_NewDataFile(db_, true, kScdVarFile, kScdVersionBufferSize));
  ASSERT_TRUE(DB_ReadRecord(file.get(), kScdVersionPosition).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());

  Status outcome = Run();
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << std::hex << outcome.code();
  EXPECT_EQ(test::CountOf(report_, "[class 1]"), 1u) << report_;
  EXPECT_NE(report_.find("version unreadable\n"), std::string::npos) << report_;
  // Nothing after the version record was walked or renumbered.
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 4}));
}

TEST_F(ScdCheck, EmptySystemTableIsFatal) {
  AddVolumes({1});
  DbTable* system = OVCLIB_NewSystemTable(db_, kScdSingletonKey);
  ASSERT_TRUE(DB_FindRecord(system, DB_FindKey, nullptr).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(system).ok());
  DB_DeleteTable(system);

  Status outcome = Run();
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << std::hex << outcome.code();
  EXPECT_EQ(test::CountOf(report_, "[class 1]"), 1u) << report_;
}

// Job records are 84 to 1108 bytes long: every one of those lengths is a job
// record the check keeps with its key. Shorter or longer ones in the job
// file are damage: their entries are removed as dangling (class 2).
TEST_F(ScdCheck, JobRecordsOfEveryAllowedLengthKeepTheirKeys) {
  AddVolumes({1});
  DbTable* jobs = Made<DB_InitJobTable>(db_, kJobIdKey);
  auto add = [&](uint32_t id, uint16_t length) {
    DB_ResetTableRecord(jobs);
    std::memset(jobs->record->buffer, 0x41, jobs->record->max_length);
    StoreLe32(jobs->record->buffer, id);
    jobs->record->length = length;
    ASSERT_TRUE(DB_WriteTableRecord(jobs).ok()) << length;
  };
  for (uint16_t length : {84, 85, 1107, 1108, 83}) add(1000u + length, length);
  // One byte more than a job record has: written past the table.
  const int16_t file = DB_EngineFileNumber(db_, kScdJobFile);
  std::vector<uint8_t> longer(kJobRecordLength + 1, 0x41);
  StoreLe32(longer.data(), 1000u + kJobRecordLength + 1);
  const uint32_t at = CT_NewVarRecord(file, static_cast<uint32_t>(longer.size()));
  ASSERT_NE(at, 0u);
  ASSERT_EQ(CT_WriteVarRecord(file, at, longer.data(), static_cast<uint32_t>(longer.size())), 0);
  uint8_t value[4];
  StoreBe32(value, 1000u + kJobRecordLength + 1);
  ASSERT_EQ(CT_AddKey(DB_EngineFileNumber(db_, kJobIdKey), value, at), 0);
  DB_DeleteTable(jobs);

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 2]"), 2u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 2u) << report_;
  jobs = Made<DB_InitJobTable>(db_, kJobIdKey);
  for (uint16_t length : {84, 85, 1107, 1108}) {
    StoreLe32(jobs->record->buffer, 1000u + length);
    Status found = DB_FindRecord(jobs, DB_FindKey, nullptr);
    EXPECT_TRUE(found.ok()) << "job record of " << length << " bytes lost its key";
    if (found.ok()) {
      EXPECT_EQ(jobs->record->length, length);
      EXPECT_EQ(DB_GetJob(jobs).identifier, 1000u + length);
    }
  }
  for (uint32_t length : {83u, kJobRecordLength + 1u}) {
    StoreBe32(value, 1000u + length);
    EXPECT_EQ(CT_FindKeyEqual(DB_EngineFileNumber(db_, kJobIdKey), value), 0u) << length;
  }
  DB_DeleteTable(jobs);
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  EXPECT_EQ(Codes(Run()), (std::vector<StatusCode>{kDbCheckClean})) << report_;
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
}

// A library name ends at its NUL: the bytes after it are no part of the
// name, nor of the type-code key. A record with such bytes whose entry holds
// the name and zero bytes is consistent, and the check leaves the entry.
TEST_F(ScdCheck, BytesAfterALibraryNamesNulAreNoPartOfItsKey) {
  AddVolumes({1});
  DbTable* backup = DB_NewBackupTable(db_, kScdTypeCodeKey);
  std::vector<uint8_t> record = RecordBytes(20).Text(0, "LIB2").bytes;
  std::memcpy(record.data() + 5, "TRAILING", 8);  // after the NUL at 4
  ASSERT_TRUE(Add(backup, record).ok());
  const uint32_t at = backup->record->position;
  std::vector<uint8_t> key(kScdTypeCodeKeyLength, 0);
  key[1] = 2;  // DBBACKUP
  std::memcpy(key.data() + 2, "LIB2", 4);
  EXPECT_EQ(std::vector<uint8_t>(backup->current_key->value,
                                 backup->current_key->value + kScdTypeCodeKeyLength),
            key);
  DB_DeleteTable(backup);
  const int16_t index = DB_EngineFileNumber(db_, kScdTypeCodeKey);
  ASSERT_EQ(CT_FindKeyEqual(index, key.data()), at);

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean})) << report_;
  EXPECT_EQ(CT_FindKeyEqual(index, key.data()), at);
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
}


// ---------------------------------------------------------------------------
// Damaged entries of a table whose only key is one index entry: the stored
// record position of an entry, or its value, is damaged. An entry removed as
// dangling or replaced never costs a record its key: after the check every
// record is found by its key at its own position again, and a walk meets
// each once. Rounds in which the check could not open the database (class 6)
// or reports the index as damaged (class 20) are passed over.

struct OneKeyTable {
  const char* name;
  DbTable* (*new_table)(Database* db, int16_t key_number);
  int16_t key;
  uint16_t key_length;
  // The record bytes of the n-th record (n from 1).
  std::vector<uint8_t> (*record)(uint32_t n);
};

void PrintTo(const OneKeyTable& table, std::ostream* out) { *out << table.name; }

DbTable* NewJobTable(Database* db, int16_t key) { return Made<DB_InitJobTable>(db, key); }

std::vector<uint8_t> JobBytes(uint32_t n) {
  // Identifiers 4096 apart: a value flip in the low 12 bits keeps its leaf in order.
  return RecordBytes(4).U32(0, 7 + n * 4096).bytes;
}

std::vector<uint8_t> RotationBytes(uint32_t n) {
  char name[17];
  std::snprintf(name, sizeof(name), "R%05u", n * 16);
  return RecordBytes(17).Text(0, name).bytes;
}

const OneKeyTable kOneKeyTables[] = {
    {"Jobs", NewJobTable, kJobIdKey, 4, JobBytes},
    {"Rotations", DB_NewRotationTable, kScdTypeCodeKey, kScdTypeCodeKeyLength, RotationBytes},
};

class OneKeyDamage : public ScdCheck, public ::testing::WithParamInterface<OneKeyTable> {
 protected:
  static constexpr uint32_t kRecords = 300;

  // The host path and member of the index holding the key.
  void FindIndex(int16_t key, std::string* path, uint16_t* member) {
    const int16_t engine = DB_EngineFileNumber(db_, key);
    CtFileBlock* block = CT_GetFile(engine);
    ASSERT_NE(block, nullptr);
    *member = static_cast<uint16_t>(engine - block->host_number);
    for (DatabaseFile** f = db_->files; *f != nullptr; ++f) {
      if (DB_FileNumber(*f) != block->host_number) continue;
      char text[1024];
      ASSERT_TRUE(platform::ToHostPath(DB_FilePathText(*f, text, sizeof(text)), path));
    }
    ASSERT_FALSE(path->empty());
  }

  std::vector<std::string> HostPaths() {
    std::vector<std::string> paths;
    for (DatabaseFile** f = db_->files; *f != nullptr; ++f) {
      char text[1024];
      std::string host;
      EXPECT_TRUE(platform::ToHostPath(DB_FilePathText(*f, text, sizeof(text)), &host));
      paths.push_back(host);
    }
    return paths;
  }

  Status Check() {
    DbCheck* check = DB_NewControlDatabaseCheck(db_);
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
    report_ = test::ReadAttachedReport(outcome);
    return outcome;
  }

  // Every record is found by its key at its position, and a walk of the
  // table meets `walked` records, each once.
  void ExpectEveryRecordKeyed(const OneKeyTable& t, const std::map<uint32_t, uint32_t>& positions,
                              size_t walked) {
    DbTable* table = t.new_table(db_, t.key);
    for (auto [n, position] : positions) {
      const std::vector<uint8_t> bytes = t.record(n);
      std::memcpy(table->record->buffer, bytes.data(), bytes.size());
      Status found = DB_FindRecord(table, DB_FindKey, nullptr);
      EXPECT_TRUE(found.ok()) << "record " << n << " lost its key: " << std::hex << found.code();
      if (found.ok()) {
        EXPECT_EQ(table->record->position, position) << "record " << n;
      }
    }
    std::map<uint32_t, int> seen;
    Status s = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* walk, uint32_t*) -> Status {
      ++seen[walk->record->position];
      return nullptr;
    });
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    EXPECT_EQ(seen.size(), walked);
    for (auto [position, times] : seen) EXPECT_EQ(times, 1) << "position " << position;
    DB_DeleteTable(table);
  }
};

TEST_P(OneKeyDamage, DamagedPositionsAndValuesNeverCostARecordItsKey) {
  const OneKeyTable& t = GetParam();
  AddVolumes({1});
  std::map<uint32_t, uint32_t> positions;
  DbTable* table = t.new_table(db_, t.key);
  for (uint32_t n = 1; n <= kRecords; ++n) {
    ASSERT_TRUE(Add(table, t.record(n)).ok());
    positions[n] = table->record->position;
  }
  DB_DeleteTable(table);
  const size_t records = kRecords + 1;  // and the fixture's own
  std::string index_path;
  uint16_t member = 0;
  FindIndex(t.key, &index_path, &member);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());

  const std::vector<std::string> paths = HostPaths();
  std::vector<std::vector<uint8_t>> pristine;
  for (const std::string& p : paths) pristine.push_back(ReadAll(p));
  const size_t index_at = std::find(paths.begin(), paths.end(), index_path) - paths.begin();
  ASSERT_LT(index_at, paths.size());
  // Every entry of the key's index (member), with its offset in the file.
  const test::RawIndex raw = test::LoadIndex(index_path, member);
  ASSERT_EQ(raw.key_length, t.key_length);
  std::vector<uint32_t> entries;
  uint32_t leaf = raw.Root();
  while (leaf != 0 && raw.Node(leaf).leaf == 0) leaf = raw.Node(leaf).pointers.front();
  for (; leaf != 0 && entries.size() < 10 * kRecords; leaf = raw.Node(leaf).right) {
    const test::RawNode node = raw.Node(leaf);
    for (size_t i = 0; i < node.keys.size(); ++i) {
      entries.push_back(leaf + 14 + (4 + t.key_length) * static_cast<uint32_t>(i));
    }
  }
  ASSERT_GE(entries.size(), kRecords);
  // Record positions an entry may come to name: the table's records, and
  // those of the other types sharing its data file (the version record too).
  std::vector<uint32_t> others;
  std::vector<uint32_t> foreign;
  {
    ASSERT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    DbTable* probe = t.new_table(db_, t.key);
    const int16_t file = DB_DataFileNumber(probe->record);
    const bool variable = probe->record->variable_length != 0;
    DB_DeleteTable(probe);
    std::set<uint32_t> own;
    for (auto [n, position] : positions) own.insert(position);
    for (uint32_t at = variable ? CT_NextVarRecord(file, 0) : CT_NextFixedRecord(file, 0);
         at != 0; at = variable ? CT_NextVarRecord(file, at) : CT_NextFixedRecord(file, at)) {
      (own.count(at) != 0 ? others : foreign).push_back(at);
    }
    ASSERT_EQ(CT_ErrorWord(), 0);
    ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  }
  ASSERT_EQ(others.size(), kRecords);
  if (foreign.empty()) foreign = others;

  const uint64_t rounds = EnvNumber("ORV_FUZZ_ROUNDS", 12);
  const uint64_t seed = EnvNumber("ORV_FUZZ_SEED", 20261215);
  std::mt19937_64 random(seed);
  int restored = 0;
  int checked = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    for (size_t i = 0; i < paths.size(); ++i) WriteBytesAt(paths[i], 0, pristine[i]);
    std::vector<uint8_t> bytes = pristine[index_at];
    const int damaged = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damaged; ++d) {
      const uint32_t entry = entries[random() % entries.size()];
      switch (random() % 4) {
        case 0:  // bits of the stored position
          for (int f = 1 + static_cast<int>(random() % 3); f > 0; --f) {
            const uint32_t bit = random() % 16;
            bytes.at(entry + bit / 8) ^= static_cast<uint8_t>(1u << (bit % 8));
          }
          break;
        case 1:  // the position of another record of the table
          StoreLe32(bytes.data() + entry, others[random() % others.size()]);
          break;
        case 2:  // the position of a record of another type in the file
          StoreLe32(bytes.data() + entry, foreign[random() % foreign.size()]);
          break;
        default:  // low bits of the value, which keep the leaf in order
          if (t.key == kJobIdKey) {
            const uint32_t bit = random() % 12;
            bytes.at(entry + 4 + 3 - bit / 8) ^= static_cast<uint8_t>(1u << (bit % 8));
          }
          break;
      }
    }
    WriteBytesAt(index_path, 0, bytes);
    Status outcome = Check();
    ASSERT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    // A database the check could not open, or an index it found damaged,
    // was not walked: nothing was repaired there.
    if (test::CountOf(report_, "damaged ") == 0 && test::CountOf(report_, "[class 6]") == 0) {
      ++checked;
      if (test::CountOf(report_, "[class 5]") > 0) ++restored;
      ExpectEveryRecordKeyed(t, positions, records);
    }
    ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
    if (HasFatalFailure() || HasFailure()) break;
  }
  EXPECT_GT(checked, 0) << "every round's index was damaged";
  EXPECT_GT(restored, 0) << "no round gave a record its key back";
  ASSERT_TRUE(DB_OpenDatabaseFiles(db_).ok());
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
}

INSTANTIATE_TEST_SUITE_P(Tables, OneKeyDamage, ::testing::ValuesIn(kOneKeyTables),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
