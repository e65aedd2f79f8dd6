// The system limits page: worker processes, controllers, Status Database limits and the text error
// log.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CSystemLimitsPage : public CConfigPage {
  DECLARE_DYNCREATE(CSystemLimitsPage)

 public:
  CSystemLimitsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
