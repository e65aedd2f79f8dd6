// Failed and killed movers: the real mover program backs up a small tree and
// is killed at exact points (ORV_TEST_FAILPOINT), or its medium fails a
// write or reaches its hard end, or the controller stops it during the
// transfer. Afterwards no file carries a mark of that session, no history
// version names a session that was not closed with its index, the request
// did not answer success, and the next incremental backup takes the files.
// Also the good end of a medium: spanning at the early warning onto a second
// medium, the controller's part played by the stand-in.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "database/control/session_record.h"
#include "database/control/volume_ops.h"
#include "database/core/process_control_db.h"
#include "database/core/file_history_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "jobctl/default_rules.h"
#include "mover/operation_classes.h"
#include "mover/worker_app.h"
#include "platform/database_files.h"
#include "platform/share_mode.h"
#include "platform/tsa_state.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/report_support.h"
#include "tests/mover/medium_decoder.h"
#include "tests/mover/mover_standin.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

constexpr int kFiles = 5;
constexpr size_t kFileSize = 150000;  // three transfer blocks each
constexpr size_t kOptClearArchiveBit = 2;
constexpr size_t kOptVerification = 4;
constexpr size_t kOptHistory = 20;

std::string FileName(int i) { return "f" + std::to_string(i); }

// The engine of this process, open while the object lives.
class Engine {
 public:
  Engine() : here_(CT_NodeSize() == 0) {
    if (here_) {
      EXPECT_EQ(CT_Init(3, 132, 4), 0);
    }
  }
  ~Engine() {
    if (here_) {
      CT_CloseAll();
      CT_ReleaseTables();
    }
  }

 private:
  bool here_;
};

class KilledMover : public MoverProcess {
 protected:
  void SetUp() override {
    MoverProcess::SetUp();
    if (HasFatalFailure()) return;
    VtlMediumOptions medium;
    medium.condition = platform::kVtlBlank;
    medium.block_size = 65536;
    ASSERT_TRUE(VTL_Insert(vtl_, TheDrive(), medium, &medium_).ok());
    data_ = scratch_.File("data");
    ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
    for (int i = 0; i < kFiles; ++i) {
      WriteText(data_ + "/" + FileName(i), std::string(kFileSize, static_cast<char>('a' + i)));
    }
    platform::TsaSetPasswordReader(&PWD_Unscramble);
    WriteText(installation_ + "/targets.conf",
              std::string("smdr ") + kHost + "\ntsa TSA\n  target SRV\n  login backup " +
                  ScrambledHex("secret") + "\n  resource DATA: " + data_ + "\ntsa " + kHost +
                  ".TSA\n  target " + kHost + "\n  login backup " + ScrambledHex("secret") +
                  "\n  resource C: /\n",
              0600);
    MakeHistory();
  }

  // Gives the volume its history directory and tracking name space, and
  // adds this computer's drive C:, where the catalogues are copied from.
  void PointHistoryAt(SystemControlDatabase* db, const std::string& hdb) {
    SystemControlDatabase* before = DB_SetProcessControlDatabase(db);
    DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
    NetLocation location;
    LOC_Clear(&location);
    ASSERT_EQ(LOC_Build(&location, "TSA", "SRV", "DATA:", kLocContext), 0);
    ASSERT_TRUE(DB_FindVolumeByPath(volumes, &location).ok());
    DbVolumeRecord volume = DB_GetVolume(volumes);
    DB_SetFieldText(volume.hdb_location, platform::HostDirectoryToSystem(hdb).c_str());
    volume.tracking_name_space = 2;
    DB_PutVolume(volumes, volume);
    ASSERT_TRUE(DB_WriteTableRecord(volumes).ok());
    DB_GetVolumePath(volumes, &location);
    owner_ = location.text;
    // The drive C: of this computer, where the catalogues are copied from.
    DbTable* services = DB_NewTsTable(db, kTsKey);
    DbTsRecord ts{};
    ts.identifier = 2;
    DB_SetFieldText(ts.tsa_name, (std::string(kHost) + ".TSA").c_str());
    DB_SetFieldText(ts.ts_name, kHost);
    ts.use_default_login = 1;
    DB_ResetTableRecord(services);
    DB_PutTs(services, ts);
    EXPECT_TRUE(DB_WriteTableRecord(services).ok());
    DB_DeleteTable(services);
    DbVolumeRecord drive{};
    drive.identifier = 2;
    drive.sequence = 2;
    drive.target_service_id = 2;
    drive.resource_is_volume = 1;
    DB_SetFieldText(drive.resource_name, "C:");
    DB_ResetTableRecord(volumes);
    DB_PutVolume(volumes, drive);
    Status status = DB_WriteTableRecord(volumes);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    DB_DeleteTable(volumes);
    DB_SetProcessControlDatabase(before);
  }

