// The application base of every windowed program of the family: the fixed
// start-up sequence, the objects the class library reaches through the
// application (settings, idle work), and the default main window place.
//
// The start-up sequence: the temporary record store (step 1), the 3-D
// controls and dialog colour (2, 3), the program directory (4), the
// international settings (5), the engine (6), LoadSettings (7), the splash (8), the settings and their program number
// (9, 10), the placement registry (11), the messaging library's start-up
// path and flag (12), the application font (13), the main frame at its
// remembered or default place (14), the message table and reporter (15,
// 16), CreateObjects (17) and the closing report (18).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "guilib/app_settings.h"
#include "guilib/splash_wnd.h"
#include "guilib/font_client.h"
#include "guilib/placement.h"
#include "platform/gui/gdi.h"
#include "platform/gui/resources.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/win_app.h"
#include "runtime/status.h"

namespace orv {
struct MessageTable;
struct StatusReporter;
}

namespace orv {

// One piece of idle work: Run answers non-zero while more remains.
class CIdleWork {
 public:
  virtual ~CIdleWork() = default;
  virtual gui::BOOL Run() = 0;
};

inline constexpr gui::UINT kIdsStartupPathSuffix = 17135;
// How long the start-up splash shows at most.
inline constexpr uint16_t kSplashSeconds = 10;
inline constexpr gui::UINT kCmdOptions = 37019;
// WS_OVERLAPPEDWINDOW with FWS_ADDTOTITLE.
inline constexpr uint32_t kMainFrameStyle = 0xCF8000;

// The main window's place when the profile holds none: on a screen wider
// than 640 pixels a normal window at a twentieth in from the top left, else
// maximized two pixels in from the edges. 16-bit arithmetic.
struct DefaultPlacement {
  gui::RECT rect;
  bool maximized;
};
DefaultPlacement DefaultMainWindowPlacement(int16_t cx, int16_t cy);

class CBaseMainFrame;
// Makes the main frame object (the frame class's dynamic creation).
using MainFrameClass = gui::CFrameWnd* (*)();
gui::CFrameWnd* NewBaseMainFrame();

// The exit code of a program whose start failed (told on standard error and
// in a window); a second copy that only raised the first ends with 0.
inline constexpr int kStartFailedExitCode = 1;

class CBaseApp : public gui::CWinApp {
 public:
  explicit CBaseApp(const char* app_name = nullptr);
  ~CBaseApp() override;

  gui::BOOL InitInstance() override;
  gui::BOOL OnIdle(long count) override;
  int ExitInstance() override;

  // Hooks of the derived applications.
  virtual Status CreateObjects(const std::string& program_directory) { return Status(); }
  virtual Status LoadSettings(const std::string& program_directory) { return Status(); }
  virtual void OnExit() {}
  virtual void OnMainFrameClose() {}
  // The time of the last activity (seconds since 1970); 0 turns the frame's
  // idle call off.
  virtual int64_t GetLastActivityTime() { return 0; }

  uint16_t GetProgramNumber() const { return program_number_; }
  CAppSettings* GetSettings() const { return settings_.get(); }
  CPlacementRegistry* GetPlacementRegistry() const { return placements_.get(); }
  // The application font: the one made from the settings, else the stock
  // system font; null before InitInstance made it.
  gui::CFont* GetAppFont() const;
  // Makes the application font from `font`; on failure the stock system
  // font serves (the old font is gone either way). FALSE on failure.
  gui::BOOL SetAppFont(const gui::LOGFONT& font);
  gui::CWnd* GetMainWindow() const { return m_pMainWnd; }
  uint16_t GetIsamFileCount() const { return isam_file_count_; }
  const std::string& GetProgramDirectoryPath() const { return program_directory_; }
  // The process's reporter and message table as start-up left them (the
  // ones this application made, else those already current); null before.
  StatusReporter* GetReporter() const;
  MessageTable* GetMessageTable() const;
  // The directory given to the temporary record store; empty when it was
  // not this application that acquired the store.
  const std::string& GetTempDirectory() const { return temp_directory_; }

  // Text of a status bar pane of the main frame (see CBaseMainFrame); no
  // effect without a base main frame.
  void SetStatusText(gui::UINT pane_id, const char* text);
  void SetStatusColoredText(gui::UINT pane_id, const char* text, gui::COLORREF colour);
  // The main window is the active window and is not minimized.
  bool IsMainWindowActive() const;

  // Appends the item unless listed; the list owns it.
  void AddIdleWork(CIdleWork* item);
  // Takes the item out (deleting it when `destroy`); a missing item is no error.
  void RemoveIdleWork(CIdleWork* item, gui::BOOL destroy);
  size_t IdleWorkCount() const { return idle_.size(); }

  // Dispatches what waits, running OnIdle(0) and OnIdle(1) after it; FALSE
  // once the program quits.
  gui::BOOL PumpMessages();
  CSplashWnd* GetSplash() const { return splash_.get(); }
  // Windows that follow the application font (not owned).
  void AddFontClient(CFontClient* client);
  void RemoveFontClient(CFontClient* client);
  size_t FontClientCount() const { return font_clients_.size(); }
  // Lays every client out again for a new font.
  void RelayoutFontClients();
  // Gives every client the settings' text-panel flag.
  void ApplyFont();

  // The engine's fatal hook: reports 0x20000 | error through the process's
  // current reporter.
  static void ReportEngineError(int engine_error);
  // The allocation-failure handler: closes the main window.
  static void OnAllocationFailure();

 protected:
  // Command 37019: the options dialog of the settings.
  void OnOptions();
  DECLARE_MESSAGE_MAP()

 protected:
  // Whether the start looked for the program's own resource file and could
  // not open it (a resource source set before the start is not looked for).
  bool OwnResourcesFailed() const { return own_resources_failed_; }

  uint16_t program_number_ = 0;
  uint32_t main_frame_id_ = 17000;
  uint32_t splash_id_ = 17998;
  MainFrameClass main_frame_class_ = &NewBaseMainFrame;

 private:
  std::string program_directory_;
  std::string temp_directory_;
  std::unique_ptr<CAppSettings> settings_;
  std::unique_ptr<gui::CFrameWnd> main_frame_;
  std::unique_ptr<CSplashWnd> splash_;
  std::vector<CIdleWork*> idle_;
  std::vector<CFontClient*> font_clients_;
  std::unique_ptr<CPlacementRegistry> placements_;
  // The font made from the settings; null while the stock font serves.
  std::unique_ptr<gui::CFont> font_;
  bool font_ready_ = false;
  uint16_t isam_file_count_ = 132;
  // The engine started by this application (released by its destructor).
  bool engine_started_ = false;
  // A reference on the temporary record store (start-up step 1).
  bool vmem_acquired_ = false;
  // The program's own resources, current until a resource library replaces
  // them.
  std::unique_ptr<gui::ResourceSource> own_resources_;
  bool own_resources_failed_ = false;
  // The message table and reporter this application made (start-up steps
  // 15 and 16); released by the destructor.
  MessageTable* message_table_ = nullptr;
  StatusReporter* reporter_ = nullptr;
  // A start that failed (not a second copy) ends the program with
  // kStartFailedExitCode.
  bool start_failed_ = false;
};

}  // namespace orv
