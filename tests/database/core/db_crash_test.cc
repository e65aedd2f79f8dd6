// A writer process (db_crash_child) making random inserts, rewrites and
// deletes of fixed- and variable-length records in update brackets, killed
// after each of its engine writes (ORV_FAILPOINT_WRITES=K, every K of one
// run), at each pass of the engine's named failpoints (ORV_TEST_FAILPOINT)
// and by SIGKILL at random moments while a reader process reads beside it.
// After each kill: a reader outside any bracket gets whole records or a
// clear error; the database check ends clean or repaired, never fatal; every
// record whose change ended is there with its last bytes, the one under way
// is old or new and no other is lost; a second check finds nothing; the
// files hold no short end, no unlisted free space and no slot off the
// delete chain; and a later writer works on, after which all of that holds
// again.
//
// ORV_CRASH_ROUNDS scales the number of kills (100: a few hundred in all;
// 40 by default under the sanitizers, whose processes start and run slower).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/check/db_check.h"
#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "platform/engine_file.h"
#include "tests/database/core/db_soak_table.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/child_process.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Records of each table before the writer starts: one leaf of each index
// nearly full, so that the writer's first insertions split it.
constexpr uint32_t kBaseCount = 60;

// The engine's named failpoints on its write paths.
const char* const kEngineFailpoints[] = {"engine-undo-saved", "engine-write-in-group",
                                          "engine-group-commit"};

using Records = std::map<uint32_t, uint32_t>;  // id -> generation

struct Model {
  Records tables[2];
};

// The change a killed writer had under way.
struct InFlight {
  bool any = false;
  int table = 0;
  char kind = 0;
  uint32_t id = 0;
  uint32_t generation = 0;
};

DbTable* NewCheckedSoakTable(Database* db, int16_t key) {
  return NewSoakTable(db, key == kSoakVarKey);
}
bool AnySoakRecord(const DbTable*, const DbDataFile*) { return true; }

const DbCheckTableSpec kSoakSpecs[] = {
    {NewCheckedSoakTable, {kSoakFixedKey}, true, false, false, AnySoakRecord},
    {NewCheckedSoakTable, {kSoakVarKey}, true, false, false, AnySoakRecord}};

Status CheckSoakTables(DbCheck* check, void*) {
  return DB_CheckDatabaseTables(check, kCheckPhaseControlTables, kSoakSpecs, 2);
}

Status Quiet(void*, Status, DbTable*, DBKEY*) { return nullptr; }

// Applies a writer's lines to the model; a change begun and not ended is the
// one under way.
bool ApplyLog(const std::vector<std::string>& lines, Model* model, InFlight* in_flight) {
  *in_flight = InFlight{};
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == 'B') {
      std::istringstream in(line.substr(1));
      in >> in_flight->table >> in_flight->kind >> in_flight->id >> in_flight->generation;
      in_flight->any = true;
    } else if (line == "E") {
      if (!in_flight->any) return false;
      Records& r = model->tables[in_flight->table];
      if (in_flight->kind == 'd') {
        r.erase(in_flight->id);
      } else {
        r[in_flight->id] = in_flight->generation;
      }
      in_flight->any = false;
    } else if (line != "D") {
      ADD_FAILURE() << "writer said: " << line;
      return false;
    }
  }
  return true;
}

