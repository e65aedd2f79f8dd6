#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/engine_file.h"
#include "platform/tsa_config.h"
#include "platform/tsa_interface.h"
#include "platform/tsa_listed.h"
#include "platform/tsa_own_files.h"
#include "platform/tsa_read_ahead.h"
#include "platform/tsa_stream.h"
#include "tests/platform/tsa_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/write_lock_holder.h"

namespace orv::platform {
namespace {

using test::ReadText;
using test::TsaFixture;
using test::WriteText;

uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
         (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

void SetTimes(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(TsaTables, OperationsSitAtTheirPositions) {
  // Positions the callers index, as slots of pointer size.
  TsaRegistry* reg = SMTargetGlobal();
  auto slot = [](const void* table, int position) {
    return reinterpret_cast<void* const*>(table)[position];
  };
  for (int position : {3, 4, 7, 8, 11}) EXPECT_NE(slot(reg->ops, position), nullptr) << position;
  EXPECT_EQ(slot(reg->ops, 3), reinterpret_cast<void*>(reg->ops->connect_to_tsa));
  EXPECT_EQ(slot(reg->ops, 11), reinterpret_cast<void*>(reg->ops->release_tsa));
  TsaFixture f;
  ASSERT_EQ(f.Connect(), 0u);
  for (int position : {2, 4, 5, 6, 7, 10, 12, 13, 14, 17, 18, 20, 21, 22, 23, 24, 28, 31, 32, 34, 35, 37}) {
    EXPECT_NE(slot(f.requester->ops, position), nullptr) << position;
  }
  EXPECT_EQ(slot(f.requester->ops, 37), reinterpret_cast<void*>(f.requester->ops->write_data_set));
  EXPECT_EQ(slot(f.requester->ops, 0), nullptr);
}

TEST(TsaTables, ListsNamesAndNameSpace) {
  TsaFixture f;
  TsaRegistry* reg = SMTargetGlobal();
  SmNameList* names = nullptr;
  ASSERT_EQ(reg->ops->list_tsas(reg, "host.*", "SMA", "1.0", &names), 0u);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names->name, "HOST.TSA");
  EXPECT_EQ(names->next, nullptr);
  free(names->name);
  free(names);
  ASSERT_EQ(reg->ops->list_smdrs(reg, "*", &names), 0u);
  EXPECT_STREQ(names->name, "HOST");
  free(names->name);
  free(names);
  TsaRequester* none = nullptr;
  EXPECT_EQ(reg->ops->connect_to_tsa(reg, "OTHER.TSA", "SMA", "1.0", &SMNewTsaServiceRequestor, &none),
            kSmsTsaNotFound);

  EXPECT_EQ(f.Connect("wrong"), kTsaLoginRefused);
  f.Release();
  {
    // A login of this computer's accounts answers to its name qualified by
    // the computer, as the administration program completes it; another
    // domain's account of the same name does not.
    test::ScopedEnv computer("ORV_COMPUTERNAME", "HOST");
    EXPECT_EQ(f.Connect("secret", "host\\admin"), 0u);
    f.Release();
    EXPECT_EQ(f.Connect("secret", "OTHER\\ADMIN"), kTsaLoginRefused);
    f.Release();
    EXPECT_EQ(f.Connect("wrong", "HOST\\ADMIN"), kTsaLoginRefused);
    f.Release();
  }
  ASSERT_EQ(f.Connect(), 0u);
  uint32_t sequence = 0;
  int32_t type = 0;
  char name[kTsaNameSpaceNameSize];
  ASSERT_EQ(f.requester->ops->scan_name_spaces(f.requester, &sequence, "data:", &type, name), 0u);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(name, "NFS");
  EXPECT_EQ(f.requester->ops->scan_name_spaces(f.requester, &sequence, "DATA:", &type, name), kSmsNoMoreNameSpaces);
  uint16_t reverse = 9;
  uint8_t *s1 = nullptr, *s2 = nullptr;
  ASSERT_EQ(f.requester->ops->name_space_type_info(f.requester, 2, &reverse, &s1, &s2), 0u);
  EXPECT_EQ(reverse, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s1 + 2)), ":");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s2 + 2)), "/");
  free(s1);
  free(s2);
  char option[kTsaOptionTextSize];
  f.requester->ops->set_option(f.requester, 1, option, nullptr, nullptr);
  EXPECT_STRNE(option, "");
  f.requester->ops->set_option(f.requester, 14, option, nullptr, nullptr);
  EXPECT_STREQ(option, "");
  uint16_t block = 0;
  uint32_t total = 0, free_blocks = 0, p = 0, q = 0, a = 0, b = 0, c = 0;
  uint8_t removable = 1;
  ASSERT_EQ(f.requester->ops->resource_info(f.requester, "DATA:", &block, &total, &free_blocks, &removable, &p,
                                            &q, &a, &b, &c),
            0u);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_blocks, total);
}

TEST(TsaConfig, RefusedUnlessPrivate) {
  TsaFixture f;
  f.WriteConf(f.Conf(), 0644);
  TsaRegistry* reg = SMTargetGlobal();
  SmNameList* names = nullptr;
  EXPECT_EQ(reg->ops->list_tsas(reg, "*", "SMA", "1.0", &names), kSmsConfigRefused);
  char text[256];
  reg->ops->error_text(reg, kSmsConfigRefused, text, sizeof text);
  EXPECT_NE(std::string(text).find("0600"), std::string::npos) << text;
  f.WriteConf(f.Conf(), 0600);
  EXPECT_EQ(f.Connect(), 0u);
}

TEST(TsaConfig, ParserRefusesFaultyLines) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"tsa A.TSA\ntarget A\nresource DATA: /srv/data dir\n", true},
      {"target A\n", false},                                                   // before any tsa
      {"tsa A.TSA\n", false},                                                  // no target
      {"tsa A.TSA\ntarget A\nresource DATA /x\n", false},                      // no ':'
      {"tsa A.TSA\ntarget A\nresource ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE: /x\n", false},  // 31 characters
      {"tsa A.TSA\ntarget A\nresource DATA: /x\nresource data: /y\n", false},  // same without case
      {"tsa A.TSA\ntarget A\nresource DATA: relative\n", false},
      {"tsa A.TSA\ntarget A\nlogin U 00\n", false},
      {"tsa A/B\ntarget A\n", false},
      {"tsa A.TSA\ntarget A\nunsupported 9 zz\n", false},
      {"tsa A.TSA\ntarget A\nbogus\n", false},
  };
  for (const Case& c : cases) {
    TsaConfig config;
    std::string error;
    EXPECT_EQ(ParseTargetsConf(c.text, &config, &error), c.ok) << c.text << error;
  }
  TsaConfig config;
  std::string error;
  ASSERT_TRUE(ParseTargetsConf(cases[0].text, &config, &error));
  EXPECT_EQ(config.tsas[0].resources[0].directory, "/srv/data dir");
}

TEST(TsaConfig, FuzzedTextNeverBreaksTheParser) {
  const std::string seed = "smdr H\ntsa H.TSA\n target H\n login U " + std::string(258, 'a') +
                           "\n unsupported 1 2\n resource D: /d\n";
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(random())); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = static_cast<char>(random()); break;
      }
    }
    TsaConfig config;
    std::string error;
    ParseTargetsConf(text, &config, &error);
  }
}

// The service account's logins follow its new password: beside the old one
// first, then alone; other accounts, comments and resources stay; a TSA
// without the account's login gets one; the account answers to its plain
// and its qualified name.
TEST(TsaConfig, LoginsFollowTheAccountsNewPassword) {
  test::ScopedEnv computer("ORV_COMPUTERNAME", "H");
  std::array<uint8_t, 129> old_password{}, new_password{};
  old_password.fill(0x11);
  new_password.fill(0xA2);
  const std::string old_hex(258, '1');
  std::string new_hex;
  for (int i = 0; i < 129; ++i) new_hex += "A2";
  const std::string text = "# the logins\ntsa H.TSA\ntarget H\nlogin U " + old_hex + "\nlogin OTHER " + old_hex +
                           "\nresource D: /d\ntsa B.TSA\ntarget H\nresource E: /e";
  const std::string both = "# the logins\ntsa H.TSA\ntarget H\nlogin U " + old_hex + "\nlogin OTHER " + old_hex +
                           "\nlogin H\\U " + new_hex + "\nresource D: /d\ntsa B.TSA\ntarget H\nlogin H\\U " +
                           new_hex + "\nresource E: /e\n";
  const std::string settled = "# the logins\ntsa H.TSA\ntarget H\nlogin OTHER " + old_hex + "\nlogin H\\U " +
                              new_hex + "\nresource D: /d\ntsa B.TSA\ntarget H\nlogin H\\U " + new_hex +
                              "\nresource E: /e\n";
  EXPECT_EQ(TargetsConfWithLogin(text, "H\\U", new_password, true), both);
  EXPECT_EQ(TargetsConfWithLogin(both, "H\\U", new_password, false), settled);
  EXPECT_EQ(TargetsConfWithLogin(settled, "u", new_password, false), settled);
  EXPECT_EQ(TargetsConfWithLogin(settled, "u", new_password, true), settled);
  // Back to the old password (a save given up): the new one goes again.
  EXPECT_EQ(TargetsConfWithLogin(both, "U", old_password, false),
            "# the logins\ntsa H.TSA\ntarget H\nlogin U " + old_hex + "\nlogin OTHER " + old_hex +
                "\nresource D: /d\ntsa B.TSA\ntarget H\nlogin U " + old_hex + "\nresource E: /e\n");
  TsaConfig config;
  std::string error;
  ASSERT_TRUE(ParseTargetsConf(settled, &config, &error)) << error;
  ASSERT_EQ(config.tsas.size(), 2u);
  EXPECT_EQ(config.tsas[1].logins.size(), 1u);
}

