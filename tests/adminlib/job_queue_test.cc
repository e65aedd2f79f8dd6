// The job queue tables: stored records and keys, entries and their display
// states, the removal guard, the lock shared with the job-queue service, and
// the installation path query against stand-ins of the installation service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adminlib/job_queue.h"
#include "database/core/db_key.h"
#include "engine/ct_engine.h"
#include "foundation/operation_codes.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "platform/net_names.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"
#include "service/transport_manager.h"
#include "tests/helpers/captured_output.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/installation_service.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kIdentifier = "000012:011596:103000";  // 20 characters

Bytes QueueGolden(uint16_t state, uint32_t count) {
  Bytes r(1348, 0);
  r[0] = 1;                                 // key value 1, little-endian
  std::memcpy(&r[8], "Main office", 11);    // queue name
  r[264] = static_cast<uint8_t>(state);     // queue state word
  // Low byte first: state 0x0201 puts 1 at 264 and 2 at 265.
  r[265] = static_cast<uint8_t>(state >> 8);
  std::memcpy(&r[266], "SRV1", 4);          // server name
  // Only the low byte is written, so the count must stay below 256.
  r[1340] = static_cast<uint8_t>(count);    // number of job entries
  return r;
}

// Builds a job entry record whose fields mostly hold distinct values, so that a shifted offset
// shows up in the comparison.
Bytes EntryGolden(const char* identifier, uint32_t entry_time, uint16_t state) {
  Bytes r(460, 0);
  std::memcpy(&r[0], "Nightly", 7);
  std::memcpy(&r[49], "DOM\\PC1", 7);
  const uint32_t start = 0x30000000;
  std::memcpy(&r[100], &start, 4);           // start time (the host is little-endian)
  r[104] = 0x10;                             // creation time 0x10
  // Only the low byte of the state is set, which is enough for the values 0 to 6 used here.
  r[108] = static_cast<uint8_t>(state);
  std::memcpy(&r[112], &entry_time, 4);      // entry time
  r[116] = 2;                                // flags
  std::memcpy(&r[118], "short", 5);
  std::memcpy(&r[131], "created", 7);
  // Copies no terminator; the zero fill supplies it as long as the text ends before the next field
  // at 274.
  std::memcpy(&r[231], identifier, std::strlen(identifier));
  r[274] = 1;                                // kind 1
  r[276] = 0x01; r[277] = 0x11;              // operation 0x1101
  r[278] = 0xF7; r[279] = 0xFF;              // result 0xFFF7
  std::memcpy(&r[280], "t1", 2);
  std::memcpy(&r[329], "t2", 2);
  std::memcpy(&r[405], "t3", 2);
  r[454] = 3; r[455] = 4; r[456] = 1;
  return r;
}

// Gives each test a fresh queue database with one queue record and no entries. The record is
// written as raw bytes rather than through the JOBQ calls, so the tests check those calls against
// an independent layout. The stored job count says 1 although the entry table is empty.
class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    path_ = platform::HostDirectoryToSystem(dir_.path());
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, path_.c_str());
    Status status;
    db_ = DB_NewJobQueueDatabase(directory, &status);
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(DB_CreateDatabase(db_).ok());
    DbTable* queue = JOBQ_NewQueueTable(db_, kJobqQueueKey);
    const Bytes golden = QueueGolden(3, 1);
    std::memcpy(queue->record->buffer, golden.data(), golden.size());
    ASSERT_TRUE(DB_WriteTableRecord(queue).ok());
    DB_DeleteTable(queue);
    ASSERT_TRUE(DB_EndUpdate(db_).ok());
    // Leaves the files closed, the state that Stored and Dump start from and return to.
    ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());
  }
  void TearDown() override {
    // Runs also for tests that never opened the API or have already closed it, so JOBQ_Close has
    // to accept a closed one. It comes before the database and the engine tables go.
    JOBQ_Close(&api_);
    DB_DeleteDatabase(db_);
    CT_CloseAll();
    CT_ReleaseTables();
    unsetenv("ORV_COMPUTERNAME");
  }

  // Adds one raw entry inside an update of its own. The assertions leave only this helper on
  // failure, so callers use ASSERT_NO_FATAL_FAILURE.
  void AddEntry(const Bytes& record) {
    ASSERT_TRUE(DB_BeginUpdate(db_).ok());
    DbTable* entries = JOBQ_NewEntryTable(db_, kJobqIdentifierKey);
    DB_ResetTableRecord(entries);
    std::memcpy(entries->record->buffer, record.data(), record.size());
    Status written = DB_WriteTableRecord(entries);
    // Not fatal, so that the table is deleted and the update ended even after a failed write.
    EXPECT_TRUE(written.ok()) << std::hex << written.code();
    DB_DeleteTable(entries);
    ASSERT_TRUE(DB_EndUpdate(db_).ok());
  }

  // The stored bytes and key value of the record found by `key` from its first value.
  Bytes Stored(bool queue, int16_t key, Bytes* key_value) {
    EXPECT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    DbTable* table = queue ? JOBQ_NewQueueTable(db_, key) : JOBQ_NewEntryTable(db_, key);
    Bytes bytes;
    // If nothing is found the returned bytes are empty and key_value is left as it was.
    if (DB_FindRecord(table, DB_FirstKey, nullptr).ok()) {
      bytes.assign(table->record->buffer, table->record->buffer + table->record->length);
      // The length comes from the key itself, as the three keys differ: 2 bytes for the queue, 4
      // for the entry time, 21 for the identifier.
      key_value->assign(table->current_key->value,
                        table->current_key->value + table->current_key->key_length);
    }
    DB_DeleteTable(table);
    EXPECT_TRUE(DB_CloseDatabaseFiles(db_).ok());
    return bytes;
  }

  test::ScratchDir dir_;
  std::string path_;
  Database* db_ = nullptr;
  JobQueueApi api_;
};

