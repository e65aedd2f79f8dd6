// Timer program for the record engine: inserts, finds and walks keyed records
// through a record table, then does the same work with SQLite, and prints
// both times and their ratio per phase.
//
// Our side works as the system does: one database (a fixed-length data file
// and an index file with a unique and a duplicates member), one record table.
// insert, find and walk run inside one update bracket each; reader-find and
// reader-walk run outside any bracket, as every reading process does (each
// step reads the file afresh). SQLite's side is one table with an integer
// primary key and an index on the group, with prepared statements and default
// settings: the first three phases inside one transaction each, the reader
// phases in autocommit mode (one read transaction per statement).
//
// A walk over 100,000 records takes some milliseconds, so one timing of it
// says more about the machine's load than about either side. Both stores stay
// open once filled, and the find and walk phases run in rounds, ours and
// SQLite's in turn within each round; each row shows the fastest round of each
// side. The first round also warms both sides' caches. Insert runs once, and
// reader-find (some seconds on SQLite's side) runs in two rounds.
//
// usage: record_bench [record count [rounds]]   (default 100000 records, 11 rounds)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_table.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what, uint32_t code = 0) {
  std::fprintf(stderr, "record_bench: %s failed (0x%X)\n", what, code);
  std::exit(1);
}
void Check(const Status& status, const char* what) {
  if (status) Fail(what, status.code());
}

// Records: 16 bytes, little-endian u32 id, payload, group, extra.
constexpr uint16_t kRecordLength = 16;
constexpr int16_t kDataFile = 1;
constexpr int16_t kIdKey = 3;     // unique member
constexpr int16_t kGroupKey = 4;  // member with duplicates
constexpr uint32_t kGroups = 1000;

struct Item {
  uint32_t id, payload, group, extra;
};
Item MakeItem(uint32_t id) { return {id, id * 3u, id % kGroups, 0}; }

constexpr DatabaseMemberDef kMembers[] = {{4, 0, 0, 1}, {8, 0, 1, 2}, {0, 0, 0, 0}};
constexpr DatabaseFileDef kFiles[] = {
    {kDbDataFile, kDataFile, 0, "BDAT", kRecordLength, kDbExtensionSize, kDbModeFixedNormal,
     0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "BIDX", 4, kDbExtensionSize, kDbModeFixedNormal, 0, 0, 2, kMembers},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const DatabaseFileDef* Definitions(Database*) { return kFiles; }
constexpr DatabaseOps kOps = {DB_DestroyDatabase,   DB_CloseDatabaseFiles,   DB_CloseDatabase,
                              nullptr,              Definitions,             DB_CheckVersion,
                              DB_OpenDatabaseFiles, DB_AssumeExpectedVersion, DB_SkipVersionWrite};

// Key values: the id (or group) most significant byte first.
void BuildKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  std::fill_n(key->value, key->key_length, 0);
  StoreBe32(key->value, LoadLe32(file->buffer + (key->file_number == kIdKey ? 0 : 8)));
  key->position = file->position;
  key->in_index = file->has_record;
}
int PrintName(DbTable*, std::FILE* out) { return std::fputs("BENCHITEM", out) < 0; }
int Dump(DbTable*, std::FILE*) { return 0; }
Status CheckRecord(DbTable*, DbCheck*, uint32_t* repaired) {
  *repaired = 0;
  return nullptr;
}
constexpr DbRecordMethods kMethods = {PrintName, Dump, DB_UpdateKeyFromRecords, BuildKey,
                                      CheckRecord};

// A fresh directory under the temporary directory, removed with its contents.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    path = (std::filesystem::temp_directory_path() / "orvbench.XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) Fail("mkdtemp");
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

struct Times {
  double insert = 0, find = 0, walk = 0, reader_find = 0, reader_walk = 0;
};

