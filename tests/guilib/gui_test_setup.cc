// Set-up linked into every windowed test: no display (Qt's offscreen
// platform), one pinned font resolution, a message directory of the
// process's own (the family's mailboxes and current installation, never
// the user's, which other test processes would share), a configuration
// directory of its own (XDG_CONFIG_HOME: the network file and the
// registry's defaults are never the user's real ones), and leak reports
// that leave out what Qt and fontconfig keep allocated for the life of the
// process.
#include <cstdlib>

#include "tests/helpers/test_env.h"

namespace {

struct WindowedTestEnvironment {
  WindowedTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FONT_DPI", "96", 0);
  }
};

const WindowedTestEnvironment environment;
const orv::test::ScopedMessageDir messages;
const orv::test::ScratchDir config;
const orv::test::ScopedEnv config_setting("XDG_CONFIG_HOME", config.path().c_str());

}  // namespace

// Read by the leak checker of the sanitizer build at process start.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n";
}