TEST_F(JobQueueTest, RecordsAndKeysAsStored) {
  // Four different bytes in the entry time expose the byte order: the record holds 04 03 02 01,
  // the key 01 02 03 04.
  ASSERT_NO_FATAL_FAILURE(AddEntry(EntryGolden(kIdentifier, 0x01020304, 0)));
  Bytes key;
  EXPECT_EQ(Stored(true, kJobqQueueKey, &key), QueueGolden(3, 1));
  EXPECT_EQ(key, (Bytes{0x00, 0x01}));
  EXPECT_EQ(Stored(false, kJobqEntryTimeKey, &key), EntryGolden(kIdentifier, 0x01020304, 0));
  EXPECT_EQ(key, (Bytes{0x01, 0x02, 0x03, 0x04}));  // entry time big-endian
  Stored(false, kJobqIdentifierKey, &key);
  // 20 characters and a terminator make up the key.
  Bytes text(21, 0);
  std::memcpy(text.data(), kIdentifier, 20);
  EXPECT_EQ(key, text);

  // The state word is written at 264 and nothing else changes.
  ASSERT_TRUE(JOBQ_Open(&api_, path_.c_str()).ok());
  EXPECT_STREQ(JOBQ_GetServerName(&api_), "SRV1");
  uint16_t state = 0;
  ASSERT_TRUE(JOBQ_GetQueueState(&api_, &state).ok());
  EXPECT_EQ(state, 3);
  // Both bytes differ from zero and from each other, so a write of one byte or in the wrong order
  // would show.
  ASSERT_TRUE(JOBQ_SetQueueState(&api_, 0x0201).ok());
  // Closed before Stored opens the same files through db_.
  JOBQ_Close(&api_);
  EXPECT_EQ(Stored(true, kJobqQueueKey, &key), QueueGolden(0x0201, 1));
}

// The dump of a record read by the first value of `key`.
std::string Dump(Database* db, bool queue, int16_t key) {
  EXPECT_TRUE(DB_OpenDatabaseFiles(db).ok());
  DbTable* table = queue ? JOBQ_NewQueueTable(db, key) : JOBQ_NewEntryTable(db, key);
  EXPECT_TRUE(DB_FindRecord(table, DB_FirstKey, nullptr).ok());
  // Goes through the table's own method pointer, so queue and entry tables each print their own
  // layout.
  const std::string dump =
      test::Captured([&](std::FILE* out) { table->methods->dump_record(table, out); });
  DB_DeleteTable(table);
  EXPECT_TRUE(DB_CloseDatabaseFiles(db).ok());
  return dump;
}

