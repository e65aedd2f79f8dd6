// The combo box control (see combo_box.h).
#include "platform/gui/combo_box.h"

#include <QComboBox>
#include <QLineEdit>

#include "platform/gui/text_compare.h"

namespace orv::gui {
namespace {
// Presents a Qt combo box through index-based list calls that mostly report failure as CB_ERR.
// Create builds and attaches the widget; later calls fetch it again through combo() and have a
// fallback for when there is none. AddString passes its position on to InsertString, and
// SelectString chains FindString to SetCurSel. Texts, selection and item data live in the widget
// alone, so there is no second copy to keep in step.
constexpr int kItemDataRole = Qt::UserRole + 1;
}  // namespace

QComboBox* CComboBox::combo() const { return qobject_cast<QComboBox*>(widget()); }

BOOL CComboBox::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  auto* box = new QComboBox(parent != nullptr ? parent->widget() : nullptr);
  uint32_t kind = style & 0x3;
  box->setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
  // Under Qt's default policy, Enter in the edit field would add the typed text to the list.
  box->setInsertPolicy(QComboBox::NoInsert);
  RECT closed = rect;
  // Only the top edge and width of the rectangle count: with top 10 and a size hint 24 high,
  // bottom becomes 34 whatever the caller passed.
  closed.bottom = rect.top + box->sizeHint().height();
  // CreateControl deletes the box when attaching fails, so it must not be touched after a FALSE.
  if (!CreateControl(box, style, closed, parent, id)) return FALSE;
  box->setCurrentIndex(-1);
  // The lambda keeps the handle rather than this, since NotifyParentOf looks the window up anew
  // and returns when it finds none. Qt emits activated for the user's choices, not for
  // setCurrentIndex.
  HWND hwnd = m_hWnd;
  QObject::connect(box, &QComboBox::activated, box, [hwnd] { NotifyParentOf(hwnd, CBN_SELCHANGE); });
  return TRUE;
}

int CComboBox::AddString(const std::string& text) {
  QComboBox* box = combo();
  if (box == nullptr) return CB_ERR;
  int index = box->count();
  if (GetStyle() & CBS_SORT) {
    index = SortedInsertIndex(box->count(), text, [&](int i) { return box->itemText(i).toStdString(); });
  }
  return InsertString(index, text);
}

int CComboBox::InsertString(int index, const std::string& text) {
  QComboBox* box = combo();
  if (box == nullptr) return CB_ERR;
  // With three items, -1 and 7 both become 3, an append. A valid index is used as given even under
  // CBS_SORT; only AddString looks for the sorted place.
  if (index < 0 || index > box->count()) index = box->count();
  int selected = box->currentIndex();
  box->insertItem(index, QString::fromStdString(text));
  // Inserting into an empty list must not select the new item.
  if (selected < 0) box->setCurrentIndex(-1);
  return index;
}

int CComboBox::DeleteString(int index) {
  QComboBox* box = combo();
  if (box == nullptr || index < 0 || index >= box->count()) return CB_ERR;
  box->removeItem(index);
  return box->count();
}

void CComboBox::ResetContent() {
  if (QComboBox* box = combo()) box->clear();
}

int CComboBox::GetCount() const { return combo() != nullptr ? combo()->count() : 0; }

int CComboBox::GetCurSel() const {
  QComboBox* box = combo();
  return box != nullptr && box->currentIndex() >= 0 ? box->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index) {
  QComboBox* box = combo();
  if (box == nullptr) return CB_ERR;
  // Index -1 clears the selection and still returns CB_ERR, so that result alone does not mean the
  // call had no effect.
  if (index < 0 || index >= box->count()) {
    box->setCurrentIndex(-1);
    return CB_ERR;
  }
  box->setCurrentIndex(index);
  return index;
}

int CComboBox::GetLBText(int index, std::string* text) const {
  QComboBox* box = combo();
  if (box == nullptr || index < 0 || index >= box->count()) return CB_ERR;
  *text = box->itemText(index).toStdString();
  // The length is in UTF-8 bytes, not characters: "é" counts as 2.
  return int(text->size());
}

int CComboBox::FindString(int start_after, const std::string& prefix) const {
  QComboBox* box = combo();
  return FindWrapping(GetCount(), start_after,
                      [&](int i) { return StartsWithCaseBlind(box->itemText(i).toStdString(), prefix); });
}

int CComboBox::FindStringExact(int start_after, const std::string& text) const {
  QComboBox* box = combo();
  return FindWrapping(GetCount(), start_after,
                      [&](int i) { return EqualsCaseBlind(box->itemText(i).toStdString(), text); });
}

int CComboBox::SelectString(int start_after, const std::string& prefix) {
  int found = FindString(start_after, prefix);
  if (found != CB_ERR) SetCurSel(found);
  return found;
}

int CComboBox::SetItemData(int index, uintptr_t data) {
  QComboBox* box = combo();
  if (box == nullptr || index < 0 || index >= box->count()) return CB_ERR;
  // A role of its own keeps the number apart from the item's text; 64 bits hold a full pointer.
  box->setItemData(index, QVariant::fromValue<qulonglong>(data), kItemDataRole);
  return 0;
}

uintptr_t CComboBox::GetItemData(int index) const {
  QComboBox* box = combo();
  if (box == nullptr || index < 0 || index >= box->count()) return uintptr_t(CB_ERR);
  // An item whose data was never set yields 0, as an invalid QVariant converts to 0.
  return uintptr_t(box->itemData(index, kItemDataRole).toULongLong());
}

LRESULT CComboBox::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  QComboBox* box = combo();
  if (box == nullptr) return CWnd::DefWindowProc(message, wparam, lparam);
  switch (message) {
    case WM_SETTEXT:
      if (box->isEditable()) box->setEditText(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      return box->isEditable() ? TRUE : FALSE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return AnswerGetText(box->currentText().toStdString(), message, wparam, lparam);
    case WM_SETFOCUS:
      NotifyParent(CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(CBN_KILLFOCUS);
      return 0;
    default:
      return CWnd::DefWindowProc(message, wparam, lparam);
  }
}

}  // namespace orv::gui
