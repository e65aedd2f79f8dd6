// The notebook window (see notebook_wnd.h).
#include "guilib/notebook_wnd.h"

#include <cctype>
#include <cstdlib>

#include "guilib/app_settings.h"
#include "guilib/base_app.h"
#include "platform/gui/form_view.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"

namespace orv {
namespace {

// Implements a tabbed view that creates its page windows, keeps one of them current and paints the
// tab strip and page frame itself. AddPage makes a page through CreatePage and appends a tab for
// it; mouse clicks and Alt keys lead to SelectPage, which swaps the windows and hands activation
// to the parent frame. Placement, margin, tab depth and client size are the shared geometry from
// which page area, tabs and frame are computed, so the setters store the new value before they
// move the pages and repaint. MakeFonts also sets the tab depth, so it runs ahead of any layout
// that depends on it.
char Upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// The first '&' that is not the label's last character, or npos.
size_t MnemonicMark(const std::string& label) {
  size_t at = label.find('&');
  // Requiring a character after the '&' lets callers read label[mark + 1] as the mnemonic: "R&D"
  // gives 1, while "Total&" gives npos.
  return at != std::string::npos && at + 1 < label.size() ? at : std::string::npos;
}

// A line from (x0, y0) to (x1, y1), the last point left out.
void Line(gui::CDC* dc, const gui::CPen& pen, int x0, int y0, int x1, int y1) {
  // The pen stays selected after the call; OnDraw puts the previous one back. Because the end
  // point is not painted, callers pass one pixel more, such as right + 1, where the corner has to
  // be covered.
  dc->SelectObject(const_cast<gui::CPen*>(&pen));
  dc->MoveTo(x0, y0);
  dc->LineTo(x1, y1);
}

}  // namespace

IMPLEMENT_DYNCREATE(CNotebookWnd)

BEGIN_MESSAGE_MAP(CNotebookWnd, gui::CView)
ON_WM_SIZE()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_MESSAGE(gui::WM_SETFOCUS, OnSetFocusMessage)
ON_MESSAGE(WM_MOUSEACTIVATE, OnMouseActivate)
ON_MESSAGE(gui::WM_DESTROY, OnDestroyMessage)
END_MESSAGE_MAP()

CNotebookWnd::CNotebookWnd() = default;

CNotebookWnd::~CNotebookWnd() {
  // The pages are reached through tabs_, so they have to go before the tabs are erased. If
  // WM_DESTROY has already come, the page pointers are null and this call does nothing more.
  DestroyPages();
  while (!tabs_.empty()) tabs_.erase(tabs_.begin());
  normal_font_.reset();
  bold_font_.reset();
}

// The page windows go with the notebook's window; the notebook made their
// objects, so it deletes them too.
void CNotebookWnd::DestroyPages() {
  for (auto& tab : tabs_) {
    if (tab->page == nullptr) continue;
    tab->page->DestroyWindow();
    delete tab->page;
    // Clearing the pointer makes a second call harmless, since both WM_DESTROY and the destructor
    // come here. The tabs themselves stay, so tab_count_ still matches tabs_.
    tab->page = nullptr;
  }
  current_page_ = nullptr;
}

gui::LRESULT CNotebookWnd::OnDestroyMessage(gui::WPARAM, gui::LPARAM) {
  // Windows sends WM_DESTROY to a parent before its children, so the page windows still exist here
  // and can be taken down in an orderly way.
  DestroyPages();
  return 0;
}

// The extra 5 pixels keep the pages clear of the frame's outline and bevel. With margin 7, depth
// 25 and a 400 by 300 client area, placement 0 gives {12, 37, 388, 288}, placement 1 gives {37,
// 12, 388, 288} and placement 3 gives {12, 12, 363, 288}.
gui::RECT CNotebookWnd::PageArea() const {
  int m = margin_, d = tab_depth_, w = client_width_, h = client_height_;
  switch (placement_) {
    case 1:
    case 2: return gui::RECT{m + d + 5, m + 5, w - m - 5, h - m - 5};
    case 3:
    case 4: return gui::RECT{m + 5, m + 5, w - m - d - 5, h - m - 5};
    default: return gui::RECT{m + 5, m + d + 5, w - m - 5, h - m - 5};
  }
}

// Adds up the extents of the tabs before this one. Placements 1 and 3 stack downwards from the
// top, 2 and 4 upwards from the bottom. With margin 7, extents 60 and 80 and height 300, tab 1
// spans 67 to 147 in placement 1 and 153 to 233 in placement 2. The index must name an existing
// tab, as its extent is read without a test.
gui::RECT CNotebookWnd::TabRect(int index) const {
  int m = margin_, d = tab_depth_, w = client_width_, h = client_height_;
  int before = 0;
  for (int i = 0; i < index && i < tab_count_; ++i) before += tabs_[size_t(i)]->extent;
  int e = tabs_[size_t(index)]->extent;
  int left = placement_ <= 2 ? m : w - m - d;
  switch (placement_) {
    case 1:
    case 3: return gui::RECT{left, m + before, left + d, m + before + e};
    case 2:
    case 4: return gui::RECT{left, h - m - before - e, left + d, h - m - before};
    default: return gui::RECT{m + before, m, m + before + e, m + d};
  }
}

int CNotebookWnd::StripLength() const {
  // Margin 7 with extents 60 and 80 needs 15 + 140 = 155 pixels.
  int length = 2 * margin_ + 1;  // the last tab's closing edge lies on its end
  for (const auto& tab : tabs_) length += tab->extent;
  return length;
}

gui::CWnd* CNotebookWnd::AddPage(const gui::CRuntimeClass* page_class, gui::CDocument* document,
                                 const char* label, gui::BOOL border, gui::BOOL visible, int extent) {
  if (label == nullptr) return nullptr;
  auto tab = std::make_unique<CNotebookTab>();
  // CreatePage derives the child id from current_index_, so the index has to rise first and is
  // taken back when no page comes out. The tab is appended only after that, so a failure leaves
  // the strip as it was.
  ++current_index_;
  gui::CWnd* page = CreatePage(page_class, document, this, border, visible);
  if (page == nullptr) {
    --current_index_;
    return nullptr;
  }
  tab->page = page;
  tab->extent = extent;
  tab->label = label;
  size_t mark = MnemonicMark(tab->label);
  if (mark != std::string::npos) {
    // Read before the '&' is erased, while the mark still fits the label. The mnemonic is kept for
    // side tabs too: the Alt key needs it, and SetPlacement uses it to put the '&' back.
    tab->mnemonic = Upper(tab->label[mark + 1]);
    // Side tabs draw their text without mnemonic underlining.
    if (placement_ >= 1 && placement_ <= 4) tab->label.erase(mark, 1);
  }
  tabs_.push_back(std::move(tab));
  ++tab_count_;
  return page;
}

gui::CWnd* CNotebookWnd::CreatePage(const gui::CRuntimeClass* page_class, gui::CDocument* document,
                                    gui::CWnd* parent, gui::BOOL border, gui::BOOL visible) {
  // A child window needs an existing parent, so pages can be added only once the notebook has its
  // own window.
  if (page_class == nullptr || m_hWnd == nullptr) return nullptr;
  gui::RECT area = PageArea();
  gui::CCmdTarget* object = page_class->CreateObject();
  auto* page = dynamic_cast<gui::CWnd*>(object);
  // The run-time class may make an object that is not a window; that object is deleted here, and
  // deleting null is harmless when nothing was made.
  if (page == nullptr) {
    delete object;
    return nullptr;
  }
  gui::CCreateContext context;
  context.m_pNewViewClass = page_class;
  context.m_pCurrentDoc = document;
  context.m_pCurrentFrame = GetParentFrame();
  auto* view = dynamic_cast<gui::CView*>(page);
  // Set before the window is created, so that code run during creation can already reach the
  // document. AddView waits until creation has succeeded, which keeps a failed page out of the
  // document's list.
  if (view != nullptr) view->m_pDocument = context.m_pCurrentDoc;
  const gui::UINT id = kFirstPageId + gui::UINT(current_index_);
  // A form page is made with the items of its dialog template.
  auto* form = dynamic_cast<gui::CFormView*>(page);
  const gui::BOOL made = form != nullptr
                             ? form->Create(gui::WS_CHILD | (visible ? gui::WS_VISIBLE : 0), area, parent, id)
                             : page->Create(parent, area, nullptr, id);
  if (!made) {
    delete page;
    return nullptr;
  }
  // The page is one of the document's views.
  if (view != nullptr && document != nullptr) document->AddView(view);
  if (!visible) page->ShowWindow(gui::SW_HIDE);
  // Neither Create call is told about the border, so it is added to the style here.
  page->SetStyle(gui::WS_CHILD | (border ? gui::WS_BORDER : 0) | (visible ? gui::WS_VISIBLE : 0));
  return page;
}

void CNotebookWnd::RemoveTab(int index) {
  if (index < 0 || index >= tab_count_) return;
  // Moved out of the vector first, so the entry and its page pointer outlive the erase and the
  // page can still be hidden below.
  std::unique_ptr<CNotebookTab> tab = std::move(tabs_[size_t(index)]);
  tabs_.erase(tabs_.begin() + index);
  --tab_count_;
  if (tab->page != nullptr) tab->page->ShowWindow(gui::SW_HIDE);
  if (tab_count_ > 0) {
    current_index_ = 0;
    current_page_ = tabs_[0]->page;
    ActivateCurrentPage();
  } else {
    current_index_ = -1;
    current_page_ = nullptr;
  }
  Invalidate(gui::TRUE);
}

void CNotebookWnd::ActivateCurrentPage() {
  gui::CFrameWnd* frame = GetParentFrame();
  // A page that is not a view casts to null, as does having no page; the frame is then given null
  // as its active view.
  if (frame != nullptr) frame->SetActiveView(dynamic_cast<gui::CView*>(current_page_), gui::TRUE);
}

void CNotebookWnd::SelectPage(int index) {
  if (index < 0 || index >= tab_count_) return;
  gui::CWnd* page = tabs_[size_t(index)]->page;
  if (page != current_page_) {
    // The hook runs while the old page is still current and shown, so an override can save its
    // data from it.
    OnPageChanged(current_page_, page);
    // The page left may have replaced pages while it saved (a rotation type
    // change does): the tab's page is read again, never the one before.
    if (index < tab_count_ && tabs_[size_t(index)]->page != current_page_) {
      page = tabs_[size_t(index)]->page;
      // The new page is shown before the old one is hidden, so the page area is not left uncovered
      // in between. The old page is null when nothing was selected yet.
      page->ShowWindow(gui::SW_SHOW);
      if (current_page_ != nullptr) current_page_->ShowWindow(gui::SW_HIDE);
      current_page_ = page;
      current_index_ = index;
      Invalidate(gui::TRUE);
    }
  } else {
    // Pages added since keep the index of the page shown.
    current_index_ = index;
  }
  // Reached on both paths, so choosing the tab already shown still gives its page the activation
  // back.
  ActivateCurrentPage();
}

void CNotebookWnd::OnInitialUpdate() {
  gui::CView::OnInitialUpdate();
  // Has to come before the layout: it sets tab_depth_, which PageArea reads when the pages are
  // sized.
  MakeFonts();
  if (gui::CFrameWnd* frame = GetParentFrame()) frame->RecalcLayout();
  current_index_ = 0;
  if (tab_count_ > 0) {
    current_page_ = tabs_[0]->page;
    current_page_->ShowWindow(gui::SW_SHOW);
    ActivateCurrentPage();
  }
}

void CNotebookWnd::MakeFonts() {
  normal_font_.reset();
  bold_font_.reset();
  std::string face;
  // Used when there are no settings to ask. A negative height means character height rather than
  // cell height.
  int16_t height = -13, weight = 400;
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  if (app != nullptr && app->GetSettings() != nullptr) {
    app->GetSettings()->GetNotebookFont(&face, &height, &weight);
  } else {
    gui::AfxLoadString(kIdsNotebookFontFace, &face);
  }
  gui::LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  // In tenths of a degree: 900 turns the text to read upwards, -900 downwards. Both fonts share
  // it, so a change of placement has to make them again.
  lf.lfEscapement = escapement_;
  lf.lfOrientation = escapement_;
  gui::SetFaceName(&lf, face.c_str());
  normal_font_ = std::make_unique<gui::CFont>();
  normal_font_->CreateFontIndirect(&lf);
  lf.lfWeight = gui::FW_BOLD;
  bold_font_ = std::make_unique<gui::CFont>();
  bold_font_->CreateFontIndirect(&lf);
  // Depth follows the font: height -13 gives 13 + 12 = 25. This overwrites a depth given earlier
  // through SetTabDepth.
  tab_depth_ = std::abs(int(height)) + 12;
}

void CNotebookWnd::MovePages(bool move) {
  gui::RECT area = PageArea();
  for (auto& tab : tabs_) {
    if (tab->page == nullptr) continue;
    // Hidden pages are placed as well, so they fit as soon as they are selected. SWP_NOZORDER
    // makes the null window argument ignored.
    gui::UINT flags = gui::SWP_NOZORDER | (move ? 0 : gui::SWP_NOMOVE);
    tab->page->SetWindowPos(nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, flags);
  }
}

void CNotebookWnd::EnablePage(int index, gui::BOOL enable) {
  if (index < 0 || index >= tab_count_) return;
  CNotebookTab& tab = *tabs_[size_t(index)];
  // The tab of the page on show keeps its state, so the user is not left on a page whose tab has
  // just been greyed.
  if (tab.page == current_page_) return;
  // Reduced to 0 or 1 so the comparison with the stored flag holds for any non-zero argument.
  int flag = enable ? 1 : 0;
  if (tab.enabled == flag) return;
  tab.enabled = flag;
  if (m_hWnd != nullptr) Invalidate(gui::TRUE);
}

void CNotebookWnd::SetTabStyle(int style) {
  if (style == tab_style_) return;
  tab_style_ = style;
  if (m_hWnd != nullptr) Invalidate(gui::TRUE);
}

void CNotebookWnd::SetMargin(int pixels) {
  if (pixels == margin_) return;
  margin_ = pixels;
  MovePages(true);
  if (m_hWnd != nullptr) Invalidate(gui::TRUE);
}

void CNotebookWnd::SetTabDepth(int pixels) {
  if (pixels == tab_depth_) return;
  // Stored first because MovePages gets the new rectangle through PageArea. The value lasts until
  // MakeFonts runs again.
  tab_depth_ = pixels;
  MovePages(true);
  if (m_hWnd != nullptr) Invalidate(gui::TRUE);
}

void CNotebookWnd::SetPlacement(int placement) {
  // A value outside 1..4 is placement 0, also for the "unchanged" test.
  if (placement < 1 || placement > 4) placement = 0;
  if (placement == placement_) return;
  if (placement != 0) {
    placement_ = placement;
    escapement_ = placement <= 2 ? 900 : -900;
    for (auto& tab : tabs_) {
      // Side labels are drawn with TextOut, which would show the '&' as a character. The mnemonic
      // field is left alone, so the Alt key goes on working.
      size_t mark = MnemonicMark(tab->label);
      if (mark != std::string::npos) tab->label.erase(mark, 1);
    }
  } else {
    placement_ = 0;
    escapement_ = 0;
    for (auto& tab : tabs_) {
      // The '&' goes back only into a label that has none.
      if (tab->mnemonic == 0 || tab->label.find('&') != std::string::npos) continue;
      for (size_t i = 0; i + 1 < tab->label.size(); ++i) {
        // The old position of the '&' is not stored, so it goes before the first match in either
        // case: "Page Setup" with mnemonic 'S' becomes "Page &Setup".
        if (Upper(tab->label[i]) == tab->mnemonic) {
          tab->label.insert(i, 1, '&');
          break;
        }
      }
    }
  }
  if (tab_count_ > 0) {
    // The fonts come first, since they carry the new escapement and set the tab depth that
    // MovePages depends on.
    MakeFonts();
    MovePages(true);
    if (m_hWnd != nullptr) Invalidate(gui::TRUE);
  }
}

int CNotebookWnd::OnSysCommandKey(gui::UINT command, gui::LPARAM character) {
  // Windows uses the low four bits of the command itself, so they are masked off. For a mnemonic
  // the high word of the parameter is 0; anything else is turned away.
  if ((command & 0xFFF0) != gui::SC_KEYMENU || (uintptr_t(character) >> 16) != 0) return 0;
  char key = Upper(char(character & 0xFF));
  // A plain Alt press carries no character: it selects nothing.
  if (key == 0) return 0;
  for (int i = 0; i < tab_count_; ++i) {
    const CNotebookTab& tab = *tabs_[size_t(i)];
    // A disabled tab is passed over, so a later enabled one with the same letter can still be
    // chosen.
    if (tab.enabled && tab.mnemonic == key) {
      SelectPage(i);
      return 1;
    }
  }
  return 0;
}

void CNotebookWnd::OnSize(gui::UINT type, int cx, int cy) {
  client_width_ = cx;
  client_height_ = cy;
  // In every placement only the right and bottom of PageArea depend on the client size, so the
  // pages are resized where they stand.
  MovePages(false);
}

gui::BOOL CNotebookWnd::OnEraseBkgnd(gui::CDC* dc) {
  gui::CBrush face(gui::GetSysColor(gui::COLOR_BTNFACE));
  gui::CBrush* old = dc->SelectObject(&face);
  gui::RECT box;
  dc->GetClipBox(&box);
  dc->PatBlt(box.left, box.top, box.right - box.left, box.bottom - box.top, gui::PATCOPY);
  // The old brush goes back before the local one is destroyed, as a GDI object must not be deleted
  // while selected. Returning TRUE tells Windows that the background is done.
  dc->SelectObject(old);
  return gui::TRUE;
}

int CNotebookWnd::HitColumn(int x, int y) const {
  for (int i = 0; i < tab_count_; ++i) {
    gui::RECT r = TabRect(i);
    // Right and bottom are excluded, so a point on the border of two tabs belongs to just one of
    // them.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return -1;
}

int CNotebookWnd::HitTopRow(int x, int y) const {
  // With margin 7 and depth 25, rows 7 to 31 belong to the strip.
  if (y < margin_ || y >= margin_ + tab_depth_) return -1;
  int left = margin_;
  for (int i = 0; i < tab_count_; ++i) {
    int e = tabs_[size_t(i)]->extent;
    if (x >= left && x < left + e) return i;
    left += e;
  }
  return -1;
}

void CNotebookWnd::OnLButtonDown(gui::UINT flags, int x, int y) {
  int hit = placement_ >= 1 && placement_ <= 4 ? HitColumn(x, y) : -1;
  if (hit < 0) hit = HitTopRow(x, y);
  if (hit >= 0 && tabs_[size_t(hit)]->enabled) {
    SelectPage(hit);
    return;
  }
  // A click beside the tabs or on a disabled one leaves the selection alone but returns the
  // activation to the current page.
  ActivateCurrentPage();
}

gui::LRESULT CNotebookWnd::OnSetFocusMessage(gui::WPARAM, gui::LPARAM) {
  if (current_page_ != nullptr) {
    // The notebook passes the keyboard focus on to its page instead of keeping it.
    current_page_->SetFocus();
    ActivateCurrentPage();
  }
  return 0;
}

void CNotebookWnd::DrawLabel(gui::CDC* dc, int index, const gui::RECT& rect) {
  const CNotebookTab& tab = *tabs_[size_t(index)];
  dc->SetTextColor(gui::GetSysColor(tab.enabled ? gui::COLOR_BTNTEXT : gui::COLOR_GRAYTEXT));
  dc->SelectObject(tab.page == current_page_ ? bold_font_.get() : normal_font_.get());
  if (escapement_ == 0) {
    gui::RECT r = rect;
    // DrawText works on a copy of the rectangle and, without DT_NOPREFIX, turns the '&' into an
    // underline under the mnemonic.
    dc->DrawText(tab.label, &r, gui::DT_CENTER | gui::DT_VCENTER | gui::DT_SINGLELINE);
    return;
  }
  // Side tabs: plain text turned by the escapement, centred across the
  // column and along the tab.
  gui::SIZE size = dc->GetTextExtent(tab.label);
  int d = tab_depth_, e = tab.extent;
  if (placement_ <= 2) {
    // The text starts near the bottom and climbs. In a tab from 7 to 107 with text 40 long, it
    // starts at 107 - 30 = 77 and ends at 37, leaving 30 pixels at both ends. On the right side it
    // starts near the top and descends, with x measured from the right edge.
    dc->TextOut(rect.left + (d - size.cy) / 2 + 1, rect.bottom - (e - size.cx) / 2, tab.label);
  } else {
    dc->TextOut(rect.right - ((d - size.cy) / 2 - 1), rect.top + (e - size.cx) / 2, tab.label);
  }
}

void CNotebookWnd::OnDraw(gui::CDC* dc) {
  gui::CFont* old_font = dc->SelectObject(bold_font_.get());
  int old_mode = dc->SetBkMode(gui::TRANSPARENT);
  gui::COLORREF old_text = dc->GetTextColor();
  gui::CPen frame(gui::PS_SOLID, 0, gui::GetSysColor(gui::COLOR_WINDOWFRAME));
  gui::CPen shadow(gui::PS_SOLID, 0, gui::GetSysColor(gui::COLOR_BTNSHADOW));
  gui::CPen light(gui::PS_SOLID, 0, gui::GetSysColor(gui::COLOR_BTNHIGHLIGHT));
  gui::CPen* old_pen = dc->SelectObject(&shadow);
  // The change is stored, so tab_style() reports 1 from then on.
  if (tab_style_ == 0 && placement_ == 1) tab_style_ = 1;
  if (tab_style_ == 0) {
    DrawFlatTabs(dc, frame, shadow, light);
  } else if (placement_ == 0) {
    DrawTopTabs(dc, frame, shadow, light);
  } else {
    DrawSideTabs(dc, frame, shadow, light);
  }
  // The drawing methods leave their own pens and fonts selected. All are replaced here, before the
  // three local pens are destroyed at the end of the method.
  dc->SetTextColor(old_text);
  dc->SelectObject(old_pen);
  dc->SetBkMode(old_mode);
  dc->SelectObject(old_font);
}

CNotebookWnd::TopFrame CNotebookWnd::TopFrameEdges() const {
  int m = margin_;
  // Margin 7, depth 25 and a 400 by 300 client area give {7, 32, 393, 293}.
  return TopFrame{m, m + tab_depth_, client_width_ - m, client_height_ - m};
}

void CNotebookWnd::DrawTopTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow,
                               const gui::CPen& light) {
  auto [m, top, right, bottom] = TopFrameEdges();
  // The page frame: outline, two-pixel highlight inside the left edge and
  // two-pixel shadow inside the bottom and right edges.
  Line(dc, frame, m, top, m, bottom);
  // The end points right + 1 here and top - 1 below make up for the unpainted last pixel, so the
  // corners close.
  Line(dc, frame, m, bottom, right + 1, bottom);
  Line(dc, frame, right, bottom, right, top - 1);
  for (int i = 1; i <= 2; ++i) {
    Line(dc, light, m + i, top + 1, m + i, bottom - i + 1);
    Line(dc, shadow, m + i, bottom - i, right, bottom - i);
    Line(dc, shadow, right - i, top + i, right - i, bottom);
  }
  int x = m;
  for (int i = 0; i < tab_count_; ++i) {
    const CNotebookTab& tab = *tabs_[size_t(i)];
    int e = tab.extent;
    bool selected = tab.page == current_page_ && current_page_ != nullptr;
    int width = selected ? 2 : 1;
    int y = m;
    // Outline with the upper corners cut at 45 degrees over 4 pixels.
    dc->SelectObject(const_cast<gui::CPen*>(&frame));
    dc->MoveTo(x, top);
    dc->LineTo(x, y + 4);
    dc->LineTo(x + 4, y);
    dc->LineTo(x + e - 4, y);
    dc->LineTo(x + e, y + 4);
    // The selected tab's side goes one pixel further down, to meet the frame's top edge, which is
    // broken at this tab.
    dc->LineTo(x + e, top + (selected ? 1 : 0));
    for (int k = 1; k <= width; ++k) {
      Line(dc, light, x + k, top + (selected ? 2 : 0), x + k, y + 4);
      Line(dc, light, x + k, y + 4, x + 4, y + k - 1 + 1);
      Line(dc, light, x + 4, y + k, x + e - 4, y + k);
      Line(dc, shadow, x + e - k, y + 4, x + e - k, top + (selected ? 1 : 0));
    }
    if (selected) {
      // No bottom edge: the frame's top edge runs to both sides of the tab.
      Line(dc, frame, m, top, x + 1, top);
      Line(dc, frame, x + e, top, right + 1, top);
      for (int k = 1; k <= 2; ++k) {
        // The highlight below the top edge is broken in the same place, each row ending at the
        // tab's own bevel, so tab and page look like one surface.
        Line(dc, light, m + 1, top + k, x + k + 1, top + k);
        Line(dc, light, x + e - k + 1, top + k, right - k, top + k);
      }
    }
    DrawLabel(dc, i, gui::RECT{x, m, x + e, top});
    x += e;
  }
}

void CNotebookWnd::DrawFlatTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow,
                                const gui::CPen& light) {
  auto [m, top, right, bottom] = TopFrameEdges();
  // The page frame: shadow one pixel inside, outline outside the bottom and
  // right edges, highlight inside the left edge.
  Line(dc, shadow, m, top, m, bottom);
  Line(dc, shadow, m, bottom - 1, right, bottom - 1);
  Line(dc, shadow, right - 1, bottom - 1, right - 1, top - 1);
  Line(dc, frame, m, bottom, right + 1, bottom);
  Line(dc, frame, right, bottom, right, top - 1);
  Line(dc, light, m + 1, top, m + 1, bottom - 1);
  int x = m;
  for (int i = 0; i < tab_count_; ++i) {
    const CNotebookTab& tab = *tabs_[size_t(i)];
    int e = tab.extent;
    bool selected = tab.page == current_page_ && current_page_ != nullptr;
    // The selected tab stands two pixels higher than the others.
    int edge = selected ? m - 1 : m + 1;
    // With margin 7 the selected tab has its top lines in rows 5 and 6 and its sides from 7; the
    // others use rows 7 and 8 and sides from 10. The selected tab therefore draws into the margin.
    int sides = selected ? m : m + 3;
    Line(dc, shadow, x + 1, edge - 1, x + e - 1, edge - 1);
    Line(dc, light, x + 2, edge, x + e - 2, edge);
    Line(dc, shadow, x, sides, x, top);
    Line(dc, light, x + 1, sides, x + 1, top);
    Line(dc, shadow, x + e - 2, sides, x + e - 2, top);
    Line(dc, frame, x + e - 1, sides, x + e - 1, top);
    if (selected) {
      // The strip's baseline only beside the selected tab.
      Line(dc, shadow, m, top - 2, x + 1, top - 2);
      Line(dc, light, m, top - 1, x + 1, top - 1);
      Line(dc, shadow, x + e - 1, top - 2, right + 1, top - 2);
      Line(dc, light, x + e - 1, top - 1, right + 1, top - 1);
    }
    DrawLabel(dc, i, gui::RECT{x, m, x + e, top});
    x += e;
  }
}

