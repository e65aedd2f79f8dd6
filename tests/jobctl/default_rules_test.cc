// Volume classification over the message file's location patterns, the
// default rule groups added to a real file history database, the history
// check given these defaults, and the system root from the registry.
#include "jobctl/default_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "database/check/db_check.h"
#include "database/control/media_lib_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/process_control_db.h"
#include "database/core/record_codec.h"
#include "database/history/backup_rule_record.h"
#include "database/history/named_record.h"
#include "database/messages/message_table.h"
#include "foundation/password.h"
#include "runtime/net_location.h"
#include "tests/database/history/data_set_fixture.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

// Rule ages as the tests expect them: kW6 is six times kW1, kM is the largest int32_t and kN lies
// two below it.
constexpr int32_t kW1 = 604800;
constexpr int32_t kW6 = 3628800;
constexpr int32_t kM = 2147483647;
constexpr int32_t kN = 2147483645;

// Adds to the base fixture's two databases what classification looks up: the message table with
// the location patterns, one target service and two resources on it. The helpers each open a table
// of their own and delete it again, so no table object outlives a call.
class DefaultRulesTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    table_ = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(table_);
    // The database in force until now is kept, so that TearDown can put it back.
    before_ = DB_SetProcessControlDatabase(scd_);
    DbTable* libraries = DB_NewMediaLibTable(scd_, kScdTypeCodeKey);
    ASSERT_TRUE(Add(libraries, RecordBytes(17).Text(0, "LIB").bytes).ok());
    DB_DeleteTable(libraries);
    DbTable* services = DB_NewTsTable(scd_, kTsKey);
    DbTsRecord ts{};
    // AddVolume writes this identifier as target_service_id, which ties both resources to the
    // service "SRV".
    ts.identifier = 1;
    DB_SetFieldText(ts.tsa_name, "TSA");
    DB_SetFieldText(ts.ts_name, "SRV");
    ts.use_default_login = 1;
    DB_PutTs(services, ts);
    ASSERT_TRUE(DB_WriteTableRecord(services).ok());
    DB_DeleteTable(services);
    AddVolume(1, "SYS:", true);
    AddVolume(2, "Registry", false);
    // The history belongs to volume record 1, "SYS:", and the owner text names the same volume.
    // TargetOfAHistoryDatabase relies on that record being there: an owner without one gets no
    // bits.
    history_->volume_id = 1;
    DB_SetHistoryOwner(history_, "[TSA]SRV/SYS:");
    ASSERT_TRUE(HM_WriteOwnerRecord(history_).ok());
  }
  void TearDown() override {
    DB_SetProcessControlDatabase(before_);
    // The table is taken out of use before it is deleted, so the current table never points at a
    // deleted one.
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(table_);
    DataSetTest::TearDown();
  }
  void AddVolume(int16_t id, const char* name, bool is_volume) {
    DbTable* volumes = DB_NewVolumeTable(scd_, kVolumeIdKey);
    DbVolumeRecord v{};
    v.identifier = id;
    v.sequence = id;
    v.target_service_id = 1;
    v.resource_is_volume = is_volume ? 1 : 0;
    DB_SetFieldText(v.resource_name, name);
    DB_ResetTableRecord(volumes);
    DB_PutVolume(volumes, v);
    ASSERT_TRUE(DB_WriteTableRecord(volumes).ok());
    DB_DeleteTable(volumes);
  }
  // Only resource_is_volume is filled in the record, so the result rests on the location's text,
  // that flag and the state SetUp installed.
  uint16_t Classify(const char* text, bool is_volume) {
    NetLocation location{};
    EXPECT_NE(LOC_Parse(&location, text), 0u) << text;
    DbVolumeRecord v{};
    v.resource_is_volume = is_volume ? 1 : 0;
    uint16_t bits = 0;
    EXPECT_TRUE(SYSRULE_ClassifyLocation(&location, v, &bits).ok());
    return bits;
  }
  // The stored rule `name` under `directory`, found by name.
  bool FindRule(const char* directory, const char* name, DbBackupRuleRecord* found) {
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    DbBackupRuleRecord r{};
    r.path_index = AddDirectory(directory);
    std::strcpy(r.name, name);
    DB_PutBackupRule(rules, r);
    // The path index and the name put into the record above are the search key; the other fields
    // stay zero. `found` is overwritten even when the search fails, so callers must go by the
    // return value.
    Status status = DB_FindByHashedName(rules, false);
    *found = DB_GetBackupRule(rules);
    DB_DeleteTable(rules);
    return status.ok();
  }
  uint32_t RuleCount() {
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    uint32_t count = 0;
    EXPECT_TRUE(DB_ForEachRecord(rules, 0, DB_CountRecordCallback, nullptr, &count).ok());
    DB_DeleteTable(rules);
    return count;
  }
  // Bit n of `bits` selects rule group n: 0x001 | 0x080 asks for groups 0 and 7. The installation
  // directory is handed over because some groups have rules that lie in or below it.
  Status AddGroups(uint16_t bits) {
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    Status status = SYSRULE_AddRuleGroups(rules, scd_->directory, bits);
    DB_DeleteTable(rules);
    return status;
  }
  std::string RunCheck() {
    // Both databases have their updates ended before the check runs. Afterwards the loop below
    // opens their files and begins an update again, so that a test can go on with FindRule after
    // RunCheck.
    EXPECT_TRUE(DB_EndUpdate(history_).ok());
    EXPECT_TRUE(DB_EndUpdate(scd_).ok());
    DbCheck* check = DB_NewHistoryDatabaseCheck(scd_, history_, &SYSRULE_DefaultRules());
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
    // This adds a test failure when the outcome carries no attached report, so each caller expects
    // the check to leave one.
    const std::string report = ReadAttachedReport(outcome);
    for (Database* db : {static_cast<Database*>(scd_), static_cast<Database*>(history_)}) {
      EXPECT_TRUE(DB_OpenDatabaseFiles(db).ok());
      EXPECT_TRUE(DB_BeginUpdate(db).ok());
    }
    return report;
  }

  MessageTable* table_ = nullptr;
  // The process control database that was in force before SetUp.
  SystemControlDatabase* before_ = nullptr;
};

