// A transfer session's world: a virtual library with one drive and one
// labelled medium, the target service of this computer over a scratch tree
// (resource DATA:, and REST: for restores), a client session on DATA:, a
// buffer pool and an operation that takes everything and notes what it
// records.
#pragma once

#include <cstring>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/status_routing.h"
#include "gtest/gtest.h"
#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "mover/buffer_pool.h"
#include "mover/target_client.h"
#include "mover/transfer_session.h"
#include "runtime/location_ops.h"
#include "runtime/path.h"
#include "tests/media/media_test_support.h"
#include "tests/mover/medium_decoder.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {

struct Recorded {
  std::string path;
  uint32_t size;
  bool fallback;
  bool children;
};

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = std::make_unique<ScopedTimeZone>("UTC");
    rest_ = f_.scratch.File("rest");
    mkdir(rest_.c_str(), 0755);
    f_.WriteConf(f_.Conf("  resource REST: " + rest_ + "\n"));
    reported_.clear();
    damage_blocks_.clear();
    before_router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
      for (StatusObject* s = chain; s != nullptr; s = s->next) {
        reported_.push_back(s->code);
        if (s->code == kMdRecordFailsCheck && s->argument_count >= 2) {
          damage_blocks_.push_back(s->arguments[1].value);
        }
      }
      return chain->code;
    });
    recorded_.clear();
    op_.object = this;
    op_.session_name = "SV1";
    op_.backup_option = 1;
    op_.history_lookup = 1;
    op_.name_space = 2;
    op_.record_data_set = [](void* object, PathName* path, uint32_t size, const DateTime*,
                             bool fallback, bool children) -> Status {
      static_cast<TransferFixture*>(object)->recorded_.push_back(
          {PATH_Text(path), size, fallback, children});
      return nullptr;
    };
  }
  void TearDown() override {
    if (list_ != nullptr) OVSM_DeleteConnectionList(list_);
    pool_.reset();
    if (md_ != nullptr) MD_CloseSession(md_);
    EH_SetStatusRouter(before_router_);
  }

  // The library and its medium (block size 512).
  void Mount(uint64_t capacity = 1ull << 33, uint64_t early_warning = 1ull << 20,
             bool remaining_unknown = false) {
    VtlMediumOptions medium;
    medium.condition = platform::kVtlFormatted;
    medium.header = "{SIDNA}XFER";
    medium.block_size = 512;
    medium.capacity = capacity;
    medium.early_warning = early_warning;
    medium.remaining_unknown = remaining_unknown;
    MountedDrive drive;
    const bool mounted = MountOneDrive(library_.directory(), medium, &drive);
    md_ = drive.session;
    device_ = drive.device;
    volume_ = drive.volume;
    medium_ = drive.medium;
    ASSERT_TRUE(mounted);
    pool_.reset(MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve));
    ASSERT_TRUE(MX_FillPool(pool_.get()).ok());
  }

  void Connect() {
    list_ = OVSM_NewConnectionList(nullptr);
    NetLocation location;
    LOC_Clear(&location);
    LOC_Parse(&location, "HOST/DATA:");
    Status status = OVSM_OpenDataSet(list_, &location, "ADMIN", "secret", &target_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }

  // The session's statistics the last Run gave (DBSESSION 104..191).
  uint8_t statistics_[kSessionStatisticsSize] = {};

  Status Run(uint32_t level = 1, uint32_t catalogue_size = 0) {
    TransferSession* s = BS_NewSession(target_, volume_, catalogue_size, &op_, nullptr, pool_.get(),
                                       level, 1, abort_check_, this);
    std::memset(statistics_, 0, sizeof statistics_);
    Status status = BS_RunSession(s, statistics_);
    data_sets_ = BS_SessionCounters(s);
    missing_ = s->missing;
    bytes_moved_ = s->bytes_moved;
    bytes_recorded_ = s->bytes_recorded;
    BS_DeleteSession(s);
    return status;
  }

  std::vector<MediumSession> Medium() {
    std::vector<MediumSession> sessions;
    EXPECT_TRUE(ReadMedium(library_.directory(), medium_, &sessions));
    return sessions;
  }

  // Names (after "DATA:") the target reports as not modified since a mark.
  std::vector<std::string> MarkedNames() {
    std::vector<std::string> marked;
    ScanEntry* e = nullptr;
    Status status = OVSM_ScanBegin(target_, &e);
    while (status.ok()) {
      PathName* path = nullptr;
      if (OVSM_EntryName(e, 2, &path).ok() && e->info[kScanFlagAt] == 0) {
        marked.push_back(PATH_Text(path));
      }
      PATH_Delete(path);
      status = OVSM_ScanNext(target_, &e);
    }
    return marked;
  }


 public:
  TargetServiceSession* Target() { return target_; }
  MdVolume* Volume() { return volume_; }
  BufferPool* Pool() { return pool_.get(); }

 protected:

  bool Reported(StatusCode code) const {
    for (StatusCode c : reported_) {
      if (c == code) return true;
    }
    return false;
  }

  std::unique_ptr<ScopedTimeZone> zone_;
  TsaFixture f_;
  std::string rest_;
  ScratchLibrary library_;
  uint32_t medium_ = 0;
  MdSession* md_ = nullptr;
  MediaDevice* device_ = nullptr;
  MdVolume* volume_ = nullptr;
  struct PoolDeleter {
    void operator()(BufferPool* pool) const { MX_DeletePool(pool); }
  };
  std::unique_ptr<BufferPool, PoolDeleter> pool_;
  TargetServiceConnectionList* list_ = nullptr;
  TargetServiceSession* target_ = nullptr;
  TransferOperation op_;
  BsAbortCheck abort_check_ = nullptr;
  uint32_t data_sets_ = 0;
  uint32_t missing_ = 0;  // the data sets the last Run left out
  double bytes_moved_ = 0;     // the sizes of the data sets the last Run moved
  double bytes_recorded_ = 0;  // and of the files it recorded
  std::vector<Recorded> recorded_;
  StatusRouter before_router_ = nullptr;
  static inline std::vector<StatusCode> reported_;
  // The block each reported record that fails its check (MD-164) names.
  static inline std::vector<uint32_t> damage_blocks_;
};

}  // namespace orv::test