template <class Work>
double Seconds(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of the rounds so far: a round's time replaces a longer one.
void Best(double* best, double seconds) {
  if (*best == 0 || seconds < *best) *best = seconds;
}

// Our side: the database with its one record table, open from the insert to
// the end of the program.
class OurStore {
 public:
  OurStore(const std::string& directory, const std::vector<uint32_t>& find_order, uint32_t count)
      : find_order_(find_order), count_(count) {
    if (CT_Init(3, 132, 4) != 0) Fail("CT_Init");
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(path, platform::HostDirectoryToSystem(directory).c_str());
    db_ = new Database();
    db_->ops = &kOps;
    Check(DB_InitDatabase(db_, path, "1.0a", kDbAllocateBase, ".BEN", "Bench Database", "TMPBN"),
          "DB_InitDatabase");
    Check(DB_CreateDatabase(db_), "DB_CreateDatabase");
    Check(DB_EndUpdate(db_), "DB_EndUpdate");
    Check(DB_OpenDatabase(db_), "DB_OpenDatabase");

    table_ = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
    DB_InitTable(table_, &kMethods,
                 DB_NewKeyList({DB_NewKey(db_, kIdKey, 4, true, false),
                                DB_NewKey(db_, kGroupKey, 4, true, true)}),
                 DB_NewDataFile(db_, false, kDataFile, kRecordLength), kIdKey);
  }
  ~OurStore() {
    DB_DeleteTable(table_);
    DB_DeleteDatabase(db_);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  void Insert(const std::vector<uint32_t>& insert_order) {
    uint8_t* record = table_->record->buffer;
    Bracket([&] {
      for (uint32_t id : insert_order) {
        const Item item = MakeItem(id);
        DB_ResetTableRecord(table_);
        StoreLe32(record, item.id);
        StoreLe32(record + 4, item.payload);
        StoreLe32(record + 8, item.group);
        StoreLe32(record + 12, item.extra);
        Check(DB_WriteTableRecord(table_), "DB_WriteTableRecord");
      }
    });
  }
  void Find() {
    uint8_t* record = table_->record->buffer;
    for (uint32_t id : find_order_) {
      StoreLe32(record, id);
      Check(DB_FindRecord(table_, DB_FindKey, nullptr), "DB_FindRecord");
      if (LoadLe32(record + 4) != MakeItem(id).payload) Fail("find: wrong record");
    }
  }
  void Walk() {
    uint32_t count = 0, last = 0;
    Check(DB_ForEachRecord(table_, 0, nullptr,
                           [&](DbTable* t, uint32_t*) -> Status {
                             const uint32_t id = LoadLe32(t->record->buffer);
                             if (id <= last) Fail("walk: out of order");
                             last = id;
                             ++count;
                             return nullptr;
                           }),
          "DB_ForEachRecord");
    if (count != count_) Fail("walk: wrong count", count);
  }
  template <class Work>
  void Bracket(Work&& work) {
    Check(DB_BeginUpdate(db_), "DB_BeginUpdate");
    work();
    Check(DB_EndUpdate(db_), "DB_EndUpdate");
  }

 private:
  const std::vector<uint32_t>& find_order_;
  const uint32_t count_;
  Database* db_ = nullptr;
  DbTable* table_ = nullptr;
};

// SQLite helpers: any failure ends the program.
void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
}
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return statement;
}