  // The volume's history database beside the installation, made with its
  // default rules and its owner the volume's full name.
  void MakeHistory() {
    Engine engine;
    const std::string hdb = installation_ + "/hdb";
    ASSERT_EQ(mkdir(hdb.c_str(), 0755), 0);
    UpdateControlDatabase([&](SystemControlDatabase* db) { PointHistoryAt(db, hdb); });
    Status status;
    FileHistoryDatabase* history = OpenHistory(&status);
    ASSERT_NE(history, nullptr);
    status = SYSRULE_CreateDefaultRules(history);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    // Every file of the tree in its name space: always taken.
    ASSERT_TRUE(DB_OpenDatabase(history).ok());
    ASSERT_TRUE(DB_BeginUpdate(history).ok());
    DbTablePtr rules(DB_NewBackupRuleTable(history, kHistoryRuleKey));
    DbBackupRuleRecord rule = {};
    rule.wildcard = 1;
    rule.inherited = 1;
    DB_ResetTableRecord(rules.get());
    DB_PutBackupRule(rules.get(), rule);
    PathName* all = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(all, 2);
    ASSERT_EQ(PATH_Set(all, "/*"), 0);
    status = DB_AddNamedRecordAtPath(rules.get(), all);
    PATH_Delete(all);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    rules.reset();
    EXPECT_TRUE(DB_EndUpdate(history).ok());
    EXPECT_TRUE(DB_CloseDatabase(history).ok());
    DB_DeleteDatabase(history);
  }

  FileHistoryDatabase* OpenHistory(Status* status) {
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(path, platform::HostDirectoryToSystem(installation_ + "/hdb").c_str());
    return HM_NewHistoryDatabase(path, owner_.c_str(), kHistoryCurrentVersion, ".OVC", status);
  }

  // The session number of each file's newest checkpoint version (0: none).
  std::map<std::string, uint16_t> CheckpointSessions() {
    std::map<std::string, uint16_t> out;
    Engine engine;
    Status status;
    FileHistoryDatabase* history = OpenHistory(&status);
    EXPECT_NE(history, nullptr);
    if (history == nullptr) return out;
    status = DB_OpenDatabase(history);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    for (int i = 0; i < kFiles && status.ok(); ++i) {
      DbTablePtr paths(DB_NewPathTable(history, kHistoryPathKey));
      PathName* path = PATH_New(kPathDefaultCapacity);
      PATH_SetNameSpace(path, 2);
      EXPECT_EQ(PATH_Set(path, "/"), 0);
      uint16_t session = 0;
      if (DB_FindOrAddPathRecords(paths.get(), path).ok()) {
        DbTablePtr table(DB_NewDataSetTable(history, kHistoryDataSetKey));
        DbDataSetRecord key = {};
        key.path_index = DB_GetPathNameIndex(paths.get());
        std::snprintf(key.name, sizeof key.name, "%s", FileName(i).c_str());
        DB_PutDataSet(table.get(), key);
        if (DB_FindByHashedName(table.get(), false).ok()) {
          const DbDataSetRecord r = DB_GetDataSet(table.get());
          if (r.first_checkpoint != 0) {
            DbDataFilePtr version(DB_NewVersionDataFile(history));
            EXPECT_TRUE(DB_ReadRecord(version.get(), r.first_checkpoint).ok());
            session = DB_GetVersion(version.get()).session_id;
          }
        }
      }
      PATH_Delete(path);
      out[FileName(i)] = session;
    }
    EXPECT_TRUE(DB_CloseDatabase(history).ok());
    DB_DeleteDatabase(history);
    return out;
  }

