// A walk to a directory follows only the links that nobody but root and
// the place's owner could have made or could change, never the last
// component, and what it opens is what a held path then leads to, whatever
// the name leads to later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_path.h"
#include "platform/place_walk.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Each case: the directory that holds the link (its owner and mode), the
// link's owner, and whether the walk follows it.
TEST(PlaceWalkTest, ALinkIsFollowedOnlyWhereNobodyElseCouldMakeOrChangeIt) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give files to another user";
  const uid_t owner = test::kOwnerUser;
  const uid_t other = test::kOtherUser;
  const struct {
    const char* name;
    uid_t holder_owner;
    unsigned holder_mode;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"root's link in root's closed directory", 0, 0755, 0, true},
      {"the owner's link in the owner's closed directory", owner, 0755, owner, true},
      {"the owner's link where the group may rename it", owner, 0775, owner, false},
      {"the owner's link in a sticky directory everyone writes in", 0, 01777, owner, true},
      {"another user's link in a sticky directory", 0, 01777, other, false},
      {"a link in another user's directory", other, 0755, owner, false},
  };
  test::ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string target = scratch.File("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string holder = scratch.File("holder");
    std::error_code error;
    fs::remove_all(holder, error);
    ASSERT_EQ(::mkdir(holder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (holder + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((holder + "/link").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(holder.c_str(), c.holder_owner, c.holder_owner), 0);
    ASSERT_EQ(::chmod(holder.c_str(), c.holder_mode), 0);
    std::string why;
    const int fd = platform::OpenDirectoryWalking(holder + "/link/.", owner, &why);
    EXPECT_EQ(fd >= 0, c.followed) << why;
    if (fd >= 0) {
      struct stat opened {}, named {};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      ASSERT_EQ(::stat(target.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino);
      ::close(fd);
    } else {
      EXPECT_EQ(why, holder + "/link is a symbolic link that another user could make or change");
    }
    // The last component is never followed, whoever made it.
    why.clear();
    EXPECT_LT(platform::OpenDirectoryWalking(holder + "/link", owner, &why), 0);
  }
}

// A walk follows at most 40 links, as the kernel's own does: a chain of
// links that nobody else could make or change is followed up to that many,
// and a longer one, or a loop, ends the walk with ELOOP rather than
// walking it for ever (the walk runs in a child that an alarm ends).
TEST(PlaceWalkTest, AWalkFollowsAtMostFortyLinks) {
  test::ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string target = scratch.File("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  const struct {
    const char* name;
    int links;  // a chain of that many links to the target; 0: a loop of two
    bool followed;
  } cases[] = {
      {"39 links", 39, true},
      {"40 links", 40, true},
      {"41 links", 41, false},
      {"a loop", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string holder = scratch.File("holder");
    std::error_code error;
    fs::remove_all(holder, error);
    ASSERT_EQ(::mkdir(holder.c_str(), 0755), 0);
    const auto link = [&](int n) { return holder + "/l" + std::to_string(n); };
    if (c.links == 0) {
      ASSERT_EQ(::symlink("l2", link(1).c_str()), 0);
      ASSERT_EQ(::symlink("l1", link(2).c_str()), 0);
    }
    for (int n = 1; n <= c.links; ++n) {
      const std::string next = n == c.links ? target : "l" + std::to_string(n + 1);
      ASSERT_EQ(::symlink(next.c_str(), link(n).c_str()), 0);
    }
    test::OtherUserChild walker(
        [&] {
          ::alarm(20);
          std::string why;
          const int fd = platform::OpenDirectoryWalking(link(1) + "/.", ::geteuid(), &why);
          ::alarm(0);
          if (fd >= 0) return 0;
          return errno == ELOOP ? 1 : 2;
        },
        true);
    EXPECT_EQ(walker.Result(), c.followed ? 0 : 1);
  }
}

// Once held, a directory is what the paths below its name lead to, also
// after the name was given to another directory.
TEST(PlaceWalkTest, AHeldDirectoryIsReachedThroughWhatWasOpened) {
  test::ScratchDir scratch;
  const std::string place = scratch.File("place");
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  std::string why;
  const int fd = platform::OpenDirectoryWalking(place, ::geteuid(), &why);
  ASSERT_GE(fd, 0) << why;
  const int hold = platform::HoldHostDirectory(place, fd);
  ASSERT_NE(hold, 0);
  ASSERT_EQ(::rename(place.c_str(), scratch.File("aside").c_str()), 0);
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  std::string host;
  ASSERT_TRUE(platform::ToHostPath(platform::HostDirectoryToSystem(place + "/f"), &host));
  const int made = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0) << host;
  ::close(made);
  EXPECT_TRUE(fs::exists(scratch.File("aside") + "/f"));
  EXPECT_FALSE(fs::exists(place + "/f"));
  // The directory itself is still named by its name.
  ASSERT_TRUE(platform::ToHostPath(platform::HostDirectoryToSystem(place), &host));
  EXPECT_EQ(host, place);
  platform::ReleaseHostDirectory(hold);
  ASSERT_TRUE(platform::ToHostPath(platform::HostDirectoryToSystem(place + "/f"), &host));
  EXPECT_EQ(host, place + "/f");
}

}  // namespace
}  // namespace orv
