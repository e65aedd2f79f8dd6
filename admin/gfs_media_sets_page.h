// The GFS media sets page: sets kept on site and the vault lead time.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CGfsMediaSetsPage : public CConfigPage {
  DECLARE_DYNCREATE(CGfsMediaSetsPage)

 public:
  CGfsMediaSetsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
