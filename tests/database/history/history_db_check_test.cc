// The mode-1 check of a volume's file history database: a consistent
// database is clean, dangling keys and broken version chains are repaired,
// missing default rules are created, differing ones noted, and sessions of
// the volume that no version names are swept from the control database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "database/history/backup_rule_record.h"
#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/history/history_db_check.h"
#include "database/control/media_lib_record.h"
#include "engine/ct_engine.h"
#include "engine/ct_file_header.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/memory.h"
#include "runtime/byte_order.h"
#include "tests/database/history/data_set_fixture.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_messages.h"

namespace orv::test {
namespace {

constexpr int32_t kSixWeeks = 3628800;
constexpr int32_t kTwelveWeeks = 7257600;
constexpr int32_t kNever = 2147483645;
constexpr uint16_t kVolume = 3;
constexpr uint16_t kOtherVolume = 4;
// The clock when a check runs (sessions of the tests end at 1000 unless
// said).
constexpr uint32_t kCheckTime = 100000;

// Report texts: only the lines the tests read.
const std::map<uint32_t, std::string>& ReportTexts() {
  static const std::map<uint32_t, std::string> texts = {
      {kMsgEntryClass, "[class %hu]\n"},
      {kMsgVersionChain, "CHAIN %s\n"},
      {kMsgRuleCreated, "CREATED %s AT %s\n"},
      {kMsgRuleAges, "AGES %s NOT %s AT %s\n"},
      {kMsgSessionUnreferenced, "UNREFERENCED %s\n"},
      {kMsgRuleDescription, "%s/%s/%s"},
      {kMsgAgeZero, "0"},
      {kMsgAgeSpecial, "N"},
      {kMsgAgePositive, "%u"},
  };
  return texts;
}




// Default rules: group 0x1 applies to the test volume, group 0x2 does not.
const DbDefaultRule kVolumeRules[] = {
    {kDefaultRuleWildcard, "\\", "*", 0, kSixWeeks, kTwelveWeeks},
};
const DbDefaultRule kOtherRules[] = {
    {kDefaultRuleExact, "\\", "other.sys", kNever, kNever, kNever},
};
const DbDefaultRuleGroup kGroups[] = {{0x1, kVolumeRules}, {0x2, kOtherRules}};

Status ClassifyAsVolume(FileHistoryDatabase*, uint16_t* bits) {
  *bits = 0x1;
  return nullptr;
}

const DbDefaultRules kDefaults = {kGroups, ClassifyAsVolume};

class HistoryCheck : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    messages_.Texts(ReportTexts());
    // The control database opens only with a media library.
    DbTable* libraries = DB_NewMediaLibTable(scd_, kScdTypeCodeKey);
    ASSERT_TRUE(Add(libraries, RecordBytes(17).Text(0, "LIB").bytes).ok());
    DB_DeleteTable(libraries);
    history_->volume_id = kVolume;
    clock_.SetSeconds(kCheckTime);
    DB_SetHistoryOwner(history_, "SRV/VOL1:");
    ASSERT_TRUE(HM_WriteOwnerRecord(history_).ok());
  }
  void TearDown() override {
    DataSetTest::TearDown();
  }