class TsaTree : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = std::make_unique<test::ScopedTimeZone>("UTC");
    mkdir((f.data + "/sub").c_str(), 0755);
    WriteText(f.data + "/b.txt", "bbbb");
    WriteText(f.data + "/a.txt", "a");
    WriteText(f.data + "/sub/x", "xx");
    symlink("/etc/passwd", (f.data + "/out").c_str());
    ASSERT_EQ(f.Connect(), 0u);
  }
  // A backup's read of the data set `name` and its mark as backed up at
  // kMarkTime, as a marking job leaves them.
  static constexpr uint32_t kMarkTime = (46u << 25) | (3u << 21) | (4u << 16);
  // `marked` is what the mark answers.
  void ReadAndMark(const std::string& name, uint32_t marked = 0) {
    auto all = f.ScanAll(name);
    ASSERT_EQ(all.size(), 1u) << name;
    uint32_t handle = 0;
    std::vector<uint8_t> stream;
    ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream, &handle), 0u);
    ASSERT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, kMarkTime), marked);
    ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
  }
  // With the marks' place not the user's own: the marks there (a.txt
  // backed up) are not read, and a.txt stays to be backed up; a new mark
  // (b.txt) is refused, so that the job can say so, and is not written into
  // the place, whose `state` file keeps `marks`.
  void ExpectMarksPlaceRefused(const std::string& state, const std::string& marks) {
    ASSERT_EQ(f.Connect(), 0u);
    bool seen = false;
    for (auto& s : f.ScanAll("DATA:")) {
      if (s.name != "DATA:a.txt") continue;
      seen = true;
      EXPECT_EQ(s.info[24], 1) << "marks in another user's place were read";
    }
    ASSERT_TRUE(seen);
    ASSERT_NO_FATAL_FAILURE(ReadAndMark("DATA:b.txt", platform::kTsaMarksNotStored));
    char why[platform::kTsaErrorTextSize] = {};
    ASSERT_EQ(f.requester->ops->error_text(f.requester, platform::kTsaMarksNotStored, why), 0u);
    EXPECT_NE(std::string(why).find("it belongs to another user (uid 65534)"), std::string::npos)
        << why;
    f.Release();
    EXPECT_EQ(ReadText(state), marks) << "the user's marks were written into another user's place";
  }
  std::unique_ptr<test::ScopedTimeZone> zone_;
  TsaFixture f;
};

TEST_F(TsaTree, ScanReturnsDirectoryFilesThenSubdirectories) {
  SetTimes(f.data + "/a.txt", 1577934245);  // 2020-01-02 03:04:05 UTC
  auto all = f.ScanAll("DATA:");
  std::vector<std::string> names;
  for (auto& s : all) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DATA:", "DATA:a.txt", "DATA:b.txt", "DATA:out", "DATA:sub",
                                             "DATA:sub/x"}));
  EXPECT_EQ(f.last_scan_result, kSmsNoMoreDataSets);
  const auto& a = all[1].info;
  EXPECT_EQ(Le32(a, 4) & 0170777, 0100644u);      // scan value 1: the mode
  EXPECT_EQ(Le32(a, 8), static_cast<uint32_t>(getuid()));
  EXPECT_EQ(Le32(a, 16), 1u);                      // scan value 4: the size
  EXPECT_EQ(a[24], 1);                             // modified: no mark yet
  EXPECT_EQ(a[26], 0);
  EXPECT_EQ(all[4].info[26], 1);                   // sub is a directory
  EXPECT_EQ(Le32(a, 40), (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 2u);
  EXPECT_EQ(Le32(a, 44), 0u);                      // no mark
  EXPECT_EQ(a[48], 52);

  names.clear();
  for (auto& s : f.ScanAll("DATA:", kScanTypeShallow, true)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DATA:a.txt", "DATA:b.txt", "DATA:out"}));
  std::vector<uint8_t> selection = TsaFixture::Name("DATA:b*", kSelectionPattern);
  names.clear();
  for (auto& s : f.ScanAll("DATA:", kScanTypeShallow, true, selection.data())) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DATA:b.txt"}));
  f.ScanAll("DATA:missing");
  EXPECT_EQ(f.last_scan_result, kSmsNothingToScan);
  for (const char* bad : {"DATA:../x", "DATA:sub//x", "DATA:/etc", "DATA:out/x"}) {
    f.ScanAll(bad);
    EXPECT_NE(f.last_scan_result, 0u) << bad;
    EXPECT_NE(f.last_scan_result, kSmsNoMoreDataSets) << bad;
  }
}

TEST_F(TsaTree, ReturnToParentSkipsTheDirectory) {
  std::vector<uint8_t> name = TsaFixture::Name("DATA:");
  uint8_t control[kScanControlSize] = {};
  uint32_t sequence = 0;
  uint8_t *info, *names;
  std::vector<std::string> seen;
  uint32_t rc = f.requester->ops->scan_begin(f.requester, name.data(), control, nullptr, &sequence, &info, &names);
  while (rc == 0) {
    seen.push_back(TsaFixture::FirstName(names));
    if (seen.back() == "DATA:sub") f.requester->ops->return_to_parent(f.requester, &sequence);
    rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names);
  }
  EXPECT_EQ(seen.back(), "DATA:sub");
}

TEST_F(TsaTree, ModeZeroRefusedUnderAnotherProcessWriteLock) {
  test::WriteLockHolder lock(f.data + "/a.txt");
  ASSERT_TRUE(lock.held());
  auto all = f.ScanAll("DATA:a.txt");
  ASSERT_EQ(all.size(), 1u);
  std::vector<uint8_t> stream;
  EXPECT_EQ(f.ReadStream(all[0].sequence, 0, &stream), kTsaInUse);
  all = f.ScanAll("DATA:a.txt");
  stream.clear();
  EXPECT_EQ(f.ReadStream(all[0].sequence, 3, &stream), 0u);
  EXPECT_FALSE(stream.empty());
  lock.Release();
  all = f.ScanAll("DATA:a.txt");
  stream.clear();
  EXPECT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
}

// While a backup reads a file, a program that opens it with a sharing mode
// (the record engine's files, the message files) sees no conflict from the
// backup: each of the modes, from another process, while the file is held
// open for backup in mode 0; and the engine's writer gets its lock.
TEST_F(TsaTree, ModeZeroReadLeavesOtherOpensTheirSharing) {
  const std::string path = f.data + "/a.txt";
  auto all = f.ScanAll("DATA:a.txt");
  ASSERT_EQ(all.size(), 1u);
  std::vector<uint8_t> stream;
  uint32_t handle = 0;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream, &handle), 0u);
  for (const char* access : {"r", "w", "rw"}) {
    for (const char* share : {"none", "write", "all"}) {
      SCOPED_TRACE(std::string(access) + " denying " + share);
      test::ChildOptions options;
      options.pipe_stdout = true;
      test::ChildProcess other({test::TestProgram("share_holder_child"), "try", path, access, share},
                               options);
      EXPECT_EQ(other.ReadLine(), "ok");
      EXPECT_EQ(other.Wait(), 0);
    }
  }
  const EngineHandle engine = EngineOpen(path.c_str(), EngineAccess::kReadWrite,
                                         EngineShare::kDenyNone);
  ASSERT_NE(engine, kNoEngineHandle);
  bool busy = true;
  EXPECT_TRUE(EngineTryLockWrites(engine, EngineLock::kExclusive, &busy));
  EXPECT_FALSE(busy);
  (void)EngineLockWrites(engine, EngineLock::kNone);
  EXPECT_TRUE(EngineClose(engine));
  EXPECT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
}