  // The files marked backed up at the target.
  std::vector<std::string> Marked() const {
    platform::TsaMarks marks;
    (void)platform::TsaLoadMarks(installation_ + "/tsa/TSA/DATA.state", &marks);
    std::vector<std::string> out;
    for (const auto& [name, mark] : marks) {
      if (name.size() > 1 && name[0] == 'f') out.push_back(name);  // the files, not the root
    }
    return out;
  }

  // Session numbers of the medium's data sessions closed with their index.
  std::vector<uint32_t> ClosedSessions() const {
    std::vector<MediumSession> sessions;
    EXPECT_TRUE(ReadMedium(vtl_, medium_, &sessions));
    std::vector<uint32_t> out;
    for (const MediumSession& s : sessions) {
      if (s.state == platform::kVtlSessionClosed && s.index_closed && s.name.size() > 2) {
        out.push_back(static_cast<uint32_t>(std::stoul(s.name.substr(2))));
      }
    }
    return out;
  }

  // The medium's next block to be written (0 while it is blank).
  uint32_t NextBlock() const {
    platform::VtlImageFile file;
    platform::VtlImage image;
    if (file.Open(vtl_, medium_, false) != 0 || file.ReadHead(&image) != 0) return 0;
    return image.header.next_block;
  }

  Request Backup(uint16_t code) const {
    Request r;
    r.operation = code;
    r.device = "DRIVE0";
    if (labelled_) {
      r.tag = "{SIDXP}";
      r.name = "WEEKLY:3";
    } else {
      r.blank = 1;
    }
    r.options = {{kOptClearArchiveBit, 1}, {kOptVerification, 1}, {kOptHistory, 1}};
    return r;
  }

  // Runs one request to its end: the reply's result code, or none when the
  // mover ended without one; the mover is stopped or has died. `reply_out`
  // receives the whole reply.
  std::optional<uint32_t> Run(uint16_t code, const std::string& failpoint = "",
                              const std::string& left_over = "", Message* reply_out = nullptr) {
    extra_env_.clear();
    if (!failpoint.empty()) extra_env_.push_back("ORV_TEST_FAILPOINT=" + failpoint);
    auto child = Start();
    Request request = Backup(code);
    request.left_over = left_over;
    SendFramed(parent_, Work(request));
    labelled_ = true;  // a blank medium is labelled before the transfer
    Message reply;
    std::optional<uint32_t> result;
    if (NextOf(parent_, 31, &reply)) {
      result = LoadLe32(reply.bytes.data() + 22);
      if (reply_out != nullptr) *reply_out = reply;
      SendFramed(parent_, Header(2));
    }
    last_exit_ = child->Wait(kWaitMs);
    ::close(parent_);
    parent_ = -1;
    return result;
  }

  // The identifiers of the medium's session records.
  std::vector<uint32_t> RecordedSessions() {
    std::vector<uint32_t> out;
    UpdateControlDatabase([&](SystemControlDatabase* db) {
      DbTablePtr sessions(DB_NewSessionTable(db, kSessionMediaKey));
      uint32_t stop = 0;
      EXPECT_TRUE(DB_ForEachRecord(sessions.get(), 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
                    out.push_back(DB_GetSession(t).identifier);
                    return Status();
                  }).ok());
    });
    return out;
  }

  // What every failed or killed run leaves: no file marked, and every
  // session a version names is closed with its index on the medium and has
  // its record (a session without one is the check's to remove).
  void ExpectNothingOfTheSession() {
    EXPECT_TRUE(Marked().empty()) << Log();
    const std::vector<uint32_t> closed = ClosedSessions();
    const std::vector<uint32_t> recorded = RecordedSessions();
    for (const auto& [file, session] : CheckpointSessions()) {
      if (session == 0) continue;
      EXPECT_NE(std::find(closed.begin(), closed.end(), session), closed.end())
          << file << " names the session " << session << " not closed with its index";
      EXPECT_NE(std::find(recorded.begin(), recorded.end(), session), recorded.end())
          << file << " names the session " << session << ", which has no record";
    }
  }

  // The next incremental backup takes every file again and marks it.
  void ExpectTheNextIncrementalTakesTheFiles() {
    const std::optional<uint32_t> result = Run(kOpBackupIncr);
    ASSERT_TRUE(result.has_value()) << Log();
    EXPECT_EQ(*result, 0u) << Log();
    const std::vector<uint32_t> closed = ClosedSessions();
    ASSERT_FALSE(closed.empty());
    const uint32_t newest = *std::max_element(closed.begin(), closed.end());
    for (const auto& [file, session] : CheckpointSessions()) EXPECT_EQ(session, newest) << file;
    EXPECT_EQ(Marked().size(), static_cast<size_t>(kFiles)) << Log();
  }

  std::string data_;
  std::string owner_;
  uint32_t medium_ = 0;
  bool labelled_ = false;
  int last_exit_ = 0;
};

