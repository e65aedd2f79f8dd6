// The service account's login at the target services of the installation's
// computer follows a save of the configuration: the account and password
// the jobs log in with (DBSYSTEM) are those the target services accept
// (platform/tsa_config.h), so that a password changed here never stops the
// next job. The password goes there only in its scrambled form.
#pragma once

#include <string>

#include "database/control/system_record.h"
#include "runtime/status.h"
#include "service/app_codes.h"

namespace orv {

// AP-49 "%s": the target services' logins cannot follow the service
// account (the reason); nothing was saved.
inline constexpr StatusCode kApServiceLoginNotGiven = MakeStatusCode(kModuleAp, 49);

class CServiceLogins {
 public:
  // Before the records are written: when `saved` names another account or
  // password than `before` (the record as loaded), every target service of
  // the installation (its directory in the system's notation) accepts the
  // new login beside the old ones. AP-49 when it cannot; nothing changed
  // then.
  [[nodiscard]] Status Offer(const std::string& installation, const DbSystemRecord& before,
                             const DbSystemRecord& saved);
  // After the save, however it ended: `stored` is DBSYSTEM as the save
  // left it (a failed save may have written it before a later record
  // failed). When it holds the offered login, the jobs log in with it: the
  // account's other passwords go. Otherwise the file's earlier text comes
  // back, unless the file changed since the offer (then both stay).
  void Settle(const DbSystemRecord& stored);

  // At the load of a configuration under the installation's exclusive
  // hold: a save that ended between its offer and its settling (a killed
  // program) left the account's other passwords accepted beside the one
  // DBSYSTEM holds (`stored`). When the target services accept the stored
  // login, only it stays; a file that does not accept it is left alone.
  static void SettleLeftOver(const std::string& installation, const DbSystemRecord& stored);

 private:
  std::string host_;      // the installation's host directory; empty: nothing offered
  std::string earlier_;   // the file's text before the offer
  std::string offered_;   // the file's text the offer wrote
  std::string user_;
  uint8_t password_[129] = {};
};

}  // namespace orv