TEST_F(DefaultRulesTest, ClassificationOverTheMessageFilesPatterns) {
  struct Case {
    const char* location;
    bool is_volume;
    uint16_t bits;
  } cases[] = {
      {"[TSA]SRV/SYS:", true, 0x001 | 0x004 | 0x040 | 0x080},  // groups 0, 2, 6, 7
      {"[TSA]SRV/DATA:", true, 0x001 | 0x004 | 0x040},
      {"SRV/VOL1:", true, 0x001 | 0x004 | 0x040},
      {"\\\\PC\\SHARE", true, 0x001 | 0x020},                  // groups 0, 4
      {"C:", true, 0x001 | 0x010},                             // groups 0, 3
      {"[TSA]SRV/Registry", false, 0x002 | 0x400},             // groups 1, 10
      {"[TSA]SRV/Files", false, 0x002},
  };
  // Each expected value is the sum of its group bits: "SYS:" gives 0x0C5 and "DATA:" 0x045, so
  // 0x080 depends on the volume's name. Resources that are no volumes get 0x002 in place of 0x001.
  for (const Case& c : cases) EXPECT_EQ(Classify(c.location, c.is_volume), c.bits) << c.location;
}

// The volume that holds the installation directory gets 0x008: group 5,
// whose rules lie below the installation directory.
TEST_F(DefaultRulesTest, InstallationsOwnVolume) {
  // The classification compares with the control database's own directory, so the test moves that
  // to VOL1 for two calls. It is put back before the expectations; PATH_Copy takes the source
  // first. VOL1 then gives 0x04D and VOL2 0x045, 0x008 being the whole difference.
  PathName* saved = PATH_Clone(scd_->directory);
  PATH_ParseFullName(scd_->directory, "SRV/VOL1:\\KESTRALI");
  const uint16_t own = Classify("[TSA]SRV/VOL1:", true);
  const uint16_t other = Classify("[TSA]SRV/VOL2:", true);
  PATH_Copy(saved, scd_->directory);
  PATH_Delete(saved);
  EXPECT_EQ(own, 0x001 | 0x004 | 0x008 | 0x040);
  EXPECT_EQ(other, 0x001 | 0x004 | 0x040);
}

