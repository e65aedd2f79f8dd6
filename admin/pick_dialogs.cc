#include "admin/pick_dialogs.h"

#include <cstring>

#include "admin/control_ids.h"
#include "adminlib/admin_session.h"
#include "adminlib/server_machine.h"
#include "runtime/array_handle.h"

namespace orv {

namespace {
constexpr gui::UINT kAccountPickTemplate = 18811;
constexpr gui::UINT kNamePickTemplate = 18837;
constexpr gui::UINT kServerPickTemplate = 18810;

// The texts of a list of fixed-size text records.
std::vector<std::string> TextsOf(CArrayHandle* list, size_t element_size) {
  std::vector<std::string> texts;
  if (list->Array() == nullptr) return texts;
  std::vector<char> record(element_size + 1, 0);
  for (uint32_t i = 0; i < list->Count(); ++i) {
    if (!list->Get(i, record.data()).ok()) continue;
    texts.emplace_back(record.data(), strnlen(record.data(), element_size));
  }
  return texts;
}

// A machine named after the server, connected around `list`.
template <class List>
void ListOfServer(const std::string& server, List list) {
  CServerMachine machine(PickNetworkLister());
  machine.SetName(server.c_str());
  Status connected = machine.Connect();
  list(machine);
  if (connected.ok()) (void)machine.Disconnect();
}
}  // namespace

CNetworkLister* PickNetworkLister() {
  if (CInstallationList* installations = ADMIN_CurrentInstallationList()) {
    if (installations->Lister() != nullptr) return installations->Lister();
  }
  static CNetworkLister own;
  return &own;
}

// ---- CPickListDlg

BEGIN_MESSAGE_MAP(CPickListDlg, gui::CDialog)
ON_LBN_DBLCLK(kIdcAccountList, OnDoubleClick)
ON_LBN_DBLCLK(kIdcNameList, OnDoubleClick)
ON_LBN_DBLCLK(kIdcServerList, OnDoubleClick)
END_MESSAGE_MAP()

CPickListDlg::CPickListDlg(gui::UINT template_id, gui::UINT list_id, gui::CWnd* parent)
    : gui::CDialog(template_id, parent), list_id_(list_id) {}

gui::BOOL CPickListDlg::OnInitDialog() {
  CenterWindow();
  if (list_.SubclassDlgItem(list_id_, this)) {
    for (const std::string& name : Names()) list_.AddString(name);
    if (list_.GetCount() > 0) list_.SetCurSel(Preselect());
  }
  return gui::CDialog::OnInitDialog();
}

void CPickListDlg::OnOK() {
  chosen_.clear();
  const int index = list_.GetCurSel();
  if (index != gui::LB_ERR) list_.GetText(index, &chosen_);
  EndDialog(gui::IDOK);
}

void CPickListDlg::OnDoubleClick() { OnOK(); }

// ---- CUserAccountPickDlg

CUserAccountPickDlg::CUserAccountPickDlg(gui::CWnd* parent)
    : CPickListDlg(kAccountPickTemplate, kIdcAccountList, parent) {}

std::vector<std::string> CUserAccountPickDlg::Names() {
  std::vector<std::string> names;
  ListOfServer(server_, [&](const CServerMachine& machine) {
    CArrayHandle list;
    PickNetworkLister()->ListUsers(machine, &list);
    names = TextsOf(&list, kAccountListElement);
  });
  return names;
}

// ---- CNamePickDlg

CNamePickDlg::CNamePickDlg(gui::CWnd* parent) : CPickListDlg(kNamePickTemplate, kIdcNameList, parent) {}

std::vector<std::string> CNamePickDlg::Names() {
  std::vector<std::string> names;
  ListOfServer(server_, [&](const CServerMachine& machine) {
    CArrayHandle list;
    PickNetworkLister()->ListNoUsers(machine, &list);
    names = TextsOf(&list, kAccountListElement);
  });
  return names;
}

// ---- CServerPickDlg

CServerPickDlg::CServerPickDlg(gui::CWnd* parent) : CPickListDlg(kServerPickTemplate, kIdcServerList, parent) {}

std::vector<std::string> CServerPickDlg::Names() {
  CArrayHandle list;
  PickNetworkLister()->ListServers(&list);
  return TextsOf(&list, kServerNameSize);
}

int CServerPickDlg::Preselect() {
  const int found = list().FindString(-1, preselect_);
  return found == gui::LB_ERR ? 0 : found;
}

void CServerPickDlg::OnOK() {
  chosen_server_.clear();
  const int index = list().GetCurSel();
  if (index != gui::LB_ERR) list().GetText(index, &chosen_server_);
  CUserAccountPickDlg accounts(this);
  accounts.SetServerName(chosen_server_);
  if (accounts.DoModal() == gui::IDOK) {
    chosen_ = accounts.chosen();
    EndDialog(gui::IDOK);
  } else {
    EndDialog(gui::IDCANCEL);
  }
}

// ---- CAddressPickDlg

CAddressPickDlg::CAddressPickDlg(std::string caption, std::vector<std::string> entries, gui::CWnd* parent)
    : CPickListDlg(kNamePickTemplate, kIdcNameList, parent), caption_(std::move(caption)), entries_(std::move(entries)) {}

gui::BOOL CAddressPickDlg::OnInitDialog() {
  if (!caption_.empty()) SetWindowText(caption_.c_str());
  return CPickListDlg::OnInitDialog();
}

}  // namespace orv
