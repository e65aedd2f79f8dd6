// The archiving and migration page: archive settings, migration defaults and the restore timeout.
#pragma once

#include <cstdint>

#include "admin/config_page.h"
#include "admin/control_ids.h"
#include "admin/number_field.h"
#include "admin/rotation_ids.h"
#include "admin/water_marks_dlg.h"
#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"

namespace orv {

struct DbRotationRecord;

inline constexpr gui::UINT kIddMigrationOptionsPage = 18817;
inline constexpr gui::UINT kIdsPhantomFilesOff = 18480;
inline constexpr gui::UINT kIdsUnlimitedTimeout = 18486;

inline constexpr int kSleepTimeMin = 1;
inline constexpr int kSleepTimeMax = 300;
// The restore timeout is edited in minutes; the value past the hour stands
// for no limit.
inline constexpr int kRestoreTimeoutUnlimitedMinutes = 61;
inline constexpr uint32_t kRestoreTimeoutUnlimited = 0xFFFFFFFFu;

class CMigrationOptionsPage : public CConfigPage {
  DECLARE_DYNCREATE(CMigrationOptionsPage)

 public:
  CMigrationOptionsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

  // Check box kIdcDefaultMonitor: the auto-migrate and demigrate defaults follow it.
  void OnDefaultMonitor();
  // Check box kIdcPhantomFiles: turning phantom files off asks first (18480).
  void OnPhantomFiles();

  bool archive_copies_asked() const { return asked_ != 0; }
  CRangeEdit* archive_copies_field() { return &copies_field_.edit(); }
  CRangeEdit* sleep_time_field() { return &sleep_field_.edit(); }
  CRangeEdit* high_water_mark_field() { return &high_field_.edit(); }
  CRangeEdit* low_water_mark_field() { return &low_field_.edit(); }
  CSpecialValueEdit* restore_timeout_field() { return &timeout_edit_; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  // Save step 2: the archive copies against the sets kept on site, asked
  // once per page life.
  // False when the operator cancelled the question.
  bool AskArchiveCopies(DbRotationRecord* rotation, int* copies);
  void EnableMigrationDefaults(bool enable);

  int archive_to_all_ = 0;
  int separate_archives_ = 0;
  int near_line_ = 0;
  int phantom_files_ = 0;
  int default_monitor_ = 0;
  int default_auto_migrate_ = 0;
  int default_demigrate_ = 0;
  int sort_index_ = 0;
  uint8_t asked_ = 0;
  CNumberField copies_field_;
  CNumberField sleep_field_;
  CNumberField high_field_;
  CNumberField low_field_;
  CSpecialValueEdit timeout_edit_;
  CSpinButton timeout_spin_;
};

}  // namespace orv
