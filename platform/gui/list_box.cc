// The list box control (see list_box.h).
#include "platform/gui/list_box.h"

#include <QListWidget>

#include <strings.h>

namespace orv::gui {
namespace {
constexpr int kItemDataRole = Qt::UserRole + 1;

bool StartsWithCaseBlind(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}
}  // namespace

BOOL CListBox::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  auto* list = new QListWidget(parent != nullptr ? parent->widget() : nullptr);
  list->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  if (!Attach(list, parent, id, true)) {
    delete list;
    return FALSE;
  }
  list_ = list;
  style_ = style;
  list->show();
  return TRUE;
}

int CListBox::AddString(const std::string& text) {
  if (list_ == nullptr) return LB_ERR;
  int index = list_->count();
  if (style_ & LBS_SORT) {
    index = 0;
    while (index < list_->count() &&
           strcasecmp(list_->item(index)->text().toStdString().c_str(), text.c_str()) <= 0) {
      ++index;
    }
  }
  return InsertString(index, text);
}

int CListBox::InsertString(int index, const std::string& text) {
  if (list_ == nullptr) return LB_ERR;
  if (index < 0 || index > list_->count()) index = list_->count();
  list_->insertItem(index, QString::fromStdString(text));
  return index;
}

int CListBox::DeleteString(int index) {
  if (list_ == nullptr || index < 0 || index >= list_->count()) return LB_ERR;
  delete list_->takeItem(index);
  return list_->count();
}

int CListBox::GetCount() const { return list_ != nullptr ? list_->count() : 0; }

int CListBox::GetText(int index, std::string* text) const {
  if (list_ == nullptr || index < 0 || index >= list_->count()) return LB_ERR;
  *text = list_->item(index)->text().toStdString();
  return int(text->size());
}

int CListBox::GetCurSel() const {
  return list_ != nullptr && list_->currentRow() >= 0 && list_->currentItem()->isSelected()
             ? list_->currentRow()
             : LB_ERR;
}

int CListBox::SetCurSel(int index) {
  if (list_ == nullptr) return LB_ERR;
  if (index < 0 || index >= list_->count()) {
    list_->setCurrentRow(-1);
    return index == -1 ? 0 : LB_ERR;
  }
  list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  return index;
}

int CListBox::FindString(int start_after, const std::string& prefix) const {
  int count = GetCount();
  if (count == 0) return LB_ERR;
  int first = (start_after < -1 || start_after >= count) ? 0 : start_after + 1;
  for (int n = 0; n < count; ++n) {
    int i = (first + n) % count;
    if (StartsWithCaseBlind(list_->item(i)->text().toStdString(), prefix)) return i;
  }
  return LB_ERR;
}

int CListBox::SelectString(int start_after, const std::string& prefix) {
  int found = FindString(start_after, prefix);
  if (found != LB_ERR) SetCurSel(found);
  return found;
}

int CListBox::SetItemData(int index, uintptr_t data) {
  if (list_ == nullptr || index < 0 || index >= list_->count()) return LB_ERR;
  list_->item(index)->setData(kItemDataRole, QVariant::fromValue<qulonglong>(data));
  return 0;
}

uintptr_t CListBox::GetItemData(int index) const {
  if (list_ == nullptr || index < 0 || index >= list_->count()) return uintptr_t(LB_ERR);
  return uintptr_t(list_->item(index)->data(kItemDataRole).toULongLong());
}

}  // namespace orv::gui