  // A session of `files` files whose recording ended at `end_time` (0: it
  // has no end time); by default one recorded whole long ago.
  void AddVolumeSession(uint16_t volume, uint16_t id, uint32_t rotation_bit, uint32_t files = 1,
                        uint32_t end_time = 1000) {
    DB_ResetTableRecord(sessions_);
    std::memset(sessions_->record->buffer, 0, kSessionRecordLength);
    DbSessionRecord s = {};
    s.identifier = id;
    s.media_id = 1;
    s.volume_id = static_cast<int16_t>(volume);
    s.rotation_bit = rotation_bit;
    s.files = files;
    s.end_time = end_time;
    std::snprintf(s.label, sizeof(s.label), "SESSION %u", id);
    DB_PutSession(sessions_, s);
    Status status = DB_WriteTableRecord(sessions_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }

  // A data set "\DIR\FILE.TXT" whose saves name the given sessions (of
  // rotation bit 0x1), oldest first; the positions of the versions.
  std::vector<uint32_t> AddFileWithSaves(std::initializer_list<uint16_t> sessions) {
    AddDataSet(AddDirectory("\\DIR"), "FILE.TXT");
    std::vector<uint32_t> positions;
    uint32_t time = 100;
    for (uint16_t session : sessions) {
      positions.push_back(Push(DbVersionChain::kSave, session, 1, time++));
    }
    DbDataSetRecord r = DB_GetDataSet(data_sets_);
    r.save_rotation_bits = 0x1;
    DB_PutDataSet(data_sets_, r);
    EXPECT_TRUE(DB_WriteTableRecord(data_sets_).ok());
    return positions;
  }

  // A rule written as the data mover would; the path ends with its name.
  void AddRule(const char* full_path, int32_t checkpoint, int32_t save, int32_t migrate) {
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    DbBackupRuleRecord r{};
    r.wildcard = 1;
    r.inherited = 1;
    r.checkpoint_age = checkpoint;
    r.save_age = save;
    r.migrate_age = migrate;
    r.is_deletable = 1;
    DB_PutBackupRule(rules, r);
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, kNameSpaceDefault);
    ASSERT_EQ(PATH_Set(path, full_path), 0);
    Status status = DB_AddNamedRecordAtPath(rules, path);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    PATH_Delete(path);
    DB_DeleteTable(rules);
  }

  // The stored rule "\*", found by name; false when there is none.
  bool FindRootRule(DbBackupRuleRecord* found) {
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    DbBackupRuleRecord r{};
    r.path_index = AddDirectory("\\");
    std::strcpy(r.name, "*");
    DB_PutBackupRule(rules, r);
    Status status = DB_FindByHashedName(rules, false);
    *found = DB_GetBackupRule(rules);
    DB_DeleteTable(rules);
    return status.ok();
  }

  std::vector<uint16_t> SessionsLeft() {
    std::vector<uint16_t> found;
    DbTable* t = DB_NewSessionTable(scd_, kSessionIdKey);
    Status s = DB_ForEachRecord(t, 0, nullptr, [&](DbTable* table, uint32_t*) -> Status {
      found.push_back(DB_GetSession(table).identifier);
      return nullptr;
    });
    EXPECT_TRUE(s.ok());
    DB_DeleteTable(t);
    return found;
  }

  // Ends both update brackets, runs the check, then takes both databases
  // back into a bracket for the tests' own reads.
  Status Run(const DbDefaultRules* defaults = nullptr) {
    EXPECT_TRUE(DB_EndUpdate(history_).ok());
    EXPECT_TRUE(DB_EndUpdate(scd_).ok());
    if (before_check_) before_check_();
    DbCheck* check = DB_NewHistoryDatabaseCheck(scd_, history_, defaults);
    check->phase_callback = [](void* self, uint32_t phase, uint32_t) {
      auto* test = static_cast<HistoryCheck*>(self);
      test->phases_.push_back(phase);
      if (test->at_phase_) test->at_phase_(phase);
    };
    check->phase_argument = this;
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    errors_ = check->errors;
    repairs_ = check->repairs;
    DB_DeleteCheck(check);
    report_ = test::ReadAttachedReport(outcome);
    for (Database* db : {static_cast<Database*>(scd_), static_cast<Database*>(history_)}) {
      EXPECT_TRUE(DB_OpenDatabaseFiles(db).ok());
      EXPECT_TRUE(DB_BeginUpdate(db).ok());
    }
    return outcome;
  }

