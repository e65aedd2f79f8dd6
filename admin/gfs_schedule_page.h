// The GFS schedule page: when the rotation happens and the period counts.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CGfsSchedulePage : public CConfigPage {
  DECLARE_DYNCREATE(CGfsSchedulePage)

 public:
  CGfsSchedulePage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
