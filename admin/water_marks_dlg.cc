/*
 * Lets the user edit two marks held in members. SetValues has to come before the dialog opens,
 * since OnInitDialog passes the members to the number fields; an accepted OK copies the fields
 * back for GetValues. Both ways of closing release the fields first.
 */
#include "admin/water_marks_dlg.h"

#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "platform/gui/message_box.h"

namespace orv {

CWaterMarksDlg::CWaterMarksDlg(gui::CWnd* parent) : gui::CDialog(kIddWaterMarks, parent) {}

void CWaterMarksDlg::SetValues(int high, int low) {
  high_ = high;
  low_ = low;
}

void CWaterMarksDlg::GetValues(int* high, int* low) const {
  *high = high_;
  *low = low_;
}

gui::BOOL CWaterMarksDlg::OnInitDialog() {
  CenterWindow();
  high_field_.Attach(this, kIdcHighWaterMark, kIdcHighWaterMarkSpin, kIdcHighWaterMarkPlace, 0, kWaterMarkMax,
                     kWaterMarkDigits, high_);
  low_field_.Attach(this, kIdcLowWaterMark, kIdcLowWaterMarkSpin, kIdcLowWaterMarkPlace, 0, kWaterMarkMax,
                    kWaterMarkDigits, low_);
  return gui::CDialog::OnInitDialog();
}

void CWaterMarksDlg::OnOK() {
  const int high = high_field_.Get();
  const int low = low_field_.Get();
  // Equal marks pass: 80 over 80 is accepted, 79 over 80 is refused.
  if (high < low) {
    ShowConfigMessage(kIdsWaterMarksRefused, kIdsRefusalCaption, gui::MB_OK);
    GotoDlgCtrl(&high_field_.edit());
    return;
  }
  // Taken over only after the comparison, so a refused pair leaves the earlier marks.
  high_ = high;
  low_ = low;
  ReleaseSpins();
  EndDialog(gui::IDOK);
}

void CWaterMarksDlg::OnCancel() {
  ReleaseSpins();
  gui::CDialog::OnCancel();
}

void CWaterMarksDlg::ReleaseSpins() {
  high_field_.Release();
  low_field_.Release();
}

}  // namespace orv
