// The Tower of Hanoi schedule page: the rotation days and time and the
// number of media sets the rotation plans.
#pragma once

#include <memory>

#include "admin/config_page.h"
#include "admin/number_field.h"
#include "guilib/time_of_day.h"

namespace orv {

class CHanoiSchedulePage : public CConfigPage {
  DECLARE_DYNCREATE(CHanoiSchedulePage)

 public:
  CHanoiSchedulePage();
  ~CHanoiSchedulePage() override;
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

  CTimeOfDayCtrl* time_control() const { return time_.get(); }

 private:
  CNumberField planned_;
  std::unique_ptr<CTimeOfDayCtrl> time_;
};

}  // namespace orv
