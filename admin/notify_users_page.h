// The notification page: the users told of events by network message and by e-mail.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CNotifyUsersPage : public CConfigPage {
  DECLARE_DYNCREATE(CNotifyUsersPage)

 public:
  CNotifyUsersPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
