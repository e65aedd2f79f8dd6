// The client against the target service of this computer.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mover/target_client.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"
#include "tests/platform/tsa_fixture.h"

namespace orv {
namespace {

class ClientOverTsa : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = std::make_unique<test::ScopedTimeZone>("UTC");
    mkdir((f_.data + "/dir").c_str(), 0755);
    test::WriteText(f_.data + "/dir/file", "contents");
    test::WriteText(f_.data + "/top", "t");
    list_ = OVSM_NewConnectionList(nullptr);
    NetLocation location;
    LOC_Clear(&location);
    LOC_Parse(&location, "HOST/DATA:");
    Status status = OVSM_OpenDataSet(list_, &location, "ADMIN", "secret", &s_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }
  void TearDown() override { OVSM_DeleteConnectionList(list_); }

  std::unique_ptr<test::ScopedTimeZone> zone_;
  test::TsaFixture f_;
  TargetServiceConnectionList* list_ = nullptr;
  TargetServiceSession* s_ = nullptr;
};

TEST_F(ClientOverTsa, ScansNamesAndWritesAStubOverAScannedFile) {
  EXPECT_EQ(s_->name_space.type, 2);
  EXPECT_STREQ(s_->name_space.separator1, ":");
  EXPECT_EQ(s_->prefix, 1);
  std::vector<std::string> names;
  ScanEntry* e = nullptr;
  Status status = OVSM_ScanBegin(s_, &e);
  while (status.ok()) {
    PathName* path = nullptr;
    ASSERT_TRUE(OVSM_EntryName(e, 2, &path).ok());
    names.push_back(PATH_Text(path));
    PATH_Delete(path);
    status = OVSM_ScanNext(s_, &e);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/", "/top", "/dir", "/dir/file"}));
  EXPECT_TRUE(STATUS_HasCode(status.get(), kOvsmNoDataSet));

  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(path, 2);
  PATH_SetRoot(path);
  PATH_Append(path, "dir");
  PATH_Append(path, "file");
  ASSERT_TRUE(OVSM_ScanBeginAt(s_, path, &e).ok());
  DateTime modified;
  ASSERT_TRUE(OVSM_EntryDateTimeFid116(e, &modified));
  ASSERT_TRUE(OVSM_ScanEnd(s_, &e).ok());
  ASSERT_TRUE(OVSM_WritePhantom(s_, path, &modified).ok());
  struct stat st;
  ASSERT_EQ(stat((f_.data + "/dir/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtime % 86400, 1 * 3600 + 23 * 60 + 44);

  // The stub changed the file since the scan: a second stub is refused.
  Status again = OVSM_WritePhantom(s_, path, &modified);
  EXPECT_TRUE(OVSM_HasSmsResult(again.get(), platform::kTsaChanged));
  PATH_Delete(path);

  ResourceFigures figures;
  float percent = 0;
  ASSERT_TRUE(OVSM_PercentFree(s_, &figures, &percent).ok());
  EXPECT_GT(percent, 0.0f);
  EXPECT_LE(percent, 100.0f);
  ASSERT_TRUE(OVSM_Disconnect(list_, s_).ok());
}

// The caller's test of the data sets a walk missed (files made in a
// directory already listed) is asked once per such data set, with it as the
// scan's current entry, as the decision of a data set the walk returns reads
// it there; only those it takes are counted among the names left out.
TEST_F(ClientOverTsa, ADataSetTheWalkMissedIsDecidedAsTheScansCurrentEntry) {
  struct Asked {
    TargetServiceSession* session;
    std::vector<std::string> names;
    bool current = true;  // each was the session's current entry
  } asked{s_, {}};
  OVSM_SetMissedFilter(
      s_,
      [](void* argument, ScanEntry* entry) {
        auto* a = static_cast<Asked*>(argument);
        a->current = a->current && a->session->entry == entry;
        PathName* path = nullptr;
        EXPECT_TRUE(OVSM_EntryName(entry, 2, &path).ok());
        const std::string name = path != nullptr ? PATH_Text(path) : "";
        PATH_Delete(path);
        a->names.push_back(name);
        return !name.ends_with(".tmp");
      },
      &asked);
  s_->report_long_names = 1;
  s_->names_skipped = 0;
  ScanEntry* e = nullptr;
  Status status = OVSM_ScanBegin(s_, &e);
  while (status.ok()) {
    PathName* path = nullptr;
    ASSERT_TRUE(OVSM_EntryName(e, 2, &path).ok());
    if (std::string(PATH_Text(path)) == "/dir") {
      // The root was listed: what is made there now the walk misses.
      test::WriteText(f_.data + "/new.tmp", "n");
      test::WriteText(f_.data + "/new.txt", "n");
    }
    PATH_Delete(path);
    status = OVSM_ScanNext(s_, &e);
  }
  EXPECT_TRUE(STATUS_HasCode(status.get(), kOvsmNoDataSet));
  std::sort(asked.names.begin(), asked.names.end());
  EXPECT_EQ(asked.names, (std::vector<std::string>{"/new.tmp", "/new.txt"}));
  EXPECT_TRUE(asked.current);
  EXPECT_EQ(s_->names_skipped, 1u);
  OVSM_SetMissedFilter(s_, nullptr, nullptr);
  ASSERT_TRUE(OVSM_Disconnect(list_, s_).ok());
}

}  // namespace
}  // namespace orv
