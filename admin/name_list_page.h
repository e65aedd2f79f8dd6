// The name-list page: the installation's name entries, user accounts of the
// installation's server and other names, added by picking them and removed
// after a question. The document saves the entries.
#pragma once

#include <string>

#include "admin/config_page.h"
#include "guilib/list_boxes.h"

namespace orv {

struct DbTable;

class CNameListPage : public CConfigPage {
  DECLARE_DYNCREATE(CNameListPage)

 public:
  CNameListPage();
  void LoadRecords() override;
  void SaveRecords() override {}
  void ReleaseControls() override {}

  gui::CListBox& accounts() { return accounts_; }
  gui::CListBox& others() { return others_; }
  const std::string& server_name() const { return server_; }

 protected:
  void OnAddAccount();
  void OnRemoveAccount();
  void OnAddOther();
  void OnRemoveOther();
  // The name chosen in the pick dialog of the kind (empty: nothing chosen).
  virtual std::string PickName(uint8_t kind);

 private:
  void Add(gui::CListBox* list, uint8_t kind);
  void Remove(gui::CListBox* list);
  // `name`'s item: whole name, letter case aside; LB_ERR when none.
  static int FindName(gui::CListBox* list, const std::string& name);

  gui::CListBox accounts_;
  gui::CListBox others_;
  std::string server_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
