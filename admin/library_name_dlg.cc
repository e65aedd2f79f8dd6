/*
 * Keeps asking until the operator cancels or enters a name that passes both the length test and
 * the document's AcceptLibraryName. SetName and SetDocument belong before DoModal: OnInitDialog
 * fills the edit control from name_, and with no document set the length is the only test in OnOK.
 */
#include "admin/library_name_dlg.h"

#include "admin/config_document.h"
#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

std::string LibraryNameCharacters() {
  std::string set;
  gui::AfxLoadString(kIdsLibraryNameChars, &set);
  return set;
}

CLibraryNameDlg::CLibraryNameDlg(gui::UINT template_id, gui::CWnd* parent) : gui::CDialog(template_id, parent) {}

gui::BOOL CLibraryNameDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  if (name_edit_.SubclassDlgItem(kIdcLibraryNameDlgName, this)) {
    name_edit_.SetCharSet(LibraryNameCharacters());
    name_edit_.LimitText(kLibraryNameLimit);
    name_edit_.SetWindowText(name_.c_str());
  }
  // The dialog for a refused name says why it was refused.
  if (GetDlgItem(kIdcLibraryNameDlgReason) != nullptr) {
    std::string reason;
    // The reason is worked out from the length of the refused name alone: "AB" gets the too-short
    // text, "ABC" the taken one.
    gui::AfxLoadString(name_.size() <= 2 ? kIdsLibraryNameShort : kIdsLibraryNameTaken, &reason);
    SetDlgItemText(kIdcLibraryNameDlgReason, reason.c_str());
  }
  return gui::TRUE;
}

void CLibraryNameDlg::OnOK() {
  const std::string name = GetDlgItemText(kIdcLibraryNameDlgName);
  if (name.size() <= 2) {
    ShowConfigMessage(kIdsLibraryNameShort, kIdsRefusalCaption, gui::MB_OK | gui::MB_ICONSTOP);
    return;
  }
  // Flag 1: the unchanged name is refused too.
  if (document_ != nullptr && !document_->AcceptLibraryName(name.c_str(), 1)) {
    ShowConfigMessage(kIdsLibraryNameTaken, kIdsRefusalCaption, gui::MB_OK | gui::MB_ICONSTOP);
    return;
  }
  // A refused OK returns above, so GetName gives the old name until one is accepted.
  name_ = name;
  EndDialog(gui::IDOK);
}

}  // namespace orv
