// Message boxes and help topics, with a test hook that answers a modal box
// instead of the user.
#pragma once

#include <functional>
#include <string>

#include "platform/gui/win_types.h"

namespace orv::gui {

class CWnd;

// Buttons (low four bits), icon (next four) and default button of a box.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_RETRYCANCEL = 0x0005;
inline constexpr UINT MB_ICONSTOP = 0x0010;
inline constexpr UINT MB_ICONHAND = MB_ICONSTOP;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr UINT MB_DEFBUTTON3 = 0x0200;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr UINT HELP_CONTEXT = 0x0001;

// What a test hook sees of an opening modal box.
struct ModalInfo {
  UINT template_id = 0;  // dialog template id; 0 for a message box
  std::string text;
  std::string caption;
  UINT type = 0;         // MB_ flags of a message box
  CWnd* window = nullptr;  // the dialog, made and shown; null for a box
  // A common dialog's fields for the hook to read and fill: PRINTDLG for
  // the print dialog (caption "Print"), CHOOSEFONT for the font dialog
  // (caption "Font"); null otherwise.
  void* fields = nullptr;
};

// While set, every modal box or dialog calls the hook instead of waiting for
// the user; its answer is the box's result.
using ModalHook = std::function<int(const ModalInfo&)>;
void SetModalHook(ModalHook hook);
// Runs the hook when one is set; false otherwise. While the end of the
// session is pending (CWinApp::RequestEndSession), every box and dialog
// answers Cancel at once instead, so that whatever the program was doing
// unwinds to the message loop that ends it.
bool RunModalHook(const ModalInfo& info, int* answer);

// Whether a modal box can be answered: a test hook answers it, or the
// windowing platform shows it to someone. On a platform that shows nothing
// (offscreen, minimal) without a hook, a box would wait for ever.
bool ModalBoxesCanBeAnswered();

// Shows `text` with the application's name as caption; the button's id.
int AfxMessageBox(const std::string& text, UINT type = MB_OK, UINT help_id = 0);
// Shows `text` with `caption` (null: the application's name); the pressed
// button's id. Escape answers IDCANCEL where the box has a Cancel button.
int MessageBox(const std::string& text, const char* caption, UINT type = MB_OK);

// Help requests go to a hook in tests (context id and command).
using HelpHook = std::function<void(uint32_t context, UINT command)>;
void SetHelpHook(HelpHook hook);
bool RunHelpHook(uint32_t context, UINT command);

}  // namespace orv::gui