TEST_F(DefaultRulesTest, TargetOfAHistoryDatabase) {
  uint16_t bits = 0;
  ASSERT_TRUE(SYSRULE_ClassifyTarget(history_, &bits).ok());
  EXPECT_EQ(bits, 0x001 | 0x004 | 0x040 | 0x080);
  // The owner is changed without writing the owner record again, and the classification follows
  // the new text.
  DB_SetHistoryOwner(history_, "[TSA]SRV/Registry");
  ASSERT_TRUE(SYSRULE_ClassifyTarget(history_, &bits).ok());
  EXPECT_EQ(bits, 0x002 | 0x400);
  DB_SetHistoryOwner(history_, "[TSA]SRV/UNKNOWN:");  // no volume record: no bits
  ASSERT_TRUE(SYSRULE_ClassifyTarget(history_, &bits).ok());
  // `bits` still held 0x402 from the call before, so a zero here shows that the call clears it
  // rather than leaving it alone.
  EXPECT_EQ(bits, 0);
}

TEST_F(DefaultRulesTest, GroupsAddedToAHistoryDatabaseReadBack) {
  ASSERT_TRUE(AddGroups(0x001 | 0x004 | 0x040 | 0x080).ok());
  // 16 rules in all, so a rule lost or added twice in one group shows even though only three are
  // read back below.
  EXPECT_EQ(RuleCount(), 1u + 3u + 2u + 10u);
  DbBackupRuleRecord rule{};
  ASSERT_TRUE(FindRule("\\system", "sys$log.err", &rule));
  EXPECT_EQ(rule.checkpoint_age, 0);
  EXPECT_EQ(rule.save_age, kW1);
  EXPECT_EQ(rule.migrate_age, kM);
  EXPECT_EQ(rule.wildcard, 0);
  EXPECT_EQ(rule.is_default_rule, 1);
  EXPECT_EQ(rule.is_deletable, 0);
  ASSERT_TRUE(FindRule("\\", "*", &rule));
  EXPECT_EQ(rule.wildcard, 1);
  EXPECT_EQ(rule.inherited, 1);
  EXPECT_EQ(rule.save_age, kW6);
  // Rules of group 2 lie in the installation directory itself.
  ASSERT_TRUE(FindRule(PATH_Text(scd_->directory), "av*.ovc", &rule));
  EXPECT_EQ(rule.checkpoint_age, kN);
}

// The history check with these defaults: a deleted default rule is created
// again (class 13), one with other ages is noted (class 14) and kept.
TEST_F(DefaultRulesTest, HistoryCheckKeepsTheDefaultRules) {
  ASSERT_TRUE(AddGroups(0x001 | 0x004 | 0x040 | 0x080).ok());
  DbBackupRuleRecord rule{};
  ASSERT_TRUE(FindRule("\\", "dirstamp.sys", &rule));
  DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
  DB_PutBackupRule(rules, rule);
  // The search makes the stored record the table's current one, which is the one the next call
  // deletes.
  ASSERT_TRUE(DB_FindByHashedName(rules, false).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(rules).ok());
  DB_DeleteTable(rules);
  ASSERT_TRUE(FindRule("\\public", "*", &rule));
  rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
  DB_PutBackupRule(rules, rule);
  ASSERT_TRUE(DB_FindByHashedName(rules, false).ok());
  // The whole stored record is read back before one age is changed, so that the other fields are
  // written as they were.
  rule = DB_GetBackupRule(rules);
  rule.save_age = 86400;
  DB_PutBackupRule(rules, rule);
  ASSERT_TRUE(DB_WriteTableRecord(rules).ok());
  DB_DeleteTable(rules);
  // Proves the rule gone before the check, so finding it afterwards can only be the check's work.
  ASSERT_FALSE(FindRule("\\", "dirstamp.sys", &rule));

  const std::string report = RunCheck();
  EXPECT_EQ(CountOf(report, "Problem class 13"), 1u) << report;
  EXPECT_EQ(CountOf(report, "Problem class 14"), 1u) << report;
  EXPECT_NE(report.find("dirstamp.sys"), std::string::npos) << report;
  ASSERT_TRUE(FindRule("\\", "dirstamp.sys", &rule));
  EXPECT_EQ(rule.is_default_rule, 1);
  ASSERT_TRUE(FindRule("\\public", "*", &rule));
  EXPECT_EQ(rule.save_age, 86400);  // noted, not changed
}