  // Rewrites the stored session `id` of medium 1 of the volume with the
  // fields `change` sets, inside an update bracket of the control database
  // (the check's walk may be under way).
  void RewriteSession(uint16_t id, const std::function<void(DbSessionRecord*)>& change) {
    ASSERT_TRUE(DB_BeginUpdate(scd_).ok());
    DbTable* sessions = DB_NewSessionTable(scd_, kSessionMediaKey);
    DbSessionRecord s = {};
    s.identifier = id;
    s.media_id = 1;
    DB_PutSession(sessions, s);
    EXPECT_TRUE(DB_FindRecord(sessions, DB_FindKey, nullptr).ok());
    s = DB_GetSession(sessions);
    change(&s);
    DB_PutSession(sessions, s);
    EXPECT_TRUE(DB_WriteTableRecord(sessions).ok());
    DB_DeleteTable(sessions);
    EXPECT_TRUE(DB_EndUpdate(scd_).ok());
  }

  // The host path of the history's file `base` ("AVNX").
  std::string HistoryFile(const char* base) {
    const std::string path = scratch_.File("hist") + "/" + base + ".FHD";
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return path;
  }

  // Run after the brackets end, before the check begins.
  std::function<void()> before_check_;
  // Run as each phase of the check begins.
  std::function<void(uint32_t)> at_phase_;
  test::TestMessages messages_;
  std::vector<uint32_t> phases_;
  std::string report_;
  uint32_t errors_ = 0;
  uint32_t repairs_ = 0;
};

TEST_F(HistoryCheck, ConsistentDatabaseIsCleanAndWalksThePhasesInOrder) {
  AddVolumeSession(kVolume, 1, 0x1);
  AddVolumeSession(kVolume, 2, 0x1);
  AddFileWithSaves({1, 2});
  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  EXPECT_EQ(test::CountOf(report_, "[class"), 0u) << report_;
  EXPECT_EQ(phases_, (std::vector<uint32_t>{kCheckPhaseDeleteChains, kCheckPhasePaths,
                                            kCheckPhaseDataSets, kCheckPhaseBackupRules,
                                            kCheckPhaseVolumeSessions, kCheckPhaseClean}));
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(HistoryCheck, DanglingDataSetKeyIsRepaired) {
  AddDataSet(AddDirectory("\\DIR"), "GONE.TXT");
  // The record goes, its key stays.
  DbDataFilePtr file(DB_NewDataFile(history_, true, kHistoryDataSetFile, kDataSetMaxLength));
  ASSERT_TRUE(DB_ReadRecord(file.get(), data_sets_->record->position).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 2]"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
}

// A data set whose entry went (its stored position damaged, say) is found
// by the sweep of the data-set file: it gets its entry back, and its check
// still marks the sessions its versions name, which therefore stay.
TEST_F(HistoryCheck, DataSetWithoutItsEntryGetsItBackAndKeepsItsSessions) {
  AddVolumeSession(kVolume, 1, 0x1);
  AddVolumeSession(kVolume, 2, 0x1);
  AddFileWithSaves({1, 2});
  DbKeyPtr key(DB_CloneKey(data_sets_->current_key));
  data_sets_->methods->build_key(data_sets_, key.get(), data_sets_->record);
  ASSERT_TRUE(DB_DeleteKeyValue(key.get()).ok());

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 5]"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{1, 2}));
  EXPECT_TRUE(DB_FindRecord(data_sets_, DB_FindKey, nullptr).ok());
}

