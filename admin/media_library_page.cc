/*
 * Edits the library's name and rotation type and carries an accepted change over to the records
 * that depend on it. LoadRecords sets last_name_ and last_type_, against which SaveRecords later
 * compares the controls to find what changed. Saving puts its questions before its writes, so a
 * cancelled name dialog leaves the records alone. ShowValues then brings the outcome back to the
 * controls.
 */
#include "admin/media_library_page.h"

#include <cctype>

#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/library_name_dlg.h"
#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "admin/upper_text.h"
#include "database/control/media_lib_record.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {
namespace {

constexpr uint8_t kTypeHanoi = 1;
constexpr uint8_t kTypeGfs = 2;
// List entries: GFS first.
constexpr int kGfsIndex = 0;
constexpr int kHanoiIndex = 1;

}  // namespace

IMPLEMENT_DYNCREATE(CMediaLibraryPage)

CMediaLibraryPage::CMediaLibraryPage() : CConfigPage(kIddMediaLibrary) {}

void CMediaLibraryPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* lib = doc != nullptr ? doc->GetMediaLibRecord() : nullptr;
  if (lib == nullptr) return;
  type_ = last_type_ = DB_GetMediaLib(lib).rotation_type;
  name_ = last_name_ = GetRecordLibraryName(lib);
  gui::CComboBox* types = GetCombo(this, kIdcRotationType);
  if (types != nullptr) {
    types->ResetContent();
    for (gui::UINT id : {kIdsRotationGfs, kIdsRotationHanoi}) {
      std::string text;
      gui::AfxLoadString(id, &text);
      types->AddString(text);
    }
  }
  // The control is subclassed once; a later load finds its handle and only refills it.
  if (name_edit_.GetSafeHwnd() == nullptr) name_edit_.SubclassDlgItem(kIdcLibraryName, this);
  name_edit_.SetCharSet(LibraryNameCharacters());
  name_edit_.LimitText(kLibraryNameLimit);
  ShowValues();
}

void CMediaLibraryPage::ShowValues() {
  if (name_edit_.GetSafeHwnd() != nullptr) name_edit_.SetWindowText(name_.c_str());
  SelectComboIndex(this, kIdcRotationType, type_ == kTypeGfs ? kGfsIndex : kHanoiIndex);
}

// The caller has to make sure there is a document, as SaveRecords does; it is not tested here.
void CMediaLibraryPage::CopyLibraryName(const std::string& name) {
  CConfigDocument* doc = GetConfigDocument();
  for (DbTable* table : {doc->GetMediaLibRecord(), doc->GetRotationRecord(), doc->GetRestoreRecord(),
                         doc->GetBackupRecord(), doc->GetHsmRecord(), doc->GetArchiveRecord()}) {
    PutRecordLibraryName(table, name);
  }
}

void CMediaLibraryPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* lib = doc != nullptr ? doc->GetMediaLibRecord() : nullptr;
  if (lib == nullptr || name_edit_.GetSafeHwnd() == nullptr) return;
  const bool active = DB_GetMediaLib(lib).active_media_sets != 0;

  std::string name = UpperText(name_edit_.GetWindowText());
  uint8_t type = GetComboIndex(this, kIdcRotationType) == kHanoiIndex ? kTypeHanoi : kTypeGfs;
  if (type != last_type_ &&
      ShowConfigMessage(kIdsChangeRotationType, kIdsQuestionCaption,
                        gui::MB_OKCANCEL | gui::MB_ICONEXCLAMATION) != gui::IDOK) {
    // Declining drops only the type change; a new name typed at the same time is still weighed
    // below.
    type = last_type_;
  }

  // The library name dialog of `template_id`: true with its name on OK.
  auto ask_name = [&](gui::UINT template_id) {
    CLibraryNameDlg dialog(template_id, this);
    dialog.SetName(name);
    dialog.SetDocument(doc);
    if (dialog.DoModal() != gui::IDOK) return false;
    name = UpperText(dialog.GetName());
    return true;
  };
  // A name dialog the operator cancels takes nothing of the page: the
  // records stay as they were and the page shows what was typed.
  bool from_dialog = false;
  // Flag 0 here, unlike the dialog's 1, because a save without a rename must be able to pass.
  if (!doc->AcceptLibraryName(name.c_str(), 0)) {
    if (!ask_name(kIddLibraryNameRefused)) {
      CancelSave();
      return;
    }
    from_dialog = true;
  }

  if (type != last_type_ && name == last_name_ && active) {
    // A library with media sets in use changes its type only under a new name.
    if (!ask_name(kIddLibraryNameNew)) {
      CancelSave();
      return;
    }
    from_dialog = true;
  }

  if (name != last_name_) {
    // Only a rename typed on the page itself for a library in use is asked about; a name given in
    // the dialog already counts as confirmed.
    const bool confirmed =
        !active || from_dialog ||
        ShowConfigMessage(kIdsRenameActiveLibrary, kIdsQuestionCaption, gui::MB_OKCANCEL | gui::MB_ICONEXCLAMATION) ==
            gui::IDOK;
    if (confirmed) {
      last_name_ = name;
      CopyLibraryName(name);
    } else {
      // The type goes back with the name: keeping a new type here would give a library in use
      // another type under its old name.
      name = last_name_;
      type = last_type_;
    }
  }

  // Read only now, after CopyLibraryName has written to the same table, so that putting the record
  // back does not undo the rename.
  DbMediaLibRecord record = DB_GetMediaLib(lib);
  record.rotation_type = type;
  DB_PutMediaLib(lib, record);

  if (type != last_type_) {
    // Set before the reset and the page exchange, so accepted_type() already gives the new type
    // while they run.
    last_type_ = type;
    doc->ResetForRotationType(type);
    if (CConfigNotebookView* notebook = GetNotebook()) notebook->SwitchRotationPages();
  }
  name_ = name;
  type_ = type;
  ShowValues();
}

void CMediaLibraryPage::ReleaseControls() {}

}  // namespace orv