// Puts a directory tree in place of the servers' registries: WriteRoot stores a value as a file
// below the server's name, and Root asks for the system root of a volume on that server. No
// database is needed.
class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.emplace("ORV_REGISTRY", scratch_.path().c_str());
  }
  void WriteRoot(const char* server, const std::string& value) {
    const std::filesystem::path key = std::filesystem::path(scratch_.path()) / server / "HKLM" /
                                      "Software" / "Microsoft" / "Windows NT" / "CurrentVersion";
    std::filesystem::create_directories(key);
    // Binary mode keeps the value byte for byte, zero bytes included, and opening the stream drops
    // what an earlier call wrote for the same server.
    std::ofstream(key / "SystemRoot", std::ios::binary) << value;
  }
  // Gives the root's full text, empty when no root was found; the text is copied into the result
  // before both paths are deleted.
  std::string Root(const char* volume) {
    PathPtr path(PATH_New(kPathDefaultCapacity));
    PathPtr root(PATH_New(kPathDefaultCapacity));
    PATH_ParseFullName(path.get(), volume);
    SYSRULE_ReadSystemRoot(path.get(), root.get());
    return PATH_FullText(root.get());
  }
  ScratchDir scratch_;
  // Declared after scratch_ and so destroyed first: the variable is restored before the directory
  // it names is removed.
  std::optional<ScopedEnv> registry_;
};

TEST_F(SystemRootTest, RootFromTheServersRegistry) {
  // The length 9 counts the eight characters and the zero byte after them, which a plain literal
  // would lose. The expected root shows no trace of that terminator.
  WriteRoot("NT1", std::string("C:\\WINNT\0", 9));
  WriteRoot("NT2", "C:");
  EXPECT_EQ(Root("\\\\NT1\\DATA"), "\\\\NT1\\C:\\WINNT");
  EXPECT_EQ(Root("\\\\NT2\\DATA"), "");   // too short for a drive and a path
  EXPECT_EQ(Root("\\\\NT3\\DATA"), "");   // no registry to reach
}

// Registry values are outside input: random values of any length give a
// root only when they hold a drive, a colon and a path, and never more than
// the bounded value.
TEST_F(SystemRootTest, RandomValuesAreReadBounded) {
  // A fixed seed gives the same 300 values in each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string value(next() % 600, '\0');
    // The upper bits are taken because the low bits of such a generator repeat after a short
    // period.
    for (char& c : value) c = static_cast<char>(next() >> 16);
    // A random second byte is a colon in about one of 256 values, so every third round sets it to
    // get past that test more often.
    if (round % 3 == 0 && value.size() > 2) value[1] = ':';
    WriteRoot("FZ", value);
    const std::string root = Root("\\\\FZ\\DATA");
    EXPECT_LE(root.size(), 1024u);
    if (!root.empty()) {
      // A search from the end limited to position 0 matches only at the start: a root must lie on
      // the server that was asked.
      EXPECT_EQ(root.rfind("\\\\FZ\\", 0), 0u) << root;
    }
  }
}

}  // namespace
}  // namespace orv::test