std::vector<std::string> ReadAllLines(ChildProcess* child) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = child->ReadLine(60000);
    if (line.empty()) return lines;
    lines.push_back(line);
  }
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class CrashTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    base_ = scratch_.File("base");
    work_ = scratch_.File("work");
    Status status;
    TestDatabase* db = NewTestDatabase(base_, "1.0a", &status, kSoakFiles);
    ASSERT_NE(db, nullptr) << std::hex << status.code();
    ASSERT_TRUE(DB_CreateDatabase(db).ok());
    for (bool variable : {false, true}) {
      DbTable* table = NewSoakTable(db, variable);
      for (uint32_t id = 1; id <= kBaseCount; ++id) {
        ASSERT_TRUE(WriteSoak(table, id, 0, false).ok()) << id;
        base_model_.tables[variable ? 1 : 0][id] = 0;
      }
      DB_DeleteTable(table);
    }
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
  }

  void Fresh() {
    fs::remove_all(work_);
    fs::copy(base_, work_, fs::copy_options::recursive);
  }

  std::unique_ptr<ChildProcess> Writer(uint64_t seed, uint64_t operations,
                                       const std::vector<std::string>& env) {
    ChildOptions options;
    options.pipe_stdout = true;
    options.env = env;
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{TestProgram("db_crash_child"), "writer", work_,
                                 std::to_string(seed), std::to_string(operations)},
        options);
  }

  TestDatabase* Open() {
    Status status;
    TestDatabase* db = NewTestDatabase(work_, "1.0a", &status, kSoakFiles);
    EXPECT_NE(db, nullptr) << std::hex << status.code();
    if (db == nullptr) return nullptr;
    Status opened = DB_OpenDatabase(db);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    if (opened) {
      DB_DeleteDatabase(db);
      return nullptr;
    }
    return db;
  }

  // The records reached by walking each table's key, outside any bracket;
  // every one must be whole. *errors counts walks that failed.
  Model Walk(Database* db, int* errors) {
    Model found;
    for (int t = 0; t < 2; ++t) {
      DbTable* table = NewSoakTable(db, t == 1);
      table->error_callback = Quiet;
      Status status = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* tb, uint32_t*) {
        EXPECT_TRUE(SoakRecordWhole(tb->record)) << "torn record in table " << t;
        const uint32_t id = LoadLe32(tb->record->buffer);
        EXPECT_TRUE(found.tables[t].emplace(id, LoadLe32(tb->record->buffer + 4)).second)
            << "walked twice: " << id;
        return Status();
      });
      if (status) ++*errors;
      DB_DeleteTable(table);
    }
    return found;
  }

  Status RunCheck(Database* db) {
    DbCheck* check = DB_NewCheck(0, db, nullptr);
    check->tables = CheckSoakTables;
    Status status = DB_OpenCheckReport(check);
    if (!status) status = DB_RunCheck(check);
    DB_DeleteCheck(check);
    return status;
  }

  // Every record the model holds with its generation, none it does not; the
  // change under way old or new.
  void ExpectModel(const Model& found, const Model& model, const InFlight& in_flight) {
    for (int t = 0; t < 2; ++t) {
      Records expect = model.tables[t];
      Records got = found.tables[t];
      if (in_flight.any && in_flight.table == t) {
        const uint32_t id = in_flight.id;
        const auto old_one = expect.find(id);
        const auto now = got.find(id);
        const bool is_old = (old_one == expect.end() && now == got.end()) ||
                            (old_one != expect.end() && now != got.end() &&
                             now->second == old_one->second);
        const bool is_new = in_flight.kind == 'd'
                                ? now == got.end()
                                : now != got.end() && now->second == in_flight.generation;
        EXPECT_TRUE(is_old || is_new)
            << "record " << id << " of table " << t << " neither old nor new: "
            << (now == got.end() ? std::string("missing") : std::to_string(now->second));
        expect.erase(id);
        got.erase(id);
      }
      for (const auto& [id, generation] : expect) {
        const auto at = got.find(id);
        if (at == got.end()) {
          ADD_FAILURE() << "committed record lost: table " << t << " id " << id;
        } else {
          EXPECT_EQ(at->second, generation) << "table " << t << " id " << id;
        }
      }
      for (const auto& [id, generation] : got) {
        EXPECT_TRUE(expect.count(id)) << "record that should not be there: table " << t << " id "
                                      << id << " generation " << generation;
      }
    }
  }

  // Reads the data files as bytes: no file shorter than its logical end, no
  // free slot off the delete chain, an active count that matches the slots,
  // no free block missing from the free-space index, no block taken and
  // never written; the indexes' bounds hold.
  void ExpectNoLeaks(Database* db, const Model& found) {
    const std::vector<uint8_t> fixed = ReadAll(work_ + "/SFIX.TST");
    ASSERT_GE(fixed.size(), 64u);
    const uint32_t fixed_end = Le32(fixed, 28);
    EXPECT_GE(fixed.size(), uint64_t{fixed_end} + 1) << "fixed file shorter than its logical end";
    std::set<uint32_t> free_slots;
    uint32_t live = 0;
    for (uint32_t at = kSoakFixedLength; uint64_t{at} + kSoakFixedLength - 1 <= fixed_end;
         at += kSoakFixedLength) {
      if (at >= fixed.size()) break;
      if (fixed[at] == 0xFF) {
        free_slots.insert(at);
      } else {
        ++live;
      }
    }
    std::set<uint32_t> chain;
    for (uint32_t link = Le32(fixed, 24); link != 0 && chain.size() <= free_slots.size();) {
      if (!chain.insert(link).second || uint64_t{link} + 5 > fixed.size()) break;
      link = Le32(fixed, link + 1);
    }
    EXPECT_EQ(chain, free_slots) << "free slots off the delete chain";
    EXPECT_EQ(Le32(fixed, 20), live) << "active count";
    EXPECT_EQ(live, found.tables[0].size()) << "live slots no key reaches";

    const std::vector<uint8_t> var = ReadAll(work_ + "/SVAR.TST");
    ASSERT_GE(var.size(), 64u);
    const uint32_t var_end = Le32(var, 28);
    EXPECT_GE(var.size(), uint64_t{var_end} + 1) << "variable file shorter than its logical end";
    const int16_t var_file = DB_EngineFileNumber(db, kSoakVarFile);
    uint32_t records = 0, unwritten = 0, unlisted = 0, unknown = 0;
    for (uint64_t block = 512; block + 6 <= var.size() && block + 5 <= var_end;) {
      const uint16_t marker = Le16(var, block);
      const uint16_t space = Le16(var, block + 2);
      const uint16_t length = Le16(var, block + 4);
      const auto position = static_cast<uint32_t>(block + 6);
      if (marker == kCtRecordBlock) {
        (length == 0 ? unwritten : records) += 1;
      } else if (marker == kCtFreeBlock) {
        uint8_t key[6] = {static_cast<uint8_t>(space >> 8), static_cast<uint8_t>(space),
                          static_cast<uint8_t>(position >> 24), static_cast<uint8_t>(position >> 16),
                          static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position)};
        if (CT_FindKeyEqual(var_file, key) != position) ++unlisted;
      } else if (marker != kCtNodeBlock) {
        ++unknown;
        break;
      }
      block += 6 + uint64_t{space};
    }
    EXPECT_EQ(unknown, 0u) << "block of unknown marker";
    EXPECT_EQ(unwritten, 0u) << "blocks taken and never written";
    EXPECT_EQ(unlisted, 0u) << "free blocks missing from the free-space index";
    EXPECT_EQ(records, found.tables[1].size()) << "record blocks no key reaches";
    for (int16_t file : {DB_EngineFileNumber(db, kSoakFixedKey), DB_EngineFileNumber(db, kSoakVarKey),
                         var_file}) {
      EXPECT_EQ(CT_CheckIndexBounds(file), 0) << "index bounds of file " << file;
    }
  }

  // What the next reader, the check and a later writer find after a kill.
  void Verify(Model* model, const InFlight& in_flight, uint64_t later_seed) {
    {
      // A reader before anything settles: whole records or a clear error.
      TestDatabase* db = Open();
      ASSERT_NE(db, nullptr);
      int errors = 0;
      (void)Walk(db, &errors);
      DB_DeleteDatabase(db);
    }
    TestDatabase* db = Open();
    ASSERT_NE(db, nullptr);
    Status first = RunCheck(db);
    EXPECT_TRUE(first.code() == kDbCheckClean || first.code() == kDbCheckRepaired)
        << std::hex << first.code();
    EXPECT_FALSE(STATUS_HasCode(first.get(), kDbCheckFatal));
    Status second = RunCheck(db);
    EXPECT_EQ(second.code(), kDbCheckClean) << std::hex << second.code();
    int errors = 0;
    Model found = Walk(db, &errors);
    EXPECT_EQ(errors, 0);
    ExpectModel(found, *model, in_flight);
    ExpectNoLeaks(db, found);
    DB_DeleteDatabase(db);
    *model = found;

    // A later writer (this process) works on: in each table a record added,
    // one rewritten and one deleted.
    db = Open();
    ASSERT_NE(db, nullptr);
    LaterWriter(db, model, later_seed);
    found = Walk(db, &errors);
    EXPECT_EQ(errors, 0);
    ExpectModel(found, *model, InFlight{});
    ExpectNoLeaks(db, found);
    if (later_seed % 8 == 0) {
      Status third = RunCheck(db);
      EXPECT_EQ(third.code(), kDbCheckClean) << std::hex << third.code();
    }
    DB_DeleteDatabase(db);
  }

  void LaterWriter(Database* db, Model* model, uint64_t seed) {
    std::mt19937_64 random(seed);
    uint32_t generation = 0;
    for (const Records& r : model->tables) {
      for (const auto& [id, g] : r) generation = std::max(generation, g);
    }
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    for (int t = 0; t < 2; ++t) {
      Records& r = model->tables[t];
      DbTable* table = NewSoakTable(db, t == 1);
      uint32_t id = r.empty() ? 1 : r.rbegin()->first + 1;
      if ((id & 0xFF) == 0xFF) ++id;
      EXPECT_TRUE(WriteSoak(table, id, ++generation, false).ok());
      r[id] = generation;
      auto at = r.begin();
      std::advance(at, static_cast<long>(random() % r.size()));
      EXPECT_TRUE(FindSoak(table, at->first).ok());
      EXPECT_TRUE(WriteSoak(table, at->first, ++generation, true).ok());
      at->second = generation;
      const auto gone = r.upper_bound(kSoakStable);
      if (gone != r.end()) {
        EXPECT_TRUE(FindSoak(table, gone->first).ok());
        EXPECT_TRUE(DB_DeleteTableRecord(table).ok());
        r.erase(gone);
      }
      DB_DeleteTable(table);
    }
    EXPECT_TRUE(DB_EndUpdate(db).ok());
  }

  // One writer run of `operations` changes with `env`; true when it was
  // killed (false when it ran to its end).
  bool KilledRun(uint64_t seed, uint64_t operations, const std::vector<std::string>& env,
                 int killed_code, uint64_t later_seed) {
    Fresh();
    std::unique_ptr<ChildProcess> writer = Writer(seed, operations, env);
    std::vector<std::string> lines = ReadAllLines(writer.get());
    const int code = writer->Wait();
    if (code == 0) return false;
    EXPECT_EQ(code, killed_code) << (lines.empty() ? "" : lines.back());
    Model model = base_model_;
    InFlight in_flight;
    EXPECT_TRUE(ApplyLog(lines, &model, &in_flight));
    Verify(&model, in_flight, later_seed);
    return true;
  }

  std::string base_;
  std::string work_;
  Model base_model_;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kDefaultRounds = 40;