TEST_F(JobQueueTest, RecordDumps) {
  EXPECT_EQ(Dump(db_, true, kJobqQueueKey),
            "\n  Key             :  1"
            "\n  Number          :  0"
            "\n  Value           :  0"
            "\n  Queue name      :  Main office"
            "\n  Description     :  <none>"
            "\n  Queue state     :  Other"
            "\n  Server name     :  SRV1"
            "\n  Text            :  "
            "\n  Job count       :  1"
            "\n  Value 2         :  0");
  // The dump prints local time, so the zone is fixed: creation time 0x10 is 16 seconds after the
  // epoch, and 0x01020304 is 195 days and 61060 seconds, hence 07/15/70 16:57:40.
  test::ScopedTimeZone zone("UTC");
  Bytes entry = EntryGolden(kIdentifier, 0x01020304, 6);
  const uint32_t none = kJobqNoStartTime;
  // Replaces the start time at offset 100 with the marker, which the dump prints as text instead
  // of a date.
  std::memcpy(&entry[100], &none, 4);
  ASSERT_NO_FATAL_FAILURE(AddEntry(entry));
  EXPECT_EQ(Dump(db_, false, kJobqIdentifierKey),
            "\n  Job name            :  Nightly"
            "\n  Creator             :  DOM\\PC1"
            "\n  Start time          :  <no start time>"
            "\n  Creation time       :  01/01/70 00:00:16"
            "\n  State               :  Running"
            "\n  Entry time          :  07/15/70 16:57:40"
            "\n  Flags               :  Held by operator"
            "\n  Short text          :  short"
            "\n  Description         :  created"
            "\n  Operation id        :  000012:011596:103000"
            "\n  Second id           :  <no time>"
            "\n  Kind                :  Backup job"
            "\n  Operation           :  4353 " + OPCODE_Name(0x1101) +
            "\n  Result              :  0xFFF7"
            "\n  Text 1              :  t1"
            "\n  Text 2              :  t2"
            "\n  Text 3              :  t3"
            "\n  Count 1             :  3"
            "\n  Count 2             :  4"
            "\n  Flag                :  Set");
}

TEST_F(JobQueueTest, NameAndCountThroughTheApi) {
  ASSERT_TRUE(JOBQ_Open(&api_, path_.c_str()).ok());
  char name[128];
  ASSERT_TRUE(JOBQ_GetName(&api_, name, sizeof(name)).ok());
  EXPECT_STREQ(name, "Main office");
  const std::string long_name(200, 'n');
  ASSERT_TRUE(JOBQ_SetName(&api_, long_name.c_str()).ok());
  ASSERT_TRUE(JOBQ_GetName(&api_, name, sizeof(name)).ok());
  // The buffer of 128 takes 127 characters and the terminator, so the name of 200 comes back cut.
  EXPECT_EQ(std::string(name), std::string(127, 'n'));
  uint32_t count = 0;
  ASSERT_TRUE(JOBQ_GetEntryCount(&api_, &count).ok());
  // This is the count stored in the queue record, not a count of entries, of which there are none.
  EXPECT_EQ(count, 1u);
}

TEST_F(JobQueueTest, ClosedApiRefusesWithNoArgument) {
  // Starts at 7 to prove that the refused call still sets the output to 0.
  uint16_t state = 7;
  Status status = JOBQ_GetQueueState(&api_, &state);
  EXPECT_EQ(status.code(), kJobqNotOpen);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(JOBQ_RemoveDatabase(&api_).code(), kJobqNotOpen);
  Status missing = JOBQ_Open(&api_, (path_ + "\\none").c_str());
  // STATUS_HasCode looks for a code within the status, which can carry more than one.
  EXPECT_TRUE(STATUS_HasCode(missing.get(), kJobqOpen));
  EXPECT_EQ(api_.open, 0u);
}

