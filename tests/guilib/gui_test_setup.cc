// Set-up linked into every windowed test: no display (Qt's offscreen
// platform), one pinned font resolution, and leak reports that leave out
// what Qt and fontconfig keep allocated for the life of the process.
#include <cstdlib>

namespace {

struct WindowedTestEnvironment {
  WindowedTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FONT_DPI", "96", 0);
  }
};

const WindowedTestEnvironment environment;

}  // namespace

// Read by the leak checker of the sanitizer build at process start.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n";
}
