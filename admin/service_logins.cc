#include "admin/service_logins.h"

#include <cstring>
#include <span>

#include "adminlib/admin_helpers.h"
#include "platform/host_path.h"
#include "platform/tsa_config.h"

namespace orv {

Status CServiceLogins::Offer(const std::string& installation, const DbSystemRecord& before,
                             const DbSystemRecord& saved) {
  host_.clear();
  const std::string user(saved.user_name, strnlen(saved.user_name, sizeof(saved.user_name)));
  if (user == std::string(before.user_name, strnlen(before.user_name, sizeof(before.user_name))) &&
      std::memcmp(saved.password, before.password, sizeof(saved.password)) == 0) {
    return Status();
  }
  std::string host, text, error;
  bool exists = false;
  if (!platform::ToHostPath(installation, &host)) {
    return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s",
                      (installation + ": no directory of this computer").c_str());
  }
  if (!platform::ReadTargetsConfText(host, &text, &exists, &error)) {
    return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s", error.c_str());
  }
  if (!exists) return Status();  // no target services of its own
  // A login line names its user as one word.
  for (char c : user) {
    if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20) {
      return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s",
                        ("the account <" + user + "> holds a blank or a control character").c_str());
    }
  }
  const std::span<const uint8_t, 129> password(saved.password);
  if (!platform::ReplaceTargetsConfText(host, platform::TargetsConfWithLogin(text, user, password, true),
                                        &error)) {
    return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s", error.c_str());
  }
  host_ = host;
  earlier_ = std::move(text);
  user_ = user;
  std::memcpy(password_, saved.password, sizeof(password_));
  return Status();
}

void CServiceLogins::Settle(bool written) {
  if (host_.empty()) return;
  std::string text, error;
  bool exists = false;
  // Failures leave both passwords accepted: the jobs still log in.
  if (written && platform::ReadTargetsConfText(host_, &text, &exists, &error) && exists) {
    (void)platform::ReplaceTargetsConfText(
        host_, platform::TargetsConfWithLogin(text, user_, std::span<const uint8_t, 129>(password_), false),
        &error);
  } else if (!written) {
    (void)platform::ReplaceTargetsConfText(host_, earlier_, &error);
  }
  host_.clear();
  ADMIN_Wipe(password_, sizeof(password_));
}

}  // namespace orv
