// The notebook window: a view holding pages (views made by run-time class
// as its child windows) and showing one at a time, chosen through tabs that
// the notebook draws itself in a row along the top or a column on the left
// or right edge around the page area.
//
// Pages get child ids 0xE901 + the current index at the time they are
// added; the current index rises with each AddPage until a selection or the
// initial update sets it. A '&' in a label marks the following character
// as the tab's mnemonic, selected by Alt+letter through OnSysCommandKey;
// side tabs keep their labels without the '&'.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/runtime_class.h"

namespace orv {

inline constexpr gui::UINT kFirstPageId = 0xE901;
inline constexpr gui::UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr gui::LRESULT MA_ACTIVATE = 1;

class CNotebookTab {
 public:
  int extent = 0;          // along the strip, in pixels
  std::string label;       // '&' marks the mnemonic (top tabs only)
  gui::CWnd* page = nullptr;
  char mnemonic = 0;       // upper-cased; 0 when the label has none
  int enabled = 1;
};

class CNotebookWnd : public gui::CView {
  DECLARE_DYNCREATE(CNotebookWnd)

 public:
  CNotebookWnd();
  ~CNotebookWnd() override;

  // Adds a page made from `page_class`; the page window, or null for a
  // missing label or when the page cannot be made.
  virtual gui::CWnd* AddPage(const gui::CRuntimeClass* page_class, gui::CDocument* document,
                             const char* label, gui::BOOL border, gui::BOOL visible, int extent);
  virtual void SelectPage(int index);
  virtual gui::CWnd* CreatePage(const gui::CRuntimeClass* page_class, gui::CDocument* document,
                                gui::CWnd* parent, gui::BOOL border, gui::BOOL visible);
  // Called by SelectPage before it switches; the answer is not used.
  virtual gui::BOOL OnPageChanged(gui::CWnd* old_page, gui::CWnd* new_page) { return gui::TRUE; }

  void OnInitialUpdate() override;
  void OnDraw(gui::CDC* dc) override;

  void EnablePage(int index, gui::BOOL enable);
  void SetTabStyle(int style);
  void SetMargin(int pixels);
  void SetTabDepth(int pixels);
  void SetPlacement(int placement);
  void SetFramed(gui::BOOL framed) { framed_ = framed != 0; }
  // Alt+letter: selects the first enabled tab whose mnemonic is the
  // character; 1 when it selected one.
  int OnSysCommandKey(gui::UINT command, gui::LPARAM character);

  int current_index() const { return current_index_; }
  int tab_count() const { return tab_count_; }
  const CNotebookTab& tab(int index) const { return *tabs_[size_t(index)]; }
  gui::CWnd* current_page() const { return current_page_; }
  int tab_style() const { return tab_style_; }
  int margin() const { return margin_; }
  int tab_depth() const { return tab_depth_; }
  int placement() const { return placement_; }
  int escapement() const { return escapement_; }
  gui::CFont* normal_font() const { return normal_font_.get(); }
  gui::CFont* bold_font() const { return bold_font_.get(); }
  // The page rectangle of the present placement, margin, depth and size.
  gui::RECT PageArea() const;
  // The tab's rectangle along the strip of the present placement.
  gui::RECT TabRect(int index) const;
  // The room the tab strip needs along its edge: the margins at both ends
  // and every tab's extent.
  int StripLength() const;

 protected:
  void OnSize(gui::UINT type, int cx, int cy);
  gui::BOOL OnEraseBkgnd(gui::CDC* dc);
  void OnLButtonDown(gui::UINT flags, int x, int y);
  gui::LRESULT OnSetFocusMessage(gui::WPARAM, gui::LPARAM);
  gui::LRESULT OnMouseActivate(gui::WPARAM, gui::LPARAM) { return MA_ACTIVATE; }
  gui::LRESULT OnDestroyMessage(gui::WPARAM, gui::LPARAM);
  // Takes tab `index` out of the strip (its page stays, hidden); the first
  // tab left becomes the current one and its page the frame's active view.
  // An index without a tab changes nothing.
  void RemoveTab(int index);

 private:
  void MakeFonts();
  void MovePages(bool move);
  void ActivateCurrentPage();
  // Index of the tab under the point: along the side column (side
  // placements) or the top row; -1 for none.
  int HitColumn(int x, int y) const;
  int HitTopRow(int x, int y) const;
  // The page frame of the top placements: the margin, the strip's lower
  // edge and the frame's right and bottom edges (m+W, m+H).
  struct TopFrame {
    int margin, top, right, bottom;
  };
  TopFrame TopFrameEdges() const;
  void DrawTopTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow, const gui::CPen& light);
  void DrawFlatTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow, const gui::CPen& light);
  void DrawSideTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow, const gui::CPen& light);
  void DrawLabel(gui::CDC* dc, int index, const gui::RECT& rect);
  void DestroyPages();

  int client_width_ = 0;
  int client_height_ = 0;
  int current_index_ = -1;
  int tab_count_ = 0;
  int tab_depth_ = 25;
  std::vector<std::unique_ptr<CNotebookTab>> tabs_;
  gui::CWnd* current_page_ = nullptr;
  int tab_style_ = 1;
  int margin_ = 7;
  int placement_ = 0;
  int escapement_ = 0;
  bool framed_ = false;
  std::unique_ptr<gui::CFont> normal_font_;
  std::unique_ptr<gui::CFont> bold_font_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