TEST_F(TsaTree, StreamGoldenBytes) {
  WriteText(f.data + "/f", "hi", 0640);
  if (listxattr((f.data + "/f").c_str(), nullptr, 0) > 0) GTEST_SKIP() << "the file system adds attributes";
  SetTimes(f.data + "/f", 1577934245);
  auto all = f.ScanAll("DATA:f");
  ASSERT_EQ(all.size(), 1u);
  std::vector<uint8_t> stream;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
  struct stat st;
  ASSERT_EQ(lstat((f.data + "/f").c_str(), &st), 0);
  auto le = [](std::vector<uint8_t>* v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  std::vector<uint8_t> want = {
      0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00,                       // section 14
      0x10, 0x02, 0xA5, 0x5A, 0x01, 0x04, 0x1C, 0x00, 0x00, 0x00,  // section 16, length 28
      0x50, 0x01,                                               // FID 80 = 1
      0x11, 0x04, 0x02, 0x00, 0x00, 0x00,                       // name space 2
      0x27, 0x04, 0x00, 0x00, 0x05, 0x00,                       // starts 0, 5
      0x28, 0x04, 0x04, 0x00, 0x00, 0x00,                       // separators 4, 0
      0x12, 0x06, 'D', 'A', 'T', 'A', ':', 'f', 0x10, 0x00,
      0x13, 0x02, 0xA5, 0x5A, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00,  // section 19
      0x74, 0x00, 0x10, 0xE4, 0x07, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0,  // 2020-01-02 03:04:05 UTC
      0x13, 0x00,
      0x8A, 0x00, 0x02, 0xA5, 0x5A,                             // POSIX section
      0x8A, 0x01, 0x04, 0xA0, 0x81, 0x00, 0x00,                 // mode 0100640
      0x8A, 0x02, 0x04};
  le(&want, st.st_uid, 4);
  want.insert(want.end(), {0x8A, 0x03, 0x04});
  le(&want, st.st_gid, 4);
  want.insert(want.end(), {0x8A, 0x04, 0x0C});
  le(&want, 1577934245, 8);
  le(&want, 0, 4);
  want.insert(want.end(), {0x8A, 0x05, 0x0C});
  le(&want, 1577934245, 8);
  le(&want, 0, 4);
  want.insert(want.end(), {0x8A, 0x06, 0x0C});
  le(&want, static_cast<uint64_t>(st.st_ctim.tv_sec), 8);
  le(&want, static_cast<uint64_t>(st.st_ctim.tv_nsec), 4);
  want.insert(want.end(), {0x8A, 0x09, 0x08, 2, 0, 0, 0, 0, 0, 0, 0,  // size 2
                           0x8A, 0x00, 0x00,                           // end of the POSIX section
                           0x8A, 0x10, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,   // extent at 0
                           0x8A, 0x11, 0x02, 'h', 'i',                 // its bytes
                           0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00});
  EXPECT_EQ(stream, want);
}

TEST_F(TsaTree, RestoreIsAtomicAndRefusedOverAChangedFile) {
  // A sparse file: one extent far from the start.
  int fd = open((f.data + "/sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(pwrite(fd, "end", 3, 10 << 20), 3);
  close(fd);
  auto all = f.ScanAll("DATA:sparse");
  std::vector<uint8_t> stream;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
  EXPECT_LT(stream.size(), 300u);  // the hole is not stored
  ASSERT_EQ(f.Restore("DATA:copy", stream), 0u);
  struct stat st;
  ASSERT_EQ(stat((f.data + "/copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (10 << 20) + 3);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadText(f.data + "/copy").substr(10 << 20), "end");

  // Over the scanned b.txt: nothing shows before the close.
  all = f.ScanAll("DATA:a.txt");
  stream.clear();
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
  f.ScanAll("DATA:b.txt");
  std::vector<uint8_t> name = TsaFixture::Name("DATA:b.txt");
  uint32_t handle = 0;
  ASSERT_EQ(f.requester->ops->open_for_restore(f.requester, 0, name.data(), 1, &handle), 0u);
  ASSERT_EQ(f.requester->ops->write_data_set(f.requester, handle, static_cast<uint32_t>(stream.size()), stream.data()), 0u);
  EXPECT_EQ(ReadText(f.data + "/b.txt"), "bbbb");
  ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
  EXPECT_EQ(ReadText(f.data + "/b.txt"), "a");

  // A stream cut short leaves the file as it was and no temporary file.
  f.ScanAll("DATA:b.txt");
  std::vector<uint8_t> cut(stream.begin(), stream.end() - 3);
  EXPECT_EQ(f.Restore("DATA:b.txt", cut), kTsaBadStream);
  EXPECT_EQ(ReadText(f.data + "/b.txt"), "a");

  // Changed since the scan: refused.
  f.ScanAll("DATA:b.txt");
  WriteText(f.data + "/b.txt", "changed!");
  EXPECT_EQ(f.Restore("DATA:b.txt", stream), kTsaChanged);
  EXPECT_EQ(ReadText(f.data + "/b.txt"), "changed!");
  // Never scanned by this connection: refused too.
  EXPECT_EQ(f.Restore("DATA:sub/x", stream), kTsaChanged);
  std::vector<std::string> left;
  for (auto& s : f.ScanAll("DATA:")) {
    if (s.name.find(".orv-restore") != std::string::npos) left.push_back(s.name);
  }
  EXPECT_TRUE(left.empty());
}

// The names of the entries of `directory` that begin with `prefix`.
std::vector<std::string> NamesWith(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The service's temporaries are never data sets: one whose writer (a
// process of its own) still has it is passed over and stays; one whose
// writer ended before it put it into place is passed over and removed.
// Files of such names that are not the service's own (a user's, or a copy
// of a temporary with its mark) are data sets like any other.
TEST_F(TsaTree, TheServicesOwnTemporariesAreNoDataSets) {
  const std::string prefix = kTsaTemporaryPrefix;
  WriteText(f.data + "/" + prefix + "notes", "a user's file of that name");
  const int dir = open(f.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto writer = [dir] {
    auto* temporary = new TsaTemporary();  // the child ends with it open
    if (temporary->Create(dir, "") != 0) return 1;
    return temporary->Name(TsaOwnKind::kStub) == 0 ? 0 : 2;
  };
  const std::vector<std::string> before = NamesWith(f.data, prefix);
  std::string left_over;
  {
    test::OtherUserChild ended(writer, true);
    ASSERT_EQ(ended.Result(), 0);
    ended.Finish();
    const std::vector<std::string> now = NamesWith(f.data, prefix);
    ASSERT_EQ(now.size(), before.size() + 1);
    for (const std::string& name : now) {
      if (std::find(before.begin(), before.end(), name) == before.end()) left_over = name;
    }
  }
  // A copy that keeps the attributes (a user's tool): another inode.
  const std::string copy = prefix + "copy";
  ASSERT_TRUE(std::filesystem::copy_file(f.data + "/" + left_over, f.data + "/" + copy));
  char mark[400] = {};
  const ssize_t n = getxattr((f.data + "/" + left_over).c_str(), kTsaOwnMark, mark, sizeof mark);
  ASSERT_GT(n, 0);
  ASSERT_EQ(setxattr((f.data + "/" + copy).c_str(), kTsaOwnMark, mark, static_cast<size_t>(n), 0), 0);

  test::OtherUserChild live(writer, true);
  ASSERT_EQ(live.Result(), 0);
  std::string in_use;
  for (const std::string& name : NamesWith(f.data, prefix)) {
    if (name != left_over && name != copy && name != prefix + "notes") in_use = name;
  }
  ASSERT_FALSE(in_use.empty());

  std::vector<std::string> returned;
  for (const auto& s : f.ScanAll("DATA:")) {
    if (s.name.find(prefix) != std::string::npos) returned.push_back(s.name);
  }
  EXPECT_EQ(returned, (std::vector<std::string>{"DATA:" + copy, "DATA:" + prefix + "notes"}));
  std::vector<std::string> kept = {prefix + "notes", copy, in_use};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(NamesWith(f.data, prefix), kept);
  // Its writer gone, the next walk removes it.
  live.Finish();
  f.ScanAll("DATA:");
  EXPECT_EQ(NamesWith(f.data, prefix), (std::vector<std::string>{copy, prefix + "notes"}));
  close(dir);
}

// The service's own mark as it stays on what it writes: the attribute
// "user.kestrali.tsa" holding "<kind> <inode> <name>", where the name is the
// one the file was first given. A temporary's names itself; a stub's names
// the temporary it was written as, whose name carries the data set's.
TEST_F(TsaTree, OwnMarksHoldKindInodeAndTheTemporarysName) {
  auto mark_of = [](const std::string& path) {
    char value[400] = {};
    const ssize_t n = getxattr(path.c_str(), "user.kestrali.tsa", value, sizeof value);
    return n < 0 ? std::string("<no mark>") : std::string(value, static_cast<size_t>(n));
  };
  auto inode_of = [](const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino);
  };
  const int dir = open(f.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string temporary_name;
  {
    TsaTemporary temporary;
    ASSERT_EQ(temporary.Create(dir, ""), 0);
    ASSERT_EQ(temporary.Name(TsaOwnKind::kTemporary), 0);
    temporary_name = temporary.name();
    const std::string path = f.data + "/" + temporary_name;
    EXPECT_EQ(mark_of(path), "temp " + inode_of(path) + " " + temporary_name);
  }
  close(dir);
  // ".orv-restore-" and 16 random hexadecimal digits, carrying no data
  // set's name when given none.
  std::string carried = "none read";
  ASSERT_TRUE(TsaParseAsideName(temporary_name, &carried)) << temporary_name;
  EXPECT_EQ(carried, "");

  // A stub over the scanned b.txt: a stream without the POSIX section.
  f.ScanAll("DATA:b.txt");
  StreamMeta meta;
  meta.modified = 1577934245;
  const std::vector<uint8_t> name = TsaFixture::Name("DATA:b.txt");
  std::vector<uint8_t> stream;
  StreamAppendHead(&stream, name.data(), meta);
  StreamAppendEnd(&stream);
  ASSERT_EQ(f.Restore("DATA:b.txt", stream), 0u);
  const std::string stub = f.data + "/b.txt";
  EXPECT_EQ(std::filesystem::file_size(stub), 0u);
  // Written as a temporary whose name carries the data set's.
  const std::string mark = mark_of(stub);
  const std::string head = "stub " + inode_of(stub) + " ";
  ASSERT_EQ(mark.rfind(head, 0), 0u) << mark;
  ASSERT_TRUE(TsaParseAsideName(mark.substr(head.size()), &carried)) << mark;
  EXPECT_EQ(carried, "b.txt");
  EXPECT_TRUE(NamesWith(f.data, ".orv-restore-").empty());
}

// Takes CAP_LEASE out of the calling thread's effective capabilities, or
// (with `on`) puts it back from the permitted ones.
bool LeaseCapability(bool on) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << (CAP_LEASE % 32);
  if (on) {
    data[CAP_LEASE / 32].effective |= data[CAP_LEASE / 32].permitted & bit;
  } else {
    data[CAP_LEASE / 32].effective &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// A process that may take no lease on a file (it is not its owner and lacks
// CAP_LEASE) cannot tell whether another process writes it: it keeps the
// file rather than delete it. (Capabilities are the thread's: the service
// runs on it.)
TEST_F(TsaTree, AFileNoLeaseCanBeTakenOnIsKept) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string file = f.data + "/theirs";
  WriteText(file, "another user's");
  ASSERT_EQ(chown(file.c_str(), test::kOtherUser, test::kOtherGroup), 0);
  const auto all = f.ScanAll("DATA:theirs");
  ASSERT_EQ(all.size(), 1u);
  const uint32_t sequence = all[0].sequence;
  ASSERT_TRUE(LeaseCapability(false));
  const uint32_t refused = f.requester->ops->delete_data_set(f.requester, sequence);
  ASSERT_TRUE(LeaseCapability(true));
  EXPECT_EQ(refused, kTsaWritersUnknown);
  EXPECT_EQ(ReadText(file), "another user's");
  // With the right to a lease it goes.
  EXPECT_EQ(f.requester->ops->delete_data_set(f.requester, sequence), 0u);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(TsaTree, LinkOutOfTheRootIsStoredAsALink) {
  auto all = f.ScanAll("DATA:out");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(Le32(all[0].info, 4) & 0170000, 0120000u);
  std::vector<uint8_t> stream;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
  std::string text(stream.begin(), stream.end());
  EXPECT_NE(text.find("/etc/passwd"), std::string::npos);
  EXPECT_EQ(text.find("root:"), std::string::npos);  // never followed
  ASSERT_EQ(f.Restore("DATA:out2", stream), 0u);
  char target[64] = {};
  ASSERT_GT(readlink((f.data + "/out2").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/etc/passwd");
}

// The marks are the user's alone. A member of the installation's group
// (the other user, whose group the installation is given) may make the
// marks' directory before the user does and put marks there that call a
// file backed up: they are not read (the file stays to be backed up), and
// the user's marks are not written into that directory.
TEST_F(TsaTree, MarksInAPlaceOfAnotherUsersAreNeitherReadNorWritten) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  // Marks as the user's own job leaves them: a.txt backed up.
  ASSERT_NO_FATAL_FAILURE(ReadAndMark("DATA:a.txt"));
  f.Release();
  const std::string state = f.install + "/tsa/HOST.TSA/DATA.state";
  const std::string marks = ReadText(state);
  ASSERT_FALSE(marks.empty());
  std::filesystem::remove_all(f.install + "/tsa");

  ASSERT_EQ(chown(f.install.c_str(), 0, test::kOtherGroup), 0);
  ASSERT_EQ(chmod(f.install.c_str(), 01770), 0);
  ASSERT_EQ(chmod(f.scratch.path().c_str(), 0711), 0);
  test::OtherUserChild member([&] {
    if (mkdir((f.install + "/tsa").c_str(), 0755) != 0 ||
        mkdir((f.install + "/tsa/HOST.TSA").c_str(), 0755) != 0) {
      return 1;
    }
    const int fd = open(state.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && write(fd, marks.data(), marks.size()) == static_cast<ssize_t>(marks.size());
    if (fd >= 0) close(fd);
    return written ? 0 : 2;
  });
  ASSERT_EQ(member.Result(), 0);
  ExpectMarksPlaceRefused(state, marks);
}

// Either level of the marks' place is enough to refuse it: the marks'
// directory given to the other user in the user's own tsa/, or tsa/ given
// to the other user with the user's own directory in it (whose owner can
// put another in its place).
TEST_F(TsaTree, MarksWhereEitherLevelIsAnotherUsersAreNeitherReadNorWritten) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "giving a directory to another user needs root";
  ASSERT_NO_FATAL_FAILURE(ReadAndMark("DATA:a.txt"));
  f.Release();
  const std::string tsa = f.install + "/tsa";
  const std::string place = tsa + "/HOST.TSA";
  const std::string state = place + "/DATA.state";
  const std::string marks = ReadText(state);
  ASSERT_FALSE(marks.empty());
  for (const std::string& given : {place, tsa}) {
    SCOPED_TRACE(given);
    std::filesystem::remove_all(tsa);
    ASSERT_EQ(mkdir(tsa.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
    std::ofstream(state, std::ios::binary) << marks;
    ASSERT_EQ(lchown(given.c_str(), test::kOtherUser, test::kOtherGroup), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectMarksPlaceRefused(state, marks));
  }
}

TEST_F(TsaTree, MarksKeptAcrossAReleaseAndRefusedForAChangedFile) {
  ASSERT_NO_FATAL_FAILURE(ReadAndMark("DATA:a.txt"));

  const uint32_t when = kMarkTime;
  auto all = f.ScanAll("DATA:b.txt");
  uint32_t handle = 0;
  std::vector<uint8_t> stream;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream, &handle), 0u);
  WriteText(f.data + "/b.txt", "changed");
  EXPECT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, when), kTsaChanged);
  f.requester->ops->close_data_set(f.requester, &handle);

  f.Release();
  struct stat st;
  EXPECT_EQ(stat((f.install + "/tsa/HOST.TSA/DATA.state").c_str(), &st), 0);
  EXPECT_NE(stat((f.data + "/DATA.state").c_str(), &st), 0);  // never in the tree
  ASSERT_EQ(f.Connect(), 0u);
  all = f.ScanAll("DATA:");
  for (auto& s : all) {
    if (s.name == "DATA:a.txt") {
      EXPECT_EQ(s.info[24], 0);
      EXPECT_EQ(Le32(s.info, 44), when);
    } else if (s.name == "DATA:b.txt") {
      EXPECT_EQ(s.info[24], 1);
    }
  }
  std::vector<std::string> names;
  for (auto& s : f.ScanAll("DATA:", kScanTypeModifiedOnly, true)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DATA:b.txt", "DATA:out", "DATA:sub/x"}));
  WriteText(f.data + "/a.txt", "new content");
  for (auto& s : f.ScanAll("DATA:a.txt")) EXPECT_EQ(s.info[24], 1);
}

// A data set opened only to be marked (as a backup marks what it read once
// its session is safe) is marked as the scan found it: one that changed
// between the scan and the open is refused, one found again is marked.
TEST_F(TsaTree, AMarkWithoutAReadIsOfTheDataSetAsItsScanFoundIt) {
  auto all = f.ScanAll("DATA:a.txt");
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(chmod((f.data + "/a.txt").c_str(), 0600), 0);
  uint32_t handle = 0;
  ASSERT_EQ(f.requester->ops->open_for_backup(f.requester, all[0].sequence, 0, &handle), 0u);
  EXPECT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, 1), kTsaChanged);
  ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
  all = f.ScanAll("DATA:a.txt");
  EXPECT_EQ(all[0].info[24], 1);
  ASSERT_EQ(f.requester->ops->open_for_backup(f.requester, all[0].sequence, 0, &handle), 0u);
  EXPECT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, 1), 0u);
  ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
  EXPECT_EQ(f.ScanAll("DATA:a.txt")[0].info[24], 0);
}

TEST_F(TsaTree, AttributesTimesAndDirectoriesSurviveARestore) {
  const std::string file = f.data + "/sub/x";
  bool xattrs = setxattr(file.c_str(), "user.kestrali", "value", 5, 0) == 0;
  chmod(file.c_str(), 0604);
  struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  chmod((f.data + "/sub").c_str(), 0750);
  std::vector<uint8_t> base = TsaFixture::Name("DATA:sub");
  uint32_t sequence = 0;
  uint8_t *info, *names;
  ASSERT_EQ(f.requester->ops->scan_begin(f.requester, base.data(), nullptr, nullptr, &sequence, &info, &names), 0u);
  std::vector<uint8_t> dir_stream, file_stream;
  ASSERT_EQ(f.ReadStream(sequence, 0, &dir_stream), 0u);
  auto all = f.ScanAll("DATA:sub/x");
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &file_stream), 0u);
  ASSERT_EQ(f.Restore("DATA:copy", dir_stream), 0u);
  ASSERT_EQ(f.Restore("DATA:copy/x", file_stream, 7), 0u);
  struct stat st;
  ASSERT_EQ(stat((f.data + "/copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((f.data + "/copy/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(ReadText(f.data + "/copy/x"), "xx");
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr((f.data + "/copy/x").c_str(), "user.kestrali", value, sizeof value), 5);
    EXPECT_STREQ(value, "value");
  }
  // A name that climbs out of the resource is refused.
  std::vector<uint8_t> name = TsaFixture::Name("DATA:../escape");
  uint32_t handle = 0;
  EXPECT_EQ(f.requester->ops->open_for_restore(f.requester, 0, name.data(), 1, &handle), kTsaBadName);
}

// The bytes of a file go from the file to the reader in pieces of at most
// 64 KiB whatever the reader asks for; a file cut short while it is read ends
// its data with the extent under way, completed with zeros.
TEST_F(TsaTree, LargeFilesStreamWhateverTheReadSize) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  WriteText(f.data + "/big", big);
  auto all = f.ScanAll("DATA:big");
  std::vector<uint8_t> stream;
  ASSERT_EQ(f.ReadStream(all[0].sequence, 0, &stream), 0u);
  EXPECT_LT(stream.size(), big.size() + 400);
  ASSERT_EQ(f.Restore("DATA:copy", stream), 0u);
  EXPECT_EQ(ReadText(f.data + "/copy"), big);

  all = f.ScanAll("DATA:big");
  uint32_t handle = 0;
  ASSERT_EQ(f.requester->ops->open_for_backup(f.requester, all[0].sequence, 0, &handle), 0u);
  std::vector<uint8_t> cut;
  uint8_t buffer[777];
  bool truncated = false;
  for (;;) {
    uint32_t got = 0;
    ASSERT_EQ(f.requester->ops->read_data_set(f.requester, handle, sizeof buffer, &got, buffer), 0u);
    cut.insert(cut.end(), buffer, buffer + got);
    if (!truncated && cut.size() > 1000) {
      ASSERT_EQ(truncate((f.data + "/big").c_str(), 70000), 0);
      truncated = true;
    }
    if (got < sizeof buffer) break;
  }
  // Its close says that it changed while it was read.
  ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), kTsaChangedWhileRead);
  EXPECT_LT(cut.size(), 2 * 65536u + 400);  // no extents after the cut
  f.ScanAll("DATA:copy");
  ASSERT_EQ(f.Restore("DATA:copy", cut), 0u);
  const std::string copy = ReadText(f.data + "/copy");
  ASSERT_EQ(copy.size(), big.size());
  EXPECT_EQ(copy.substr(0, 70000), big.substr(0, 70000));
  EXPECT_EQ(copy.substr(70000), std::string(big.size() - 70000, '\0'));
}

// A file that changes between the open and the end of its stream: the
// stream keeps the length the open found, the close says so and the mark is
// refused; a file left alone closes clean and is marked.
TEST_F(TsaTree, ACloseSaysWhetherTheFileChangedWhileItWasRead) {
  const size_t size = 200000;  // larger than what is read ahead
  std::string original(size, '\0');
  for (size_t i = 0; i < size; ++i) original[i] = static_cast<char>(i * 7 + 3);
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    uint32_t close;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, 0},
      {"grown", [](const std::string& path) {
         std::FILE* out = std::fopen(path.c_str(), "ab");
         std::fputs("more", out);
         std::fclose(out);
       }, kTsaChangedWhileRead},
      {"written in place", [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "x", 1, 150000), 1);
         close(fd);
       }, kTsaChangedWhileRead},
      {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); },
       kTsaChangedWhileRead},
  };
  const uint32_t when = (46u << 25) | (3u << 21) | (4u << 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = f.data + "/changing";
    WriteText(path, original);
    // The change must show in the file's times, which the clock's tick
    // rounds: the file is dated back first.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    auto all = f.ScanAll("DATA:changing");
    uint32_t handle = 0;
    ASSERT_EQ(f.requester->ops->open_for_backup(f.requester, all[0].sequence, 0, &handle), 0u);
    std::vector<uint8_t> stream;
    uint8_t buffer[4096];
    bool changed = false;
    for (;;) {
      uint32_t got = 0;
      ASSERT_EQ(f.requester->ops->read_data_set(f.requester, handle, sizeof buffer, &got, buffer), 0u);
      stream.insert(stream.end(), buffer, buffer + got);
      if (!changed && stream.size() > 10000) {
        c.change(path);
        changed = true;
      }
      if (got < sizeof buffer) break;
    }
    EXPECT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, when),
              c.close == 0 ? 0u : kTsaChanged);
    EXPECT_EQ(f.requester->ops->close_data_set(f.requester, &handle), c.close);
    // Restored, the stream is as long as the file was at its open.
    f.ScanAll("DATA:copy");
    ASSERT_EQ(f.Restore("DATA:copy", stream), 0u);
    EXPECT_EQ(ReadText(f.data + "/copy").size(), size);
    unlink((f.data + "/copy").c_str());
  }
}

