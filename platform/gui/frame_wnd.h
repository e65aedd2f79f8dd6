// Frames, views and documents: command routing and idle update of command
// items.
//
// A command goes first to the frame's active view (which passes it on to its
// document), then to the frame, then to the application. At idle time the
// application sends WM_IDLEUPDATECMDUI to the main window, whose frame asks
// the same route about each of its command items (menu entries, toolbar
// buttons), so update-UI handlers enable, check and retitle them.
//
// A frame lays out its control bars (toolbar, status bar) along its top and
// bottom edges; the rest of its client area is the client rectangle of its
// views. WM_SETMESSAGESTRING shows a command's status text (the string of the
// command's id up to its first line feed) in the first pane of the status
// bar.
#pragma once

#include <memory>
#include <vector>

#include "platform/gui/document.h"
#include "platform/gui/wnd.h"

namespace orv::gui {

class CControlBar;

class CDC;
class CFrameWnd;

class CView : public CWnd {
 public:
  // Leaves its document's list of views.
  ~CView() override;
  CDocument* GetDocument() const { return m_pDocument; }
  BOOL OnCmdMsg(UINT id, CCmdUI* ui) override;

  // Drawing: the view's WM_PAINT (unless handled otherwise) draws through
  // OnDraw on a CPaintDC.
  virtual void OnDraw(CDC* dc) {}
  virtual void OnInitialUpdate() {}
  BOOL PaintsItself() const override { return TRUE; }
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // The nearest frame among the view's parents, or null.
  CFrameWnd* GetParentFrame() const;
  // A view made by a document template deletes itself once its window is
  // gone.
  void SetAutoDelete(bool on) { auto_delete_ = on; }
  void PostNcDestroy() override;

  CDocument* m_pDocument = nullptr;

 private:
  bool auto_delete_ = false;
};

class CFrameWnd : public CWnd {
 public:
  // Destroys the bars still in the frame.
  ~CFrameWnd() override;
  CView* GetActiveView() const { return active_view_; }
  // The active view's document, or null.
  CDocument* GetActiveDocument() const;
  // The resource id LoadFrame was given (0 before).
  UINT GetResourceId() const { return resource_id_; }
  void SetActiveView(CView* view, BOOL notify = TRUE) { active_view_ = view; }

  // Makes the frame as a top-level window titled by string `resource_id`
  // (the program's name when there is none), with the menu bar and the
  // shortcuts of menu and accelerator table `resource_id` when the current
  // resources have them; FALSE when WM_CREATE failed.
  virtual BOOL LoadFrame(UINT resource_id, uint32_t style = 0, CWnd* parent = nullptr);
  // The window's restored rectangle and whether it is maximized.
  void GetWindowPlacement(RECT* normal, int* show_command) const;
  // Places the window: the restored rectangle, then normal or maximized.
  void SetWindowPlacement(const RECT& normal, int show_command);
  // Lays out the visible control bars, top ones from the top edge down and
  // bottom ones from the bottom edge up; the rest is the client rectangle.
  virtual void RecalcLayout(BOOL notify = TRUE);
  RECT GetClientArea() const { return client_area_; }
  // The frame's bar with `id` (AFX_IDW_TOOLBAR, AFX_IDW_STATUS_BAR), or null.
  CControlBar* GetControlBar(UINT id) const;
  // Shows or hides a bar and lays the frame out again.
  void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay = FALSE);
  // Bars enter and leave the frame's list as they are made and destroyed.
  void AddControlBar(CControlBar* bar);
  void RemoveControlBar(CControlBar* bar);

  BOOL OnCmdMsg(UINT id, CCmdUI* ui) override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // A command item of the frame, updated at idle; the frame owns it.
  CCmdUI* AddCommandItem(std::unique_ptr<CCmdUI> item);
  // Runs the update-UI handlers of every command item, then of every bar.
  void OnUpdateCmdUI();

 private:
  void DestroyBars();
  CView* active_view_ = nullptr;
  UINT resource_id_ = 0;
  std::vector<CControlBar*> bars_;
  RECT client_area_{0, 0, 0, 0};
  std::vector<std::unique_ptr<CCmdUI>> items_;
};

class CMDIChildWnd;

// The frame of the application's MDI main window. Its MDI children lie in
// its client area; one of them is active: commands go to the active child
// (its view, document and frame, then the application) before the main
// frame's own handlers, and the main frame shows the active child's menu
// (its own when no child is active).
class CMDIFrameWnd : public CFrameWnd {
 public:
  CMDIChildWnd* MDIGetActive() const { return active_child_; }
  // Makes `child` the active child: on top, shown, its menu in the bar and
  // that menu's accelerators in force.
  void MDIActivate(CMDIChildWnd* child);
  // The MDI children in the order they were made.
  std::vector<CMDIChildWnd*> GetMDIChildren() const;
  // A child's window is going: another child becomes active.
  void OnChildDestroyed(CMDIChildWnd* child);
  BOOL OnCmdMsg(UINT id, CCmdUI* ui) override;
  // Lays the bars out; the children keep their places in the client area,
  // which moves with the bars above it (a bar hidden leaves no band).
  void RecalcLayout(BOOL notify = TRUE) override;

 private:
  // Shows the menu of resource `id` (when it loads) with the accelerator
  // table of the same id.
  void ShowMenu(UINT id);
  CMDIChildWnd* active_child_ = nullptr;
  UINT shown_menu_ = 0;
};

// What a window is made with; PreCreateWindow may change it. A width of 0
// leaves the place to the library.
struct CREATESTRUCT {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  uint32_t style = 0;
};

// A document frame inside the client area of an MDI main frame.
//
// Its style starts as WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
// PreCreateWindow may change it. Closing the frame asks the document of its
// active view (CanCloseFrame) first. Its views fill the client area.
class CMDIChildWnd : public CFrameWnd {
 public:
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs) { return TRUE; }
  // Makes the frame below `parent`: at the place PreCreateWindow gives, else
  // cascaded from the top left; WS_MAXIMIZE marks it maximized. FALSE when PreCreateWindow or WM_CREATE fails.
  BOOL Create(const char* title, CFrameWnd* parent);
  // The MDI main frame the child lies in, or null.
  CMDIFrameWnd* GetMDIFrame() const;
  // Activates this child in its main frame (on top, shown).
  void MDIActivate();
  // From minimized (or maximized) back to the normal place.
  void MDIRestore() { ShowWindow(SW_RESTORE); }
  // The menu the main frame shows while this child is active (0: its own).
  void SetMenuId(UINT id) { menu_id_ = id; }
  UINT GetMenuId() const { return menu_id_; }
  // A frame made by a document template deletes itself once its window is
  // gone.
  void SetAutoDelete(bool on) { auto_delete_ = on; }
  void PostNcDestroy() override;
  void RecalcLayout(BOOL notify = TRUE) override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  UINT menu_id_ = 0;
  bool auto_delete_ = false;
};

}  // namespace orv::gui
