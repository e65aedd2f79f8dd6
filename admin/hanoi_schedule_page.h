// The Tower of Hanoi schedule page: the rotation days and time and the
// number of media sets the rotation plans.
#pragma once

#include <memory>

#include "admin/config_page.h"
#include "admin/number_field.h"
#include "guilib/time_of_day.h"

namespace orv {

// The planned media sets of a Tower of Hanoi rotation, and the name of the
// field (string) that a stored value outside them is named by.
inline constexpr int kMinPlannedSets = 2;
inline constexpr int kMaxPlannedSets = 12;
inline constexpr gui::UINT kIdsPlannedSetsName = 18492;
// The most media sets on site that `planned` allows: the planned sets, or
// the nearest count of planned sets allowed when the stored one is not.
inline int HanoiOnSiteMaximum(int planned) {
  return planned < kMinPlannedSets ? kMinPlannedSets : planned > kMaxPlannedSets ? kMaxPlannedSets : planned;
}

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
