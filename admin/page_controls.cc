/*
 * Reaches dialog items by id and tolerates missing ones: reads fall back to 0, -1 or null, and
 * writes do nothing. The last two functions read and write the fixed-width library name at the
 * start of a table's working record.
 */
#include "admin/page_controls.h"

#include <cstring>

#include "adminlib/admin_helpers.h"
#include "platform/gui/button.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {
namespace {

constexpr size_t kLibraryNameField = 17;

}  // namespace

int ShowConfigMessage(gui::UINT text_id, gui::UINT caption_id, gui::UINT type) {
  std::string text, caption;
  gui::AfxLoadString(text_id, &text);
  gui::AfxLoadString(caption_id, &caption);
  return gui::MessageBox(text, caption.c_str(), type);
}

int GetItemCheck(const gui::CWnd* parent, gui::UINT id) {
  // The cast also gives null for an item that is not a button, which then counts as unchecked.
  auto* button = dynamic_cast<gui::CButton*>(parent->GetDlgItem(id));
  return button != nullptr && button->GetCheck() == gui::BST_CHECKED ? 1 : 0;
}

void SetItemCheck(gui::CWnd* parent, gui::UINT id, int check) {
  if (auto* button = dynamic_cast<gui::CButton*>(parent->GetDlgItem(id))) {
    button->SetCheck(check != 0 ? gui::BST_CHECKED : gui::BST_UNCHECKED);
  }
}

void EnableItem(gui::CWnd* parent, gui::UINT id, bool enable) {
  if (gui::CWnd* item = parent->GetDlgItem(id)) item->EnableWindow(enable ? gui::TRUE : gui::FALSE);
}

gui::CComboBox* GetCombo(const gui::CWnd* parent, gui::UINT id) {
  return dynamic_cast<gui::CComboBox*>(parent->GetDlgItem(id));
}

void FillComboFromStrings(gui::CWnd* parent, gui::UINT id, gui::UINT first_string, int count) {
  gui::CComboBox* combo = GetCombo(parent, id);
  if (combo == nullptr) return;
  combo->ResetContent();
  for (int i = 0; i < count; ++i) {
    std::string text;
    gui::AfxLoadString(first_string + gui::UINT(i), &text);
    // The data goes to the index AddString returns, so it fits the text wherever the list placed
    // it. With first string 18430 and count 3, strings 18430 to 18432 get data 0 to 2.
    combo->SetItemData(combo->AddString(text), uintptr_t(i));
  }
}

void SelectComboIndex(gui::CWnd* parent, gui::UINT id, int index) {
  gui::CComboBox* combo = GetCombo(parent, id);
  if (combo == nullptr) return;
  combo->SetCurSel(index >= 0 && index < combo->GetCount() ? index : -1);
}

int GetComboIndex(const gui::CWnd* parent, gui::UINT id) {
  gui::CComboBox* combo = GetCombo(parent, id);
  // This is the position in the list, not the item data.
  return combo != nullptr ? combo->GetCurSel() : -1;
}

std::string GetRecordLibraryName(const DbTable* table) {
  // A record shorter than 17 bytes cannot hold the name field, so the result is empty.
  if (table == nullptr || table->record == nullptr || table->record->length < kLibraryNameField) return {};
  const char* text = reinterpret_cast<const char*>(table->record->buffer);
  // Reading stops after 16 characters even without a zero byte, so later fields never run into the
  // name.
  return std::string(text, strnlen(text, kLibraryNameField - 1));
}

void PutRecordLibraryName(DbTable* table, const std::string& name) {
  if (table == nullptr || table->record == nullptr || table->record->length < kLibraryNameField) return;
  ADMIN_PutText(reinterpret_cast<char*>(table->record->buffer), kLibraryNameField, name.c_str());
}

}  // namespace orv
