// The verification page: compression, CRC levels and ejecting media.
#pragma once

#include "admin/config_page.h"
#include "admin/control_ids.h"

namespace orv {

inline constexpr gui::UINT kIddVerifyOptionsPage = 18839;

class CVerifyOptionsPage : public CConfigPage {
  DECLARE_DYNCREATE(CVerifyOptionsPage)

 public:
  CVerifyOptionsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

 private:
  // Check states carried between the controls and the records: 1 means checked, and a save stores
  // anything else as 0.
  int compression_ = 0;
  int restore_crc_ = 0;
  int eject_media_ = 0;
  // A position in kCrcLevelList, not the level that the record stores.
  int crc_index_ = 0;
};

}  // namespace orv
