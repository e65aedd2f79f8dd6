// The client against the target service of this computer.
#include <sys/stat.h>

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

}  // namespace
}  // namespace orv