TEST_F(JobQueueTest, ListingTakesEveryEntryWhateverTheStoredCount) {
  // The stored count says 1; three entries are queued, the running one last.
  ASSERT_NO_FATAL_FAILURE(AddEntry(EntryGolden("000001:011596:103000", 1, 0)));
  ASSERT_NO_FATAL_FAILURE(AddEntry(EntryGolden("000002:011596:103000", 2, 0)));
  ASSERT_NO_FATAL_FAILURE(AddEntry(EntryGolden("000003:011596:103000", 3, 6)));
  ASSERT_TRUE(JOBQ_Open(&api_, path_.c_str()).ok());
  JobEntryList entries;
  Status status = JOBQ_ListEntries(&api_, &entries);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // Three entries against a stored count of 1 show that the listing goes by the records
  // themselves.
  ASSERT_EQ(entries.size(), 3u);
  const JobEntry& first = *entries[0];
  EXPECT_STREQ(first.name, "Nightly");
  EXPECT_STREQ(first.creator, "DOM\\PC1");
  // The number is parsed from the digits before the first colon of the identifier, 000001.
  EXPECT_EQ(first.identifier.number, 1u);
  EXPECT_EQ(first.kind, 1);
  EXPECT_EQ(first.operation, 0x1101);
  EXPECT_EQ(first.result, 0xFFF7);
  EXPECT_STREQ(first.text2, "t2");
  EXPECT_EQ(first.count2, 4);
  EXPECT_EQ(JOBQ_EntryDisplayState(entries[2].get()), 4);  // the running job
}

TEST_F(JobQueueTest, DisplayStates) {
  struct Case {
    uint16_t state;
    uint16_t flags;
    uint32_t start;
    int display;
  };
  // States 6, 5, 4 and 3 show as 4, 1, 6 and 5, and state 2 as 3 even with flags and a start time
  // set. In state 0 the flags come first, 2 giving 7 and 1 giving 8; without flags a start time
  // gives 9 and the marker 2. State 7 without a start time also falls to 2.
  const Case cases[] = {
      {6, 0, kJobqNoStartTime, 4}, {5, 0, kJobqNoStartTime, 1}, {4, 0, kJobqNoStartTime, 6},
      {3, 0, kJobqNoStartTime, 5}, {2, 3, 100, 3},              {0, 2, 100, 7},
      {0, 1, 100, 8},              {0, 0, 100, 9},              {0, 0, kJobqNoStartTime, 2},
      {7, 0, kJobqNoStartTime, 2},
  };
  for (const Case& c : cases) {
    JobEntry entry{};
    entry.state = c.state;
    entry.flags = c.flags;
    entry.start_time = c.start;
    EXPECT_EQ(JOBQ_EntryDisplayState(&entry), c.display) << c.state << " " << c.flags;
  }
}

TEST_F(JobQueueTest, StartTimeMarker) {
  // Fixes the present at 1000000000, which makes 2000000000 a future start and 900000000 a past
  // one.
  test::FakeClock clock(1000000000);
  test::ScopedClock scoped(&clock);
  struct Case {
    uint16_t state;
    uint32_t start;
    uint32_t entry_time;
    uint32_t start_after;
    uint32_t entry_after;
  };
  // Only a future start time also moves the entry time to the present; a missing one leaves it at
  // 5.
  const Case checks[] = {
      {0, 0, 5, kJobqNoStartTime, 5},                       // none: the marker
      {0, 2000000000, 5, kJobqNoStartTime, 1000000000},     // future: marker, entry now
      {0, 900000000, 5, 900000000, 5},                      // past: kept
  };
  for (const Case& c : checks) {
    JobEntry entry{};
    entry.state = c.state;
    entry.start_time = c.start;
    entry.entry_time = c.entry_time;
    JOBQ_CheckStartTime(&entry);
    EXPECT_EQ(entry.start_time, c.start_after);
    EXPECT_EQ(entry.entry_time, c.entry_after);
  }
  for (uint16_t state : {0, 1, 2, 3, 4, 5, 6, 7}) {
    JobEntry entry{};
    entry.state = state;
    entry.start_time = 1;
    entry.entry_time = 2;
    JOBQ_SetEntryStartTime(&entry, 50);
    // States 2, 3 and 6 ignore the new start time; in the others both times become 50.
    const bool kept = state == 2 || state == 3 || state == 6;
    EXPECT_EQ(entry.start_time, kept ? 1u : 50u) << state;
    EXPECT_EQ(entry.entry_time, kept ? 2u : 50u) << state;
  }
  JobEntry* fresh = JOBQ_NewEntry(2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->start_time, kJobqNoStartTime);
  // Taken from the fake clock, hence the exact value.
  EXPECT_EQ(fresh->creation_time, 1000000000u);
  EXPECT_EQ(fresh->result, kJobqNewResult);
  EXPECT_EQ(fresh->kind, 2);
  EXPECT_EQ(std::string(fresh->creator), "TESTHOST\\TESTHOST");
  // A new entry has no number yet, but its identifier already carries a moment.
  EXPECT_EQ(fresh->identifier.number, 0u);
  EXPECT_NE(fresh->identifier.moment, 0u);
  // The caller owns what JOBQ_NewEntry returns and gives it back here.
  JOBQ_DeleteEntry(fresh);
}

