// Window placement memory: classes of document frames registered under a
// profile key, whose frames open where the last one of the class was, and
// the frame that restores and measures itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/gdi.h"
#include "platform/gui/runtime_class.h"

namespace orv {

class CBaseApp;

// Room for a key: 39 characters and the terminator.
inline constexpr size_t kPlacementKeySize = 40;

// What Restore hands back for a new window.
struct WINDOWPLACEMENT {
  uint32_t length = 0;
  uint32_t flags = 0;
  int32_t showCmd = 0;
  gui::POINT ptMinPosition{0, 0};
  gui::POINT ptMaxPosition{0, 0};
  gui::RECT rcNormalPosition{0, 0, 0, 0};
};
inline constexpr uint32_t kWindowPlacementLength = 44;

class CPlacementRegistry {
 public:
  explicit CPlacementRegistry(CBaseApp* app) : app_(app) {}
  CPlacementRegistry(const CPlacementRegistry&) = delete;
  CPlacementRegistry& operator=(const CPlacementRegistry&) = delete;

  // Registers `window_class` under `key` (cut to 39 characters); nothing
  // without both.
  void Register(const gui::CRuntimeClass* window_class, const char* key);
  // The placement of a new window of the class; FALSE when there is none to
  // give (see the rules in the source).
  gui::BOOL Restore(const gui::CRuntimeClass* window_class, WINDOWPLACEMENT* placement,
                    int32_t* further1, int32_t* further2);
  // The two further values stored for the class; TRUE when something was
  // stored and child placements are remembered.
  gui::BOOL GetStoredValues(const gui::CRuntimeClass* window_class, int32_t* further1,
                            int32_t* further2);
  // Writes the placement of `window` under its class's key.
  void Save(class CPlacementChildFrame* window);
  // The first window below `root`, breadth first, whose class is
  // `window_class`.
  static gui::BOOL FindWindowOfClass(const gui::CRuntimeClass* window_class, gui::CWnd* root,
                                     gui::CWnd** found);

  // The key of a registered class, or null.
  const char* KeyOf(const gui::CRuntimeClass* window_class) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    const gui::CRuntimeClass* window_class;
    char key[kPlacementKeySize];
  };
  // The number of document frames open below the main window.
  int OpenDocumentCount() const;

  std::vector<Entry> entries_;
  CBaseApp* app_;
};

// A document frame that opens at its class's remembered place and can
// report its place and the sizes of up to two inner windows.
class CPlacementChildFrame : public gui::CMDIChildWnd {
 public:
  CPlacementChildFrame() = default;
  // `height1`/`height2`: 1 measures the inner window's height, 0 its width.
  CPlacementChildFrame(const gui::CRuntimeClass* inner1, gui::BOOL height1,
                       const gui::CRuntimeClass* inner2, gui::BOOL height2)
      : inner1_(inner1), inner2_(inner2), height1_(height1), height2_(height2) {}

  gui::BOOL PreCreateWindow(gui::CREATESTRUCT& cs) override;
  virtual void GetPlacementInfo(WINDOWPLACEMENT* placement, int32_t* further1, int32_t* further2);

 private:
  const gui::CRuntimeClass* inner1_ = nullptr;
  const gui::CRuntimeClass* inner2_ = nullptr;
  gui::BOOL height1_ = 0;
  gui::BOOL height2_ = 0;
};

}  // namespace orv
