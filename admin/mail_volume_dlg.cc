#include "admin/mail_volume_dlg.h"

#include "adminlib/path_wrapper.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

CMailVolumeDlg::CMailVolumeDlg(gui::CWnd* parent) : gui::CDialog(kIddMailVolume, parent) {}

gui::BOOL CMailVolumeDlg::OnInitDialog() {
  if (!edit_.SubclassDlgItem(kIdcMailVolumePath, this)) return gui::FALSE;
  edit_.LimitText(kMailVolumePathMost);
  return gui::CDialog::OnInitDialog();  // fills the control
}

void CMailVolumeDlg::DoDataExchange(gui::CDataExchange* dx) {
  // The path moves through the edit control the dialog limited.
  gui::DDX_Text(dx, kIdcMailVolumePath, path_);
}

void CMailVolumeDlg::OnOK() {
  std::string text = GetDlgItemText(kIdcMailVolumePath);
  CLocalPath path;
  if (path.ParseFullName(text.c_str()) != 0) {
    std::string message, caption;
    gui::AfxLoadString(kIdsMailVolumeInvalid, &message);
    gui::AfxLoadString(kIdsConfigCaption, &caption);
    gui::MessageBox(message, caption.empty() ? nullptr : caption.c_str(), gui::MB_ICONSTOP);
    GotoDlgCtrl(&edit_);
    return;
  }
  gui::CDialog::OnOK();  // takes the path over through data exchange
}

}  // namespace orv
