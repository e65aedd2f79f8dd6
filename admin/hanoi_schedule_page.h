// The Tower of Hanoi schedule page: when the rotation happens and how many sets it plans.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CHanoiSchedulePage : public CConfigPage {
  DECLARE_DYNCREATE(CHanoiSchedulePage)

 public:
  CHanoiSchedulePage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
