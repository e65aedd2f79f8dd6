// The configuration documents a started administration program has open,
// and the items of its main window's menu bar.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <QWidget>

#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "platform/gui/document.h"
#include "tests/admin/support/menu_input.h"

namespace orv::test {

inline std::vector<CConfigDocument*> OpenDocuments(const CAdminApp& app) {
  std::vector<CConfigDocument*> documents;
  gui::CMultiDocTemplate* doc_template = app.GetDocTemplate();
  gui::POSITION position = doc_template->GetFirstDocPosition();
  while (position != 0) documents.push_back(dynamic_cast<CConfigDocument*>(doc_template->GetNextDoc(position)));
  return documents;
}

// The notebook view of the program's only configuration window; null
// unless exactly one document is open.
inline CConfigNotebookView* OnlyConfigurationView(const CAdminApp& app) {
  const std::vector<CConfigDocument*> documents = OpenDocuments(app);
  if (documents.size() != 1 || documents[0] == nullptr) return nullptr;
  gui::POSITION position = documents[0]->GetFirstViewPosition();
  return dynamic_cast<CConfigNotebookView*>(documents[0]->GetNextView(position));
}

// The menu item of `command` in the menu bar that `window` shows; null when
// the bar has none.
inline QAction* MenuItem(gui::CWnd* window, gui::UINT command) {
  QMenuBar* bar = ShownMenuBar(window);
  if (bar == nullptr) return nullptr;
  for (QAction* action : bar->findChildren<QAction*>()) {
    if (action->property("orv_command").toUInt() == command) return action;
  }
  return nullptr;
}

}  // namespace orv::test
