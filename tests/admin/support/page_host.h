// For the tests of the configuration pages and their dialogs: the program's
// resources in force, pages made as windows over a loaded document, and the
// fields and lists of a window by item id.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/page_support.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/button.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "tests/admin/support/admin_resources.h"

namespace orv::test {

// The administration program's resources (its own file, which holds the
// family's too; read through the record engine, so made after the test's
// AdminWorld) in force for the test's life; the modal hook and the page
// account services are cleared at its end.
class ProgramResources {
 public:
  ~ProgramResources() {
    gui::SetModalHook(nullptr);
    PageAccountServices() = DefaultAccountServices();
  }

 private:
  AdminResources resources_;
};

// A page of the document as a shown window (no notebook).
template <class Page>
std::unique_ptr<Page> MakePage(CConfigDocument* document) {
  auto page = std::make_unique<Page>();
  page->m_pDocument = document;
  const gui::RECT rect{0, 0, 640, 480};
  EXPECT_TRUE(page->Create(gui::WS_CHILD | gui::WS_VISIBLE, rect, nullptr, 1));
  page->widget()->resize(page->form_width(), page->form_height());
  page->widget()->show();
  return page;
}

inline QLineEdit* EditOf(gui::CWnd* window, gui::UINT id) {
  gui::CWnd* item = window->GetDlgItem(id);
  return item != nullptr ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
}

inline QListWidget* ListOf(gui::CWnd* window, gui::UINT id) {
  gui::CWnd* item = window->GetDlgItem(id);
  return item != nullptr ? qobject_cast<QListWidget*>(item->widget()) : nullptr;
}

inline std::vector<std::string> Texts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; list != nullptr && i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

// Types `text` into the item's field.
inline void TypeInto(gui::CWnd* window, gui::UINT id, const char* text) {
  QLineEdit* edit = EditOf(window, id);
  ASSERT_NE(edit, nullptr) << id;
  edit->setFocus();
  QTest::keyClicks(edit, text);
}

// Clicks button `id` as the user would.
inline void ClickItem(gui::CWnd* window, gui::UINT id) {
  auto* button = dynamic_cast<gui::CButton*>(window->GetDlgItem(id));
  ASSERT_NE(button, nullptr) << id;
  button->Click();
}

}  // namespace orv::test