TEST_F(TsaTree, VanishedAndRootGone) {
  auto all = f.ScanAll("DATA:a.txt");
  unlink((f.data + "/a.txt").c_str());
  std::vector<uint8_t> stream;
  EXPECT_EQ(f.ReadStream(all[0].sequence, 0, &stream), kTsaDataSetGone);
  all = f.ScanAll("DATA:b.txt");
  std::string moved = f.data + ".moved";
  rename(f.data.c_str(), moved.c_str());
  EXPECT_EQ(f.ReadStream(all[0].sequence, 0, &stream), kSmsResourceGone);
  rename(moved.c_str(), f.data.c_str());
}

// Descriptors the process holds now.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Walks from `base`, handing `each` every data set the walk returns, passes
// over or names as changed, with its result; the result that ended it.
uint32_t Walk(TsaFixture& f, const std::string& base,
              const std::function<void(uint32_t rc, const std::string& name, const uint8_t* info)>& each) {
  std::vector<uint8_t> name = TsaFixture::Name(base);
  uint8_t control[kScanControlSize] = {};
  uint32_t sequence = 0;
  uint8_t *info = nullptr, *names = nullptr;
  uint32_t rc = f.requester->ops->scan_begin(f.requester, name.data(), control, nullptr, &sequence, &info, &names);
  for (; rc == 0 || rc == kTsaScanPassedOver || rc == kTsaScanDirectoryChanged;
       rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names)) {
    each(rc, TsaFixture::FirstName(names), info);
  }
  return rc;
}

