/*
 * Shows the document's name entries in two list boxes, accounts and others, and adds or removes
 * them. Each list item carries the pointer of its entry's table as item data, and the document's
 * name list holds the same pointer, so both must change together. LoadRecords builds the lists and
 * notes the server name that PickName hands to the dialogs. Add and Remove work on the document's
 * list at once, not at a later save.
 */
#include "admin/name_list_page.h"

#include <cstring>
#include <strings.h>

#include "admin/config_document.h"
#include "admin/control_ids.h"
#include "admin/page_support.h"
#include "admin/pick_dialogs.h"
#include "platform/gui/button.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "adminlib/location_wrapper.h"
#include "adminlib/name_entry.h"
#include "database/core/record_type.h"

namespace orv {

namespace {
constexpr size_t kServerField = 49;
constexpr int16_t kNameEntryKey = 13;

std::string NameOf(const NameEntryRecord& record) {
  // The length is bounded by the field, because a name that fills it has no terminating zero.
  return std::string(record.name, strnlen(record.name, sizeof(record.name)));
}
}  // namespace

IMPLEMENT_DYNCREATE(CNameListPage)

BEGIN_MESSAGE_MAP(CNameListPage, CConfigPage)
ON_BN_CLICKED(kIdcAddAccount, OnAddAccount)
ON_BN_CLICKED(kIdcRemoveAccount, OnRemoveAccount)
ON_BN_CLICKED(kIdcAddOther, OnAddOther)
ON_BN_CLICKED(kIdcRemoveOther, OnRemoveOther)
END_MESSAGE_MAP()

CNameListPage::CNameListPage() : CConfigPage(18836) {}

void CNameListPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr) return;
  if (accounts_.GetSafeHwnd() == nullptr && !accounts_.SubclassDlgItem(kIdcAccountList, this)) return;
  if (others_.GetSafeHwnd() == nullptr && !others_.SubclassDlgItem(kIdcOtherList, this)) return;
  CNetLocation location;
  location.Parse(doc->GetDisplayName().c_str());
  // Zeroed first, so server_ becomes an empty string if GetServer writes nothing.
  char server[kServerField] = {};
  location.GetServer(server, sizeof(server));
  server_ = server;

  CArrayHandle* names = doc->GetNameList();
  for (uint32_t i = 0; names->Array() != nullptr && i < names->Count(); ++i) {
    DbTable* entry = nullptr;
    if (!names->Get(i, &entry).ok() || entry == nullptr) continue;
    const NameEntryRecord record = DB_GetNameEntry(entry);
    // Every kind other than kNameEntryAccount is listed under the others.
    gui::CListBox* list = record.kind == kNameEntryAccount ? &accounts_ : &others_;
    const int index = list->AddString(NameOf(record));
    if (index != gui::LB_ERR) list->SetItemData(index, reinterpret_cast<uintptr_t>(entry));
  }
  if (accounts_.GetCount() > 0) accounts_.SetCurSel(0);
  if (others_.GetCount() > 0) others_.SetCurSel(0);
}

// An empty result stands for a cancelled dialog as well as for an empty choice; Add does nothing
// in either case.
std::string CNameListPage::PickName(uint8_t kind) {
  if (kind == kNameEntryAccount) {
    CUserAccountPickDlg pick(this);
    pick.SetServerName(server_);
    return pick.DoModal() == gui::IDOK ? pick.chosen() : std::string();
  }
  CNamePickDlg pick(this);
  pick.SetServerName(server_);
  return pick.DoModal() == gui::IDOK ? pick.chosen() : std::string();
}

int CNameListPage::FindName(gui::CListBox* list, const std::string& name) {
  for (int i = 0; i < list->GetCount(); ++i) {
    std::string text;
    list->GetText(i, &text);
    // Case is ignored but the length counts: "Admin" finds "ADMIN", while "Adm" does not.
    if (strcasecmp(text.c_str(), name.c_str()) == 0) return i;
  }
  return gui::LB_ERR;
}

// The order matters: the name is picked and checked for a duplicate before a table is created, and
// the list box gets it only after the document's list has taken it.
void CNameListPage::Add(gui::CListBox* list, uint8_t kind) {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || list->GetSafeHwnd() == nullptr) return;
  const std::string name = PickName(kind);
  if (name.empty()) return;
  // A listed name is found by the whole name, not by its beginning.
  const int found = FindName(list, name);
  if (found != gui::LB_ERR) {
    list->SetCurSel(found);
    return;
  }
  CAdminSession* session = doc->GetSession();
  // The new table is created in the session's primary database, so without one nothing can be
  // added.
  if (session == nullptr || session->GetPrimaryDatabase() == nullptr) return;
  DbTable* entry = DB_NewTableOf<DB_InitNameEntryTable>(session->GetPrimaryDatabase(), kNameEntryKey);
  NameEntryRecord record{};
  record.kind = kind;
  ADMIN_PutText(record.name, sizeof(record.name), name.c_str());
  DB_PutNameEntry(entry, record);
  CArrayHandle* names = doc->GetNameList();
  if (names->Array() == nullptr || !names->Append(&entry).ok()) {
    // The document's list did not take the entry, so nothing else refers to the table and it is
    // deleted here.
    DB_DeleteTable(entry);
    return;
  }
  const int index = list->AddString(name);
  list->SetItemData(index, reinterpret_cast<uintptr_t>(entry));
  list->SetCurSel(index);
}

void CNameListPage::Remove(gui::CListBox* list) {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || list->GetSafeHwnd() == nullptr) return;
  const int index = list->GetCurSel();
  if (index == gui::LB_ERR || list->GetCount() == 0) return;
  // The item data identifies the entry, because its place in the list box need not match its place
  // in the document's list, which holds both kinds.
  DbTable* entry = reinterpret_cast<DbTable*>(list->GetItemData(index));
  CArrayHandle* names = doc->GetNameList();
  uint32_t at = 0;
  for (; names->Array() != nullptr && at < names->Count(); ++at) {
    DbTable* listed = nullptr;
    if (names->Get(at, &listed).ok() && listed == entry) break;
  }
  if (names->Array() == nullptr || at >= names->Count()) return;
  // Asked only once the entry has been found, and before anything changes, so a refusal leaves the
  // list box and the document as they were.
  if (!AskRemoveEntry()) return;
  DbTable* removed = nullptr;
  (void)names->RemoveAt(at, &removed);
  DB_DeleteTable(entry);
  list->DeleteString(index);
}

void CNameListPage::OnAddAccount() { Add(&accounts_, kNameEntryAccount); }
void CNameListPage::OnRemoveAccount() { Remove(&accounts_); }
void CNameListPage::OnAddOther() { Add(&others_, kNameEntryOther); }
void CNameListPage::OnRemoveOther() { Remove(&others_); }

}  // namespace orv