// A directory whose entries all went is found by the sweep of the path
// file and gets both back; the set's identity record, which shares that
// file under a key of its own, is left as it is.
TEST_F(HistoryCheck, DirectoryWithoutItsEntriesGetsThemBackBesideTheIdentityRecord) {
  AddVolumeSession(kVolume, 1, 0x1);
  AddFileWithSaves({1});
  // The type-2 identity record as other writers of the set leave it.
  DbDataFilePtr identity(DB_NewDataFile(history_, true, kHistoryPathFile, 2 + kHistoryIdentityLength));
  std::memset(identity->buffer, 0, 2 + kHistoryIdentityLength);
  StoreBe16(identity->buffer, kHistoryIdentityType);
  std::memcpy(identity->buffer + 2, kHistoryIdentityText, sizeof kHistoryIdentityText);
  StoreLe16(identity->buffer + 2 + 14, DB_EncodeVersion("4.0a"));
  identity->length = 2 + kHistoryIdentityLength;
  ASSERT_TRUE(DB_WriteRecord(identity.get()).ok());
  DbKeyPtr type(DB_NewKey(history_, kHistoryIdentityKey, 2, false, false));
  StoreBe16(type->value, kHistoryIdentityType);
  type->position = identity->position;
  ASSERT_TRUE(DB_AddKeyValue(type.get()).ok());
  // "\DIR" loses both its entries.
  DbTable* paths = DB_NewPathTable(history_, kHistoryPathKey);
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(path, kNameSpaceDefault);
  ASSERT_EQ(PATH_Set(path, "\\DIR"), 0);
  ASSERT_TRUE(DB_FindOrAddPathRecords(paths, path).ok());
  const uint32_t index = DB_GetPathNameIndex(paths);
  for (DBKEY** key = paths->keys; *key != nullptr; ++key) {
    DbKeyPtr value(DB_CloneKey(*key));
    paths->methods->build_key(paths, value.get(), paths->record);
    value->position = paths->record->position;
    ASSERT_TRUE(DB_DeleteKeyValue(value.get()).ok());
  }

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 5]"), 2u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 2u) << report_;
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{1}));
  DB_ResetTableRecord(paths);
  ASSERT_TRUE(DB_FindOrAddPathRecords(paths, path).ok());
  EXPECT_EQ(DB_GetPathNameIndex(paths), index);  // the record found, not a new one
  uint8_t found[kHistoryIdentityLength] = {};
  ASSERT_TRUE(HM_ReadVersionRecord(history_, found).ok());
  EXPECT_EQ(std::memcmp(found, kHistoryIdentityText, sizeof kHistoryIdentityText), 0);
  PATH_Delete(path);
  DB_DeleteTable(paths);
}

TEST_F(HistoryCheck, BrokenVersionChainNamesTheDataSetsFullPath) {
  AddVolumeSession(kVolume, 1, 0x1);
  AddVolumeSession(kVolume, 2, 0x1);
  AddVolumeSession(kVolume, 3, 0x1);
  const std::vector<uint32_t> versions = AddFileWithSaves({1, 2, 3});
  DeleteVersion(versions[0]);  // the oldest: the chain is cut after the second

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 10]\nCHAIN \\DIR\\FILE.TXT\n"), 1u) << report_;
  EXPECT_EQ(ReadVersion(versions[1]).next, 0u);
  // Session 1 is no longer named, so it is swept as well.
  EXPECT_EQ(test::CountOf(report_, "UNREFERENCED SESSION 1\n"), 1u) << report_;
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{2, 3}));
}

TEST_F(HistoryCheck, MissingDefaultRuleIsCreated) {
  Status outcome = Run(&kDefaults);
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 13]\nCREATED 0/6w/12w AT \\*\n"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;  // group 0x2 does not apply
  EXPECT_EQ(repairs_, 1u);

  DbBackupRuleRecord rule{};
  ASSERT_TRUE(FindRootRule(&rule));
  EXPECT_EQ(rule.checkpoint_age, 0);
  EXPECT_EQ(rule.save_age, kSixWeeks);
  EXPECT_EQ(rule.migrate_age, kTwelveWeeks);
  EXPECT_EQ(rule.wildcard, 1);
  EXPECT_EQ(rule.inherited, 1);
  EXPECT_EQ(rule.is_default_rule, 1);
  EXPECT_EQ(rule.is_deletable, 0);
}

