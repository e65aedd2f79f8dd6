// The small dialogs of the rotation pages: the rotation days when none is
// chosen, the GFS period counts when they exceed the limit, and the archive
// copies weighed against the media sets of a Tower of Hanoi or a GFS
// rotation (the archiving page runs the last two as well). Each is made on
// the stack, given its values, run modally and read back when it ended with
// OK; a page whose dialog was cancelled abandons its save.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "admin/gfs_sets.h"
#include "admin/number_field.h"
#include "admin/page_controls.h"  // ShowConfigMessage
#include "admin/period_count_fields.h"
#include "platform/gui/dialog.h"

namespace orv {

// Rotation days: at least one weekday must be checked.
class COperationFlagsDlg : public gui::CDialog {
 public:
  explicit COperationFlagsDlg(gui::CWnd* parent = nullptr);
  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  // Bit 0 Sunday .. bit 6 Saturday; 0 until an accepted OK.
  uint8_t GetMask() const { return mask_; }

 private:
  uint8_t mask_ = 0;
};

// Tower of Hanoi: media sets on site and archive copies, both within the
// planned media sets.
class CHanoiSetsCopiesDlg : public gui::CDialog {
 public:
  explicit CHanoiSetsCopiesDlg(gui::CWnd* parent = nullptr);
  // Each value is lowered to the planned media sets.
  void SetValues(int on_site, int copies, int planned);
  void GetValues(int* on_site, int* copies) const;
  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  int on_site_ = 1;
  int copies_ = 2;
  int planned_ = 2;
  CNumberField on_site_field_;
  CNumberField copies_field_;
};

// GFS period counts: weeks + months + quarters + years at most 25.
class CPeriodCountsDlg : public gui::CDialog {
 public:
  explicit CPeriodCountsDlg(gui::CWnd* parent = nullptr);
  void SetValues(bool active, int weeks, int months, int quarters, int years);
  void GetValues(int* weeks, int* months, int* quarters, int* years) const;
  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  bool active_ = false;
  GfsCounts counts_{};
  CPeriodCountFields fields_;
};

// GFS: the levels kept on site (the daily sets always) and the archive
// copies.
class CGfsSetCountDlg : public gui::CDialog {
 public:
  explicit CGfsSetCountDlg(gui::CWnd* parent = nullptr);
  void SetCounts(int total, int weeks, int months, int quarters, int years, int copies);
  void GetResult(int* total, int* copies) const;
  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 protected:
  void OnLevelClicked(int level);
  void OnWeekly() { OnLevelClicked(kGfsWeekly); }
  void OnMonthly() { OnLevelClicked(kGfsMonthly); }
  void OnQuarterly() { OnLevelClicked(kGfsQuarterly); }
  void OnYearly() { OnLevelClicked(kGfsYearly); }
  DECLARE_MESSAGE_MAP()

 private:
  GfsLevels ReadLevels() const;
  void ShowLevels(const GfsLevels& levels);
  void ShowExtraSets();

  int total_ = kGfsDailySets;
  GfsCounts counts_{};
  int copies_ = 1;
  CNumberField copies_field_;
};

// The archive copies must stay below the media sets kept on site (for GFS,
// beyond the daily sets). When they do not, these run the matching dialog
// above on `parent`; on OK they take back its values. A cancelled dialog
// leaves both values as they were.
enum class SetsQuestion { kNotAsked, kAccepted, kCancelled };
SetsQuestion AskHanoiSetsCopies(gui::CWnd* parent, int planned, int* on_site, int* copies);
SetsQuestion AskGfsSetCount(gui::CWnd* parent, const GfsCounts& counts, int* total, int* copies);

}  // namespace orv
