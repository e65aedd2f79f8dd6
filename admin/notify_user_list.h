// The recipient list of the notification page: an owner-drawn list whose
// items are the configuration document's DBNOTIFY record handles, each shown
// with the picture of its user type and its user name, ordered by user name
// and then server name.
#pragma once

#include <string>

#include "guilib/list_boxes.h"
#include "runtime/array_handle.h"

namespace orv {

struct Database;
struct DbTable;

// The page that shows the list's entries, told around the list's own
// adding and removing (Insert and Delete keys, the page's buttons).
class NotifyListListener {
 public:
  virtual ~NotifyListListener() = default;
  // Before an entry is added: the shown entry goes back into its record.
  virtual void BeforeAdd() = 0;
  // After the list changed: the page shows the selected entry.
  virtual void AfterChange() = 0;
};

class CNotifyUserList : public CAddRemoveListBox {
 public:
  // The document's recipient list, its database and the page to tell.
  void SetDocumentList(CArrayHandle* list, Database* db, NotifyListListener* listener);
  // Puts every record of the document's list into the list box.
  void Fill();
  // The record of item `index` (null when there is none).
  DbTable* EntryAt(int index) const;
  // The item whose user name equals `user` (whole, letter case aside);
  // LB_ERR when none.
  int FindUser(const std::string& user) const;
  // Puts the record into the list box at its place in the order; its index.
  int InsertEntry(DbTable* entry);
  // A new record of the service account: every item of that user becomes
  // the service account's entry (type 3) and every other such entry Admin.
  // True when the record was taken into the lists; false when an item
  // matched (the caller then destroys it).
  bool AddServiceAccount(DbTable* entry);

  void AddEntry() override;
  void RemoveEntry() override;
  void DrawItem(gui::DRAWITEMSTRUCT* item) override;
  void MeasureItem(gui::MEASUREITEMSTRUCT* item) override;
  int CompareItem(gui::COMPAREITEMSTRUCT* item) override;

 private:
  // Appends the record to the document's list; false when it is full.
  bool AppendToDocument(DbTable* entry);

  CArrayHandle* list_ = nullptr;
  Database* db_ = nullptr;
  NotifyListListener* listener_ = nullptr;
};

// The picture of a user type: 18200 Admin, 18202 the service account,
// 18201 Operator and any other type.
unsigned NotifyTypeBitmap(unsigned user_type);

}  // namespace orv