// SQLite's side: one table and its index, with prepared statements.
class SqliteStore {
 public:
  SqliteStore(const std::string& file, const std::vector<uint32_t>& find_order, uint32_t count)
      : find_order_(find_order), count_(count) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail("sqlite3_open");
    Exec(db_,
         "CREATE TABLE items (id INTEGER PRIMARY KEY, payload INTEGER, grp INTEGER, extra "
         "INTEGER);"
         "CREATE INDEX items_grp ON items (grp);");
    insert_ = Prepare(db_, "INSERT INTO items VALUES (?, ?, ?, ?)");
    find_ = Prepare(db_, "SELECT payload, grp, extra FROM items WHERE id = ?");
    walk_ = Prepare(db_, "SELECT id, payload, grp, extra FROM items ORDER BY id");
  }
  ~SqliteStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(find_);
    sqlite3_finalize(walk_);
    sqlite3_close(db_);
  }

  void Insert(const std::vector<uint32_t>& insert_order) {
    Bracket([&] {
      for (uint32_t id : insert_order) {
        const Item item = MakeItem(id);
        sqlite3_bind_int64(insert_, 1, item.id);
        sqlite3_bind_int64(insert_, 2, item.payload);
        sqlite3_bind_int64(insert_, 3, item.group);
        sqlite3_bind_int64(insert_, 4, item.extra);
        if (sqlite3_step(insert_) != SQLITE_DONE) Fail(sqlite3_errmsg(db_));
        sqlite3_reset(insert_);
      }
    });
  }
  void Find() {
    for (uint32_t id : find_order_) {
      sqlite3_bind_int64(find_, 1, id);
      if (sqlite3_step(find_) != SQLITE_ROW) Fail("sqlite find: no row");
      if (static_cast<uint32_t>(sqlite3_column_int64(find_, 0)) != MakeItem(id).payload)
        Fail("sqlite find: wrong row");
      sqlite3_reset(find_);
    }
  }
  void Walk() {
    uint32_t count = 0;
    int64_t last = 0;
    while (sqlite3_step(walk_) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(walk_, 0);
      if (id <= last) Fail("sqlite walk: out of order");
      last = id;
      ++count;
    }
    sqlite3_reset(walk_);
    if (count != count_) Fail("sqlite walk: wrong count", count);
  }
  // One transaction around the work.
  template <class Work>
  void Bracket(Work&& work) {
    Exec(db_, "BEGIN");
    work();
    Exec(db_, "COMMIT");
  }

 private:
  const std::vector<uint32_t>& find_order_;
  const uint32_t count_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
};

// One round of the find and walk phases on one side, each phase's time
// folded into the best so far.
template <class Store>
void Round(Store& store, Times* best, bool reader_find) {
  Best(&best->find, Seconds([&] { store.Bracket([&] { store.Find(); }); }));
  Best(&best->walk, Seconds([&] { store.Bracket([&] { store.Walk(); }); }));
  if (reader_find) Best(&best->reader_find, Seconds([&] { store.Find(); }));
  Best(&best->reader_walk, Seconds([&] { store.Walk(); }));
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  const uint32_t rounds =
      argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 11;
  if (count == 0 || rounds == 0) Fail("usage: record_bench [record count [rounds]]");

  // Ids 1..count, inserted and found in two different random orders.
  std::vector<uint32_t> insert_order(count);
  std::iota(insert_order.begin(), insert_order.end(), 1u);
  std::mt19937 random(20240601);
  std::shuffle(insert_order.begin(), insert_order.end(), random);
  std::vector<uint32_t> find_order = insert_order;
  std::shuffle(find_order.begin(), find_order.end(), random);

  // Static, so that a failure's exit() removes it too.
  static ScratchDir scratch;
  OurStore ours_store(scratch.path + "/records", find_order, count);
  SqliteStore their_store(scratch.path + "/bench.sqlite", find_order, count);
  Times ours, theirs;
  ours.insert = Seconds([&] { ours_store.Insert(insert_order); });
  theirs.insert = Seconds([&] { their_store.Insert(insert_order); });
  for (uint32_t round = 0; round < rounds; ++round) {
    Round(ours_store, &ours, round < 2);
    Round(their_store, &theirs, round < 2);
  }

  std::printf("%u records, best of %u rounds, SQLite %s\n", count, rounds, sqlite3_libversion());
  std::printf("%-12s %12s %12s %8s\n", "phase", "ours (s)", "SQLite (s)", "ratio");
  const struct {
    const char* name;
    double ours, theirs;
  } rows[] = {{"insert", ours.insert, theirs.insert},
              {"find", ours.find, theirs.find},
              {"walk", ours.walk, theirs.walk},
              {"reader-find", ours.reader_find, theirs.reader_find},
              {"reader-walk", ours.reader_walk, theirs.reader_walk}};
  for (const auto& row : rows)
    std::printf("%-12s %12.4f %12.4f %8.2f\n", row.name, row.ours, row.theirs,
                row.theirs > 0 ? row.ours / row.theirs : 0.0);
  return 0;
}
