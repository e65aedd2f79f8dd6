#include "platform/host_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

using test::ScopedEnv;

// This machine is THISHOST; its share table (a registry tree in a scratch
// directory) holds DATA -> D:\EXPORT and a share without a path entry.
class HostPathTest : public ::testing::Test {
 protected:
  HostPathTest() {
    std::string shares = registry_.path() +
                         "/THISHOST/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares";
    std::filesystem::create_directories(shares);
    std::string data("MaxUses=4294967295\0Path=D:\\EXPORT\0Permissions=0\0Type=0\0", 55);
    std::ofstream(shares + "/DATA", std::ios::binary) << data;
    std::string no_path("Remark=none\0", 12);
    std::ofstream(shares + "/NOPATH", std::ios::binary) << no_path;
  }

  test::ScratchDir registry_;
  ScopedEnv drives_{"ORV_DRIVES", "C=/,D=/srv/data"};
  ScopedEnv netroot_{"ORV_NETROOT", nullptr};
  ScopedEnv computer_{"ORV_COMPUTERNAME", "THISHOST"};
  ScopedEnv registry_root_{"ORV_REGISTRY", registry_.path().c_str()};
};

struct MapCase {
  const char* system;
  const char* host;  // null: refused
  int error;
};

TEST_F(HostPathTest, MapsEveryNotation) {
  const MapCase cases[] = {
      // drives
      {"C:\\var\\lib\\kestrali", "/var/lib/kestrali", 0},
      {"c:\\var", "/var", 0},
      {"C:\\", "/", 0},
      {"C:", "/", 0},
      {"D:\\a\\b", "/srv/data/a/b", 0},
      {"D:", "/srv/data", 0},
      {"D:a", "/srv/data/a", 0},
      {"E:\\x", nullptr, ENOENT},
      // the current drive
      {"\\var\\x", "/var/x", 0},
      {"/var/x", "/var/x", 0},
      {"\\a\\.\\b\\\\c\\", "/a/b/c", 0},
      {"C:\\a\\..\\b", "/b", 0},
      // shares of this machine
      {"\\\\THISHOST\\DATA\\x\\y", "/srv/data/EXPORT/x/y", 0},
      {"\\\\thishost\\DATA", "/srv/data/EXPORT", 0},
      {"\\\\THISHOST\\C$\\etc", "/etc", 0},
      {"\\\\THISHOST\\MISSING\\x", nullptr, ENOENT},
      {"\\\\THISHOST\\NOPATH\\x", nullptr, ENOENT},
      // other machines
      {"\\\\OTHER\\SHARE\\p\\q", "/net/OTHER/SHARE/p/q", 0},
      {"\\\\OTHER\\SHARE", "/net/OTHER/SHARE", 0},
      {"\\\\OTHER", nullptr, ENOENT},
      {"OTHER/VOL:p\\q", "/net/OTHER/VOL/p/q", 0},
      {"OTHER\\VOL:\\p", "/net/OTHER/VOL/p", 0},
      {"SYS:PUBLIC", nullptr, ENOENT},
      // relative
      {"a\\b", "a/b", 0},
      {"..\\a", "../a", 0},
      {".", ".", 0},
      {"", nullptr, ENOENT},
  };
  for (const MapCase& c : cases) {
    std::string host = "unchanged";
    errno = 0;
    bool ok = ToHostPath(c.system, &host);
    if (c.host != nullptr) {
      EXPECT_TRUE(ok) << c.system;
      EXPECT_EQ(host, c.host) << c.system;
    } else {
      EXPECT_FALSE(ok) << c.system;
      EXPECT_EQ(errno, c.error) << c.system;
    }
  }
}

TEST_F(HostPathTest, RefusesClimbingOutOfARoot) {
  const char* escapes[] = {
      "C:\\..\\etc",
      "\\..\\etc",
      "D:\\a\\..\\..\\etc",
      "D:..",
      "\\\\THISHOST\\DATA\\..\\secret",
      "\\\\THISHOST\\DATA\\a\\..\\..\\b",
      "\\\\THISHOST\\C$\\..",
      "\\\\OTHER\\SHARE\\..\\x",
      "\\\\OTHER\\..\\x",
      "\\\\..\\SHARE\\x",
      "\\\\OTHER\\.\\x",
      "OTHER/VOL:..\\..\\x",
      "../VOL:x",
      "OTHER/..:x",
  };
  for (const char* text : escapes) {
    std::string host;
    errno = 0;
    EXPECT_FALSE(ToHostPath(text, &host)) << text << " -> " << host;
    EXPECT_EQ(errno, EACCES) << text;
  }
}

