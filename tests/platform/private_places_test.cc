// The SPX II stand-in's socket directory, its SAP registrations, the lock
// directory and the virtual library's are used only when they are the
// user's own and closed to others; a directory that another user made first, or that others may
// write in, is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/device_lock.h"
#include "platform/net_names.h"
#include "platform/private_directory.h"
#include "platform/sockets.h"
#include "platform/vtl.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Puts four users of private directories (socket binding, service registration, device lock,
// virtual library) before the same six shapes of directory. Make builds the shape in a scratch
// directory first; the test then points the code at it, by an environment variable or by passing
// the path, and compares the outcome with what the case expects. Only a missing place, which the
// code must create itself, and the user's own directory with mode 0700 are used. The others must
// fail with that interface's own error, and where a file would have been written, none may appear.
// A last test covers the paths chosen without a setting.
enum class Shape { kMissing, kOwnClosed, kOwnOpenToGroup, kOwnOpenToAll, kOtherUsers, kLink };

struct Case {
  // Becomes the end of the generated test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  Shape shape;
  bool used;
};

class PrivatePlaceTest : public ::testing::TestWithParam<Case> {
 protected:
  // Makes the place in the shape of the case; false when it cannot here.
  bool Make(const std::string& place) {
    // Each shape but the missing one differs from an acceptable directory in one respect at most,
    // so a refusal can be traced to that respect.
    switch (GetParam().shape) {
      case Shape::kMissing:
        return true;
      case Shape::kOwnClosed:
        return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 0700) == 0;
      case Shape::kOwnOpenToGroup:
        // The mode is set by chmod because the umask cuts the one given to mkdir: under 022, 0770
        // would come out as 0750.
        return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 0770) == 0;
      case Shape::kOwnOpenToAll:
        // The sticky bit keeps others from removing entries they do not own, but not from adding
        // their own, so this shape is refused too.
        return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 01777) == 0;
      // The check for the needed rights comes first, so without them nothing is made and the false
      // return skips the test.
      case Shape::kOtherUsers:
        // Made first by another user, closed as the user's own would be.
        return test::CanActAsOtherUser() && mkdir(place.c_str(), 0700) == 0 &&
               chown(place.c_str(), test::kOtherUser, test::kOtherGroup) == 0;
      case Shape::kLink: {
        // The target is the user's own and has mode 0700, so it would pass by itself; the link in
        // front of it is the sole reason to refuse.
        const std::string target = place + ".real";
        return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), place.c_str()) == 0;
      }
    }
    return false;
  }
  test::ScratchDir dir_;
};

