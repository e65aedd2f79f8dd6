// The retention page: days of backups kept and the archive-bit switch.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CRetentionPage : public CConfigPage {
  DECLARE_DYNCREATE(CRetentionPage)

 public:
  CRetentionPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
