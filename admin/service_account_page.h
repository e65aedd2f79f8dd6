// The service account page: the account the installation's programs run under and the
// installation-wide notification levels.
//
// The password fields start empty: left so, the stored password stays as
// it is; typed, the new password replaces it once it and its confirmation
// agree.
#pragma once

#include <string>

#include "admin/config_page.h"

namespace orv {

class CServiceAccountPage : public CConfigPage {
  DECLARE_DYNCREATE(CServiceAccountPage)

 public:
  CServiceAccountPage();
  ~CServiceAccountPage() override;
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

 protected:
  void DoDataExchange(gui::CDataExchange* dx) override;

 private:
  // Drops the typed passwords from memory and from the fields' members.
  void ForgetPasswords();
  // A new recipient for the changed account: the service account's entry.
  void AddAccountRecipient();

  std::string user_name_loaded_;
  std::string user_name_;
  std::string password_;
  std::string confirmation_;
  std::string description_;
  int note_ = 0;
  int warning_ = 0;
  int error_ = 0;
};

}  // namespace orv