TEST_P(PrivatePlaceTest, ASocketIsBoundOnlyInADirectoryOfTheUsersOwn) {
  const std::string place = dir_.File("ipx");
  if (!Make(place)) GTEST_SKIP() << "needs root to make a directory of another user";
  test::ScopedEnv setting("ORV_IPX_DIR", place.c_str());
  // Opening succeeds for every shape, because the directory is judged only at the bind.
  const int s = platform::SocketOpen(platform::NetProtocol::kSpx);
  ASSERT_GE(s, 0);
  const int bound = platform::SocketBind(s, platform::NetProtocol::kSpx, true);
  if (GetParam().used) {
    EXPECT_EQ(bound, 0);
    struct stat st;
    ASSERT_EQ(lstat(place.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits along with the permissions. For the missing shape
    // this shows that the directory was created closed.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  } else {
    EXPECT_NE(bound, 0);
    EXPECT_EQ(platform::LastSocketError(), platform::kWsaAccess);
  }
  platform::SocketClose(s);
}

TEST_P(PrivatePlaceTest, AServiceIsRegisteredOnlyInADirectoryOfTheUsersOwn) {
  const std::string place = dir_.File("sap");
  if (!Make(place)) GTEST_SKIP() << "needs root to make a directory of another user";
  test::ScopedEnv setting("ORV_SAP_DIR", place.c_str());
  platform::SocketAddress address{};
  address[0] = platform::kFamilyIpx;
  const uint32_t result = platform::SapRegister(0x3B0, "SRV1", address);
  if (GetParam().used) {
    EXPECT_EQ(result, 0u);
    platform::SocketAddress found{};
    // Looks the service up again to show that the registration was really stored and not merely
    // reported as done.
    EXPECT_EQ(platform::SapLookup(0x3B0, "SRV1", &found), 0u);
  } else {
    EXPECT_EQ(result, 13u);  // access denied
    // The file name is the service type in four lower-case hex digits, then the service name:
    // 0x3B0 gives "03b0". Through the link shape this looks into the target, so a file written
    // there would be caught as well.
    EXPECT_FALSE(std::filesystem::exists(place + "/03b0-SRV1"));
  }
}

TEST_P(PrivatePlaceTest, ALockIsTakenOnlyInADirectoryOfTheUsersOwn) {
  const std::string place = dir_.File("locks");
  if (!Make(place)) GTEST_SKIP() << "needs root to make a directory of another user";
  test::ScopedEnv setting("ORV_LOCKDIR", place.c_str());
  platform::DeviceLockHandle lock;
  uint32_t error = 0;
  std::string why;
  // The directory is judged here, before any attempt to take the lock, and a refusal must also
  // give its reason in words.
  const bool opened = lock.Open("OrvDeviceDRIVE0", &error, &why);
  if (GetParam().used) {
    EXPECT_TRUE(opened) << why;
    EXPECT_EQ(lock.TryAcquire(), platform::DeviceLockWait::kAcquired);
    struct stat st;
    ASSERT_EQ(lstat(place.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  } else {
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, 5u);  // access denied
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(std::filesystem::exists(place + "/OrvDeviceDRIVE0"));
  }
}

TEST_P(PrivatePlaceTest, ALibraryIsUsedOnlyInADirectoryOfTheUsersOwn) {
  const std::string place = dir_.File("vtl");
  if (!Make(place)) GTEST_SKIP() << "needs root to make a directory of another user";
  const uint32_t made = platform::VtlCreateLibrary(place, platform::VtlTopology{});
  platform::VtlState state;
  // Called even when the creation was refused, so reading has to refuse the directory by itself.
  const uint32_t read = platform::VtlReadState(place, &state);
  if (GetParam().used) {
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(platform::VtlDirectoryRefusal(place), "");
  } else {
    EXPECT_EQ(made, platform::kVtlDirectoryRefused);
    EXPECT_EQ(read, platform::kVtlDirectoryRefused);
    EXPECT_NE(platform::VtlDirectoryRefusal(place), "");
    EXPECT_FALSE(std::filesystem::exists(place + "/state.lock"));
  }
}

// Each case runs with each of the four tests above, so a new shape added here is tried against all
// of them.
INSTANTIATE_TEST_SUITE_P(
    Places, PrivatePlaceTest,
    ::testing::Values(Case{"Missing", Shape::kMissing, true},
                      Case{"OwnClosed", Shape::kOwnClosed, true},
                      Case{"OwnOpenToGroup", Shape::kOwnOpenToGroup, false},
                      Case{"OwnOpenToAll", Shape::kOwnOpenToAll, false},
                      Case{"OtherUsers", Shape::kOtherUsers, false},
                      Case{"SymbolicLink", Shape::kLink, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a setting the places are the user's own: under the runtime
// directory, else in /tmp named with the user's number.
TEST(PrivatePlaces, TheDefaultPlacesAreTheUsers) {
  test::ScopedEnv ipx("ORV_IPX_DIR", nullptr);
  {
    test::ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(platform::PerUserDirectory("ORV_IPX_DIR", "kestrali-ipx"),
              "/run/user/1000/kestrali-ipx");
  }
  // Since /tmp is shared by all users, the name there ends in the effective user's number, such as
  // -1000, which keeps two users' places apart.
  test::ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(platform::PerUserDirectory("ORV_IPX_DIR", "kestrali-ipx"),
            "/tmp/kestrali-ipx-" + std::to_string(geteuid()));
}

}  // namespace
}  // namespace orv
