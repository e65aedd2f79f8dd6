/*
 * Works out the role a recipient record gives an account and whether a recipient list still lets
 * somebody in. The list check sorts its own copy of the list, then uses the role function twice:
 * to skip entries whose name came earlier, and to get the role of the account in use.
 */
#include "adminlib/account_role.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "adminlib/admin_session.h"
#include "adminlib/record_additions.h"

namespace orv {

bool ADMIN_RecipientRole(const DbNotifyRecord& recipient, const char* account, uint32_t* role) {
  if (strncasecmp(recipient.user_name, account, sizeof(recipient.user_name)) != 0) return false;
  *role = recipient.user_type == kNotifyAdmin || recipient.user_type == kNotifyServiceAccount
              ? kRoleAdministrator
              : kRoleListed;
  return true;
}

bool ADMIN_LeavesAnAdministrator(std::vector<DbNotifyRecord> recipients,
                                 const std::string& account_in_use) {
  // Stable, so recipients that compare equal keep the caller's order and the same one still counts
  // as first.
  std::stable_sort(recipients.begin(), recipients.end(), [](const auto& a, const auto& b) {
    return DB_CompareRecipients(a, b) < 0;
  });
  for (size_t i = 0; i < recipients.size(); ++i) {
    const DbNotifyRecord& entry = recipients[i];
    // Only the first recipient of a name decides that account's role.
    bool first = true;
    for (size_t j = 0; j < i && first; ++j) {
      uint32_t role = 0;
      first = !ADMIN_RecipientRole(recipients[j], entry.user_name, &role);
    }
    if (!first) continue;
    uint32_t role = kRoleNotListed;
    if (ADMIN_RecipientRole(entry, account_in_use.c_str(), &role)) {
      if (role == kRoleAdministrator) return true;
    } else if (entry.user_type == kNotifyAdmin) {
      return true;
    }
  }
  return false;
}

}  // namespace orv
