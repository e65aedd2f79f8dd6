// Child program of the killed-writer test (db_crash_test.cc), on the two
// tables of db_soak_table.h.
//
// usage: db_crash_child writer <directory> <seed> <operations>
//          learns the records the database holds, then makes <operations>
//          random changes in update brackets of one to four: a record of a
//          new id added, a record rewritten with a new generation, a record
//          of an id above the stable ones deleted. Before each change it
//          writes "B <table> <kind> <id> <generation>" (table 0 fixed, 1
//          variable; kind a, u or d) and after it "E", each line with one
//          system call, so that a writer killed part-way has told exactly
//          which change was under way. Exit 0 after "D"; 10 + n when a change
//          failed (after "F <code>").
//        db_crash_child reader <directory> <seed>
//          outside any update, walks both tables and finds records by id
//          until its standard input ends, then prints
//          "done <rounds> torn <n> errors <n>": torn counts records handed out
//          that are not one whole write (their length, id, generation and
//          bytes disagree); errors counts searches and walks that failed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "tests/database/core/db_soak_table.h"

namespace {

using namespace orv;
using namespace orv::test;

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

Status Quiet(void*, Status, DbTable*, DBKEY*) { return nullptr; }

// An id whose record would begin with the free-slot mark (0xFF) is never
// used: a live fixed-length record never begins with it.
bool UsableId(uint32_t id) { return (id & 0xFF) != 0xFF; }

struct Present {
  std::map<uint32_t, uint32_t> generation;  // id -> generation
  uint32_t next_id = kSoakStable + 1;
};

int Writer(Database* db, uint64_t seed, uint64_t operations) {
  std::mt19937_64 random(seed);
  TablePtr tables[2] = {TablePtr(NewSoakTable(db, false)), TablePtr(NewSoakTable(db, true))};
  Present present[2];
  uint32_t generation = 0;
  for (int t = 0; t < 2; ++t) {
    tables[t]->error_callback = Quiet;
    Status status = DB_ForEachRecord(tables[t].get(), 0, nullptr, [&](DbTable* table, uint32_t*) {
      const uint32_t id = LoadLe32(table->record->buffer);
      const uint32_t g = LoadLe32(table->record->buffer + 4);
      present[t].generation[id] = g;
      if (id >= present[t].next_id) present[t].next_id = id + 1;
      if (g > generation) generation = g;
      return Status();
    });
    if (status) {
      Say("F " + std::to_string(status.code()));
      return 9;
    }
  }
  uint64_t done = 0;
  while (done < operations) {
    if (DB_BeginUpdate(db)) return 8;
    const uint64_t in_bracket = 1 + random() % 4;
    for (uint64_t n = 0; n < in_bracket && done < operations; ++n, ++done) {
      const int t = static_cast<int>(random() % 2);
      DbTable* table = tables[t].get();
      Present& p = present[t];
      std::vector<uint32_t> volatile_ids;
      for (const auto& [id, g] : p.generation) {
        if (id > kSoakStable) volatile_ids.push_back(id);
      }
      const uint32_t choice = static_cast<uint32_t>(random() % 8);
      ++generation;
      Status status;
      if (choice < 3 || (volatile_ids.empty() && choice >= 6)) {
        uint32_t id = p.next_id++;
        while (!UsableId(id)) id = p.next_id++;
        Say("B " + std::to_string(t) + " a " + std::to_string(id) + " " +
            std::to_string(generation));
        status = WriteSoak(table, id, generation, false);
        if (!status) p.generation[id] = generation;
      } else if (choice < 6) {
        auto at = p.generation.begin();
        std::advance(at, static_cast<long>(random() % p.generation.size()));
        const uint32_t id = at->first;
        Say("B " + std::to_string(t) + " u " + std::to_string(id) + " " +
            std::to_string(generation));
        status = FindSoak(table, id);
        if (!status) status = WriteSoak(table, id, generation, true);
        if (!status) p.generation[id] = generation;
      } else {
        const uint32_t id = volatile_ids[random() % volatile_ids.size()];
        Say("B " + std::to_string(t) + " d " + std::to_string(id) + " " +
            std::to_string(generation));
        status = FindSoak(table, id);
        if (!status) status = DB_DeleteTableRecord(table);
        if (!status) p.generation.erase(id);
      }
      if (status) {
        Say("F " + std::to_string(status.code()));
        (void)DB_EndUpdate(db);
        return 10 + t;
      }
      Say("E");
    }
    if (DB_EndUpdate(db)) return 7;
  }
  Say("D");
  return 0;
}

bool InputEnded() {
  struct pollfd in = {0, POLLIN, 0};
  if (::poll(&in, 1, 0) <= 0) return false;
  char byte;
  return ::read(0, &byte, 1) <= 0;
}

int Reader(Database* db, uint64_t seed) {
  std::mt19937_64 random(seed);
  TablePtr tables[2] = {TablePtr(NewSoakTable(db, false)), TablePtr(NewSoakTable(db, true))};
  uint64_t rounds = 0, torn = 0, errors = 0;
  for (auto& table : tables) table->error_callback = Quiet;
  while (!InputEnded()) {
    for (auto& table : tables) {
      Status status = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
        if (!SoakRecordWhole(t->record)) ++torn;
        return Status();
      });
      if (status) ++errors;
      for (int n = 0; n < 10; ++n) {
        const uint32_t id = 1 + static_cast<uint32_t>(random() % (kSoakStable + 200));
        status = FindSoak(table.get(), id);
        if (status.ok()) {
          if (!SoakRecordWhole(table->record) || LoadLe32(table->record->buffer) != id) ++torn;
        } else if (status.code() != kDbNotFound) {
          ++errors;
        }
      }
    }
    ++rounds;
  }
  std::printf("done %llu torn %llu errors %llu\n", static_cast<unsigned long long>(rounds),
              static_cast<unsigned long long>(torn), static_cast<unsigned long long>(errors));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  Status status;
  TestDatabase* db = NewTestDatabase(argv[2], "1.0a", &status, kSoakFiles);
  if (db == nullptr) return 4;
  if (DB_OpenDatabase(db)) return 5;
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  int result = 2;
  if (std::strcmp(argv[1], "writer") == 0 && argc == 5) {
    result = Writer(db, seed, std::strtoull(argv[4], nullptr, 10));
  } else if (std::strcmp(argv[1], "reader") == 0) {
    result = Reader(db, seed);
  }
  DB_DeleteDatabase(db);
  CT_ReleaseTables();
  return result;
}
