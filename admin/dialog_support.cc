// Helpers of the program's dialogs (see dialog_support.h).
#include "admin/dialog_support.h"

#include "foundation/status_routing.h"
#include "guilib/suite_app.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "runtime/status_reporter.h"

namespace orv {

void ADMIN_ReportDialogStatus(Status chain) {
  if (!chain) return;
  // With no application object the cast gives null as well, so the chain is dropped then too.
  if (dynamic_cast<CSuiteApp*>(gui::AfxGetApp()) != nullptr) {
    EH_ReportStatus(STATUS_GetReporter(), std::move(chain));
  }
}

std::string ADMIN_LoadText(gui::UINT id) {
  std::string text;
  // Clearing keeps the result empty on failure, whatever the load left in the string.
  if (!gui::AfxLoadString(id, &text)) text.clear();
  return text;
}

CBusyCursor::CBusyCursor() {
  if (gui::CWinApp* app = gui::AfxGetApp()) app->BeginWaitCursor();
}

CBusyCursor::~CBusyCursor() {
  // Pairs with the constructor's call, also when the scope is left by an early return or an
  // exception.
  if (gui::CWinApp* app = gui::AfxGetApp()) app->EndWaitCursor();
}

}  // namespace orv