// Data sets renamed while a walk runs (between two of its calls) are not
// left out silently: the walk passes each over by name (a file whose name no
// longer stats, a directory returned that no longer lists, a directory whose
// name no longer stats) and goes on with the rest.
TEST_F(TsaTree, DataSetsRenamedDuringTheWalkArePassedOverByName) {
  const std::string walk = f.data + "/walk";
  for (const char* d : {"", "/d1", "/d2", "/d3"}) mkdir((walk + d).c_str(), 0755);
  // Larger than the files read ahead: the walk looks at each name as it
  // reaches it.
  const std::string big(kTsaAheadLargest + 1, 'x');
  for (const char* file : {"/a", "/b", "/c", "/d1/in", "/d2/in", "/d3/in"}) WriteText(walk + file, big);
  std::vector<std::string> seen;
  const uint32_t rc = Walk(f, "DATA:walk", [&](uint32_t rc, const std::string& name, const uint8_t* info) {
    const char* how = rc == 0 ? "" : rc == kTsaScanPassedOver ? "passed over " : "changed ";
    seen.push_back(how + name + (info[kScanInfoFlagAt + 2] ? "/" : ""));
    if (name == "DATA:walk/a") {
      ASSERT_EQ(::rename((walk + "/b").c_str(), (walk + "/b2").c_str()), 0);
    }
    if (name == "DATA:walk/d1" && rc == 0) {
      ASSERT_EQ(::rename((walk + "/d1").c_str(), (walk + "/e1").c_str()), 0);
      ASSERT_EQ(::rename((walk + "/d2").c_str(), (walk + "/e2").c_str()), 0);
    }
  });
  EXPECT_EQ(rc, kSmsNoMoreDataSets);
  EXPECT_EQ(seen, (std::vector<std::string>{"DATA:walk/", "DATA:walk/a", "passed over DATA:walk/b",
                                            "DATA:walk/c", "DATA:walk/d1/", "passed over DATA:walk/d1/",
                                            "passed over DATA:walk/d2/", "DATA:walk/d3/",
                                            "DATA:walk/d3/in", "changed DATA:walk/"}));
  char text[kTsaErrorTextSize] = {};
  ASSERT_EQ(f.requester->ops->error_text(f.requester, kTsaScanPassedOver, text), 0u);
  EXPECT_NE(std::string(text).find("renamed or removed"), std::string::npos) << text;
}