TEST_F(HostPathTest, NetRootAndDefaultDrive) {
  ScopedEnv netroot("ORV_NETROOT", "/mnt/net");
  ScopedEnv drives("ORV_DRIVES", nullptr);
  std::string host;
  ASSERT_TRUE(ToHostPath("\\\\OTHER\\S\\f", &host));
  EXPECT_EQ(host, "/mnt/net/OTHER/S/f");
  ASSERT_TRUE(ToHostPath("C:\\x", &host));
  EXPECT_EQ(host, "/x");
  EXPECT_FALSE(ToHostPath("D:\\x", &host));
  // C: itself can be moved.
  ScopedEnv moved("ORV_DRIVES", "C=/srv/c/");
  ASSERT_TRUE(ToHostPath("\\x", &host));
  EXPECT_EQ(host, "/srv/c/x");
}

TEST_F(HostPathTest, HostPathsEnterInSystemNotation) {
  EXPECT_EQ(FromHostPath("/var/lib/kestrali"), "\\var\\lib\\kestrali");
  EXPECT_EQ(FromHostPath("rel/x"), "rel\\x");
  EXPECT_EQ(HostDirectoryToSystem("/home/user"), "C:\\home\\user");
  EXPECT_EQ(HostDirectoryToSystem("/srv/data/x"), "D:\\x");
  EXPECT_EQ(HostDirectoryToSystem("/srv/data"), "D:\\");
  EXPECT_EQ(HostDirectoryToSystem("/srv/database"), "C:\\srv\\database");
  std::string host;
  ASSERT_TRUE(ToHostPath(HostDirectoryToSystem("/srv/data/x/y"), &host));
  EXPECT_EQ(host, "/srv/data/x/y");
}

// The process's own directories are reached whatever ORV_DRIVES says: on
// the drive that holds one, else through a hidden share of this computer
// that this process alone knows; a second directory under the same name gets
// a numbered share, and nothing climbs out of a share's directory.
TEST_F(HostPathTest, OwnDirectoriesAreReachedThroughAHiddenShareWhenNoDriveHoldsThem) {
  EXPECT_EQ(OwnDirectoryToSystem("PROGRAM", "/srv/data/bin"), "D:\\bin");
  ScopedEnv drives("ORV_DRIVES", "C=/srv/c,D=/srv/data");
  EXPECT_EQ(OwnDirectoryToSystem("PROGRAM", "/opt/kestrali/bin/"), "\\\\THISHOST\\PROGRAM$\\");
  EXPECT_EQ(OwnDirectoryToSystem("program", "/opt/kestrali/bin"), "\\\\THISHOST\\PROGRAM$\\");
  EXPECT_EQ(OwnDirectoryToSystem("PROGRAM", "/home/user/.config"), "\\\\THISHOST\\PROGRAM2$\\");
  EXPECT_EQ(OwnDirectoryToSystem("PROGRAM", "/srv/c/x"), "C:\\x");
  std::string host;
  ASSERT_TRUE(ToHostPath("\\\\thishost\\program$\\KSTRNDX.RSF", &host));
  EXPECT_EQ(host, "/opt/kestrali/bin/KSTRNDX.RSF");
  ASSERT_TRUE(ToHostPath("\\\\THISHOST\\PROGRAM2$\\kestrali.ini", &host));
  EXPECT_EQ(host, "/home/user/.config/kestrali.ini");
  errno = 0;
  EXPECT_FALSE(ToHostPath("\\\\THISHOST\\PROGRAM$\\..\\secret", &host));
  EXPECT_EQ(errno, EACCES);
  // Another computer's share of that name is that computer's.
  ASSERT_TRUE(ToHostPath("\\\\OTHER\\PROGRAM$\\x", &host));
  EXPECT_EQ(host, "/net/OTHER/PROGRAM$/x");
  // A name that is not one share's name is not taken.
  EXPECT_EQ(OwnDirectoryToSystem("A\\B", "/opt/x"), "\\opt\\x");
}

}  // namespace
}  // namespace orv::platform
