// The weekly operations page: the backup of each weekday and what the operations do besides.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CWeeklyOperationsPage : public CConfigPage {
  DECLARE_DYNCREATE(CWeeklyOperationsPage)

 public:
  CWeeklyOperationsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