// Returns once the clock the file system stamps change times with has passed
// the change time of `path`.
void PassTheTickOf(const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  for (;;) {
    const struct timespec now = TsaListedDirectories::Now();
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
    sched_yield();
  }
}

// Waits until this process holds every one of `paths` open (the read ahead's
// threads open them); false when that has not come within two minutes, far
// longer than opening them takes on any machine.
bool WaitUntilOpen(const std::vector<std::string>& paths) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
      if (!error) open.insert(target.string());
    }
    if (std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return open.count(p) != 0; })) {
      return true;
    }
    if (std::chrono::steady_clock::now() > limit) return false;
    sched_yield();
  }
}

// At the end of a walk, the directories it listed that changed while it ran
// are named: those that hold a data set the walk did not return as it is
// now (moved there from a directory not yet listed, made there, renamed
// there, put over a file already returned). Changes that leave nothing out
// name none: a data set removed after it was returned, a file rewritten in
// place, anything done in a directory not yet listed.
TEST_F(TsaTree, DirectoriesThatChangedWhileTheWalkRanAreNamedAtItsEnd) {
  const std::string walk = f.data + "/walk";
  struct Case {
    const char* what;
    std::function<void()> act;  // while the walk holds at DATA:walk/d2
    std::vector<std::string> changed;
  };
  auto move = [&](const char* from, const char* to) {
    ASSERT_EQ(::rename((walk + from).c_str(), (walk + to).c_str()), 0) << from;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, {}},
      {"a file from a directory not yet listed into one listed", [&] { move("/d3/f", "/d0/g"); },
       {"DATA:walk/d0"}},
      {"a directory into one listed", [&] { move("/d3/sub", "/d1/sub"); }, {"DATA:walk/d1"}},
      {"a file over one returned", [&] { move("/d3/f", "/d0/f"); }, {"DATA:walk/d0"}},
      {"a listed directory renamed", [&] { move("/d0", "/d0x"); }, {"DATA:walk"}},
      {"a file made in a listed directory", [&] { WriteText(walk + "/d1/new", "n"); }, {"DATA:walk/d1"}},
      {"moves into two listed directories",
       [&] {
         move("/d3/sub", "/d0/sub");
         move("/d3/f", "/d1/f2");
       },
       {"DATA:walk/d0", "DATA:walk/d1"}},
      {"a file returned removed", [&] { ASSERT_EQ(::unlink((walk + "/d0/f").c_str()), 0); }, {}},
      {"a file returned rewritten in place", [&] { WriteText(walk + "/d1/f", "rewritten"); }, {}},
      {"a file made in a directory not yet listed", [&] { WriteText(walk + "/d3/new", "n"); }, {}},
      {"a file moved within a directory not yet listed", [&] { move("/d3/f", "/d3/f2"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(walk);
    for (const char* d : {"", "/d0", "/d1", "/d2", "/d3", "/d3/sub"}) mkdir((walk + d).c_str(), 0755);
    for (const char* file : {"/d0/f", "/d1/f", "/d2/f", "/d3/f", "/d3/sub/x"}) WriteText(walk + file, "data");
    // Directories changed in the tick of the walk's look are looked into
    // at its end whatever their change time says (a file rewritten in place
    // there would be taken for one put in its place): the walk begins once
    // the clock has passed their change times.
    for (const char* d : {"", "/d0", "/d1", "/d2", "/d3", "/d3/sub"}) PassTheTickOf(walk + d);
    std::vector<std::string> changed;
    const uint32_t rc = Walk(f, "DATA:walk", [&](uint32_t rc, const std::string& name, const uint8_t* info) {
      EXPECT_NE(rc, kTsaScanPassedOver) << name;
      if (rc == kTsaScanDirectoryChanged) {
        EXPECT_EQ(info[kScanInfoFlagAt + 2], 1) << name;
        changed.push_back(name);
      }
      if (rc == 0 && name == "DATA:walk/d2") {
        ASSERT_NO_FATAL_FAILURE(c.act());
      }
    });
    EXPECT_EQ(rc, kSmsNoMoreDataSets);
    EXPECT_EQ(changed, c.changed);
  }
  char text[kTsaErrorTextSize] = {};
  ASSERT_EQ(f.requester->ops->error_text(f.requester, kTsaScanDirectoryChanged, text), 0u);
  EXPECT_NE(std::string(text).find("after it was listed"), std::string::npos) << text;
}

// The caller's own test of the data sets a walk missed: a directory is named
// only for those it would have taken, and counts only those. The test is
// handed each one as a scan entry would show it (its full name, a file).
// A requester of another kind does not keep it.
TEST_F(TsaTree, ADirectoryIsNamedOnlyForMissedDataSetsTheCallerWouldTake) {
  const std::string walk = f.data + "/walk";
  std::vector<std::string> asked;
  const TsaMissedFilter no_tmp = [](void* argument, uint8_t* info, uint8_t* names) {
    const std::string name = TsaFixture::FirstName(names);
    static_cast<std::vector<std::string>*>(argument)->push_back(name + (info[kScanInfoFlagAt + 2] ? "/" : ""));
    return !name.ends_with(".tmp");
  };
  ASSERT_EQ(TsaSetMissedFilter(f.requester, no_tmp, &asked), 0u);
  struct Case {
    std::vector<std::string> made;  // in d0 while the walk holds at DATA:walk/d1
    std::vector<std::string> changed;
    uint32_t missed;
  };
  const std::vector<Case> cases = {
      {{"a.tmp"}, {}, 0},
      {{"a.tmp", "b.txt"}, {"DATA:walk/d0"}, 1},
      {{"a.txt", "b.txt"}, {"DATA:walk/d0"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made.back());
    std::filesystem::remove_all(walk);
    for (const char* d : {"", "/d0", "/d1"}) mkdir((walk + d).c_str(), 0755);
    for (const char* file : {"/d0/f", "/d1/f"}) WriteText(walk + file, "data");
    for (const char* d : {"", "/d0", "/d1"}) PassTheTickOf(walk + d);
    asked.clear();
    std::vector<std::string> changed;
    uint32_t missed = 0;
    const uint32_t rc = Walk(f, "DATA:walk", [&](uint32_t rc, const std::string& name, const uint8_t* info) {
      if (rc == kTsaScanDirectoryChanged) {
        changed.push_back(name);
        std::memcpy(&missed, info + kScanInfoValueAt + 12, sizeof missed);  // little-endian on this host
      }
      if (rc == 0 && name == "DATA:walk/d1") {
        for (const std::string& made : c.made) WriteText(walk + "/d0/" + made, "n");
      }
    });
    EXPECT_EQ(rc, kSmsNoMoreDataSets);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(missed, c.missed);
    std::vector<std::string> expected;
    for (const std::string& made : c.made) expected.push_back("DATA:walk/d0/" + made);
    std::sort(asked.begin(), asked.end());  // in the directory's own order
    EXPECT_EQ(asked, expected);
  }
  ASSERT_EQ(TsaSetMissedFilter(f.requester, nullptr, nullptr), 0u);
  TsaRequester other{nullptr};  // not one of this target service's
  EXPECT_EQ(TsaSetMissedFilter(&other, no_tmp, &asked), kTsaUnsupported);
}

// A directory whose change time falls at or after the clock read before its
// state was taken may hide a change made in the same tick: the end of the
// walk looks into it although its change time did not move. One stamped
// before that clock is looked into only when its change time moved.
TEST(TsaListed, ADirectoryChangedInTheTickOfItsLookIsLookedIntoAtTheEnd) {
  test::ScratchDir scratch;
  const std::string dir = scratch.File("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteText(dir + "/f", "x");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  const int parent = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  auto shifted = [&](long nanoseconds) {
    struct timespec t = st.st_ctim;
    t.tv_nsec += nanoseconds;
    if (t.tv_nsec < 0) {
      t.tv_nsec += 1000000000L;
      --t.tv_sec;
    } else if (t.tv_nsec >= 1000000000L) {
      t.tv_nsec -= 1000000000L;
      ++t.tv_sec;
    }
    return t;
  };
  struct Case {
    long before;  // the clock read before the look, from the change time
    bool looked_into;
  } cases[] = {{-1, true}, {0, true}, {1, false}};
  for (const Case& c : cases) {
    TsaListedDirectories listed;
    listed.Add(TsaListedDirectories::kNone, "", st, shifted(c.before));
    size_t asked = 0;
    auto changed = listed.Changed(parent, "d", {"d"}, [&](const std::vector<std::string>& path,
                                                          const struct stat&, int) {
      ++asked;
      EXPECT_EQ(path, (std::vector<std::string>{"d", "f"}));
      return true;
    });
    EXPECT_EQ(asked, c.looked_into ? 1u : 0u) << c.before;
    EXPECT_EQ(changed.size(), c.looked_into ? 1u : 0u) << c.before;
  }
  close(parent);
}

// Files just under, at and just over the largest a walk reads ahead come
// out whole, whichever way each was read.
TEST_F(TsaTree, FilesAroundTheReadAheadBoundComeOutWhole) {
  mkdir((f.data + "/bound").c_str(), 0755);
  WriteText(f.data + "/bound/a", "first");
  std::map<std::string, std::string> contents;
  for (const uint64_t size : {kTsaAheadLargest - 1, kTsaAheadLargest, kTsaAheadLargest + 1}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + size) % 251);
    const std::string name = "DATA:bound/f" + std::to_string(size);
    WriteText(f.data + "/bound/f" + std::to_string(size), data);
    contents[name] = data;
  }
  std::vector<uint8_t> base = TsaFixture::Name("DATA:bound");
  uint8_t control[kScanControlSize] = {};
  uint32_t sequence = 0;
  uint8_t *info = nullptr, *names = nullptr;
  uint32_t rc = f.requester->ops->scan_begin(f.requester, base.data(), control, nullptr, &sequence, &info, &names);
  std::map<std::string, std::vector<uint8_t>> streams;
  int checked = 0;
  for (; rc == 0; rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names)) {
    const std::string name = TsaFixture::FirstName(names);
    if (name == "DATA:bound/a") usleep(300 * 1000);  // time for the others to be read ahead
    auto it = contents.find(name);
    if (it == contents.end()) continue;
    std::vector<uint8_t> stream;
    ASSERT_EQ(f.ReadStream(sequence, 0, &stream), 0u) << name;
    streams[name] = std::move(stream);
    ++checked;
  }
  EXPECT_EQ(rc, kSmsNoMoreDataSets);
  EXPECT_EQ(checked, 3);
  // Each stream, restored under a new name, gives the file back.
  for (const auto& [name, stream] : streams) {
    const std::string copy = "copy" + name.substr(name.find("/f") + 2);
    ASSERT_EQ(f.Restore("DATA:" + copy, stream), 0u) << name;
    EXPECT_TRUE(ReadText(f.data + "/" + copy) == contents[name]) << name;
  }
}

