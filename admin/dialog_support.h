// Small helpers of the program's dialogs: the status road of the dialogs,
// the busy cursor around server queries, and resource texts.
#pragma once

#include <string>

#include "platform/gui/win_types.h"
#include "runtime/status.h"

namespace orv {

// Reports the chain through the application's reporter when the application
// is the family's suite application; otherwise the chain is dropped. Null
// is no status.
void ADMIN_ReportDialogStatus(Status chain);

// The string resource `id`; empty when it is missing.
std::string ADMIN_LoadText(gui::UINT id);

// The application's busy cursor while alive.
class CBusyCursor {
 public:
  CBusyCursor();
  ~CBusyCursor();
  CBusyCursor(const CBusyCursor&) = delete;
  CBusyCursor& operator=(const CBusyCursor&) = delete;
};

}  // namespace orv