TEST_F(KilledMover, ACompleteBackupRecordsAndMarksEveryFile) {
  const std::optional<uint32_t> result = Run(kOpBackupFull);
  ASSERT_TRUE(result.has_value()) << Log();
  EXPECT_EQ(*result, 0u) << Log();
  EXPECT_EQ(last_exit_, 0);
  const std::vector<uint32_t> closed = ClosedSessions();
  ASSERT_FALSE(closed.empty());
  for (const auto& [file, session] : CheckpointSessions()) EXPECT_EQ(session, closed[0]) << file;
  EXPECT_EQ(Marked().size(), static_cast<size_t>(kFiles)) << Log();
}

TEST_F(KilledMover, AKilledMoverLeavesNothingOfItsSession) {
  for (const char* point : {"mover-block-written:2", "mover-before-recording", "mover-recording:2",
                            "mover-catalogue-copy"}) {
    SCOPED_TRACE(point);
    const std::optional<uint32_t> result = Run(kOpBackupFull, point);
    EXPECT_FALSE(result.has_value()) << "result " << std::hex << *result;
    EXPECT_EQ(last_exit_, 128 + SIGKILL) << Log();
    ExpectNothingOfTheSession();
    ExpectTheNextIncrementalTakesTheFiles();
    // Start the next point from unmarked files.
    std::remove((installation_ + "/tsa/TSA/DATA.state").c_str());
  }
}

TEST_F(KilledMover, AFailedWriteOrTheHardEndLeavesNothingOfItsSession) {
  struct Case {
    const char* what;
    uint32_t code;  // 0: the library's injected failure
  } cases[] = {{"write failure", 0}, {"hard end", 0x1400A7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::VtlFault fault;
    fault.command = "write";
    fault.block = NextBlock() + 4;  // inside the data of the tree
    fault.code = c.code;
    ASSERT_TRUE(VTL_AddFault(vtl_, fault).ok());
    const std::optional<uint32_t> result = Run(kOpBackupFull);
    ASSERT_TRUE(result.has_value()) << Log();
    EXPECT_NE(*result, 0u) << Log();
    EXPECT_EQ(last_exit_, 0);
    ExpectNothingOfTheSession();
    ExpectTheNextIncrementalTakesTheFiles();
    std::remove((installation_ + "/tsa/TSA/DATA.state").c_str());
  }
}

// Whether the medium holds a data session being written.
bool SessionOpen(const std::string& library, uint32_t medium) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (file.Open(library, medium, false) != 0 || file.ReadHead(&image) != 0) return false;
  for (const platform::VtlSession& s : image.sessions) {
    if (s.state == platform::kVtlSessionOpen) return true;
  }
  return false;
}

