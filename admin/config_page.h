// A configuration page: a form view over one dialog template, shown as a
// tab of the configuration notebook. It edits the records the configuration
// document holds; nothing reaches the databases until the document saves.
//
// The notebook drives a page through four operations: LoadRecords fills the
// page's members from the records and shows them, RefreshRecords brings the
// controls up to date when the page is shown again, SaveRecords moves the
// controls' values back into the records, and ReleaseControls lets go of the
// custom controls attached to dialog items before the window goes.
#pragma once

#include "platform/gui/form_view.h"
#include "platform/gui/runtime_class.h"

namespace orv {

class CConfigDocument;
class CConfigNotebookView;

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

  void DoDataExchange(gui::CDataExchange* dx) override {}
  // The form's initial update, then the frame takes the page's size.
  void OnInitialUpdate() override;

 private:
  CConfigNotebookView* notebook_ = nullptr;
};

}  // namespace orv
