// The retention page: days of backups kept and the archive-bit switch.
#pragma once

#include <cstdint>

#include "admin/config_page.h"
#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"

namespace orv {

inline constexpr gui::UINT kIddRetentionPage = 18818;
inline constexpr gui::UINT kIdcClearArchiveBit = 18649;
inline constexpr gui::UINT kIdcBackupDaysKept = 18680;
inline constexpr gui::UINT kIdcBackupDaysKeptSpin = 18733;
inline constexpr gui::UINT kIdcBackupDaysKeptPlace = 18681;
inline constexpr int kBackupDaysKeptMax = 365;
inline constexpr uint32_t kSecondsPerDay = 86400;

class CRetentionPage : public CConfigPage {
  DECLARE_DYNCREATE(CRetentionPage)

 public:
  CRetentionPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

  CRangeEdit* days_field() { return &days_edit_; }

 private:
  int clear_archive_bit_ = 0;
  CRangeEdit days_edit_;
  CSpinButton days_spin_;
};

}  // namespace orv