TEST_F(KilledMover, StopWorkerDuringTheTransferEndsItWithoutReply) {
  // The walk takes the files in name order: g0, g1, g10 ... g9. The worker
  // is held while it reads g1, with its data session open and 38 files to
  // go, and the stop is sent then.
  for (int i = 0; i < 40; ++i) {
    WriteText(data_ + "/g" + std::to_string(i), std::string(1 << 16, static_cast<char>('A' + i)));
  }
  PausePoints points(scratch_.File("pauses"), {"tsa-read-g1"});
  extra_env_ = {points.Setting()};
  auto child = Start();
  SendFramed(parent_, Work(Backup(kOpBackupFull)));
  labelled_ = true;
  ASSERT_TRUE(points.Reached("tsa-read-g1", kWaitMs)) << Log();
  ASSERT_TRUE(SessionOpen(vtl_, medium_)) << Log();
  SendFramed(parent_, Header(2));
  // Between data sets the worker reads its channel once kAbortPollMs have
  // passed since it last did; held here for longer than that, it reads the
  // stop at its next data set, whatever the load.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kAbortPollMs + 1));
  points.Go("tsa-read-g1");
  Message reply;
  EXPECT_FALSE(NextOf(parent_, 31, &reply)) << "type " << reply.type;
  EXPECT_GE(child->Wait(kWaitMs), 0);
  ::close(parent_);
  parent_ = -1;
  const std::string log = Log();
  EXPECT_NE(log.find("The job has been cancelled."), std::string::npos) << log;
  // The data session was discarded: none is open or closed on the medium.
  std::vector<MediumSession> sessions;
  ASSERT_TRUE(ReadMedium(vtl_, medium_, &sessions));
  for (const MediumSession& s : sessions) {
    EXPECT_EQ(s.state, platform::kVtlSessionDiscarded) << s.name;
  }
  EXPECT_TRUE(Marked().empty());
  for (const auto& [file, session] : CheckpointSessions()) EXPECT_EQ(session, 0) << file;
  ExpectTheNextIncrementalTakesTheFiles();
}

// Another process holds the volume's history database: the lock of its
// update (another job writing it), or one of its files opened so that
// nobody else may open it (a program holding it). The request waits for it
// (held once at "history-wait"), and either goes on when it is given back
// and succeeds, or ends at once without a reply when the controller stops
// it while the database is still held.
TEST_F(KilledMover, AHistoryDatabaseHeldElsewhereIsWaitedForUntilGivenBackOrStopped) {
  struct Holder {
    const char* what;
    bool lock_file;  // else a file of the set, opened exclusively
  };
  const Holder holders[] = {{"its update's lock", true}, {"its file AVFS.OVC", false}};
  int stopped = 0;
  int round = 0;
  for (const Holder& holder : holders) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE(std::string(holder.what) + (stop ? ", stopped" : ", given back"));
      const std::string hdb = installation_ + "/hdb/";
      int held = -1;
      if (holder.lock_file) {
        held = platform::OpenDatabaseLockFile(platform::FromHostPath(hdb + "TMPHDOVC.lck")).fd;
      } else {
        held = platform::OpenWithShare(hdb + "AVFS.OVC", 0, 0, platform::FileAccess::kRead,
                                       platform::FileShare::kExclusive)
                   .fd;
      }
      ASSERT_GE(held, 0);
      PausePoints points(scratch_.File("pauses" + std::to_string(round++)), {"history-wait"});
      extra_env_ = {points.Setting()};
      auto child = Start();
      SendFramed(parent_, Work(Backup(kOpBackupFull)));
      labelled_ = true;
      ASSERT_TRUE(points.Reached("history-wait", kWaitMs)) << Log();
      points.Go("history-wait");
      Message reply;
      if (stop) {
        SendFramed(parent_, Header(2));
        EXPECT_FALSE(NextOf(parent_, 31, &reply)) << "type " << reply.type;
        EXPECT_NE(child->Wait(kWaitMs), -1) << "the stopped worker did not end\n" << Log();
        ++stopped;
      } else {
        if (holder.lock_file) {
          platform::CloseDatabaseLockFile(held);
        } else {
          platform::CloseShared(held);
        }
        held = -1;
        ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
        EXPECT_EQ(LoadLe32(reply.bytes.data() + 22), 0u) << Log();
        SendFramed(parent_, Header(2));
        EXPECT_EQ(child->Wait(kWaitMs), 0) << Log();
      }
      if (held >= 0) {
        if (holder.lock_file) {
          platform::CloseDatabaseLockFile(held);
        } else {
          platform::CloseShared(held);
        }
      }
      ::close(parent_);
      parent_ = -1;
    }
  }
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "The job has been cancelled."), static_cast<size_t>(stopped)) << log;
  EXPECT_EQ(log.find("is locked by another user"), std::string::npos) << log;
}

