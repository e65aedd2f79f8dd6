// The pick dialogs: a list of names (accounts of a server, other names,
// servers, addresses) from which one is chosen. Typing the beginning of a
// name selects it; OK or a double click takes the selected name.
#pragma once

#include <string>
#include <vector>

#include "guilib/list_boxes.h"
#include "platform/gui/dialog.h"

namespace orv {

class CNetworkLister;

// The common dialog: template `template_id`, list item `list_id`.
class CPickListDlg : public gui::CDialog {
 public:
  CPickListDlg(gui::UINT template_id, gui::UINT list_id, gui::CWnd* parent);
  void SetServerName(std::string server) { server_ = std::move(server); }
  // The chosen text (empty when nothing was selected).
  const std::string& chosen() const { return chosen_; }
  CTypeAheadListBox& list() { return list_; }

  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 protected:
  // The names to list, in their order.
  virtual std::vector<std::string> Names() = 0;
  // The item to select at the start (0: the first).
  virtual int Preselect() { return 0; }
  void OnDoubleClick();

  std::string server_;
  std::string chosen_;

 private:
  gui::UINT list_id_;
  CTypeAheadListBox list_;
  DECLARE_MESSAGE_MAP()
};

// Dialog 18811: the normal user accounts of the server.
class CUserAccountPickDlg : public CPickListDlg {
 public:
  explicit CUserAccountPickDlg(gui::CWnd* parent = nullptr);

 protected:
  std::vector<std::string> Names() override;
};

// Dialog 18837: the other names (the program has no source of them: the
// list stays empty).
class CNamePickDlg : public CPickListDlg {
 public:
  explicit CNamePickDlg(gui::CWnd* parent = nullptr);

 protected:
  std::vector<std::string> Names() override;
};

// Dialog 18810: the network's servers, the one beginning with the server to
// preselect selected; OK picks an account of the chosen server.
class CServerPickDlg : public CPickListDlg {
 public:
  explicit CServerPickDlg(gui::CWnd* parent = nullptr);
  void SetPreselect(std::string server) { preselect_ = std::move(server); }
  const std::string& chosen_server() const { return chosen_server_; }
  const std::string& chosen_account() const { return chosen_; }

  void OnOK() override;

 protected:
  std::vector<std::string> Names() override;
  int Preselect() override;

 private:
  std::string preselect_;
  std::string chosen_server_;
};

// The address book's list (dialog 18837 under another caption): the given
// entries, each an e-mail address.
class CAddressPickDlg : public CPickListDlg {
 public:
  CAddressPickDlg(std::string caption, std::vector<std::string> entries, gui::CWnd* parent = nullptr);
  gui::BOOL OnInitDialog() override;

 protected:
  std::vector<std::string> Names() override { return entries_; }

 private:
  std::string caption_;
  std::vector<std::string> entries_;
};

// The network lister of the program (its installation list's), or one of
// this module's own when the program has none.
CNetworkLister* PickNetworkLister();

}  // namespace orv
