/*
 * Keeps two lists of the same DBNOTIFY record handles in step: the document's array and the list
 * box, whose item data holds the handle itself. SetDocumentList must come before Fill, which
 * rebuilds the box from the array; after that, adding and removing change both. The box is ordered
 * by InsertEntry, while the array takes new records by appending. The listener is told before an
 * add, so that pending edits reach their record while indexes still hold, and after a change, so
 * that it can show the selection again.
 */
#include "admin/notify_user_list.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "admin/page_support.h"
#include "adminlib/admin_helpers.h"
#include "database/control/notify_record.h"
#include "database/core/record_type.h"
#include "guilib/bitmap_paint.h"
#include "platform/gui/dc.h"
#include "platform/gui/gdi.h"

namespace orv {

namespace {
constexpr unsigned kAdminBitmap = 18200;
constexpr unsigned kOperatorBitmap = 18201;
constexpr unsigned kServiceBitmap = 18202;
constexpr uint8_t kServiceAccountEntry = 3;
constexpr int16_t kNotifyKey = 13;
// A browsed user gets network messages of warnings and errors.
constexpr uint16_t kNewUserSendLevels = kNotifyWarning | kNotifyError;
// Item layout: picture 2 pixels in, text 28 pixels after the picture's left.
constexpr int kPictureLeft = 2;
constexpr int kPictureAboveMiddle = 12;
constexpr int kTextFromPicture = 28;
constexpr gui::UINT kMinItemHeight = 28;
constexpr int kExtentMargin = 30;

// The field may be filled to its last byte with no terminating zero, so the length is bounded by
// the field's size.
std::string UserOf(const DbNotifyRecord& record) {
  return std::string(record.user_name, strnlen(record.user_name, sizeof(record.user_name)));
}

std::string ServerOf(const DbNotifyRecord& record) {
  return std::string(record.server_name, strnlen(record.server_name, sizeof(record.server_name)));
}

// strcasecmp promises only the sign of its result, while an owner-drawn list's compare answers -1,
// 0 or 1.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int CompareEntries(const DbTable* a, const DbTable* b) {
  const DbNotifyRecord ra = DB_GetNotify(a), rb = DB_GetNotify(b);
  int order = strcasecmp(UserOf(ra).c_str(), UserOf(rb).c_str());
  if (order == 0) order = strcasecmp(ServerOf(ra).c_str(), ServerOf(rb).c_str());
  return Sign(order);
}
}  // namespace

unsigned NotifyTypeBitmap(unsigned user_type) {
  if (user_type == kNotifyAdmin) return kAdminBitmap;
  if (user_type == kServiceAccountEntry) return kServiceBitmap;
  return kOperatorBitmap;
}

void CNotifyUserList::SetDocumentList(CArrayHandle* list, Database* db, NotifyListListener* listener) {
  list_ = list;
  db_ = db;
  listener_ = listener;
}

// Emptying the box drops only the items; the records stay with the document's array. Unreadable or
// null array elements are skipped, so an item's index need not match its array index.
void CNotifyUserList::Fill() {
  while (GetCount() > 0) DeleteString(0);
  if (list_ == nullptr || list_->Array() == nullptr) return;
  for (uint32_t i = 0; i < list_->Count(); ++i) {
    DbTable* entry = nullptr;
    if (list_->Get(i, &entry).ok() && entry != nullptr) InsertEntry(entry);
  }
}

DbTable* CNotifyUserList::EntryAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return reinterpret_cast<DbTable*>(GetItemData(index));
}

// The server name plays no part here: the same user name on two servers counts as one user, and
// the first item in list order is returned.
int CNotifyUserList::FindUser(const std::string& user) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (strcasecmp(UserOf(DB_GetNotify(EntryAt(i))).c_str(), user.c_str()) == 0) return i;
  }
  return gui::LB_ERR;
}

// Walks past every item that sorts before or equal to the new one, so equal entries keep the order
// they were inserted in. With "anna" and "Carl" listed, "bob" passes "anna", stops at "Carl" and
// goes in at index 1. The handle must be set as item data, because EntryAt, drawing and comparing
// read the record through it.
int CNotifyUserList::InsertEntry(DbTable* entry) {
  int index = 0;
  while (index < GetCount() && CompareEntries(EntryAt(index), entry) <= 0) ++index;
  index = InsertString(index, UserOf(DB_GetNotify(entry)));
  if (index != gui::LB_ERR) SetItemData(index, reinterpret_cast<uintptr_t>(entry));
  return index;
}

bool CNotifyUserList::AppendToDocument(DbTable* entry) {
  return list_ != nullptr && list_->Array() != nullptr && list_->Append(&entry).ok();
}

// DB_GetNotify hands out a copy, so a changed type takes effect only through DB_PutNotify.
// Changing types in place cannot disturb the order, which depends on names alone. False also comes
// back when the document's list does not take the record; in both cases the caller still owns it.
bool CNotifyUserList::AddServiceAccount(DbTable* entry) {
  const std::string user = UserOf(DB_GetNotify(entry));
  bool matched = false;
  for (int i = 0; i < GetCount(); ++i) {
    DbTable* item = EntryAt(i);
    DbNotifyRecord record = DB_GetNotify(item);
    if (strcasecmp(UserOf(record).c_str(), user.c_str()) == 0) {
      record.user_type = kServiceAccountEntry;
      matched = true;
    } else if (record.user_type == kServiceAccountEntry) {
      record.user_type = kNotifyAdmin;
    } else {
      continue;
    }
    DB_PutNotify(item, record);
  }
  Invalidate();
  if (matched || !AppendToDocument(entry)) return false;
  SetCurSel(InsertEntry(entry));
  return true;
}

