// The notification page: the users told of events by network message and by e-mail.
#pragma once

#include <string>

#include "admin/config_page.h"
#include "admin/notify_user_list.h"

namespace orv {

class CNotifyUsersPage : public CConfigPage, public NotifyListListener {
  DECLARE_DYNCREATE(CNotifyUsersPage)

 public:
  CNotifyUsersPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

  // A new record of the service account from the service account page;
  // taken over (destroyed when a listed user matched).
  void AddRecipient(DbTable* entry);

  CNotifyUserList& recipients() { return list_; }
  // The index of the entry shown (-1: none).
  int shown_index() const { return shown_; }

  void BeforeAdd() override { StoreEntry(); }
  void AfterChange() override { ShowEntry(list_.GetCurSel()); }

 protected:
  void OnSelChange();
  void OnAdd();
  void OnRemove();
  void OnTypeClicked();
  void OnAddressBook();

 private:
  // Shows entry `index` (-1: none) in the controls.
  void ShowEntry(int index);
  // Moves the controls' values into the shown entry's record.
  void StoreEntry();

  CNotifyUserList list_;
  int shown_ = -1;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
