// The service account page: the account the installation's programs run under and the
// installation-wide notification levels.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CServiceAccountPage : public CConfigPage {
  DECLARE_DYNCREATE(CServiceAccountPage)

 public:
  CServiceAccountPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
