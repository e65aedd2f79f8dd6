// The administration program's application object (program 5 of the
// family): registers the configuration document template, makes the
// database cache set, chooses at start the installation to open and opens
// installations into configuration documents, one document per
// installation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adminlib/admin_session.h"
#include "guilib/suite_app.h"
#include "platform/gui/document.h"

namespace orv {

inline constexpr uint16_t kAdminProgramNumber = 5;
inline constexpr gui::UINT kIdrAdminMainFrame = 18000;
inline constexpr gui::UINT kIdrConfigDocument = 18001;
inline constexpr gui::UINT kIdsAdminTitle = 18439;
inline constexpr gui::UINT kIdsOpeningInstallation = 18482;
// What the empty main window says: no installation registered, none open,
// and "%s %s" the refusal of the last one chosen (its message, its advice).
inline constexpr gui::UINT kIdsNoInstallationRegistered = 18494;
inline constexpr gui::UINT kIdsNoInstallationOpen = 18495;
inline constexpr gui::UINT kIdsInstallationRefused = 18496;
inline constexpr gui::UINT kIddAbout = 18800;
inline constexpr gui::UINT kCmdPrintSetup = 57606;
inline constexpr gui::UINT kCmdHelp = 57670;
inline constexpr gui::UINT kCmdAbout = 37015;
inline constexpr gui::UINT kCmdInstallationList = 18309;
// An installation in this state is not offered at start.
inline constexpr uint32_t kInstallationStateHidden = 3;

// The form with its "%s" places filled, in order, by `parts` as text
// (never read as a format); places left over stay.
std::string ADMIN_FillTextPlaces(std::string form, const std::vector<std::string>& parts);

class CAdminApp : public CSuiteApp {
 public:
  CAdminApp();
  ~CAdminApp() override;

  Status CreateObjects(const std::string& program_directory) override;
  Status LoadSettings(const std::string& program_directory) override;
  void OnExit() override;
  // Opens (or brings to the front) the configuration document of the
  // family's current installation; failures are reported.
  void OpenInstallation() override;

  CDatabaseCacheSet* GetCacheSet() const { return cache_set_.get(); }
  gui::CMultiDocTemplate* GetDocTemplate() const { return doc_template_; }
  // Whether a configuration window of the installation `number` is open.
  bool IsInstallationOpen(uint32_t number) const;
  // What the main window says while no configuration window is open: why
  // the last installation chosen did not open and what to do about it, else
  // how to register or choose one.
  std::string NextStepText() const;

 protected:
  void OnPrintSetup();
  void OnHelpCommand();
  void OnShowDialog18800();
  void OnInstallationList();

 private:
  // The main window shows the next step anew.
  void ShowNextStep();
  gui::CMultiDocTemplate* doc_template_ = nullptr;  // owned by the library
  std::unique_ptr<CDatabaseCacheSet> cache_set_;
  // Why the last installation chosen did not open (empty when it did).
  std::string refusal_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
