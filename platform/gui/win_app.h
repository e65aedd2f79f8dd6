// The application object of a windowed program: one QApplication, the main
// window, the start-up and idle hooks, the program directory and the
// profile functions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/cmd_target.h"

class QApplication;

namespace orv::gui {

class CWnd;
class CDocTemplate;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_HELPONHELP = 0x0004;

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(const char* app_name = nullptr);
  ~CWinApp() override;

  // Start-up of the derived program; FALSE ends the program before Run.
  virtual BOOL InitInstance() { return TRUE; }
  // The message loop: while no event waits, OnIdle runs with counts rising
  // from 0 as long as it answers TRUE; ends when the main window goes or
  // AfxPostQuitMessage is called. Returns ExitInstance's value.
  virtual int Run();
  // The library's idle work: at count 0 the main window's command items are
  // updated (WM_IDLEUPDATECMDUI); TRUE asks for one more call.
  virtual BOOL OnIdle(long count);
  virtual int ExitInstance() { return exit_code_; }
  // Dispatches the events that wait, without waiting; FALSE once quitting.
  BOOL PumpMessage();
  // Runs OnIdle with rising counts until it answers FALSE (at most `limit`
  // calls); returns the number of calls made.
  long RunIdle(long limit = 1000);

  // The background and text colours (0x00BBGGRR) of the dialogs made from
  // now on.
  void SetDialogBkColor(uint32_t background = 0x00C0C0C0, uint32_t text = 0);

  void BeginWaitCursor();
  void EndWaitCursor();

  // Profile entries of the file named by m_pszProfileName (see profile_file.h).
  std::string GetProfileString(const char* section, const char* key, const char* fallback = "");
  BOOL WriteProfileString(const char* section, const char* key, const char* value);
  UINT GetProfileInt(const char* section, const char* key, int fallback);
  BOOL WriteProfileInt(const char* section, const char* key, int value);

  // Shows the help topic of `context` (HELP_CONTEXT; HELP_CONTENTS: the
  // contents topic 0) from the help file m_pszHelpFilePath (see
  // help_file.h); a test's help hook answers first. FALSE when the file or
  // the topic is missing.
  virtual BOOL WinHelp(uint32_t context, UINT command);
  // The library's help index: the help file's contents topic (context 0).
  void OnHelpIndex() { WinHelp(0, HELP_CONTENTS); }
  // F1 (ID_HELP): no window keeps a help context of its own here, so the
  // help file's contents topic.
  void OnHelp() { WinHelp(0, HELP_CONTENTS); }
  // How to use the help window (HELP_HELPONHELP): the help window's own
  // topic, not one of the program's help file.
  void OnHelpUsing() { WinHelp(0, HELP_HELPONHELP); }
  // Shift+F1 (ID_CONTEXT_HELP): the pointer turns into the help pointer and
  // the next click asks for the help of what it points at.
  void OnContextHelp();

  // The directory of the running program's own file; a test may set it.
  static const std::string& ProgramDirectory();
  static void SetProgramDirectory(const std::string& directory);

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
  std::string m_pszProfileName;
  std::string m_pszHelpFilePath;

  // Registers a document template; the application owns it from then on.
  void AddDocTemplate(CDocTemplate* doc_template);
  const std::vector<std::unique_ptr<CDocTemplate>>& GetDocTemplates() const { return templates_; }

  void PostQuit(int code);
  bool quitting() const { return quitting_; }

  // The end of the user's session (a logout, a service stop: SIGTERM or
  // SIGINT once AfxWinMain took them): the main window hears WM_ENDSESSION,
  // every document closes without being asked to save (their frames and
  // views go, giving back what they hold), then the main window goes and
  // the message loop ends as on a normal exit.
  virtual void EndSession();
  // Asks for EndSession from any thread (the signal thread): the message
  // loop runs it next; the modal dialog shown is cancelled first, and so is
  // every one that opens until EndSession has run. Once the application
  // object is being destroyed a request does nothing.
  static void RequestEndSession();
  static bool EndSessionPending();

 private:
  // While an end of the session is asked for: every modal window shown
  // (dialogs and message boxes, however deep) ends as cancelled.
  static void CancelModalWindows();

  std::unique_ptr<QApplication> owned_app_;
  std::vector<std::unique_ptr<CDocTemplate>> templates_;
  bool quitting_ = false;
  int exit_code_ = 0;
  int wait_cursor_ = 0;
};

CWinApp* AfxGetApp();
void AfxPostQuitMessage(int code);
// The program's start: InitInstance of the application object, then its
// message loop; a start that failed ends at once (ExitInstance). The
// program's exit code. The application object must be destroyed before the
// process's exit handlers run (an object of main, not a static one): the
// windowed layer it owns cannot be taken down after the toolkit's own
// statics are gone.
int AfxWinMain();

// Makes the QApplication of a test process on the offscreen platform with
// the pinned test font, unless one exists.
void EnsureTestApplication();

}  // namespace orv::gui
