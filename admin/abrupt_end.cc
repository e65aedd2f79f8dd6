/*
 * Keeps one process-wide list of the installation links that hold a job queue, and empties it when
 * the process ends behind main's back. Links enter and leave the list while the program runs; the
 * exit handler or the lost-display path gives back what is left. A flag set on a normal end
 * silences the handler.
 */
#include "admin/abrupt_end.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "admin/installation_link.h"

namespace orv {
namespace {

std::vector<CInstallationLink*>& HoldingLinks() {
  static std::vector<CInstallationLink*> links;
  return links;
}

bool g_watching = false;
bool g_ending_normally = false;

void GiveBackAndSay(const char* why) {
  std::vector<CInstallationLink*> links;
  // Swapping empties the shared list first, so a link that takes itself off the list while giving
  // back cannot disturb the loop below.
  links.swap(HoldingLinks());
  for (CInstallationLink* link : links) link->GiveBack();
  std::fprintf(stderr, "admin: %s; unsaved changes are lost%s.\n", why,
               links.empty() ? "" : ", the installation's job queue is given back");
  std::fflush(stderr);
}

void AtExit() {
  if (g_ending_normally) return;
  GiveBackAndSay("ended by its windowing system");
}

}  // namespace

void ADMIN_WatchAbruptEnd() {
  if (g_watching) return;
  g_watching = true;
  // The list exists before the handler, so that it is still there when the
  // handler runs.
  (void)HoldingLinks();
  std::atexit(AtExit);
}

void ADMIN_EndingNormally() { g_ending_normally = true; }

void ADMIN_DisplayLost() {
  g_ending_normally = true;
  GiveBackAndSay("the connection to the display was lost (its X server ended?), so the program ends");
  // _Exit runs no exit handlers, so the queues must be given back before it.
  std::_Exit(1);
}

void ADMIN_AddHoldingLink(CInstallationLink* link) {
  auto& links = HoldingLinks();
  if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
}

void ADMIN_RemoveHoldingLink(CInstallationLink* link) {
  auto& links = HoldingLinks();
  links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

}  // namespace orv
