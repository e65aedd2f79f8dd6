// The archiving and migration page: archive settings, migration defaults and the restore timeout.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CMigrationOptionsPage : public CConfigPage {
  DECLARE_DYNCREATE(CMigrationOptionsPage)

 public:
  CMigrationOptionsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
