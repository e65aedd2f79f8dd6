#include "runtime/process_hooks.h"

#include <cstdio>
#include <mutex>

#include "runtime/path.h"

namespace orv {
namespace {

std::mutex g_mutex;
PathName* g_installation_directory = nullptr;
bool g_started = false;

void ReleaseKept() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installation_directory != nullptr) PATH_Delete(g_installation_directory);
  g_installation_directory = nullptr;
  g_started = false;
}

}  // namespace

void RTL_StartupAfterDatabase() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_started = true;
}

void RTL_SetInstallationDirectory(PathName* directory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installation_directory != nullptr && g_installation_directory != directory) {
    PATH_Delete(g_installation_directory);
  }
  g_installation_directory = directory;
}

void RTL_PrepareThreadStart() {
  // Nothing to prepare: the library's process-wide state is either set
  // before threads start or guarded where it is shared.
}

int PROC_Shutdown() {
  ReleaseKept();
  return 0;
}

void PROC_ExitCleanup() {
  ReleaseKept();
  std::fflush(nullptr);
}

void PROC_ExitFinal() { std::fflush(nullptr); }

}  // namespace orv
