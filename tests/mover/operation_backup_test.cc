// Backups through the operation driver and the transfer session onto a
// medium of the virtual library: a full backup records one checkpoint
// version per file naming its session, and the incremental backup after it
// takes only the files changed since.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "mover/buffer_pool.h"
#include "mover/operation_driver.h"
#include "mover/target_client.h"
#include "runtime/location_ops.h"
#include "tests/media/media_test_support.h"
#include "tests/mover/one_drive_library.h"
#include "tests/mover/operation_fixture.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

// MoverSteps holds plain function addresses, so the steps cannot reach the fixture. The connection
// list and location sit at file scope instead; SetUp fills them before Perform runs.
TargetServiceConnectionList* g_list = nullptr;
NetLocation g_location;

Status Locate(Mover*, TargetServiceSession** session) {
  return OVSM_OpenDataSet(g_list, &g_location, "ADMIN", "secret", session);
}
// Looks up the default steps when called, so the constant table below needs only this function's
// address. The backup itself thus runs through the real transfer.
Status Transfer(Mover* mover, OperationObject* op, uint32_t catalogue_size, uint8_t* statistics,
                uint32_t* data_sets, double* bytes) {
  return APBU_DefaultMoverSteps()->transfer(mover, op, catalogue_size, statistics, data_sets,
                                            bytes);
}
// The catalogue copies have tests of their own.
Status NoCopy(Mover*, OperationObject*) { return nullptr; }

constexpr MoverSteps kSteps = {Locate, Transfer, NoCopy, NoCopy};

class BackupTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so SetUp has to stop here itself
    // when the base could not set up.
    if (HasFatalFailure()) return;
    zone_ = std::make_unique<ScopedTimeZone>("UTC");
    g_list = OVSM_NewConnectionList(nullptr);
    LOC_Clear(&g_location);
    LOC_Parse(&g_location, "HOST/DATA:");
    CreateOneDriveLibrary(library_.directory());
    InsertInDrive(library_.directory(), platform::kVtlFormatted, "{SIDNA}OPS");
    // The two library helpers assert inside themselves as well; without this check the scan would
    // run against a missing drive or medium.
    if (HasFatalFailure()) return;
    md_ = MD_NewSession();
    ASSERT_TRUE(MD_ScanScsiBuses(md_, MD_ScanDefaults()).ok());
    // The library's single drive answers at SCSI target 4, and the bus scan has to come before the
    // attachment.
    ASSERT_TRUE(MD_AttachDeviceAt(md_, MD_ScanDefaults(), 4, 0, 0, &device_).ok());
    uint32_t changed = 0;
    ASSERT_TRUE(MD_MediaStatus(device_, &changed));
    ASSERT_TRUE(MD_CreateVolume(device_).ok());
    // The volume belongs to the device's state; the fixture only borrows the pointer, and both
    // backups write through it.
    volume_ = device_->current_volume;
    ASSERT_TRUE(MD_VolumeIdentify(volume_).ok());
    pool_ = MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve);
    ASSERT_TRUE(MX_FillPool(pool_).ok());
    AddRule("", 0, 0, 0, 2, "/");
  }
  // googletest calls TearDown even after a fatal failure in SetUp, so the pool and the media
  // session may still be null here.
  void TearDown() override {
    OVSM_DeleteConnectionList(g_list);
    g_list = nullptr;
    if (pool_ != nullptr) MX_DeletePool(pool_);
    if (md_ != nullptr) MD_CloseSession(md_);
    OperationTest::TearDown();
  }

  // The job clears the archive bits (/B): what a backup took is marked.
  Status Perform(OperationObject* op) {
    // The same 2 is passed to History in NewestCheckpointSession; if the two differ, the lookup
    // misses what the backup recorded.
    APBU_OpSetNameSpace(op, 2);
    APBU_OpSetOption(op, 1, 1);
    Mover mover;
    APBU_InitMover(&mover, pool_, nullptr, volume_, op->operation_code, &g_location, 1, 1,
                   [](void*) -> Status { return nullptr; }, nullptr);
    // Connections and steps are set after APBU_InitMover and before the request, which reaches
    // Locate and Transfer through them.
    mover.connections = g_list;
    mover.steps = &kSteps;
    // The status is kept so that the mover is destroyed after a failed request too. A mover serves
    // one operation, while pool, volume and connection list live on for the next.
    Status status = APBU_PerformRequest(&mover, op);
    APBU_DestroyMover(&mover);
    return status;
  }

  // Follows the data set's first checkpoint to its version record and returns the session named
  // there. 0 means no checkpoint, which cannot be mistaken for a session because numbering skips
  // 0.
  uint16_t NewestCheckpointSession(const char* file) {
    const DbDataSetRecord r = History(file, 2);
    if (r.first_checkpoint == 0) return 0;
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    EXPECT_TRUE(DB_ReadRecord(version.get(), r.first_checkpoint).ok());
    return DB_GetVersion(version.get()).session_id;
  }

  std::unique_ptr<ScopedTimeZone> zone_;
  TsaFixture tsa_;
  ScratchLibrary library_;
  MdSession* md_ = nullptr;
  MediaDevice* device_ = nullptr;
  MdVolume* volume_ = nullptr;
  BufferPool* pool_ = nullptr;
};

TEST_F(BackupTest, IncrementalAfterFullTakesOnlyChangedFiles) {
  mkdir((tsa_.data + "/dir").c_str(), 0755);
  WriteText(tsa_.data + "/one", "one");
  // Seven bytes, just as long as the later text "changed", so the file's size cannot give the
  // change away.
  WriteText(tsa_.data + "/dir/two", "two two");
  WriteText(tsa_.data + "/dir/three", "three three three");

  OperationObject* full = Make(kOpBackupFull);
  Status status = Perform(full);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  const uint16_t first = full->session_number;
  // The fixture's next free number is 6; with the prefix CP this gives the label CP6 checked
  // below.
  EXPECT_EQ(first, 6);
  for (const char* file : {"/one", "/dir/two", "/dir/three"}) {
    EXPECT_EQ(NewestCheckpointSession(file), first) << file;
  }
  // Finds the session by medium and number, which shows that the end of the backup stored its
  // record.
  DbTablePtr sessions(DB_NewSessionTable(scd_, kSessionMediaKey));
  DbSessionRecord key = {};
  key.media_id = kMedium;
  key.identifier = first;
  DB_PutSession(sessions.get(), key);
  ASSERT_TRUE(DB_FindRecord(sessions.get(), DB_FindKey, nullptr).ok());
  EXPECT_STREQ(DB_GetSession(sessions.get()).label, "CP6");

  // One file changes; the incremental backup takes it alone.
  WriteText(tsa_.data + "/dir/two", "changed");
  OperationObject* incremental = Make(kOpBackupIncr);
  status = Perform(incremental);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  const uint16_t second = incremental->session_number;
  EXPECT_EQ(second, 7);
  EXPECT_EQ(NewestCheckpointSession("/dir/two"), second);
  // Files left out get no new version, so their newest checkpoint still names session 6.
  EXPECT_EQ(NewestCheckpointSession("/one"), first);
  EXPECT_EQ(NewestCheckpointSession("/dir/three"), first);
}

}  // namespace
}  // namespace orv::test
