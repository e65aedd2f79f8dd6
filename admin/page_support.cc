#include "admin/page_support.h"

#include "platform/gui/button.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

namespace {
constexpr unsigned kRefusalCaption = 18418;
constexpr unsigned kQuestionCaption = 18443;
constexpr unsigned kRemoveQuestion = 18448;
}  // namespace

AccountServices& PageAccountServices() {
  static AccountServices services;
  return services;
}

std::string PageString(unsigned id) {
  std::string text;
  gui::AfxLoadString(id, &text);
  return text;
}

void ShowPageRefusal(const std::string& text) {
  const std::string caption = PageString(kRefusalCaption);
  gui::MessageBox(text, caption.c_str(), gui::MB_OK);
}

void SetItemText(gui::CWnd* parent, gui::UINT id, const std::string& text) {
  if (gui::CWnd* item = parent->GetDlgItem(id)) item->SetWindowText(text.c_str());
}

int ItemChecked(gui::CWnd* parent, gui::UINT id) {
  auto* button = dynamic_cast<gui::CButton*>(parent->GetDlgItem(id));
  return button != nullptr ? button->GetCheck() : 0;
}

void CheckItem(gui::CWnd* parent, gui::UINT id, int check) {
  if (auto* button = dynamic_cast<gui::CButton*>(parent->GetDlgItem(id))) button->SetCheck(check);
}

bool AskRemoveEntry() {
  const std::string caption = PageString(kQuestionCaption);
  return gui::MessageBox(PageString(kRemoveQuestion), caption.c_str(), gui::MB_OKCANCEL | gui::MB_ICONQUESTION) ==
         gui::IDOK;
}

}  // namespace orv
