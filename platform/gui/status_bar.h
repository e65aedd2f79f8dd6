// The status bar: a row of panes, each with a command id (its indicator), a
// style, a width and a text. Panes are laid out from the left; a pane with
// SBPS_STRETCH takes the room the others leave. At idle the panes' update-UI
// handlers may disable a pane (its text is then not drawn) or set its text.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/control_bar.h"

namespace orv::gui {

inline constexpr UINT SBPS_NORMAL = 0x0000;
inline constexpr UINT SBPS_NOBORDERS = 0x0100;
inline constexpr UINT SBPS_POPOUT = 0x0200;
inline constexpr UINT SBPS_DISABLED = 0x04000000;
inline constexpr UINT SBPS_STRETCH = 0x08000000;

class CStatusBar : public CControlBar {
 public:
  // Room around the panes, between panes, and between a pane's edge and its text.
  static constexpr int kLeftBorder = 2;
  static constexpr int kTopBorder = 2;
  static constexpr int kBottomBorder = 1;
  static constexpr int kPaneGap = 2;
  static constexpr int kPanePadding = 3;

  BOOL Create(CWnd* parent, uint32_t style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
              UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id; a pane's first text and width come from the string of
  // its id (ID 0: an empty pane). FALSE when a string is missing.
  BOOL SetIndicators(const UINT* ids, int count);

  int GetCount() const { return int(panes_.size()); }
  // The pane of indicator `id`, or -1.
  int CommandToIndex(UINT id) const;
  UINT GetItemID(int index) const;
  void GetItemRect(int index, RECT* rect) const;
  // FALSE for an index outside the panes; `update` redraws the pane.
  virtual BOOL SetPaneText(int index, const char* text, BOOL update = TRUE);
  std::string GetPaneText(int index) const;
  void GetPaneInfo(int index, UINT* id, UINT* style, int* width) const;
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  UINT GetPaneStyle(int index) const;
  void SetPaneStyle(int index, UINT style);
  CStatusBar();
  // The bar's font (made with the bar; null only when it could not be made).
  CFont* GetBarFont() { return font_.IsMade() ? &font_ : nullptr; }

  int CalcFixedHeight() const override;
  void OnUpdateCmdUI(CCmdTarget* target) override;
  void OnDraw(CDC* dc) override;

  // The pane's edges: none for SBPS_NOBORDERS, raised for SBPS_POPOUT,
  // sunken otherwise, each edge the system border's width or height.
  virtual void DrawPaneBorder(CDC* dc, int index);

 protected:
  // The library's painting of every pane but those `dc` is clipped from.
  void DrawPanes(CDC* dc);

 private:
  struct Pane {
    UINT id;
    UINT style;
    int width;
    std::string text;
  };
  std::vector<Pane> panes_;
  CFont font_;
};

}  // namespace orv::gui
