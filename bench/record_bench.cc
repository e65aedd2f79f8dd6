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
// Last, one writer process beside three reader processes on one database,
// for a given time: the writer's brackets, the readers' reads and the longest
// time one read took, which should stay within the writer's longest bracket
// (a reader is never to be held for more than one of them).
//
// usage: record_bench [-s seconds] [-w] [record count [rounds]]
//   (default 100000 records, 11 rounds, 10 s for the writer beside readers;
//   -w runs that row alone)
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// Set in the processes the bench starts: they end with _exit, as the
// scratch directory and the output buffers are the first process's to end.
bool in_child = false;

[[noreturn]] void Fail(const char* what, uint32_t code = 0) {
  std::fprintf(stderr, "record_bench: %s failed (0x%X)\n", what, code);
  if (in_child) _exit(1);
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
  // Creates the database in `directory`, or opens the one there (as every
  // other process of a database does) when `create` is false.
  OurStore(const std::string& directory, const std::vector<uint32_t>& find_order, uint32_t count,
           bool create = true)
      : find_order_(find_order), count_(count) {
    if (CT_Init(3, 132, 4) != 0) Fail("CT_Init");
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(path, platform::HostDirectoryToSystem(directory).c_str());
    db_ = new Database();
    db_->ops = &kOps;
    Check(DB_InitDatabase(db_, path, "1.0a", kDbAllocateBase, ".BEN", "Bench Database", "TMPBN"),
          "DB_InitDatabase");
    if (create) {
      Check(DB_CreateDatabase(db_), "DB_CreateDatabase");
      Check(DB_EndUpdate(db_), "DB_EndUpdate");
    }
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
    Bracket([&] {
      for (uint32_t id : insert_order) InsertOne(MakeItem(id));
    });
  }
  // One new record, written inside the caller's bracket.
  void InsertOne(const Item& item) {
    uint8_t* record = table_->record->buffer;
    DB_ResetTableRecord(table_);
    StoreLe32(record, item.id);
    StoreLe32(record + 4, item.payload);
    StoreLe32(record + 8, item.group);
    StoreLe32(record + 12, item.extra);
    Check(DB_WriteTableRecord(table_), "DB_WriteTableRecord");
  }
  // Finds the record by its key and writes it back with another extra
  // field, inside the caller's bracket.
  void RewriteOne(uint32_t id, uint32_t extra) {
    uint8_t* record = table_->record->buffer;
    StoreLe32(record, id);
    Check(DB_FindRecord(table_, DB_FindKey, nullptr), "DB_FindRecord");
    StoreLe32(record + 12, extra);
    Check(DB_WriteTableRecord(table_), "DB_WriteTableRecord");
  }
  // A find outside any bracket, as a reading process does: false when the
  // record is not found whole (no failure ends a reading process here).
  bool ReadOne(uint32_t id) {
    uint8_t* record = table_->record->buffer;
    StoreLe32(record, id);
    if (DB_FindRecord(table_, DB_FindKey, nullptr)) return false;
    return LoadLe32(record) == id && LoadLe32(record + 4) == MakeItem(id).payload;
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
  // Creates the table in `file`, or opens the one there when `create` is
  // false. `busy_ms` above 0 makes a connection that meets another's lock
  // wait up to that long rather than fail at once.
  SqliteStore(const std::string& file, const std::vector<uint32_t>& find_order, uint32_t count,
              bool create = true, int busy_ms = 0)
      : find_order_(find_order), count_(count) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail("sqlite3_open");
    if (busy_ms > 0) sqlite3_busy_timeout(db_, busy_ms);
    if (create) {
      Exec(db_,
           "CREATE TABLE items (id INTEGER PRIMARY KEY, payload INTEGER, grp INTEGER, extra "
           "INTEGER);"
           "CREATE INDEX items_grp ON items (grp);");
    }
    insert_ = Prepare(db_, "INSERT INTO items VALUES (?, ?, ?, ?)");
    rewrite_ = Prepare(db_, "UPDATE items SET extra = ? WHERE id = ?");
    find_ = Prepare(db_, "SELECT payload, grp, extra FROM items WHERE id = ?");
    walk_ = Prepare(db_, "SELECT id, payload, grp, extra FROM items ORDER BY id");
  }
  ~SqliteStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(rewrite_);
    sqlite3_finalize(find_);
    sqlite3_finalize(walk_);
    sqlite3_close(db_);
  }

  void Insert(const std::vector<uint32_t>& insert_order) {
    Bracket([&] {
      for (uint32_t id : insert_order) InsertOne(MakeItem(id));
    });
  }
  void InsertOne(const Item& item) {
    sqlite3_bind_int64(insert_, 1, item.id);
    sqlite3_bind_int64(insert_, 2, item.payload);
    sqlite3_bind_int64(insert_, 3, item.group);
    sqlite3_bind_int64(insert_, 4, item.extra);
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
  }
  void RewriteOne(uint32_t id, uint32_t extra) {
    sqlite3_bind_int64(rewrite_, 1, extra);
    sqlite3_bind_int64(rewrite_, 2, id);
    if (sqlite3_step(rewrite_) != SQLITE_DONE || sqlite3_changes(db_) != 1)
      Fail("sqlite rewrite");
    sqlite3_reset(rewrite_);
  }
  // One autocommit select: false when it fails (a lock held past the busy
  // timeout) or gives another row.
  bool ReadOne(uint32_t id) {
    sqlite3_bind_int64(find_, 1, id);
    const bool found = sqlite3_step(find_) == SQLITE_ROW &&
                       static_cast<uint32_t>(sqlite3_column_int64(find_, 0)) == MakeItem(id).payload;
    sqlite3_reset(find_);
    return found;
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
  sqlite3_stmt* rewrite_ = nullptr;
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

// ---------------------------------------------------------------------------
// One writer beside three readers, each a process of its own. The writer runs
// update brackets of one record each, as a job's history writer does: every
// other bracket writes a new record, the others find a record by its key and
// write it back changed. The readers find records by key outside any bracket.
// All four start at once and run for the same time; each sends its figures
// back over a pipe. SQLite's side: a transaction per bracket, three reading
// connections in autocommit mode, default journal mode, and a busy timeout
// so that a reader meeting the writer's lock waits rather than fails.

constexpr uint32_t kSharedRecords = 10000;  // records in the database at the start
constexpr int kReaders = 3;
constexpr int kBusyMilliseconds = 60000;

struct WriterFigures {
  uint64_t brackets = 0;
  double longest = 0;  // seconds
};
struct ReaderFigures {
  uint64_t reads = 0;
  uint64_t failed = 0;  // not found whole, or a lock held past the busy timeout
  double worst = 0;     // seconds
};
struct SharedFigures {
  WriterFigures writer;
  ReaderFigures readers;  // the three readers' sums, and the worst of their reads
};

double Elapsed(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

void WriteAll(int fd, const void* bytes, size_t length) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = write(fd, next, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("write to the bench's pipe");
    next += written;
    length -= static_cast<size_t>(written);
  }
}
// False at the end of the pipe before `length` bytes.
bool ReadAll(int fd, void* bytes, size_t length) {
  auto* next = static_cast<char*>(bytes);
  while (length > 0) {
    const ssize_t got = read(fd, next, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    next += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

void SayEngineFatal(int16_t code) {
  std::fprintf(stderr, "record_bench: the record engine stopped a process (fatal state %d)\n",
               code);
}

// Runs `work` in a process of its own.
template <class Work>
pid_t Spawn(Work&& work) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    in_child = true;
    CT_SetFatalHook(SayEngineFatal);
    work();
    _exit(0);
  }
  return pid;
}
// True when the process ended with status 0.
bool EndedWell(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class Store>
WriterFigures WriteBrackets(Store& store, Clock::time_point end) {
  WriterFigures figures;
  uint32_t next_id = kSharedRecords + 1;
  std::mt19937 random(20240602);
  std::uniform_int_distribution<uint32_t> pick(1, kSharedRecords);
  for (auto now = Clock::now(); now < end;) {
    const auto start = now;
    store.Bracket([&] {
      if (figures.brackets % 2 == 0) {
        store.InsertOne(MakeItem(next_id++));
      } else {
        store.RewriteOne(pick(random), static_cast<uint32_t>(figures.brackets));
      }
    });
    now = Clock::now();
    figures.longest = std::max(figures.longest, Elapsed(start, now));
    ++figures.brackets;
  }
  return figures;
}

template <class Store>
ReaderFigures ReadRecords(Store& store, Clock::time_point end, uint32_t seed) {
  ReaderFigures figures;
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> pick(1, kSharedRecords);
  for (auto now = Clock::now(); now < end;) {
    const uint32_t id = pick(random);
    const auto start = Clock::now();
    if (!store.ReadOne(id)) ++figures.failed;
    now = Clock::now();
    figures.worst = std::max(figures.worst, Elapsed(start, now));
    ++figures.reads;
  }
  return figures;
}

// `open(create)` gives a store (a std::unique_ptr) in the process that calls
// it. The first process must hold no database yet: the children open their
// own after the fork.
template <class Open>
SharedFigures RunShared(Open&& open, double seconds) {
  if (!EndedWell(Spawn([&] {
        std::vector<uint32_t> ids(kSharedRecords);
        std::iota(ids.begin(), ids.end(), 1u);
        open(true)->Insert(ids);
      })))
    Fail("filling the shared database");

  // The start: every process opens its database, says so on its pipe and
  // waits for the end of `go`, which the first process closes once all have.
  int go[2];
  if (pipe(go) != 0) Fail("pipe");
  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children;
  auto give_up = [&](const char* what) {
    for (const Child& child : children) kill(child.pid, SIGTERM);
    Fail(what);
  };
  for (int index = 0; index <= kReaders; ++index) {
    int result[2];
    if (pipe(result) != 0) give_up("pipe");
    const pid_t pid = Spawn([&] {
      close(go[1]);
      close(result[0]);
      auto store = open(false);
      const char ready = 1;
      WriteAll(result[1], &ready, 1);
      char ignored;
      for (ssize_t got; (got = read(go[0], &ignored, 1)) != 0;) {
        if (got < 0 && errno != EINTR) Fail("waiting for the start");
      }
      const auto end =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(seconds));
      if (index == 0) {
        const WriterFigures figures = WriteBrackets(*store, end);
        WriteAll(result[1], &figures, sizeof figures);
      } else {
        const ReaderFigures figures =
            ReadRecords(*store, end, 20240603u + static_cast<uint32_t>(index));
        WriteAll(result[1], &figures, sizeof figures);
      }
    });
    close(result[1]);
    children.push_back({pid, result[0]});
  }
  for (const Child& child : children) {
    char ready = 0;
    if (!ReadAll(child.fd, &ready, 1)) give_up("opening the shared database");
  }
  close(go[1]);
  close(go[0]);

  SharedFigures figures;
  bool whole = true;
  for (size_t index = 0; index < children.size(); ++index) {
    if (index == 0) {
      whole = ReadAll(children[index].fd, &figures.writer, sizeof figures.writer) && whole;
    } else {
      ReaderFigures reader;
      whole = ReadAll(children[index].fd, &reader, sizeof reader) && whole;
      figures.readers.reads += reader.reads;
      figures.readers.failed += reader.failed;
      figures.readers.worst = std::max(figures.readers.worst, reader.worst);
    }
    close(children[index].fd);
    whole = EndedWell(children[index].pid) && whole;
  }
  if (!whole) Fail("a process of the writer-and-readers row");
  return figures;
}

void PrintShared(const SharedFigures& ours, const SharedFigures& theirs, double seconds) {
  std::printf("\none writer beside %d readers for %g s (%u records at the start, one record "
              "written per bracket)\n",
              kReaders, seconds, kSharedRecords);
  std::printf("%-20s %12s %12s %8s  %s\n", "", "ours", "SQLite", "ratio", "target");
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
  const double brackets = ratio(static_cast<double>(ours.writer.brackets),
                                static_cast<double>(theirs.writer.brackets));
  std::printf("%-20s %12llu %12llu %8.2f  at least 0.50: %s\n", "brackets",
              static_cast<unsigned long long>(ours.writer.brackets),
              static_cast<unsigned long long>(theirs.writer.brackets), brackets,
              verdict(brackets >= 0.5));
  std::printf("%-20s %12llu %12llu %8.2f\n", "reads",
              static_cast<unsigned long long>(ours.readers.reads),
              static_cast<unsigned long long>(theirs.readers.reads),
              ratio(static_cast<double>(ours.readers.reads),
                    static_cast<double>(theirs.readers.reads)));
  if (ours.readers.failed != 0 || theirs.readers.failed != 0)
    std::printf("%-20s %12llu %12llu\n", "failed reads",
                static_cast<unsigned long long>(ours.readers.failed),
                static_cast<unsigned long long>(theirs.readers.failed));
  std::printf("%-20s %12.3f %12.3f %8.2f  at most the longest bracket: %s\n", "worst read (ms)",
              ours.readers.worst * 1e3, theirs.readers.worst * 1e3,
              ratio(ours.readers.worst, theirs.readers.worst),
              verdict(ours.readers.worst <= ours.writer.longest));
  std::printf("%-20s %12.3f %12.3f %8.2f\n", "longest bracket (ms)", ours.writer.longest * 1e3,
              theirs.writer.longest * 1e3, ratio(ours.writer.longest, theirs.writer.longest));
}

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fputs(
        "usage: record_bench [-s seconds] [-w] [record count [rounds]]\n"
        "  -s  how long the row of one writer beside readers runs (default 10; -s 90 for the\n"
        "      long run)\n"
        "  -w  that row alone\n",
        stderr);
    std::exit(2);
  };
  double seconds = 10;
  bool shared_only = false;
  std::vector<const char*> numbers;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "-w") {
      shared_only = true;
    } else if (argument == "-s" && index + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++index], &end);
      if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) usage();
    } else if (numbers.size() < 2 && !argument.empty() && argument[0] != '-') {
      numbers.push_back(argv[index]);
    } else {
      usage();
    }
  }
  const uint32_t count =
      numbers.size() > 0 ? static_cast<uint32_t>(std::strtoul(numbers[0], nullptr, 10)) : 100000;
  const uint32_t rounds =
      numbers.size() > 1 ? static_cast<uint32_t>(std::strtoul(numbers[1], nullptr, 10)) : 11;
  if (count == 0 || rounds == 0) usage();

  // Static, so that a failure's exit() removes it too.
  static ScratchDir scratch;

  // The writer-and-readers row first, while this process holds no database:
  // its processes are forked from this one and open their own.
  static const std::vector<uint32_t> kNoOrder;
  const std::string shared_directory = scratch.path + "/shared";
  const SharedFigures shared_ours = RunShared(
      [&](bool create) {
        return std::make_unique<OurStore>(shared_directory, kNoOrder, 0, create);
      },
      seconds);
  const std::string shared_file = scratch.path + "/shared.sqlite";
  const SharedFigures shared_theirs = RunShared(
      [&](bool create) {
        return std::make_unique<SqliteStore>(shared_file, kNoOrder, 0, create, kBusyMilliseconds);
      },
      seconds);
  if (shared_only) {
    PrintShared(shared_ours, shared_theirs, seconds);
    return 0;
  }

  // Ids 1..count, inserted and found in two different random orders.
  std::vector<uint32_t> insert_order(count);
  std::iota(insert_order.begin(), insert_order.end(), 1u);
  std::mt19937 random(20240601);
  std::shuffle(insert_order.begin(), insert_order.end(), random);
  std::vector<uint32_t> find_order = insert_order;
  std::shuffle(find_order.begin(), find_order.end(), random);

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
  PrintShared(shared_ours, shared_theirs, seconds);
  return 0;
}
