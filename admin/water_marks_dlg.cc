#include "admin/water_marks_dlg.h"

#include "admin/number_field.h"
#include "admin/page_message.h"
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
  AttachNumberField(this, {kIdcHighWaterMark, kIdcHighWaterMarkSpin, kIdcHighWaterMarkPlace}, &high_edit_,
                    &high_spin_, high_, 0, kWaterMarkMax, kWaterMarkDigits);
  AttachNumberField(this, {kIdcLowWaterMark, kIdcLowWaterMarkSpin, kIdcLowWaterMarkPlace}, &low_edit_, &low_spin_,
                    low_, 0, kWaterMarkMax, kWaterMarkDigits);
  return gui::CDialog::OnInitDialog();
}

void CWaterMarksDlg::OnOK() {
  const int high = ReadNumberField(&high_edit_);
  const int low = ReadNumberField(&low_edit_);
  if (high < low) {
    ShowPageMessage(kIdsWaterMarksRefused, kIdsRefusalCaption, gui::MB_OK);
    GotoDlgCtrl(&high_edit_);
    return;
  }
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
  ReleaseNumberField(&high_spin_);
  ReleaseNumberField(&low_spin_);
}

}  // namespace orv
