#include "admin/rotation_dialogs.h"

#include <algorithm>

#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "platform/gui/button.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

// ---- COperationFlagsDlg

COperationFlagsDlg::COperationFlagsDlg(gui::CWnd* parent) : gui::CDialog(kIddOperationFlags, parent) {}

gui::BOOL COperationFlagsDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  for (gui::UINT id : kIdcFlagsDay) CheckDlgButton(id, 0);
  return gui::TRUE;
}

void COperationFlagsDlg::OnOK() {
  uint8_t mask = 0;
  for (int day = 0; day < 7; ++day) {
    if (IsDlgButtonChecked(kIdcFlagsDay[day]) == 1) mask |= uint8_t(1u << day);
  }
  if (mask == 0) {
    ShowConfigMessage(kIdsNoRotationDay, kIdsRefusalCaption, gui::MB_OK);
    return;
  }
  mask_ = mask;
  EndDialog(gui::IDOK);
}

// ---- CHanoiSetsCopiesDlg

CHanoiSetsCopiesDlg::CHanoiSetsCopiesDlg(gui::CWnd* parent) : gui::CDialog(kIddHanoiSetsCopies, parent) {}

void CHanoiSetsCopiesDlg::SetValues(int on_site, int copies, int planned) {
  planned_ = planned;
  on_site_ = std::min(on_site, planned);
  copies_ = std::min(copies, planned);
}

void CHanoiSetsCopiesDlg::GetValues(int* on_site, int* copies) const {
  *on_site = on_site_;
  *copies = copies_;
}

gui::BOOL CHanoiSetsCopiesDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  on_site_field_.Attach(this, kIdcSetsOnSite, kIdcSetsOnSiteSpin, kIdcSetsOnSitePlace, 1, planned_, 2, on_site_);
  copies_field_.Attach(this, kIdcArchiveCopies, kIdcArchiveCopiesSpin, kIdcArchiveCopiesPlace, 2, planned_, 2,
                       copies_);
  return gui::TRUE;
}

void CHanoiSetsCopiesDlg::OnOK() {
  on_site_ = on_site_field_.Get();
  copies_ = copies_field_.Get();
  EndDialog(gui::IDOK);
}

// ---- CPeriodCountsDlg

CPeriodCountsDlg::CPeriodCountsDlg(gui::CWnd* parent) : gui::CDialog(kIddPeriodCounts, parent) {}

void CPeriodCountsDlg::SetValues(bool active, int weeks, int months, int quarters, int years) {
  active_ = active;
  counts_ = {weeks, months, quarters, years};
}

void CPeriodCountsDlg::GetValues(int* weeks, int* months, int* quarters, int* years) const {
  *weeks = counts_[0];
  *months = counts_[1];
  *quarters = counts_[2];
  *years = counts_[3];
}

gui::BOOL CPeriodCountsDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  fields_.Attach(this, counts_, active_);
  return gui::TRUE;
}

void CPeriodCountsDlg::OnOK() {
  const GfsCounts counts = fields_.Get();
  if (GFS_PeriodSum(counts) > kGfsMaxPeriods) {
    ShowConfigMessage(kIdsTooManySets, kIdsRefusalCaption, gui::MB_OK);
    return;
  }
  counts_ = counts;
  EndDialog(gui::IDOK);
}

// ---- CGfsSetCountDlg

BEGIN_MESSAGE_MAP(CGfsSetCountDlg, gui::CDialog)
ON_BN_CLICKED(kIdcLevel[kGfsWeekly], OnWeekly)
ON_BN_CLICKED(kIdcLevel[kGfsMonthly], OnMonthly)
ON_BN_CLICKED(kIdcLevel[kGfsQuarterly], OnQuarterly)
ON_BN_CLICKED(kIdcLevel[kGfsYearly], OnYearly)
END_MESSAGE_MAP()

CGfsSetCountDlg::CGfsSetCountDlg(gui::CWnd* parent) : gui::CDialog(kIddGfsSetCount, parent) {}

