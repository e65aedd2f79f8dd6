// A configuration page: a form view over one dialog template, shown as a
// tab of the configuration notebook. It edits the records the configuration
// document holds; nothing reaches the databases until the document saves.
//
// The notebook drives a page through four operations: LoadRecords fills the
// page's members from the records and shows them, RefreshRecords brings the
// controls up to date when the page is shown again, SaveRecords moves the
// controls' values back into the records, and ReleaseControls lets go of the
// custom controls attached to dialog items before the window goes.
//
// A page whose values break one of its rules asks for a correction while it
// saves; when the operator cancels that dialog the page writes nothing and
// says so (CancelSave), and whoever asked the pages to save goes no further:
// no save, no close, no change of group.
//
// Every page takes the group commands (18301 system, 18302 options, 18300
// rotation, 18308 save) for its notebook and checks the open group's menu
// item; Alt+letter goes to the notebook's tab mnemonics first.
#pragma once

#include "platform/gui/form_view.h"
#include "platform/gui/runtime_class.h"

namespace orv {

class CConfigDocument;
class CConfigNotebookView;

inline constexpr gui::UINT kCmdRotationGroup = 18300;
inline constexpr gui::UINT kCmdSystemGroup = 18301;
inline constexpr gui::UINT kCmdOptionsGroup = 18302;
inline constexpr gui::UINT kCmdSaveConfiguration = 18308;

class CConfigPage : public gui::CFormView {
 public:
  explicit CConfigPage(gui::UINT template_id);

  CConfigNotebookView* GetNotebook() const { return notebook_; }
  void SetNotebook(CConfigNotebookView* notebook) { notebook_ = notebook; }
  // The page's document as the configuration document (null before the
  // notebook made the page).
  CConfigDocument* GetConfigDocument() const;

  virtual void SaveRecords() = 0;
  virtual void ReleaseControls() = 0;
  virtual void LoadRecords() {}
  virtual void RefreshRecords() {}
  // Whether the last SaveRecords was cancelled by the operator; reading it
  // clears it.
  bool TakeSaveCancelled() {
    const bool cancelled = save_cancelled_;
    save_cancelled_ = false;
    return cancelled;
  }

  void DoDataExchange(gui::CDataExchange* dx) override {}
  // The form's initial update, then the frame takes the page's size.
  void OnInitialUpdate() override;

 protected:
  // SaveRecords met a correction dialog the operator cancelled.
  void CancelSave() { save_cancelled_ = true; }

  gui::LRESULT OnSysCommand(gui::WPARAM command, gui::LPARAM character);
  void OnSystemGroup();
  void OnOptionsGroup();
  void OnRotationGroup();
  void OnSaveAll();
  void OnUpdateSystemGroup(gui::CCmdUI* ui);
  void OnUpdateOptionsGroup(gui::CCmdUI* ui);
  void OnUpdateRotationGroup(gui::CCmdUI* ui);

 private:
  CConfigNotebookView* notebook_ = nullptr;
  bool save_cancelled_ = false;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
