// Whether a notification list still lets somebody open the installation:
// the account in use as an administrator (type 1 or the service account's
// entry, type 3), or another account the list makes an administrator
// (type 1 only); the first entry of a name in stored order decides it.
#include "adminlib/account_role.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/core/record_codec.h"

namespace orv {
namespace {

DbNotifyRecord Recipient(const char* user, const char* server, uint8_t type) {
  DbNotifyRecord record{};
  DB_SetFieldText(record.user_name, user);
  DB_SetFieldText(record.server_name, server);
  record.user_type = type;
  return record;
}

TEST(AccountRoleTest, WhoLeavesAnAdministrator) {
  const char* kInUse = "DEMO\\ME";
  const struct {
    const char* name;
    std::vector<DbNotifyRecord> list;
    bool leaves;
  } cases[] = {
      {"another administrator", {Recipient("DEMO\\OTHER", "DEMO", kNotifyAdmin)}, true},
      {"another operator only", {Recipient("DEMO\\OTHER", "DEMO", kNotifyOperator)}, false},
      {"the account in use by the service account's entry",
       {Recipient("demo\\me", "DEMO", kNotifyServiceAccount)},
       true},
      {"another account's service account entry",
       {Recipient("DEMO\\BACKUP", "DEMO", kNotifyServiceAccount)},
       false},
      // Stored order is user name, then server name: "A" before "B".
      {"the same name an operator first, then an administrator",
       {Recipient("DEMO\\OTHER", "B", kNotifyAdmin), Recipient("DEMO\\OTHER", "A", kNotifyOperator)},
       false},
      {"the same name an administrator first, then an operator",
       {Recipient("DEMO\\OTHER", "B", kNotifyOperator), Recipient("DEMO\\OTHER", "A", kNotifyAdmin)},
       true},
      {"nobody", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ADMIN_LeavesAnAdministrator(c.list, kInUse), c.leaves) << c.name;
  }
}

}  // namespace
}  // namespace orv
