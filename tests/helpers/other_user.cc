/*
 * Forks a child that optionally changes identity, runs a function, sends one result byte up a pipe
 * and then waits on a second pipe until the parent closes it.
 */
#include "tests/helpers/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

bool CanActAsOtherUser() { return geteuid() == 0; }

OtherUserChild::OtherUserChild(const std::function<int()>& act, bool same_user) {
  const OtherIdentity other;
  Start(act, same_user ? nullptr : &other);
}

OtherUserChild::OtherUserChild(const std::function<int()>& act, const OtherIdentity& who) {
  Start(act, &who);
}

void OtherUserChild::Start(const std::function<int()>& act, const OtherIdentity* who) {
  int up[2], down[2];
  if (pipe(up) != 0) return;
  if (pipe(down) != 0) {
    close(up[0]);
    close(up[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(up[0]);
    close(down[1]);
    unsigned char result = 255;
    // Groups must be set before setuid, which gives up the right to change them.
    if (who == nullptr || (setgroups(who->groups.size(), who->groups.data()) == 0 &&
                           setgid(who->group) == 0 && setuid(who->user) == 0)) {
      // Only the low byte survives: 256 arrives as 0, and -1 becomes 255, which Result reports as
      // -1.
      result = static_cast<unsigned char>(act());
    }
    (void)!write(up[1], &result, 1);
    char done;
    (void)!read(down[0], &done, 1);
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  from_child_ = up[0];
  to_child_ = down[1];
}

OtherUserChild::~OtherUserChild() { Finish(); }

int OtherUserChild::Result() {
  // -2 means not read yet; the byte can be read only once, so it is cached.
  if (result_ != -2) return result_;
  unsigned char byte = 0;
  result_ = from_child_ >= 0 && read(from_child_, &byte, 1) == 1 && byte != 255 ? byte : -1;
  return result_;
}

void OtherUserChild::Finish() {
  if (to_child_ >= 0) {
    // Closing this end gives the child end-of-file; waiting first would hang.
    close(to_child_);
    to_child_ = -1;
  }
  if (from_child_ >= 0) {
    close(from_child_);
    from_child_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace orv::test
