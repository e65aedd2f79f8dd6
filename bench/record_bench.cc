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
// usage: record_bench [record count]   (default 100000)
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

Times RunRecordEngine(const std::string& directory, const std::vector<uint32_t>& insert_order,
                      const std::vector<uint32_t>& find_order) {
  if (CT_Init(3, 132, 4) != 0) Fail("CT_Init");
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(directory).c_str());
  auto* db = new Database();
  db->ops = &kOps;
  Check(DB_InitDatabase(db, path, "1.0a", kDbAllocateBase, ".BEN", "Bench Database", "TMPBN"),
        "DB_InitDatabase");
  Check(DB_CreateDatabase(db), "DB_CreateDatabase");
  Check(DB_EndUpdate(db), "DB_EndUpdate");
  Check(DB_OpenDatabase(db), "DB_OpenDatabase");

  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  DB_InitTable(table, &kMethods,
               DB_NewKeyList({DB_NewKey(db, kIdKey, 4, true, false),
                              DB_NewKey(db, kGroupKey, 4, true, true)}),
               DB_NewDataFile(db, false, kDataFile, kRecordLength), kIdKey);
  uint8_t* record = table->record->buffer;

  Times times;
  times.insert = Seconds([&] {
    Check(DB_BeginUpdate(db), "DB_BeginUpdate");
    for (uint32_t id : insert_order) {
      const Item item = MakeItem(id);
      DB_ResetTableRecord(table);
      StoreLe32(record, item.id);
      StoreLe32(record + 4, item.payload);
      StoreLe32(record + 8, item.group);
      StoreLe32(record + 12, item.extra);
      Check(DB_WriteTableRecord(table), "DB_WriteTableRecord");
    }
    Check(DB_EndUpdate(db), "DB_EndUpdate");
  });
  auto find = [&] {
    for (uint32_t id : find_order) {
      StoreLe32(record, id);
      Check(DB_FindRecord(table, DB_FindKey, nullptr), "DB_FindRecord");
      if (LoadLe32(record + 4) != MakeItem(id).payload) Fail("find: wrong record");
    }
  };
  auto walk = [&] {
    uint32_t count = 0, last = 0;
    Check(DB_ForEachRecord(table, 0, nullptr,
                           [&](DbTable* t, uint32_t*) -> Status {
                             const uint32_t id = LoadLe32(t->record->buffer);
                             if (id <= last) Fail("walk: out of order");
                             last = id;
                             ++count;
                             return nullptr;
                           }),
          "DB_ForEachRecord");
    if (count != insert_order.size()) Fail("walk: wrong count", count);
  };
  auto in_bracket = [db](auto work) {
    return [db, work] {
      Check(DB_BeginUpdate(db), "DB_BeginUpdate");
      work();
      Check(DB_EndUpdate(db), "DB_EndUpdate");
    };
  };
  times.find = Seconds(in_bracket(find));
  times.walk = Seconds(in_bracket(walk));
  times.reader_find = Seconds(find);
  times.reader_walk = Seconds(walk);

  DB_DeleteTable(table);
  DB_DeleteDatabase(db);
  CT_CloseAll();
  CT_ReleaseTables();
  return times;
}

// SQLite helpers: any failure ends the program.
void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
}
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return statement;
}

Times RunSqlite(const std::string& file, const std::vector<uint32_t>& insert_order,
                const std::vector<uint32_t>& find_order) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("sqlite3_open");
  Exec(db,
       "CREATE TABLE items (id INTEGER PRIMARY KEY, payload INTEGER, grp INTEGER, extra INTEGER);"
       "CREATE INDEX items_grp ON items (grp);");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO items VALUES (?, ?, ?, ?)");
  sqlite3_stmt* find = Prepare(db, "SELECT payload, grp, extra FROM items WHERE id = ?");
  sqlite3_stmt* walk = Prepare(db, "SELECT id, payload, grp, extra FROM items ORDER BY id");

  auto find_all = [&] {
    for (uint32_t id : find_order) {
      sqlite3_bind_int64(find, 1, id);
      if (sqlite3_step(find) != SQLITE_ROW) Fail("sqlite find: no row");
      if (static_cast<uint32_t>(sqlite3_column_int64(find, 0)) != MakeItem(id).payload)
        Fail("sqlite find: wrong row");
      sqlite3_reset(find);
    }
  };
  auto walk_all = [&] {
    uint32_t count = 0;
    int64_t last = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(walk, 0);
      if (id <= last) Fail("sqlite walk: out of order");
      last = id;
      ++count;
    }
    sqlite3_reset(walk);
    if (count != insert_order.size()) Fail("sqlite walk: wrong count", count);
  };

  Times times;
  times.insert = Seconds([&] {
    Exec(db, "BEGIN");
    for (uint32_t id : insert_order) {
      const Item item = MakeItem(id);
      sqlite3_bind_int64(insert, 1, item.id);
      sqlite3_bind_int64(insert, 2, item.payload);
      sqlite3_bind_int64(insert, 3, item.group);
      sqlite3_bind_int64(insert, 4, item.extra);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
  });
  times.find = Seconds([&] {
    Exec(db, "BEGIN");
    find_all();
    Exec(db, "COMMIT");
  });
  times.walk = Seconds([&] {
    Exec(db, "BEGIN");
    walk_all();
    Exec(db, "COMMIT");
  });
  times.reader_find = Seconds(find_all);
  times.reader_walk = Seconds(walk_all);

  sqlite3_finalize(insert);
  sqlite3_finalize(find);
  sqlite3_finalize(walk);
  sqlite3_close(db);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  if (count == 0) Fail("usage: record_bench [record count]");

  // Ids 1..count, inserted and found in two different random orders.
  std::vector<uint32_t> insert_order(count);
  std::iota(insert_order.begin(), insert_order.end(), 1u);
  std::mt19937 random(20240601);
  std::shuffle(insert_order.begin(), insert_order.end(), random);
  std::vector<uint32_t> find_order = insert_order;
  std::shuffle(find_order.begin(), find_order.end(), random);

  // Static, so that a failure's exit() removes it too.
  static ScratchDir scratch;
  const Times ours = RunRecordEngine(scratch.path + "/records", insert_order, find_order);
  const Times theirs = RunSqlite(scratch.path + "/bench.sqlite", insert_order, find_order);

  std::printf("%u records, SQLite %s\n", count, sqlite3_libversion());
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