// Every data set closed is let go of (its descriptor and its read lock):
// at once by a walk of only the modified files, which reads nothing ahead
// (and comes first here, before any thread was needed), and by the time its
// scan ends by a walk that reads ahead.
TEST_F(TsaTree, ClosedDataSetsAreLetGoOf) {
  struct Case {
    uint32_t type;
    int files;
    size_t most_held_while_scanning;
  };
  const Case cases[] = {{kScanTypeModifiedOnly, 100, 4}, {0u, 10, 4 + 10}};
  for (const Case& c : cases) {
    const std::string dir = "many" + std::to_string(c.type);
    mkdir((f.data + "/" + dir).c_str(), 0755);
    for (int i = 0; i < c.files; ++i) WriteText(f.data + "/" + dir + "/f" + std::to_string(i), "data");
    std::vector<uint8_t> base = TsaFixture::Name("DATA:" + dir);
    uint8_t control[kScanControlSize] = {};
    control[kScanControlTypeAt] = static_cast<uint8_t>(c.type);
    const size_t before = OpenDescriptors();
    size_t most = 0;
    uint32_t sequence = 0;
    uint8_t *info = nullptr, *names = nullptr;
    int read = 0;
    uint32_t rc = f.requester->ops->scan_begin(f.requester, base.data(), control, nullptr, &sequence, &info, &names);
    for (; rc == 0; rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names)) {
      if (TsaFixture::FirstName(names) == "DATA:" + dir) continue;
      std::vector<uint8_t> stream;
      EXPECT_EQ(f.ReadStream(sequence, 0, &stream), 0u);
      ++read;
      most = std::max(most, OpenDescriptors() - before);
    }
    EXPECT_EQ(rc, kSmsNoMoreDataSets);
    EXPECT_EQ(read, c.files) << c.type;
    EXPECT_LE(most, c.most_held_while_scanning) << "scan type " << c.type;
    EXPECT_EQ(f.requester->ops->scan_end(f.requester, &sequence, &info, &names), 0u);
    EXPECT_LE(OpenDescriptors(), before + 2) << "scan type " << c.type;
  }
}

// The identities a restore checks are kept by full name: the same name in
// two directories are two data sets.
TEST_F(TsaTree, RestoreOverFilesOfTheSameNameInTwoDirectories) {
  WriteText(f.data + "/x", "top x, longer than the other");
  std::vector<uint8_t> top, sub;
  ASSERT_EQ(f.ReadStream(f.ScanAll("DATA:x")[0].sequence, 0, &top), 0u);
  ASSERT_EQ(f.ReadStream(f.ScanAll("DATA:sub/x")[0].sequence, 0, &sub), 0u);
  f.ScanAll("DATA:");
  EXPECT_EQ(f.Restore("DATA:x", top), 0u);
  EXPECT_EQ(f.Restore("DATA:sub/x", sub), 0u);
  EXPECT_EQ(ReadText(f.data + "/x"), "top x, longer than the other");
  EXPECT_EQ(ReadText(f.data + "/sub/x"), "xx");
}

// A walk looks at the root again in every directory it opens data sets from.
TEST_F(TsaTree, RootGoneNoticedInTheNextDirectoryOfAWalk) {
  std::vector<uint8_t> base = TsaFixture::Name("DATA:");
  uint8_t control[kScanControlSize] = {};
  uint32_t sequence = 0;
  uint8_t *info = nullptr, *names = nullptr;
  std::vector<uint8_t> stream;
  const std::string moved = f.data + ".moved";
  uint32_t rc = f.requester->ops->scan_begin(f.requester, base.data(), control, nullptr, &sequence, &info, &names);
  for (; rc == 0; rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names)) {
    const std::string name = TsaFixture::FirstName(names);
    if (name == "DATA:a.txt") {
      EXPECT_EQ(f.ReadStream(sequence, 0, &stream), 0u);
      ASSERT_EQ(rename(f.data.c_str(), moved.c_str()), 0);
    } else if (name == "DATA:sub/x") {
      EXPECT_EQ(f.ReadStream(sequence, 0, &stream), kSmsResourceGone);
    }
  }
  EXPECT_EQ(rc, kSmsNoMoreDataSets);
  ASSERT_EQ(rename(moved.c_str(), f.data.c_str()), 0);
}