// A tree larger than the room before the first medium's early warning: the
// first request ends with BS-6, its session and the catalogues closed in the
// warning zone, and answers APBU-32 with the Backup List's extension at 26;
// the next request, with that extension at 1275, completes the volume on a
// second medium. Each file is complete exactly once across the two.
TEST_F(KilledMover, SpanningAtTheEarlyWarningGoesOnOnASecondMedium) {
  for (int i = kFiles; i < 24; ++i) {
    WriteText(data_ + "/" + FileName(i), std::string(kFileSize, static_cast<char>('a' + i)));
  }
  uint32_t first = 0;
  ASSERT_NO_FATAL_FAILURE(TakeOutOfDrive(vtl_));
  VtlMediumOptions small;
  small.block_size = 65536;
  small.capacity = 8 << 20;
  small.early_warning = 7 << 20;  // the warning after 1 MiB: inside the tree's 3.6 MB
  ASSERT_TRUE(VTL_Insert(vtl_, TheDrive(), small, &first).ok());
  medium_ = first;
  Message reply;
  std::optional<uint32_t> result = Run(kOpBackupFull, "", "", &reply);
  ASSERT_TRUE(result.has_value()) << Log();
  EXPECT_EQ(*result, 0x210020u) << Log();  // APBU-32: more for another medium
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 26)), ".OVC");
  EXPECT_NE(Log().find(" BS-6 "), std::string::npos) << Log();

  std::vector<MediumSession> on_first;
  ASSERT_TRUE(ReadMedium(vtl_, first, &on_first));
  ASSERT_EQ(on_first.size(), 3u);
  for (const MediumSession& s : on_first) {
    EXPECT_EQ(s.state, platform::kVtlSessionClosed) << s.name;
    EXPECT_TRUE(s.index_closed) << s.name;
  }
  EXPECT_EQ(on_first[0].name.substr(0, 2), "CP");
  EXPECT_EQ(on_first[1].name.substr(0, 2), "DH");
  EXPECT_EQ(on_first[2].name.substr(0, 2), "DC");

  // A second blank medium, and the work item again with the extension.
  uint32_t second = 0;
  ASSERT_NO_FATAL_FAILURE(TakeOutOfDrive(vtl_));
  VtlMediumOptions large;
  large.block_size = 65536;
  ASSERT_TRUE(VTL_Insert(vtl_, TheDrive(), large, &second).ok());
  medium_ = second;
  labelled_ = false;
  result = Run(kOpBackupFull, "", ".OVC");
  ASSERT_TRUE(result.has_value()) << Log();
  EXPECT_EQ(*result, 0u) << Log();

  std::map<std::string, int> complete;
  size_t marked = 0;
  for (uint32_t medium : {first, second}) {
    std::vector<MediumSession> sessions;
    ASSERT_TRUE(ReadMedium(vtl_, medium, &sessions));
    for (const MediumSession& s : sessions) {
      if (s.name.rfind("CP", 0) != 0) continue;
      for (const MediumEntry& e : s.entries) {
        if (e.name.find('/') == std::string::npos && e.name.size() <= 5) continue;  // the root
        if (e.mark != 0) {
          EXPECT_EQ(medium, first) << e.name;
          ++marked;
          continue;
        }
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(DataSetBytes(s, e, &bytes)) << e.name;
        ++complete[e.name];
      }
    }
  }
  EXPECT_EQ(marked, 1u);
  ASSERT_EQ(complete.size(), 24u);
  for (const auto& [name, count] : complete) EXPECT_EQ(count, 1) << name;
  // Every file recorded in the history and marked once it is complete.
  EXPECT_EQ(Marked().size(), 24u) << Log();
}

}  // namespace
}  // namespace orv::test
