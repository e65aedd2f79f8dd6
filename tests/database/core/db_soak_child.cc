// Child program of the writer-and-readers test (db_soak_test.cc).
//
// usage: db_soak_child writer <directory> <seconds> <seed>
//          in update brackets of a few changes each: rewrites records in
//          place, adds records of new ids and deletes records of the ids
//          that come and go, in both tables of db_soak_table.h.
//        db_soak_child reader <directory> <seconds> <seed>
//          outside any update: walks both tables by id and by label and
//          finds records by id and by label.
// Both run for the given time and print one line:
//   done <rounds> torn <n> reports <n> bad_walks <n> errors <n> label_walks <n>
// torn: records handed out that are not one whole write (a deleted slot
// handed out as a record among them); reports: calls of the tables' error
// callback (a reader never repairs anything); bad_walks: walks that skipped
// or repeated a record that stays, or went backwards; errors: searches and
// walks that ended with a failure; label_walks: the walks by label made.
// Exit 0 after the line, another code when the database could not be used.
//
//        db_soak_child find-label <directory> fixed|var <id>
//          finds the record of the label of <id> once, outside any update,
//          and prints "found <id> whole|torn", "not-found" or "error <code>".
//        db_soak_child walk-label <directory> fixed|var
//          walks the table by label once, outside any update, and prints
//          "record <id> whole|torn" for each record, then "end <code>" (0
//          for a walk that ended well).
// Both stop at the test's pauses (ORV_TEST_PAUSE_DIR), where the test, as
// the writer, changes the table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/ct_engine.h"
#include "platform/clock.h"
#include "tests/database/core/db_soak_table.h"

namespace {

using namespace orv;
using namespace orv::test;

struct Counts {
  uint64_t rounds = 0;
  uint64_t torn = 0;
  uint64_t reports = 0;
  uint64_t bad_walks = 0;
  uint64_t errors = 0;
  uint64_t label_walks = 0;
};

Counts g_counts;

Status CountReport(void*, Status, DbTable*, DBKEY*) {
  ++g_counts.reports;
  return nullptr;
}

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};

// The ids that come and go in one table, as the writer keeps them.
struct Volatile {
  std::vector<uint32_t> present;
  uint32_t next_id;
};

Status WriterRound(DbTable* table, Volatile* ids, std::mt19937_64& random, uint32_t generation) {
  const uint32_t choice = static_cast<uint32_t>(random() % 4);
  if (choice == 0 || ids->present.size() < 40) {
    const uint32_t id = ids->next_id++;
    Status status = WriteSoak(table, id, generation, false);
    if (status.ok()) ids->present.push_back(id);
    return status;
  }
  if (choice == 1 && ids->present.size() > 20) {
    const size_t at = random() % ids->present.size();
    const uint32_t id = ids->present[at];
    Status status = FindSoak(table, id);
    if (status) return status;
    status = DB_DeleteTableRecord(table);
    if (status.ok()) {
      ids->present[at] = ids->present.back();
      ids->present.pop_back();
    }
    return status;
  }
  // A record rewritten in place: one that stays, or one that comes and goes.
  const uint32_t id = choice == 2 ? 1 + static_cast<uint32_t>(random() % kSoakStable)
                                  : ids->present[random() % ids->present.size()];
  Status status = FindSoak(table, id);
  if (status) return status;
  return WriteSoak(table, id, generation, true);
}

int Writer(Database* db, uint64_t seconds, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::unique_ptr<DbTable, TableDeleter> tables[2] = {
      std::unique_ptr<DbTable, TableDeleter>(NewSoakTable(db, false, true)),
      std::unique_ptr<DbTable, TableDeleter>(NewSoakTable(db, true, true))};
  Volatile ids[2];
  // The test made the stable records and nothing else.
  for (Volatile& v : ids) v.next_id = kSoakStable + 1;
  const uint64_t end = platform::CurrentClock().MonotonicMillis() + seconds * 1000;
  uint32_t generation = 1;
  while (platform::CurrentClock().MonotonicMillis() < end) {
    Status status = DB_BeginUpdate(db);
    if (status) return 20;
    for (int change = 0; change < 4 && status.ok(); ++change) {
      const int which = static_cast<int>(random() % 2);
      status = WriterRound(tables[which].get(), &ids[which], random, ++generation);
    }
    if (status) ++g_counts.errors;
    if (DB_EndUpdate(db)) return 21;
    ++g_counts.rounds;
  }
  return 0;
}