// Files are opened (and small ones read) ahead of the requests; what the
// requests get is still what the files hold when they come: a write lock held
// at the open refuses mode 0, one given up before the open does not, a file
// changed or replaced after the read ahead, or removed or rewritten after the
// scan returned it, is found as it is now, and a change after the open keeps
// the mark off.
class TsaAheadTree : public TsaTree {
 protected:
  void SetUp() override {
    TsaTree::SetUp();
    mkdir((f.data + "/many").c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) WriteText(File(i), "old-" + std::to_string(10 + i));
    ASSERT_EQ(pipe(ready_), 0);
    ASSERT_EQ(pipe(go_), 0);
    child_ = fork();
    if (child_ == 0) {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      int held = open(File(kHeld).c_str(), O_RDWR), released = open(File(kReleased).c_str(), O_RDWR);
      char c = fcntl(held, F_SETLK, &lock) == 0 && fcntl(released, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!write(ready_[1], &c, 1);
      (void)!read(go_[0], &c, 1);
      lock.l_type = F_UNLCK;
      c = fcntl(released, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!write(ready_[1], &c, 1);
      (void)!read(go_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready_[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  }
  void TearDown() override {
    (void)!write(go_[1], "xx", 2);
    int status;
    waitpid(child_, &status, 0);
  }
  std::string File(int i) const { return f.data + "/many/f" + std::to_string(10 + i); }
  // After the first file was returned: once the others are held by the
  // read ahead (all but those the child locks), the changes behind its back.
  // The file put in the place of another is born after `began` (a time
  // after the walk began) by its file system's stamp too: a new version, not
  // a file moved in.
  void ChangeBehindTheReadAhead(const struct timespec& began) {
    std::vector<std::string> held;
    for (int i = 1; i < kFiles; ++i) {
      if (i != kHeld && i != kReleased) held.push_back(File(i));
    }
    ASSERT_TRUE(WaitUntilOpen(held));
    WriteText(File(kChanged), "changed in place");
    for (;;) {
      WriteText(File(kReplaced) + ".new", "new-14");
      struct statx sx = {};
      ASSERT_EQ(statx(AT_FDCWD, (File(kReplaced) + ".new").c_str(), 0, STATX_BTIME, &sx), 0);
      ASSERT_NE(sx.stx_mask & STATX_BTIME, 0u) << "the file system keeps no birth times";
      if (sx.stx_btime.tv_sec > began.tv_sec ||
          (sx.stx_btime.tv_sec == began.tv_sec && sx.stx_btime.tv_nsec > static_cast<uint32_t>(began.tv_nsec))) {
        break;
      }
      ASSERT_EQ(unlink((File(kReplaced) + ".new").c_str()), 0);
      sched_yield();
    }
    ASSERT_EQ(rename((File(kReplaced) + ".new").c_str(), File(kReplaced).c_str()), 0);
    char c = 0;
    ASSERT_EQ(write(go_[1], "r", 1), 1);
    ASSERT_EQ(read(ready_[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  }
  // Reads and marks file i as the scan's current data set.
  void Check(int i, uint32_t sequence) {
    std::vector<uint8_t> stream;
    uint32_t handle = 0;
    if (i == kHeld) {
      EXPECT_EQ(f.ReadStream(sequence, 0, &stream), kTsaInUse) << i;
      return;
    }
    if (i == kRemovedAfterScan) {
      ASSERT_EQ(unlink(File(i).c_str()), 0);
      EXPECT_EQ(f.ReadStream(sequence, 0, &stream), kTsaDataSetGone) << i;
      return;
    }
    if (i == kRewrittenAfterScan) WriteText(File(i), "rewritten after the scan");
    ASSERT_EQ(f.ReadStream(sequence, 0, &stream, &handle), 0u) << i;
    const std::string want = i == kChanged             ? "changed in place"
                             : i == kReplaced          ? "new-14"
                             : i == kRewrittenAfterScan ? "rewritten after the scan"
                                                        : "old-" + std::to_string(10 + i);
    EXPECT_NE(std::search(stream.begin(), stream.end(), want.begin(), want.end()), stream.end()) << i;
    if (i == kChangedAfterOpen) WriteText(File(i), "changed after the open");
    EXPECT_EQ(f.requester->ops->mark_backed_up(f.requester, handle, 1, 1), i == kChangedAfterOpen ? kTsaChanged : 0u)
        << i;
    ASSERT_EQ(f.requester->ops->close_data_set(f.requester, &handle), 0u);
    ++checked_;
  }
  static constexpr int kFiles = 20, kChanged = 3, kReplaced = 4, kHeld = 5, kChangedAfterOpen = 6, kReleased = 7,
                       kRemovedAfterScan = 8, kRewrittenAfterScan = 9;
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t child_ = -1;
  int checked_ = 0;
};

TEST_F(TsaAheadTree, WalkOfADirectory) {
  // A file of the resource from before the walk, moved over a file the walk
  // has taken.
  WriteText(f.data + "/outside", "outside");
  std::vector<uint8_t> base = TsaFixture::Name("DATA:many");
  uint8_t control[kScanControlSize] = {};
  uint32_t sequence = 0;
  uint8_t *info = nullptr, *names = nullptr;
  ASSERT_EQ(f.requester->ops->scan_begin(f.requester, base.data(), control, nullptr, &sequence, &info, &names), 0u);
  ASSERT_EQ(f.requester->ops->scan_next(f.requester, &sequence, &info, &names), 0u);
  ASSERT_EQ(TsaFixture::FirstName(names), "DATA:many/f10");
  struct timespec began = {};
  clock_gettime(CLOCK_REALTIME, &began);
  ASSERT_NO_FATAL_FAILURE(ChangeBehindTheReadAhead(began));
  uint32_t rc = 0;
  for (int i = 0; rc == 0; ++i, rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names)) {
    ASSERT_EQ(TsaFixture::FirstName(names), "DATA:many/f" + std::to_string(10 + i));
    Check(i, sequence);
    if (i == kFiles - 1) {
      ASSERT_EQ(rename((f.data + "/outside").c_str(), File(0).c_str()), 0);
    }
  }
  // A file that was there before the walk was moved over one the walk took:
  // the end of the walk names the directory, with one data set left out. The
  // files changed in place, or made in the place of another after the
  // listing, are not among them.
  ASSERT_EQ(rc, kTsaScanDirectoryChanged);
  EXPECT_EQ(TsaFixture::FirstName(names), "DATA:many");
  uint32_t missed = 0;
  std::memcpy(&missed, info + kScanInfoValueAt + 12, sizeof missed);  // little-endian on this host
  EXPECT_EQ(missed, 1u);
  EXPECT_EQ(f.requester->ops->scan_next(f.requester, &sequence, &info, &names), kSmsNoMoreDataSets);
  EXPECT_EQ(checked_, kFiles - 2);
}

TEST_F(TsaAheadTree, ScansBegunAtOneFileAfterAnother) {
  for (int i = 0; i < kFiles; ++i) {
    auto all = f.ScanAll("DATA:many/f" + std::to_string(10 + i));
    ASSERT_EQ(all.size(), 1u);
    if (i == 0) {
      struct timespec now = {};
      clock_gettime(CLOCK_REALTIME, &now);
      ASSERT_NO_FATAL_FAILURE(ChangeBehindTheReadAhead(now));
    }
    Check(i, all[0].sequence);
  }
  EXPECT_EQ(checked_, kFiles - 2);
}

TEST(TsaStream, FuzzedStreamsNeverBreakTheParser) {
  StreamMeta meta;
  meta.posix = true;
  meta.mode = 0100644;
  meta.size = 5;
  meta.xattrs.push_back({"user.a", "v"});
  std::vector<uint8_t> name;
  TsaAppendName(&name, {2, 0, "DATA:x/y", {}, {}});
  std::vector<uint8_t> seed;
  StreamAppendHead(&seed, name.data(), meta);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  StreamAppendExtent(&seed, 0, bytes, 5);
  StreamAppendEnd(&seed);
  {
    StreamParser whole({});
    ASSERT_TRUE(whole.Feed(seed.data(), seed.size()));
    EXPECT_TRUE(whole.Complete());
  }
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> s = seed;
    int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % s.size();
      if (random() % 4 == 0) {
        s.insert(s.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
      } else {
        s[at] = static_cast<uint8_t>(random());
      }
    }
    uint64_t written = 0;
    StreamParser::Sink sink;
    sink.head = [](const StreamMeta&) { return true; };
    sink.extent = [&written](uint64_t, const uint8_t*, size_t length) {
      written += length;
      return true;
    };
    StreamParser parser(sink);
    for (size_t pos = 0; pos < s.size();) {
      size_t n = 1 + random() % 40;
      if (n > s.size() - pos) n = s.size() - pos;
      if (!parser.Feed(s.data() + pos, n)) break;
      pos += n;
    }
    EXPECT_LE(written, s.size());
  }
}

}  // namespace
}  // namespace orv::platform