TEST_F(HistoryCheck, DefaultRuleWithOtherAgesIsNotedAndKeepsItsAges) {
  AddRule("\\*", 0, kNever, kNever);
  Status outcome = Run(&kDefaults);
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  EXPECT_EQ(test::CountOf(report_, "[class 14]\nAGES 0/6w/12w NOT 0/N/N AT \\*\n"), 1u) << report_;
  EXPECT_EQ(errors_, 0u);
  EXPECT_EQ(repairs_, 0u);

  DbBackupRuleRecord rule{};
  ASSERT_TRUE(FindRootRule(&rule));
  EXPECT_EQ(rule.save_age, kNever);
  EXPECT_EQ(rule.migrate_age, kNever);
  // It is a default rule from now on.
  EXPECT_EQ(rule.is_default_rule, 1);
  EXPECT_EQ(rule.is_deletable, 0);
}

// A session record that no version names is removed only when it is an
// orphan: its session recorded whole, with files, before the check began to
// walk the history, and its record still as it was then. A removal is
// counted as a repair: whoever reads the outcome learns that the check
// changed the control database. Any other such record is a session its
// medium holds and stays: one without files (an incremental that found
// nothing changed), one without an end time (a recording under way, or cut
// short) and one recorded whole, ended or replaced during the walk (its
// versions may have come after the walk passed their data sets). The end
// time the job's clock gave, against the check's clock, decides nothing:
// a clock stepped back or forward between them moves neither verdict.
enum class Recorded {
  kBeforeTheWalk,         // whole before the check began
  kDuringTheWalk,         // no record before the walk, a whole one after it
  kEndedDuringTheWalk,    // without its end time before the walk
  kReplacedDuringTheWalk  // whole before the walk, another session's after it
};

struct UnnamedSession {
  const char* name;
  uint32_t files;
  uint32_t end_time;  // the check's clock reads kCheckTime
  Recorded recorded;
  bool removed;
};

void PrintTo(const UnnamedSession& session, std::ostream* out) { *out << session.name; }

class UnnamedSessionCheck : public HistoryCheck,
                            public ::testing::WithParamInterface<UnnamedSession> {};

