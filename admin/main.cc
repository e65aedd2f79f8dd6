// The administration program: the layer's start-up drives the one
// application object.
#include "admin/admin_app.h"
#include "platform/gui/win_app.h"

namespace {

orv::CAdminApp the_app;

}  // namespace

int main() { return orv::gui::AfxWinMain(); }