#else
constexpr uint64_t kDefaultRounds = 100;
#endif

uint64_t Rounds() { return EnvNumber("ORV_CRASH_ROUNDS", kDefaultRounds); }

constexpr uint64_t kWriterSeed = 17;
constexpr uint64_t kWriterOperations = 8;

TEST_F(CrashTest, WriterKilledAfterEachEngineWrite) {
  const uint64_t most = 2 * Rounds();
  uint64_t k = 1;
  for (; k <= most; ++k) {
    SCOPED_TRACE("killed after write " + std::to_string(k));
    if (!KilledRun(kWriterSeed, kWriterOperations,
                   {"ORV_FAILPOINT_WRITES=" + std::to_string(k)},
                   platform::kEngineFailpointExitCode, k)) {
      break;
    }
    if (HasFatalFailure() || HasFailure()) return;
  }
  EXPECT_GT(k, 20u) << "the writer made too few writes";
}

TEST_F(CrashTest, WriterKilledAtEachPassOfTheEngineFailpoints) {
  const uint64_t most = Rounds() / 5;
  for (const char* name : kEngineFailpoints) {
    uint64_t k = 1;
    for (; k <= most; ++k) {
      SCOPED_TRACE(std::string(name) + ":" + std::to_string(k));
      if (!KilledRun(kWriterSeed, kWriterOperations,
                     {"ORV_TEST_FAILPOINT=" + std::string(name) + ":" + std::to_string(k)},
                     128 + SIGKILL, 1000 + k)) {
        break;
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 1u) << name << " never reached";
  }
}

TEST_F(CrashTest, WriterKilledAtRandomMomentsBesideAReader) {
  const uint64_t rounds = Rounds() * 3 / 5;
  std::mt19937_64 random(4242);
  // One database through every round, each writer going on from what the
  // last one, the check and the later writer left, with one reader beside
  // them all the time.
  Fresh();
  Model model = base_model_;
  ChildOptions reader_options;
  reader_options.pipe_stdin = true;
  reader_options.pipe_stdout = true;
  ChildProcess reader({TestProgram("db_crash_child"), "reader", work_, "99"}, reader_options);
  ASSERT_TRUE(reader.started());
  for (uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("random kill " + std::to_string(round));
    std::unique_ptr<ChildProcess> writer = Writer(round + 1, 200, {});
    const uint64_t kill_at = 1 + random() % 40;
    std::vector<std::string> lines;
    uint64_t begun = 0;
    while (begun < kill_at) {
      std::string line = writer->ReadLine(60000);
      if (line.empty()) break;
      lines.push_back(line);
      if (line[0] == 'B') ++begun;
    }
    writer->Kill();
    std::vector<std::string> rest = ReadAllLines(writer.get());
    lines.insert(lines.end(), rest.begin(), rest.end());
    InFlight in_flight;
    ASSERT_TRUE(ApplyLog(lines, &model, &in_flight));
    Verify(&model, in_flight, 5000 + round);
  }
  reader.CloseInput();
  const std::string said = reader.ReadLine(60000);
  EXPECT_EQ(reader.Wait(), 0) << said;
  unsigned long long reader_rounds = 0, torn = 1, errors = 0;
  EXPECT_EQ(std::sscanf(said.c_str(), "done %llu torn %llu errors %llu", &reader_rounds, &torn,
                        &errors),
            3)
      << said;
  EXPECT_GT(reader_rounds, 0u) << said;
  EXPECT_EQ(torn, 0u) << said;
}

}  // namespace
}  // namespace orv::test