void CNotifyUserList::AddEntry() {
  // Must run before anything is inserted: a new item can shift the indexes, and the listener finds
  // its shown entry by index.
  if (listener_ != nullptr) listener_->BeforeAdd();
  std::string user, domain;
  const auto& browse = PageAccountServices().browse;
  if (!browse || browse(0, &user, &domain) != 1 || user.empty()) return;
  // A user who is already listed is just selected; no second record is made.
  int found = FindUser(user);
  if (found == gui::LB_ERR && db_ != nullptr) {
    DbTable* entry = DB_NewTableOf<DB_InitNotifyTable>(db_, kNotifyKey);
    DbNotifyRecord record{};
    ADMIN_PutText(record.user_name, sizeof(record.user_name), user.c_str());
    ADMIN_PutText(record.server_name, sizeof(record.server_name), domain.c_str());
    record.send_mask = kNewUserSendLevels;
    record.mail_mask = 0;
    record.user_type = kNotifyAdmin;
    DB_PutNotify(entry, record);
    if (AppendToDocument(entry)) {
      found = InsertEntry(entry);
    } else {
      // The document did not take the record, so it belongs to no list and is destroyed here.
      // `found` stays LB_ERR and the selection is left alone.
      DB_DeleteTable(entry);
    }
  }
  if (found != gui::LB_ERR) SetCurSel(found);
  if (listener_ != nullptr) listener_->AfterChange();
}

void CNotifyUserList::RemoveEntry() {
  const int index = GetCurSel();
  DbTable* entry = EntryAt(index);
  // With no selection the index is -1 and EntryAt gives null. The service account's entry is
  // refused here too, since the Delete key does not pass through the page's button.
  if (entry == nullptr || DB_GetNotify(entry).user_type == kServiceAccountEntry) return;
  if (!AskRemoveEntry()) return;
  // The handle is searched for by pointer, because array order differs from box order. Both the
  // array and the box must let go of it before DB_DeleteTable, and the listener is told last, so
  // nobody reads a destroyed record.
  if (list_ != nullptr && list_->Array() != nullptr) {
    for (uint32_t i = 0; i < list_->Count(); ++i) {
      DbTable* listed = nullptr;
      if (list_->Get(i, &listed).ok() && listed == entry) {
        (void)list_->RemoveAt(i, &listed);
        break;
      }
    }
  }
  DeleteString(index);
  DB_DeleteTable(entry);
  if (listener_ != nullptr) listener_->AfterChange();
}

void CNotifyUserList::MeasureItem(gui::MEASUREITEMSTRUCT* item) {
  // A height of 16 becomes 20 and is raised to 28; a height of 30 becomes 34.
  item->itemHeight = std::max<gui::UINT>(item->itemHeight + 4, kMinItemHeight);
}

int CNotifyUserList::CompareItem(gui::COMPAREITEMSTRUCT* item) {
  return CompareEntries(reinterpret_cast<const DbTable*>(item->itemData1),
                        reinterpret_cast<const DbTable*>(item->itemData2));
}

void CNotifyUserList::DrawItem(gui::DRAWITEMSTRUCT* item) {
  gui::CDC* dc = item->pDC;
  const DbTable* entry = reinterpret_cast<const DbTable*>(item->itemData);
  if (dc == nullptr || entry == nullptr) return;
  const DbNotifyRecord record = DB_GetNotify(entry);
  const bool selected = (item->itemState & gui::ODS_SELECTED) != 0;
  const gui::RECT& r = item->rcItem;
  dc->FillSolidRect(r, gui::GetSysColor(selected ? gui::COLOR_HIGHLIGHT : gui::COLOR_WINDOW));

  CSizedBitmap picture;
  // Centres on the item's middle: for top 28 and bottom 56 the picture starts at 42 - 12 = 30.
  gui::POINT at{r.left + kPictureLeft, (r.top + r.bottom) / 2 - kPictureAboveMiddle};
  if (picture.LoadBitmap(NotifyTypeBitmap(record.user_type))) picture.DrawAt(&at, dc);

  const std::string user = UserOf(record);
  dc->SetBkMode(gui::TRANSPARENT);
  dc->SetTextColor(gui::GetSysColor(selected ? gui::COLOR_HIGHLIGHTTEXT : gui::COLOR_WINDOWTEXT));
  const gui::SIZE size = dc->GetTextExtent(user);
  const int text_left = r.left + kPictureLeft + kTextFromPicture;
  dc->TextOut(text_left, (r.top + r.bottom - size.cy) / 2, user);
  if (item->itemState & gui::ODS_FOCUS) {
    const gui::COLORREF focus = gui::GetSysColor(gui::COLOR_HIGHLIGHT);
    dc->Draw3dRect(r, focus, focus);
  }
  // The scroll width only grows here. A name 100 pixels wide needs 2 + 28 + 100 + 30 = 160.
  const int wanted = kPictureLeft + kTextFromPicture + size.cx + kExtentMargin;
  if (wanted > GetHorizontalExtent()) SetHorizontalExtent(wanted);
}

}  // namespace orv
