// The verification page: compression, CRC levels and ejecting media.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CVerifyOptionsPage : public CConfigPage {
  DECLARE_DYNCREATE(CVerifyOptionsPage)

 public:
  CVerifyOptionsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
