// Who may open an installation: the role its notification recipients give
// an account. The start of the administration program and the save of a
// configuration decide it by these same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/control/notify_record.h"

namespace orv {

// Whether the recipient names `account` (user names compared without regard
// to case, as logins are kept upper-cased); `role` then becomes the role it
// gives: administrator for user types 1 and 3, listed for any other.
bool ADMIN_RecipientRole(const DbNotifyRecord& recipient, const char* account, uint32_t* role);

// Whether a recipient list (in any order) still lets somebody open the
// installation, each account's role given by the first recipient of its
// name in the stored order (user name, then server name): the account in
// use now, or an administrator the list names (user type 1). The service
// account's own entry (type 3) admits the account in use only: it is the
// account the installation's programs run under, not an operator's.
bool ADMIN_LeavesAnAdministrator(std::vector<DbNotifyRecord> recipients,
                                 const std::string& account_in_use);

}  // namespace orv
