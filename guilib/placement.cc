// Window placement memory (see placement.h).
#include "guilib/placement.h"

#include <cstring>
#include <deque>

#include "guilib/base_app.h"
#include "platform/gui/window_styles.h"
#include "platform/gui/win_app.h"

namespace orv {

// A class registered twice gets two entries, and KeyOf returns the first, so the earliest key
// stays in force.
void CPlacementRegistry::Register(const gui::CRuntimeClass* window_class, const char* key) {
  if (window_class == nullptr || key == nullptr) return;
  Entry entry{window_class, {}};
  // A longer key is cut to the room of the field and its terminator.
  std::strncpy(entry.key, key, kPlacementKeySize - 1);
  // strncpy writes no terminator when the source fills the count. A key of 45 characters keeps its
  // first 39, and the zero goes to index 39.
  entry.key[kPlacementKeySize - 1] = '\0';
  entries_.push_back(entry);
}

// The pointer leads into the entry itself, so it holds only until the next Register, which may
// move the vector's storage. Callers here use it at once.
const char* CPlacementRegistry::KeyOf(const gui::CRuntimeClass* window_class) const {
  for (const Entry& entry : entries_) {
    if (entry.window_class == window_class) return entry.key;
  }
  return nullptr;
}

// Only direct children of the main window are counted; the comparison adds 1 for each child that
// casts to a document frame.
int CPlacementRegistry::OpenDocumentCount() const {
  int count = 0;
  gui::CWnd* main = app_ != nullptr ? app_->GetMainWindow() : nullptr;
  if (main == nullptr) return 0;
  for (gui::CWnd* child : main->GetChildWindows()) {
    count += dynamic_cast<gui::CMDIChildWnd*>(child) != nullptr;
  }
  return count;
}

// Decides in order: an unregistered class or one with a window already open gets nothing, then
// stored values apply if remembering is on, and otherwise the first document opens maximized. Use
// `placement` only after TRUE, since a late FALSE may have filled part of it.
gui::BOOL CPlacementRegistry::Restore(const gui::CRuntimeClass* window_class,
                                      WINDOWPLACEMENT* placement, int32_t* further1,
                                      int32_t* further2) {
  if (window_class == nullptr || app_ == nullptr) return gui::FALSE;
  const char* key = KeyOf(window_class);
  if (key == nullptr) return gui::FALSE;
  gui::CWnd* found = nullptr;
  // A second window of a class keeps the default placement.
  if (FindWindowOfClass(window_class, app_->GetMainWindow(), &found)) return gui::FALSE;
  placement->length = kWindowPlacementLength;
  placement->flags = 0;
  placement->ptMaxPosition = gui::POINT{-1, -1};
  CAppSettings* settings = app_->GetSettings();
  if (settings != nullptr && settings->GetRememberChildPlacements()) {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    gui::BOOL maximized = gui::FALSE;
    // When remembering is on but nothing is stored, the answer is FALSE; the rule for the first
    // document below is not tried.
    if (!settings->GetWindowPlacement(key, &top, &left, &bottom, &right, &maximized, further1,
                                      further2)) {
      return gui::FALSE;
    }
    // The settings order the edges top, left, bottom, right, while RECT wants left, top, right,
    // bottom.
    placement->rcNormalPosition = gui::RECT{left, top, right, bottom};
    placement->showCmd = maximized ? gui::SW_SHOWMAXIMIZED : gui::SW_SHOWNORMAL;
    return gui::TRUE;
  }
  // The window being made counts as an open document: the first one opens
  // maximized.
  if (OpenDocumentCount() + 1 <= 1) {
    // The zero rectangle means "no position": PreCreateWindow tests the bottom edge and then
    // leaves the coordinates alone.
    placement->rcNormalPosition = gui::RECT{0, 0, 0, 0};
    placement->showCmd = gui::SW_SHOWMAXIMIZED;
    return gui::TRUE;
  }
  return gui::FALSE;
}

gui::BOOL CPlacementRegistry::GetStoredValues(const gui::CRuntimeClass* window_class,
                                              int32_t* further1, int32_t* further2) {
  const char* key = KeyOf(window_class);
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  if (key == nullptr || settings == nullptr || !settings->GetRememberChildPlacements()) {
    return gui::FALSE;
  }
  // The rectangle and the maximized flag are read only because the settings call delivers them
  // together with the further values; they are dropped here.
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  gui::BOOL maximized = gui::FALSE;
  return settings->GetWindowPlacement(key, &top, &left, &bottom, &right, &maximized, further1,
                                      further2);
}

// The window must still exist with its inner windows, because they are measured here. An inner
// window that is not found is stored as 0, the starting value of its variable.
void CPlacementRegistry::Save(CPlacementChildFrame* window) {
  if (window == nullptr || app_ == nullptr || app_->GetSettings() == nullptr) return;
  const char* key = KeyOf(window->GetRuntimeClass());
  if (key == nullptr) return;
  WINDOWPLACEMENT placement;
  int32_t further1 = 0, further2 = 0;
  window->GetPlacementInfo(&placement, &further1, &further2);
  const gui::RECT& r = placement.rcNormalPosition;
  app_->GetSettings()->SetWindowPlacement(key, r.top, r.left, r.bottom, r.right,
                                          placement.showCmd == gui::SW_SHOWMAXIMIZED, &further1,
                                          &further2);
}

// `root` itself is never tested. The class must be the very same one, so a window of a derived
// class does not match, and `*found` is written only on TRUE.
gui::BOOL CPlacementRegistry::FindWindowOfClass(const gui::CRuntimeClass* window_class,
                                                gui::CWnd* root, gui::CWnd** found) {
  if (window_class == nullptr || root == nullptr) return gui::FALSE;
  // Breadth first: the children of a window in order, each one's own
  // children queued behind them.
  std::deque<gui::CWnd*> queue;
  queue.push_back(root);
  while (!queue.empty()) {
    gui::CWnd* parent = queue.front();
    queue.pop_front();
    for (gui::CWnd* child : parent->GetChildWindows()) {
      if (child->GetRuntimeClass() == window_class) {
        if (found != nullptr) *found = child;
        return gui::TRUE;
      }
      queue.push_back(child);
    }
  }
  return gui::FALSE;
}

// The base class goes first, and its refusal ends the matter. The frame does not exist yet at this
// point, so the search in Restore for a window of the same class cannot meet the frame itself.
gui::BOOL CPlacementChildFrame::PreCreateWindow(gui::CREATESTRUCT& cs) {
  gui::BOOL result = gui::CMDIChildWnd::PreCreateWindow(cs);
  if (!result) return result;
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  CPlacementRegistry* registry = app != nullptr ? app->GetPlacementRegistry() : nullptr;
  WINDOWPLACEMENT placement;
  int32_t further1 = 0, further2 = 0;
  if (registry != nullptr && registry->Restore(GetRuntimeClass(), &placement, &further1, &further2)) {
    const gui::RECT& r = placement.rcNormalPosition;
    // Edges become a position and a size: left 10 and right 410 give x 10 and cx 400. A bottom
    // edge of 0 keeps the coordinates already in `cs`.
    if (r.bottom != 0) {
      cs.x = r.left;
      cs.y = r.top;
      cs.cx = r.right - r.left;
      cs.cy = r.bottom - r.top;
    }
    // This stands outside the test above because the first document is maximized without having a
    // stored rectangle.
    if (placement.showCmd == gui::SW_SHOWMAXIMIZED) cs.style |= gui::WS_MAXIMIZE;
  }
  return result;
}

void CPlacementChildFrame::GetPlacementInfo(WINDOWPLACEMENT* placement, int32_t* further1,
                                            int32_t* further2) {
  placement->length = kWindowPlacementLength;
  int show = 0;
  GetWindowPlacement(&placement->rcNormalPosition, &show);
  placement->showCmd = show;
  const gui::CRuntimeClass* inner[2] = {inner1_, inner2_};
  const gui::BOOL height[2] = {height1_, height2_};
  int32_t* further[2] = {further1, further2};
  for (int i = 0; i < 2; ++i) {
    gui::CWnd* window = nullptr;
    // A missing inner window leaves its output untouched, so the caller must set the values
    // beforehand, as Save does.
    if (inner[i] == nullptr || !CPlacementRegistry::FindWindowOfClass(inner[i], this, &window)) continue;
    gui::RECT r;
    window->GetWindowRect(&r);
    if (further[i] != nullptr) *further[i] = height[i] == 1 ? r.bottom - r.top : r.right - r.left;
  }
}

}  // namespace orv