// A walk by the current key: every record whole, ids ascending (labels
// follow the ids' order), each stable id once.
void ReaderWalk(DbTable* table) {
  uint32_t previous = 0;
  uint32_t stable_seen = 0;
  bool bad = false;
  Status status = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    if (!SoakRecordWhole(t->record)) ++g_counts.torn;
    const uint32_t id = LoadLe32(t->record->buffer);
    if (id <= previous) bad = true;
    if (id <= kSoakStable) ++stable_seen;
    previous = id;
    return nullptr;
  });
  if (status) ++g_counts.errors;
  if (status.ok() && (bad || stable_seen != kSoakStable)) ++g_counts.bad_walks;
}

void ReaderRound(DbTable* table, std::mt19937_64& random) {
  const int16_t id_key = table->current_key->file_number;
  const int16_t label_key = table->keys[1]->file_number;
  ReaderWalk(table);
  DB_SelectKey(table, label_key);
  ReaderWalk(table);
  ++g_counts.label_walks;
  // Finds, by id and by label: a stable id must be there; another one may be.
  for (int n = 0; n < 40; ++n) {
    const bool stable = n % 2 == 0;
    const bool by_label = n % 4 >= 2;
    const uint32_t id = stable ? 1 + static_cast<uint32_t>(random() % kSoakStable)
                               : kSoakStable + 1 + static_cast<uint32_t>(random() % 2000);
    DB_SelectKey(table, by_label ? label_key : id_key);
    Status status = by_label ? FindSoakByLabel(table, id) : FindSoak(table, id);
    if (status.ok()) {
      if (!SoakRecordWhole(table->record) || LoadLe32(table->record->buffer) != id) {
        ++g_counts.torn;
      }
    } else if (stable || status.code() != kDbNotFound) {
      ++g_counts.errors;
    }
  }
  DB_SelectKey(table, id_key);
}

int Reader(Database* db, uint64_t seconds, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::unique_ptr<DbTable, TableDeleter> tables[2] = {
      std::unique_ptr<DbTable, TableDeleter>(NewSoakTable(db, false, true)),
      std::unique_ptr<DbTable, TableDeleter>(NewSoakTable(db, true, true))};
  for (auto& table : tables) table->error_callback = CountReport;
  const uint64_t end = platform::CurrentClock().MonotonicMillis() + seconds * 1000;
  while (platform::CurrentClock().MonotonicMillis() < end) {
    for (auto& table : tables) ReaderRound(table.get(), random);
    ++g_counts.rounds;
  }
  return 0;
}

// One find by label (argument: the id), or one walk by label, as the usage
// says; the table's error callback counts as a failure.
int ReadOnce(Database* db, bool walk, bool variable, uint32_t id) {
  std::unique_ptr<DbTable, TableDeleter> table(NewSoakTable(db, variable, true));
  table->error_callback = CountReport;
  DB_SelectKey(table.get(), variable ? kSoakVarLabelKey : kSoakFixedLabelKey);
  auto whole = [](const DbTable* t) { return SoakRecordWhole(t->record) ? "whole" : "torn"; };
  if (!walk) {
    Status status = FindSoakByLabel(table.get(), id);
    if (status.ok()) {
      std::printf("found %u %s\n", LoadLe32(table->record->buffer), whole(table.get()));
    } else if (status.code() == kDbNotFound) {
      std::printf("not-found\n");
    } else {
      std::printf("error %x\n", static_cast<unsigned>(status.code()));
    }
  } else {
    Status status = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      std::printf("record %u %s\n", LoadLe32(t->record->buffer), whole(t));
      return nullptr;
    });
    std::printf("end %x\n", static_cast<unsigned>(status.code()));
  }
  if (g_counts.reports != 0) std::printf("reports %llu\n",
                                         static_cast<unsigned long long>(g_counts.reports));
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
  const bool find = std::strcmp(argv[1], "find-label") == 0;
  if (find || std::strcmp(argv[1], "walk-label") == 0) {
    const bool variable = std::strcmp(argv[3], "var") == 0;
    const int result = ReadOnce(db, !find, variable,
                                find && argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 0);
    DB_DeleteDatabase(db);
    CT_ReleaseTables();
    return result;
  }
  if (argc != 5) return 2;
  const uint64_t seconds = std::strtoull(argv[3], nullptr, 10);
  const uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  const int result = std::strcmp(argv[1], "writer") == 0 ? Writer(db, seconds, seed)
                                                          : Reader(db, seconds, seed);
  std::printf("done %llu torn %llu reports %llu bad_walks %llu errors %llu label_walks %llu\n",
              static_cast<unsigned long long>(g_counts.rounds),
              static_cast<unsigned long long>(g_counts.torn),
              static_cast<unsigned long long>(g_counts.reports),
              static_cast<unsigned long long>(g_counts.bad_walks),
              static_cast<unsigned long long>(g_counts.errors),
              static_cast<unsigned long long>(g_counts.label_walks));
  std::fflush(stdout);
  DB_DeleteDatabase(db);
  CT_ReleaseTables();
  return result;
}
