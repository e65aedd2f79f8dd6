// The target services' logins around a save of a new service account
// password (admin/service_logins.h), on the default installation owned by
// a user that is not root, whose group has a member: the installation
// directory lets the member add files there (its sticky bit keeps the
// user's own), so a file the member makes first under the name of the
// save's new targets.conf (something the directory's owner cannot remove)
// would stop the save. Neither the offer of the new
// password nor its withdrawal by a save that failed before DBSYSTEM was
// written can be stopped so: the password just typed is not left
// accepted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/service_logins.h"
#include "database/core/record_codec.h"
#include "foundation/password.h"
#include "platform/accounts.h"
#include "platform/tsa_config.h"
#include "tests/admin/support/default_installation.h"
#include "tests/helpers/other_user.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class ServiceLoginsTest : public test::DefaultInstallationTest {
 protected:
  // The passwords (in the clear) with which the target services accept the
  // service account, and its name there.
  std::vector<std::string> AcceptedPasswords(std::string* user = nullptr) const {
    platform::TsaConfig config;
    std::string error;
    // Read as it is, whoever owns it.
    EXPECT_TRUE(platform::ParseTargetsConf(test::ReadText(Installation() + "/targets.conf"),
                                           &config, &error))
        << error;
    std::vector<std::string> passwords;
    for (const auto& tsa : config.tsas) {
      for (const auto& login : tsa.logins) {
        if (!platform::SameAccount(login.user, "backup")) continue;
        if (user != nullptr) *user = login.user;
        char clear[129] = {};
        PWD_Unscramble(login.scrambled.data(), clear);
        passwords.emplace_back(clear);
      }
    }
    return passwords;
  }
};

TEST_F(ServiceLoginsTest, AFilePlantedByAGroupMemberStopsNeitherTheOfferNorItsWithdrawal) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start children as other users";
  std::string user;
  const std::vector<std::string> initial = AcceptedPasswords(&user);
  ASSERT_EQ(initial.size(), 1u);
  DbSystemRecord before{};
  DB_SetFieldText(before.user_name, user.c_str());
  PWD_Scramble(initial[0].c_str(), before.password);
  DbSystemRecord saved = before;
  std::memset(saved.password, 0, sizeof(saved.password));
  PWD_Scramble("New pw 7", saved.password);

  // The installation is the owner's; its group (the owner's own group)
  // has the other user as a member.
  const std::string installation = Installation();
  for (const auto& entry : fs::recursive_directory_iterator(installation)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), test::kOwnerUser, test::kOwnerGroup), 0);
  }
  ASSERT_EQ(::chown(installation.c_str(), test::kOwnerUser, test::kOwnerGroup), 0);
  ASSERT_EQ(::chmod(installation.c_str(), 01770), 0);
  for (const std::string& dir : {scratch_.path(), C()}) ::chmod(dir.c_str(), 0711);
  const test::OtherIdentity owner{test::kOwnerUser, test::kOwnerGroup, {}};
  const test::OtherIdentity member{test::kOtherUser, test::kOtherGroup, {test::kOwnerGroup}};

  const struct {
    const char* name;
    bool before_offer;  // the member plants before the offer, else before the withdrawal
  } cases[] = {{"planted before the offer", true}, {"planted before the withdrawal", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int go[2], offered[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(offered), 0);
    // The owner's save: the offer, then the settling of a save that
    // failed before DBSYSTEM was written (it still holds `before`).
    test::OtherUserChild save(
        [&] {
          char byte = 0;
          if (::read(go[0], &byte, 1) != 1) return 3;
          CServiceLogins logins;
          const bool offer_taken = logins.Offer("C:\\KESTRALI", before, saved).ok();
          if (::write(offered[1], "o", 1) != 1 || ::read(go[0], &byte, 1) != 1) return 3;
          logins.Settle(before);
          return offer_taken ? 0 : 1;
        },
        owner);
    // The child's ends are its own: a child that ends early ends the reads.
    // Ours are closed before the child is waited for, however the case
    // ends, so that a child still reading ends too.
    ::close(go[0]);
    ::close(offered[1]);
    struct Closed {
      int fd;
      ~Closed() { ::close(fd); }
    } go_end{go[1]}, offered_end{offered[0]};
    // The member makes something under the name the save's process would
    // foresee that the owner of the directory cannot remove either: a
    // directory with a file of the member's in it.
    const std::string planted =
        installation + "/targets.conf.new" + std::to_string(save.pid());
    const auto plant = [&] {
      test::OtherUserChild put(
          [&] {
            if (::mkdir(planted.c_str(), 0755) != 0) return 1;
            const int fd = ::open((planted + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && ::close(fd) == 0 ? 0 : 2;
          },
          member);
      ASSERT_EQ(put.Result(), 0);
    };
    if (c.before_offer) {
      ASSERT_NO_FATAL_FAILURE(plant());
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(offered[0], &byte, 1), 1);
    EXPECT_EQ(AcceptedPasswords(), (std::vector<std::string>{initial[0], "New pw 7"}))
        << "the offer did not go through";
    if (!c.before_offer) {
      ASSERT_NO_FATAL_FAILURE(plant());
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(save.Result(), 0);
    save.Finish();
    EXPECT_EQ(AcceptedPasswords(), initial);
    // What the member made is left, and the owner leaves no file behind.
    struct stat st {};
    EXPECT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test::kOtherUser);
    fs::remove_all(planted);
    for (const auto& entry : fs::directory_iterator(installation)) {
      EXPECT_EQ(entry.path().filename().string().rfind("targets.conf.new", 0), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace orv
