// The retention page: days of backups kept and the archive-bit switch.
#pragma once

#include <cstdint>

#include "admin/control_ids.h"
#include "admin/time_units.h"
#include "admin/config_page.h"
#include "admin/number_field.h"

namespace orv {

inline constexpr gui::UINT kIddRetentionPage = 18818;
inline constexpr int kBackupDaysKeptMax = 365;

class CRetentionPage : public CConfigPage {
  DECLARE_DYNCREATE(CRetentionPage)

 public:
  CRetentionPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

  CRangeEdit* days_field() { return &days_field_.edit(); }

 private:
  int clear_archive_bit_ = 0;
  CNumberField days_field_;
};

}  // namespace orv