void CNotebookWnd::DrawSideTabs(gui::CDC* dc, const gui::CPen& frame, const gui::CPen& shadow,
                                const gui::CPen& light) {
  int m = margin_, d = tab_depth_;
  int w = client_width_, h = client_height_;
  bool left_side = placement_ <= 2;
  if (framed_) {
    // The page frame: outline with a two-pixel raised bevel.
    gui::RECT f = left_side ? gui::RECT{m + d, m, w - m, h - m} : gui::RECT{m, m, w - m - d, h - m};
    dc->SelectObject(const_cast<gui::CPen*>(&frame));
    // Without the null brush, Rectangle would fill the frame's inside as well as outline it.
    dc->SelectStockObject(gui::NULL_BRUSH);
    dc->Rectangle(f);
    for (int k = 1; k <= 2; ++k) {
      dc->Draw3dRect(gui::RECT{f.left + k, f.top + k, f.right - k, f.bottom - k},
                     gui::GetSysColor(gui::COLOR_BTNHIGHLIGHT), gui::GetSysColor(gui::COLOR_BTNSHADOW));
    }
  }
  for (int i = 0; i < tab_count_; ++i) {
    const CNotebookTab& tab = *tabs_[size_t(i)];
    gui::RECT r = TabRect(i);
    bool selected = tab.page == current_page_ && current_page_ != nullptr;
    int width = selected ? 2 : 1;
    // Outline with the outer corners cut; the selected tab has no inner edge.
    int outer = left_side ? r.left : r.right - 1;
    int inner = left_side ? r.right - 1 : r.left;
    int step = left_side ? 4 : -4;
    dc->SelectObject(const_cast<gui::CPen*>(&frame));
    dc->MoveTo(inner, r.top);
    dc->LineTo(outer + step, r.top);
    dc->LineTo(outer, r.top + 4);
    dc->LineTo(outer, r.bottom - 5);
    dc->LineTo(outer + step, r.bottom - 1);
    dc->LineTo(inner, r.bottom - 1);
    if (!selected) dc->LineTo(inner, r.top);
    for (int k = 1; k <= width; ++k) {
      int sign = left_side ? 1 : -1;
      // Light comes from the upper left, so the outer edge is lit on left tabs and shaded on right
      // ones.
      Line(dc, left_side ? light : shadow, outer + sign * k, r.top + 4, outer + sign * k, r.bottom - 5);
      Line(dc, light, outer + step, r.top + k, inner, r.top + k);
      Line(dc, shadow, outer + step, r.bottom - 1 - k, inner, r.bottom - 1 - k);
    }
    DrawLabel(dc, i, r);
  }
}

}  // namespace orv
