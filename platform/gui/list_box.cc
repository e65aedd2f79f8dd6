// The list box control (see list_box.h).
#include "platform/gui/list_box.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include "platform/gui/dc.h"

#include "platform/gui/window_styles.h"

#include "platform/gui/text_compare.h"

namespace orv::gui {
namespace {
// Runs a list box on a QListWidget, which holds the texts, the selection, the item data and the
// scroll extent, so that they belong to the window and not to the CListBox object. Create attaches
// the widget first, because the delegate and the notifications work through the window handle.
// Painting and measuring go from Qt to the delegate, which finds the CListBox for that handle and
// calls its virtual methods. Changes made through the methods block the widget's signals, so that
// the parent hears of the user's actions alone.
constexpr int kItemDataRole = Qt::UserRole + 1;
constexpr const char* kExtentProperty = "orv_horizontal_extent";

// A context over the painter of one item's paint.
class ItemDC : public CDC {
 public:
  explicit ItemDC(QPainter* painter) { AttachPainter(painter, painter->device(), false); }
  ~ItemDC() override { ReleasePainter(); }
};

// Paints and measures the items of an owner-drawn list through the
// CListBox that holds the list's window when the item is painted.
class OwnerDrawDelegate : public QStyledItemDelegate {
 public:
  OwnerDrawDelegate(HWND hwnd, QObject* parent) : QStyledItemDelegate(parent), hwnd_(hwnd) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    CListBox* owner = Owner();
    // With no CListBox on the window, the item gets Qt's normal drawing.
    if (owner == nullptr) return QStyledItemDelegate::paint(painter, option, index);
    DRAWITEMSTRUCT item;
    item.CtlID = owner->GetDlgCtrlID();
    item.itemID = UINT(index.row());
    if (option.state & QStyle::State_Selected) item.itemState |= ODS_SELECTED;
    if (option.state & QStyle::State_HasFocus) item.itemState |= ODS_FOCUS;
    item.hwndItem = hwnd_;
    // QRect's right and bottom are the last pixels inside, while RECT's lie one past them: an item
    // 100 pixels wide at 0 has right() 99 and gets 100 here.
    item.rcItem = {option.rect.left(), option.rect.top(), option.rect.right() + 1, option.rect.bottom() + 1};
    item.itemData = uintptr_t(index.data(kItemDataRole).toULongLong());
    painter->save();
    {
      // The inner block ends the context, and so releases the painter, before the painter's state
      // is restored. DrawItem must not keep pDC, which points to this local object.
      ItemDC dc(painter);
      item.pDC = &dc;
      owner->DrawItem(&item);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    CListBox* owner = Owner();
    // Qt's own size is the starting value, so a MeasureItem that changes nothing leaves a usable
    // width, and the height of one text line.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (owner == nullptr) return size;
    MEASUREITEMSTRUCT item;
    item.CtlID = owner->GetDlgCtrlID();
    item.itemID = UINT(index.row());
    item.itemHeight = UINT(option.fontMetrics.height());
    item.itemWidth = UINT(size.width());
    item.itemData = uintptr_t(index.data(kItemDataRole).toULongLong());
    owner->MeasureItem(&item);
    // Read after MeasureItem, so an extent set there already counts. A positive extent replaces
    // the measured width.
    int extent = owner->GetHorizontalExtent();
    return QSize(extent > 0 ? extent : int(item.itemWidth), int(item.itemHeight));
  }

 private:
  // Looked up at each use, since the object on the window may change between paints. The result is
  // null when that object is not a CListBox.
  CListBox* Owner() const { return dynamic_cast<CListBox*>(CWnd::FromHandle(hwnd_)); }
  HWND hwnd_;
};
// A list of one selection keeps it as the system's list box does: a click
// with Ctrl on the selected item does not take the selection away.
class SingleSelectionList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
    if (selectionMode() == SingleSelection && (flags & QItemSelectionModel::Deselect)) {
      return QItemSelectionModel::NoUpdate;
    }
    return flags;
  }
};
}  // namespace

QListWidget* CListBox::list() const { return qobject_cast<QListWidget*>(widget()); }

BOOL CListBox::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  auto* list = new SingleSelectionList(parent != nullptr ? parent->widget() : nullptr);
  list->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  if (!Attach(list, parent, id, true)) {
    // The list may already be a child of the parent's widget; deleting it removes it there too, so
    // a failed Create leaves nothing behind.
    delete list;
    return FALSE;
  }
  SetStyle(style);
  list->show();
  if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
    // The view does not own its delegate; the list as parent is what frees it.
    list->setItemDelegate(new OwnerDrawDelegate(m_hWnd, list));
    // Uniform sizes let the view measure one item for all, which suits the fixed style; the
    // variable style needs each item measured.
    list->setUniformItemSizes((style & LBS_OWNERDRAWFIXED) != 0);
  }
  // With LBS_NOTIFY the parent hears the user's selections and double
  // clicks; the program's own changes block the list's signals. The
  // selection, not the current row, is what is told: a mouse press makes the
  // row current before it selects it, so that the current row's change
  // comes while the row is not selected yet, where the keys select first.
  if (style & LBS_NOTIFY) {
    // The handlers keep the handle and not this object, so they do not depend on the CListBox
    // staying alive.
    HWND hwnd = m_hWnd;
    QObject::connect(list, &QListWidget::itemSelectionChanged, list, [hwnd] { NotifyParentOf(hwnd, LBN_SELCHANGE); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [hwnd] { NotifyParentOf(hwnd, LBN_DBLCLK); });
  }
  return TRUE;
}

