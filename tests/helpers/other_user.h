// A child process that runs as another user (nobody, 65534), for the tests
// that show what such a user can and cannot reach. Changing the user needs
// root: without it the tests that use this skip and say so.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace orv::test {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;
// A user of no name and no group of its own, neither root nor kOtherUser:
// the owner of an installation when a test needs one that is not root.
inline constexpr uid_t kOwnerUser = 65533;
inline constexpr gid_t kOwnerGroup = 65533;

// Who an OtherUserChild runs as: the user, its group and its supplementary
// groups (a member of an installation's group has that group among them).
struct OtherIdentity {
  uid_t user = kOtherUser;
  gid_t group = kOtherGroup;
  std::vector<gid_t> groups;
};

// True when this process may start a child as another user (it runs as root).
bool CanActAsOtherUser();

// Runs `act` in a forked child as kOtherUser (or, with `same_user`, as this
// process's own user). The child's result byte is what `act` returns; the
// child then stays until Finish, so that what it opened stays open.
class OtherUserChild {
 public:
  OtherUserChild(const std::function<int()>& act, bool same_user = false);
  // The same as `who`.
  OtherUserChild(const std::function<int()>& act, const OtherIdentity& who);
  ~OtherUserChild();
  OtherUserChild(const OtherUserChild&) = delete;
  OtherUserChild& operator=(const OtherUserChild&) = delete;
  // The child's process id (its name for files it makes, say).
  pid_t pid() const { return pid_; }
  // What `act` returned (-1 when the child could not run it).
  int Result();
  // Lets the child end and reaps it.
  void Finish();

 private:
  void Start(const std::function<int()>& act, const OtherIdentity* who);

  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  int result_ = -2;
};

}  // namespace orv::test
