// The suite application: the layer shared by the programs of the
// administration family above the application base. One copy per program
// number runs; the user switches between the programs through the program
// channel; the help file and the profile are named from the resources.
//
// The family's resource library, when it is in the program's directory,
// answers every lookup first; what it lacks comes from the program's own
// resources.
//
// It also makes the network lister and the installation list over the
// registry next to the program, through which every program of the family
// reaches the installations; command 37018 lets the user choose one.
#pragma once

#include <memory>

#include "guilib/base_app.h"
#include "adminlib/admin_session.h"
#include "adminlib/server_machine.h"
#include "guilib/program_channel.h"

namespace orv {

inline constexpr gui::UINT kIdsHelpFileName = 17133;
inline constexpr gui::UINT kIdsProfileName = 17134;
inline constexpr gui::UINT kIdsSwitchNoProgram = 17137;
inline constexpr gui::UINT kIdsSwitchNoAnswer = 17138;
inline constexpr gui::UINT kIdsSwitchFailed = 17139;

inline constexpr gui::UINT kCmdSwitchFirst = 37200;  // 37200..37205
inline constexpr gui::UINT kCmdSwitchLast = 37205;
inline constexpr gui::UINT kCmdHelpContext1 = 37020;
inline constexpr gui::UINT kCmdHelpContext2 = 37021;
inline constexpr gui::UINT kCmdHelpProgram = 37023;
inline constexpr gui::UINT kCmdChooseInstallation = 37018;
inline constexpr gui::UINT kHelpIndexBase = 17220;
inline constexpr gui::UINT kHelpProgramBase = 17240;

// The program number each switch command goes to (37200 + index).
inline constexpr uint16_t kSwitchTargets[6] = {2, 1, 6, 3, 4, 5};

class CSuiteApp : public CBaseApp {
 public:
  explicit CSuiteApp(const char* app_name = nullptr) : CBaseApp(app_name) {}
  ~CSuiteApp() override;

  Status LoadSettings(const std::string& program_directory) override;
  Status CreateObjects(const std::string& program_directory) override;
  void OnExit() override;

  // Opens the installation the user chose; the concrete program fills it in.
  virtual void OpenInstallation() {}
  // Code 1 brings this program to the front (TRUE); others are ignored.
  virtual gui::BOOL OnChannelMessage(const CChannelMessage& message);

  // The main frame's handler of WM_USER+10.
  void OnChannelNotify(uintptr_t key);
  // Sends code 1 to the program; a failure is told in a message box.
  void SwitchToProgram(uint16_t number);
  CProgramChannel* GetChannel() const { return channel_.get(); }
  CInstallationList* GetInstallationList() const { return installations_.get(); }
  CNetworkLister* GetNetworkLister() const { return lister_.get(); }

 protected:
  void OnSwitchCommand(gui::UINT id);
  void OnUpdateSwitch(gui::CCmdUI* ui);
  void OnHelpContext(gui::UINT id);
  void OnHelpIndexCommand();
  void OnHelpProgram();
  // Command 37018: the user chooses an installation, which then opens.
  void OnChooseInstallation();

 private:
  // Frees the resource library; the source it replaced is current again.
  void FreeResourceLibrary();

  std::unique_ptr<CProgramChannel> channel_;
  std::unique_ptr<CNetworkLister> lister_;
  std::unique_ptr<CInstallationList> installations_;
  std::unique_ptr<gui::ResourceSource> library_;
  std::unique_ptr<gui::ResourceSource> chain_;
  gui::ResourceSource* replaced_source_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
