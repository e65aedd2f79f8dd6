// The Tower of Hanoi media sets page: sets kept on site and the vault lead time.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CHanoiMediaSetsPage : public CConfigPage {
  DECLARE_DYNCREATE(CHanoiMediaSetsPage)

 public:
  CHanoiMediaSetsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
