// The administration program: the layer's start-up drives the one
// application object, once a display is known to be there (the application
// object starts the windowed layer, which cannot do without one). The object
// is main's own, so that it and its windows are gone before the process's
// exit handlers run.
#include <cstdio>
#include <string>

#include "admin/abrupt_end.h"
#include "admin/admin_app.h"
#include "guilib/base_app.h"
#include "platform/gui/display_check.h"
#include "platform/gui/display_lost.h"
#include "platform/gui/win_app.h"

int main() {
  std::string why;
  if (!orv::gui::DisplayUsable(&why)) {
    std::fputs(orv::gui::NoDisplayAdvice("admin", why).c_str(), stderr);
    return orv::kStartFailedExitCode;
  }
  // The windowing layer may end the process through exit() (its display
  // lost): the queues held are given back then too.
  orv::ADMIN_WatchAbruptEnd();
  orv::gui::SetDisplayLostHandler([] { orv::ADMIN_DisplayLost(); });
  int result = 0;
  {
    orv::CAdminApp the_app;
    result = orv::gui::AfxWinMain();
  }
  orv::ADMIN_EndingNormally();
  return result;
}