TEST_P(UnnamedSessionCheck, OnlyAnOrphanIsDeletedAndCounted) {
  const UnnamedSession& c = GetParam();
  AddVolumeSession(kVolume, 1, 0x1);
  AddVolumeSession(kVolume, 2, 0x1);
  if (c.recorded == Recorded::kEndedDuringTheWalk) {
    AddVolumeSession(kVolume, 3, 0x1, c.files, 0);
  } else if (c.recorded != Recorded::kDuringTheWalk) {
    AddVolumeSession(kVolume, 3, 0x1, c.files, c.end_time);
  }
  AddVolumeSession(kOtherVolume, 4, 0x1);  // not this history's to judge
  AddFileWithSaves({1, 2});
  at_phase_ = [&](uint32_t phase) {
    if (phase != kCheckPhaseDataSets) return;
    switch (c.recorded) {
      case Recorded::kBeforeTheWalk:
        break;
      case Recorded::kDuringTheWalk:
        ASSERT_TRUE(DB_BeginUpdate(scd_).ok());
        AddVolumeSession(kVolume, 3, 0x1, c.files, c.end_time);
        EXPECT_TRUE(DB_EndUpdate(scd_).ok());
        break;
      case Recorded::kEndedDuringTheWalk:
        RewriteSession(3, [&](DbSessionRecord* s) { s->end_time = c.end_time; });
        break;
      case Recorded::kReplacedDuringTheWalk:
        RewriteSession(3, [&](DbSessionRecord* s) {
          s->start_time = c.end_time - 10;
          std::snprintf(s->label, sizeof(s->label), "SESSION %u", 3u);
          s->operation_id[0] ^= 1;
        });
        break;
    }
  };

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome),
            (std::vector<StatusCode>{c.removed ? kDbCheckRepaired : kDbCheckClean}));
  EXPECT_EQ(test::CountOf(report_, "[class 15]\nUNREFERENCED SESSION 3\n"), c.removed ? 1u : 0u)
      << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), c.removed ? 1u : 0u) << report_;
  EXPECT_EQ(errors_, c.removed ? 1u : 0u);
  EXPECT_EQ(repairs_, c.removed ? 1u : 0u);
  EXPECT_EQ(SessionsLeft(), c.removed ? (std::vector<uint16_t>{1, 2, 4})
                                      : (std::vector<uint16_t>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    SessionRecords, UnnamedSessionCheck,
    ::testing::Values(
        UnnamedSession{"RecordedWholeLongAgo", 2, 1000, Recorded::kBeforeTheWalk, true},
        UnnamedSession{"WithOneFile", 1, 1000, Recorded::kBeforeTheWalk, true},
        UnnamedSession{"WithoutFiles", 0, 1000, Recorded::kBeforeTheWalk, false},
        UnnamedSession{"WithoutAnEndTime", 2, 0, Recorded::kBeforeTheWalk, false},
        // The job's clock ahead of the check's.
        UnnamedSession{"RecordedWholeBeforeTheWalkEndingAfterTheChecksClock", 2, kCheckTime + 30,
                       Recorded::kBeforeTheWalk, true},
        UnnamedSession{"RecordedWholeDuringTheWalk", 2, kCheckTime + 1,
                       Recorded::kDuringTheWalk, false},
        // The clock stepped back between the check's start and the job's end.
        UnnamedSession{"RecordedWholeDuringTheWalkEndingBeforeTheChecksClock", 2,
                       kCheckTime - 30, Recorded::kDuringTheWalk, false},
        UnnamedSession{"EndedDuringTheWalkBeforeTheChecksClock", 2, kCheckTime - 30,
                       Recorded::kEndedDuringTheWalk, false},
        UnnamedSession{"ReplacedDuringTheWalk", 2, 1000, Recorded::kReplacedDuringTheWalk,
                       false}),
    [](const ::testing::TestParamInfo<UnnamedSession>& info) { return info.param.name; });

// A file of the history named damaged (more bytes past its ends than one
// refused growth leaves) keeps the check from reading the whole history: it
// removes no session record on the strength of its walk, not even that of
// an orphan, so that no version loses its session. The file put back as it
// was, the next check finds every version's session: only the orphan goes,
// and every version stays.
class DamagedHistoryFile : public HistoryCheck, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedHistoryFile, RemovesNoSessionAndTheFilePutBackKeepsEveryVersion) {
  AddVolumeSession(kVolume, 1, 0x1);
  AddVolumeSession(kVolume, 2, 0x1);
  AddVolumeSession(kVolume, 3, 0x1);  // named by no version: an orphan
  const std::vector<uint32_t> versions = AddFileWithSaves({1, 2});
  const std::string path = HistoryFile(GetParam());
  uint64_t ends = 0;
  before_check_ = [&] {
    std::vector<uint8_t> bytes(kCtHeaderSize);
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const CtFileHeader header = DecodeCtFileHeader(bytes.data());
    ends = uint64_t{std::max(header.logical_end, header.physical_end)} + 1;
    ASSERT_EQ(std::filesystem::file_size(path), ends);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ends + CT_MostBytesPastEnds(header) + 1)),
              0);
  };

  Status outcome = Run();
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 20]"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 15]"), 0u) << report_;
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{1, 2, 3}));

  before_check_ = [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ends)), 0); };
  outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired})) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class 15]\nUNREFERENCED SESSION 3\n"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
  EXPECT_EQ(SessionsLeft(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(ReadVersion(versions[0]).session_id, 1u);
  EXPECT_EQ(ReadVersion(versions[1]).session_id, 2u);
  EXPECT_EQ(Stored().first_save, versions[1]);
}

// The index, the data sets' file and the versions' file.
INSTANTIATE_TEST_SUITE_P(Files, DamagedHistoryFile, ::testing::Values("AVNX", "AVFS", "AVFH"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace orv::test