int CListBox::AddString(const std::string& text) {
  QListWidget* items = list();
  if (items == nullptr) return LB_ERR;
  int index = items->count();
  // Sorting happens here alone: InsertString puts the text where it is told, even with LBS_SORT.
  if (GetStyle() & LBS_SORT) {
    index = SortedInsertIndex(items->count(), text,
                              [&](int i) { return items->item(i)->text().toStdString(); });
  }
  return InsertString(index, text);
}

int CListBox::InsertString(int index, const std::string& text) {
  QListWidget* items = list();
  if (items == nullptr) return LB_ERR;
  // Any index out of range appends: with 3 items, both -1 and 7 become 3.
  if (index < 0 || index > items->count()) index = items->count();
  // This silences the widget but not its model, so the view still follows the change.
  QSignalBlocker quiet(items);
  items->insertItem(index, QString::fromStdString(text));
  return index;
}

int CListBox::DeleteString(int index) {
  QListWidget* items = list();
  if (items == nullptr || index < 0 || index >= items->count()) return LB_ERR;
  QSignalBlocker quiet(items);
  // takeItem hands the item over to the caller, who must delete it. The result is the count left:
  // 4 after a deletion from 5.
  delete items->takeItem(index);
  return items->count();
}

void CListBox::ResetContent() {
  QListWidget* items = list();
  if (items == nullptr) return;
  QSignalBlocker quiet(items);
  items->clear();
}

int CListBox::GetCount() const {
  QListWidget* items = list();
  return items != nullptr ? items->count() : 0;
}

int CListBox::GetText(int index, std::string* text) const {
  QListWidget* items = list();
  if (items == nullptr || index < 0 || index >= items->count()) return LB_ERR;
  *text = items->item(index)->text().toStdString();
  return int(text->size());
}

int CListBox::GetCurSel() const {
  QListWidget* items = list();
  // Both tests are needed, because a row can be current without being selected.
  return items != nullptr && items->currentRow() >= 0 && items->currentItem()->isSelected()
             ? items->currentRow()
             : LB_ERR;
}

int CListBox::SetCurSel(int index) {
  QListWidget* items = list();
  if (items == nullptr) return LB_ERR;
  QSignalBlocker quiet(items);
  // Every index out of range clears the selection, but only -1 counts as a request to do so and
  // returns 0. In a list of 3, index 5 clears it and returns LB_ERR.
  if (index < 0 || index >= items->count()) {
    items->setCurrentRow(-1);
    return index == -1 ? 0 : LB_ERR;
  }
  items->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  return index;
}

int CListBox::FindString(int start_after, const std::string& prefix) const {
  QListWidget* items = list();
  return FindWrapping(GetCount(), start_after, [&](int i) {
    return StartsWithCaseBlind(items->item(i)->text().toStdString(), prefix);
  });
}

int CListBox::SelectString(int start_after, const std::string& prefix) {
  int found = FindString(start_after, prefix);
  if (found != LB_ERR) SetCurSel(found);
  return found;
}

int CListBox::SetItemData(int index, uintptr_t data) {
  QListWidget* items = list();
  if (items == nullptr || index < 0 || index >= items->count()) return LB_ERR;
  items->item(index)->setData(kItemDataRole, QVariant::fromValue<qulonglong>(data));
  return 0;
}

uintptr_t CListBox::GetItemData(int index) const {
  QListWidget* items = list();
  // The error comes back as the largest uintptr_t, which is also what an item holding that value
  // returns; a caller who stores such values must check the index first.
  if (items == nullptr || index < 0 || index >= items->count()) return uintptr_t(LB_ERR);
  // An item whose data was never set gives 0.
  return uintptr_t(items->item(index)->data(kItemDataRole).toULongLong());
}

void CListBox::SetHorizontalExtent(int extent) {
  QListWidget* items = list();
  // The early return for an unchanged extent matters: a DrawItem that sets the same extent at
  // every paint would otherwise queue a layout, and with it another paint, without end.
  if (items == nullptr || extent == GetHorizontalExtent()) return;
  items->setProperty(kExtentProperty, extent);
  // Laid out again after the current paint: an item's drawing may widen it.
  QMetaObject::invokeMethod(items, [items] { items->doItemsLayout(); }, Qt::QueuedConnection);
}

int CListBox::GetHorizontalExtent() const {
  QListWidget* items = list();
  // A property never set reads as 0, which means the list's own width.
  return items != nullptr ? items->property(kExtentProperty).toInt() : 0;
}

}  // namespace orv::gui
