/*
 * Edits the login lines of the target services' configuration text around a save of the system
 * record. Offer writes the text with the added login and keeps both the earlier and the written
 * text; Settle then either narrows the file to that login or restores it. The two are tied
 * together by host_, which is set only once a file has been replaced, so that Settle has nothing
 * to do after an offer that failed or was not needed. SettleLeftOver works without this state,
 * from the stored record alone.
 */
#include "admin/service_logins.h"

#include <cstring>
#include <span>

#include "adminlib/admin_helpers.h"
#include "platform/host_path.h"
#include "platform/tsa_config.h"

namespace orv {
namespace {

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

Status CServiceLogins::Offer(const std::string& installation, const DbSystemRecord& before,
                             const DbSystemRecord& saved) {
  // Forgets an earlier offer first, so that a Settle after any of the early returns below does
  // nothing.
  host_.clear();
  const std::string user = FieldText(saved.user_name, sizeof(saved.user_name));
  if (user == FieldText(before.user_name, sizeof(before.user_name)) &&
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
    // The cast matters where char is signed: a byte such as 0xE4 would be negative there and be
    // taken for a control character.
    if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20) {
      return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s",
                        ("the account <" + user + "> holds a blank or a control character").c_str());
    }
  }
  const std::span<const uint8_t, 129> password(saved.password);
  // The last argument decides about the account's other passwords: true keeps them beside this
  // one, false drops them.
  std::string offered = platform::TargetsConfWithLogin(text, user, password, true);
  if (!platform::ReplaceTargetsConfText(host, offered, &error)) {
    return STATUS_New(kApServiceLoginNotGiven, nullptr, "%s", error.c_str());
  }
  // Kept only after the replacement succeeded, because Settle relies on these texts describing a
  // write that took place.
  host_ = host;
  earlier_ = std::move(text);
  offered_ = std::move(offered);
  user_ = user;
  std::memcpy(password_, saved.password, sizeof(password_));
  return Status();
}

void CServiceLogins::Settle(const DbSystemRecord& stored) {
  if (host_.empty()) return;
  // The jobs read DBSYSTEM: what it holds now decides, not whether every
  // record of the save was written.
  const bool taken = user_ == FieldText(stored.user_name, sizeof(stored.user_name)) &&
                     std::memcmp(stored.password, password_, sizeof(password_)) == 0;
  std::string text, error;
  bool exists = false;
  // Failures leave both passwords accepted: the jobs still log in.
  if (platform::ReadTargetsConfText(host_, &text, &exists, &error) && exists) {
    if (taken) {
      // Built from the text just read rather than from offered_, so that other edits made to the
      // file since the offer survive.
      const std::string only =
          platform::TargetsConfWithLogin(text, user_, std::span<const uint8_t, 129>(password_), false);
      if (only != text) (void)platform::ReplaceTargetsConfText(host_, only, &error);
    } else if (text == offered_) {
      (void)platform::ReplaceTargetsConfText(host_, earlier_, &error);
    }
  }
  host_.clear();
  earlier_.clear();
  offered_.clear();
  ADMIN_Wipe(password_, sizeof(password_));
}

void CServiceLogins::SettleLeftOver(const std::string& installation, const DbSystemRecord& stored) {
  const std::string user = FieldText(stored.user_name, sizeof(stored.user_name));
  std::string host, text, error;
  bool exists = false;
  if (user.empty() || !platform::ToHostPath(installation, &host) ||
      !platform::ReadTargetsConfText(host, &text, &exists, &error) || !exists) {
    return;
  }
  const std::span<const uint8_t, 129> password(stored.password);
  // Adding a login that the file already accepts gives the same text back, so a difference shows
  // that it was not there.
  if (platform::TargetsConfWithLogin(text, user, password, true) != text) return;  // not accepted
  const std::string only = platform::TargetsConfWithLogin(text, user, password, false);
  if (only != text) (void)platform::ReplaceTargetsConfText(host, only, &error);
}

}  // namespace orv