TEST_F(JobQueueTest, MarkerFileRefusesRemovalAndRemovesNothing) {
  ASSERT_TRUE(JOBQ_Open(&api_, path_.c_str()).ok());
  // The marker is empty, so its presence alone blocks the removal. The temporary stream closes at
  // the end of the statement, and the file exists before the removal is tried.
  std::ofstream(dir_.File(kJobqMarkerFile)) << "";
  // Counts the database files by extension, which leaves the marker file out.
  const auto files = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      n += e.path().extension() == ".OJQ" ? 1 : 0;
    }
    return n;
  };
  ASSERT_EQ(files(), 4u);
  Status refused = JOBQ_RemoveDatabase(&api_);
  EXPECT_TRUE(STATUS_HasCode(refused.get(), kJobqMarkerPresent));
  // One status carries both the reason and the outcome.
  EXPECT_TRUE(STATUS_HasCode(refused.get(), kJobqNotRemoved));
  EXPECT_EQ(files(), 4u);
  uint16_t state = 0;
  EXPECT_TRUE(JOBQ_GetQueueState(&api_, &state).ok());  // still open and usable

  std::filesystem::remove(dir_.File(kJobqMarkerFile));
  // The same open API succeeds once the marker is gone, so the refusal left nothing behind that
  // blocks a retry.
  ASSERT_TRUE(JOBQ_RemoveDatabase(&api_).ok());
  EXPECT_EQ(files(), 0u);
}

TEST_F(JobQueueTest, StateWriteWaitsForTheServicesLock) {
  ASSERT_TRUE(JOBQ_Open(&api_, path_.c_str()).ok());
  // The child opens the lock file by its host path, while the database keeps the path in system
  // form.
  std::string lock;
  ASSERT_TRUE(platform::ToHostPath(PATH_FullText(api_.db->lock_path), &lock));
  test::ChildOptions options;
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  test::ChildProcess holder({test::TestProgram("share_holder_child"), "hold", lock, "rw", "write"},
                            options);
  // Waits for the child's report before the state is written; otherwise the write could run before
  // the lock is held.
  ASSERT_EQ(holder.ReadLine(), "ok");
  test::FakeClock clock;
  clock.real_time = true;
  // Closing the child's input makes it release the lock, and doing so only at count 3 forces
  // SetQueueState through several failed tries.
  clock.before_sleep = [&](size_t count, uint32_t) {
    if (count == 3) holder.CloseInput();  // the service lets go
  };
  {
    test::ScopedClock scoped(&clock);
    ASSERT_TRUE(JOBQ_SetQueueState(&api_, 2).ok());
  }
  // At least three recorded sleeps prove that the write really waited instead of passing the lock.
  EXPECT_GE(clock.sleeps.size(), 3u);
  EXPECT_EQ(holder.Wait(10000), 0);
  uint16_t state = 0;
  ASSERT_TRUE(JOBQ_GetQueueState(&api_, &state).ok());
  EXPECT_EQ(state, 2);
}

// ---------------------------------------------------------------------------
// The installation path query.

using test::InstallationPathReply;

class PathQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_PROTOCOLS", "TCP/IP", 1);
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    setenv("ORV_SERVICE_PORTS", dir_.File("ports").c_str(), 1);
    JOBQ_InitPathQuery(&query_);
  }
  void TearDown() override {
    JOBQ_FreePathQuery(&query_);
    for (const char* name : {"ORV_PROTOCOLS", "ORV_COMPUTERNAME", "ORV_SERVICE_PORTS"}) {
      unsetenv(name);
    }
  }
  test::ScratchDir dir_;
  PathQuery query_;
};

TEST_F(PathQueryTest, TwoServersReportingOnePathGiveOneEntry) {
  const std::string path = "\\\\SRV\\DATA\\KESTRALI";
  test::InstallationServiceStandIn first("TESTHOST", InstallationPathReply(path));
  test::InstallationServiceStandIn second("localhost", InstallationPathReply(path, 300));
  query_.servers = {"TESTHOST", "localhost"};
  Status status = JOBQ_QueryServerPaths(&query_);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // Two servers answer, but equal paths are kept once.
  ASSERT_EQ(query_.paths.size(), 1u);
  EXPECT_STREQ(PATH_FullText(query_.paths[0]), "\\\\SRV\\DATA\\KESTRALI");
  EXPECT_EQ(first.request_type(), 23u);
}