void CGfsSetCountDlg::SetCounts(int total, int weeks, int months, int quarters, int years, int copies) {
  total_ = total;
  counts_ = {weeks, months, quarters, years};
  copies_ = copies;
}

void CGfsSetCountDlg::GetResult(int* total, int* copies) const {
  *total = total_;
  *copies = copies_;
}

GfsLevels CGfsSetCountDlg::ReadLevels() const {
  GfsLevels levels{};
  levels[kGfsDaily] = true;
  for (int level = kGfsWeekly; level < kGfsLevelCount; ++level) {
    levels[std::size_t(level)] = IsDlgButtonChecked(kIdcLevel[level]) == 1;
  }
  return levels;
}

void CGfsSetCountDlg::ShowLevels(const GfsLevels& levels) {
  for (int level = kGfsWeekly; level < kGfsLevelCount; ++level) {
    CheckDlgButton(kIdcLevel[level], levels[std::size_t(level)] ? 1 : 0);
  }
}

void CGfsSetCountDlg::ShowExtraSets() {
  std::string label;
  gui::AfxLoadString(kIdsExtraSets, &label);
  label += std::to_string(total_ - kGfsDailySets);
  SetDlgItemText(kIdcExtraSetsText, label.c_str());
}

gui::BOOL CGfsSetCountDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  const GfsLevels levels = GFS_LevelsFromTotal(total_, counts_);
  ShowLevels(levels);
  if (counts_[3] == 0) {
    // No yearly sets: the yearly box goes, and below it every unchecked
    // level up to the first checked one.
    GetDlgItem(kIdcLevel[kGfsYearly])->EnableWindow(gui::FALSE);
    for (int level = kGfsQuarterly; level >= kGfsWeekly; --level) {
      if (levels[std::size_t(level)]) break;
      GetDlgItem(kIdcLevel[level])->EnableWindow(gui::FALSE);
    }
  }
  ShowExtraSets();
  copies_field_.Attach(this, kIdcArchiveCopies, kIdcArchiveCopiesSpin, kIdcArchiveCopiesPlace, 1, kGfsMaxSets, 2,
                       copies_);
  return gui::TRUE;
}

void CGfsSetCountDlg::OnLevelClicked(int level) {
  GfsLevels levels = ReadLevels();
  GFS_CascadeLevel(&levels, level, levels[std::size_t(level)]);
  levels[kGfsDaily] = true;  // the daily sets are always kept
  ShowLevels(levels);
  total_ = GFS_TotalFromLevels(levels, counts_, true);
  ShowExtraSets();
}

void CGfsSetCountDlg::OnOK() {
  copies_ = copies_field_.Get();
  total_ = GFS_TotalFromLevels(ReadLevels(), counts_, true);
  EndDialog(gui::IDOK);
}

SetsQuestion AskHanoiSetsCopies(gui::CWnd* parent, int planned, int* on_site, int* copies) {
  if (*on_site < *copies) return SetsQuestion::kNotAsked;
  CHanoiSetsCopiesDlg dialog(parent);
  dialog.SetValues(*on_site, *copies, planned);
  if (dialog.DoModal() != gui::IDOK) return SetsQuestion::kCancelled;
  dialog.GetValues(on_site, copies);
  return SetsQuestion::kAccepted;
}

SetsQuestion AskGfsSetCount(gui::CWnd* parent, const GfsCounts& counts, int* total, int* copies) {
  if (*total - kGfsDailySets < *copies) return SetsQuestion::kNotAsked;
  CGfsSetCountDlg dialog(parent);
  dialog.SetCounts(*total, counts[0], counts[1], counts[2], counts[3], *copies);
  if (dialog.DoModal() != gui::IDOK) return SetsQuestion::kCancelled;
  dialog.GetResult(total, copies);
  return SetsQuestion::kAccepted;
}

}  // namespace orv
