// The GFS schedule page: the rotation day and time, the counts of weekly,
// monthly, quarterly and yearly sets, the days and months of the monthly,
// quarterly and yearly backups, and which backups retire.
#pragma once

#include <memory>

#include "admin/config_page.h"
#include "admin/period_count_fields.h"
#include "guilib/time_of_day.h"

namespace orv {

class CGfsSchedulePage : public CConfigPage {
  DECLARE_DYNCREATE(CGfsSchedulePage)

 public:
  CGfsSchedulePage();
  ~CGfsSchedulePage() override;
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

  CTimeOfDayCtrl* time_control() const { return time_.get(); }

 private:
  CPeriodCountFields counts_;
  std::unique_ptr<CTimeOfDayCtrl> time_;
  bool loaded_ = false;
};

}  // namespace orv