TEST_F(PathQueryTest, SilentServerEndsTheQueryAfterThirtySeconds) {
  test::InstallationServiceStandIn first("TESTHOST", InstallationPathReply("\\\\SRV\\DATA\\ONE"));
  test::InstallationServiceStandIn silent("localhost", {});
  query_.servers = {"TESTHOST", "localhost"};
  test::FakeClock clock;
  // Until the first server has answered, the waits are real.
  clock.before_sleep = [&](size_t, uint32_t ms) {
    if (!first.answered) platform::SystemClock().SleepMillis(ms);
  };
  Status status;
  {
    test::ScopedClock scoped(&clock);
    status = JOBQ_QueryServerPaths(&query_);
  }
  EXPECT_EQ(status.code(), kNetipcNoReply);
  EXPECT_EQ(query_.paths.size(), 1u);  // gathered before the failure, kept
  uint64_t waited = 0;
  for (uint32_t ms : clock.sleeps) waited += ms;
  // The sum of the requested sleeps stands for the time waited, as the fake clock records each
  // one.
  EXPECT_GE(waited, kJobqPathReplyWaitMs);
}

TEST_F(PathQueryTest, UnterminatedReplyIsRefused) {
  Bytes reply(kMessageHeaderSize, 0);
  MSG_WriteHeader(reply.data(), kMsgInstallationPathReply, nullptr);
  // Fills all 1025 bytes that could hold a path and its terminator with 'P', so no zero byte is
  // found within the limit.
  reply.resize(kMessageHeaderSize + 1025, 'P');
  test::InstallationServiceStandIn server("TESTHOST", reply);
  query_.servers = {"TESTHOST"};
  Status status = JOBQ_QueryServerPaths(&query_);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(query_.paths.empty());
}

TEST(PathReplyTest, Bounds) {
  struct Case {
    Bytes message;
    bool ok;
  };
  // The limit is tested on both sides: 1024 characters pass with their terminator as byte 1025,
  // and one more is refused. A bare header has no path at all, and 4 bytes are shorter than the
  // header.
  const Case cases[] = {
      {InstallationPathReply("C:\\K"), true},
      {InstallationPathReply(std::string(1024, 'p')), true},
      {InstallationPathReply(std::string(1025, 'p')), false},  // terminator beyond 1024 + 1 bytes
      {Bytes(kMessageHeaderSize, 0), false},
      {Bytes(4, 0), false},
  };
  for (const Case& c : cases) {
    std::string path;
    Bytes message = c.message;
    // Gives the zero-filled cases a 1 in front, so that a zero first byte is not what gets them
    // refused.
    if (message.size() >= 2) message[0] = 1;
    Status status = JOBQ_ReadPathReply(message.data(), static_cast<uint16_t>(message.size()),
                                       &path);
    EXPECT_EQ(status.ok(), c.ok) << message.size();
  }
}

TEST(PathReplyTest, Fuzz) {
  // A fixed seed repeats the same 5000 messages on each run, so a failure can be reproduced.
  std::mt19937 random(16);
  const Bytes seed = InstallationPathReply("\\\\SRV\\DATA\\KESTRALI");
  for (int round = 0; round < 5000; ++round) {
    // Edits start again from the valid reply, so they do not pile up over the rounds.
    Bytes message = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
      switch (random() % 3) {
        case 0: message[random() % message.size()] = static_cast<uint8_t>(random()); break;
        // The new size runs from 0 to 39 bytes more than before; added bytes are zero.
        case 1: message.resize(random() % (message.size() + 40)); break;
        default: message.push_back(static_cast<uint8_t>(random())); break;
      }
      // Keeps the size above zero for the remainder in the next edit, which would otherwise divide
      // by zero.
      if (message.empty()) message.push_back(0);
    }
    std::string path;
    Status status = JOBQ_ReadPathReply(message.data(), static_cast<uint16_t>(message.size()), &path);
    // Refusal is a proper result for a damaged message; only accepted ones must give a path within
    // the limit and without an embedded zero.
    if (status.ok()) {
      EXPECT_LE(path.size(), kJobqPathMost);
      EXPECT_EQ(path.find('\0'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orv
