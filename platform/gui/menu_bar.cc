// Menu bars and accelerators of frames (see menu_bar.h).
#include "platform/gui/menu_bar.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

#include <optional>

#include "platform/gui/cmd_target.h"
#include "platform/gui/wnd.h"

namespace orv::gui {
namespace {

// Builds a frame's menu bar and shortcuts as Qt children of its window and turns their activation
// into WM_COMMAND messages. The two object names are how later calls find the current bar and
// shortcuts, so anything replaced must lose its name at once. AddItem and AddItems call each other
// to build nested popups, and each popup refreshes its items through the frame's OnCmdMsg when it
// is about to show. The callbacks hold the frame's handle instead of a CWnd pointer, so the object
// is looked up when needed.
constexpr const char* kMenuBarName = "orv_menu_bar";
constexpr const char* kAcceleratorName = "orv_accelerator";

// An update-UI target over one menu action.
class MenuItemCmdUI : public CCmdUI {
 public:
  MenuItemCmdUI(UINT id, QAction* action) : CCmdUI(id), action_(action) {}
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    action_->setEnabled(on != 0);
  }
  void SetCheck(int check) override {
    CCmdUI::SetCheck(check);
    // An action shows a check only when it is checkable, so this comes first.
    action_->setCheckable(true);
    action_->setChecked(check != 0);
  }
  void SetText(const char* text) override {
    CCmdUI::SetText(text);
    action_->setText(QString::fromUtf8(text != nullptr ? text : ""));
  }

 private:
  QAction* action_;
};

// Keeps the menu bar as wide as its window.
class MenuBarSizer : public QObject {
 public:
  // The bar owns the sizer, so the filter goes away together with the bar it sizes.
  MenuBarSizer(QWidget* window, QMenuBar* bar) : QObject(bar), bar_(bar) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Fit(static_cast<QWidget*>(watched));
    // False lets the window handle the event as well.
    return false;
  }
  void Fit(QWidget* window) { bar_->setGeometry(0, 0, window->width(), bar_->sizeHint().height()); }

 private:
  QMenuBar* bar_;
};

// The id takes the low word and the source the high one: id 100 from an accelerator (source 1)
// gives 0x10064, from a menu just 0x64.
void SendCommand(HWND frame, UINT id, UINT source) {
  SendMessageToHandle(frame, WM_COMMAND, WPARAM(id | (source << 16)), 0);
}

void AddItems(QMenu* menu, const std::vector<MenuItem>& items, HWND frame);

void AddItem(QWidget* parent, const MenuItem& item, HWND frame) {
  const QString text = QString::fromUtf8(item.text.c_str());
  if ((item.flags & MF_SEPARATOR) != 0) {
    // A separator directly on the bar is dropped, as the cast gives null there.
    if (auto* menu = qobject_cast<QMenu*>(parent)) menu->addSeparator();
    return;
  }
  if ((item.flags & MF_POPUP) != 0) {
    auto* popup = new QMenu(text, parent);
    popup->setEnabled((item.flags & MF_GRAYED) == 0);
    AddItems(popup, item.items, frame);
    if (auto* bar = qobject_cast<QMenuBar*>(parent)) {
      bar->addMenu(popup);
    } else {
      // The parent is either the bar or a QMenu, so this cast holds; a new caller must keep to
      // these two.
      qobject_cast<QMenu*>(parent)->addMenu(popup);
    }
    return;
  }
  auto* action = new QAction(text, parent);
  action->setEnabled((item.flags & MF_GRAYED) == 0);
  if ((item.flags & MF_CHECKED) != 0) {
    action->setCheckable(true);
    action->setChecked(true);
  }
  const UINT id = item.id;
  // This property marks the actions that are commands. Separators and submenus lack it, and the
  // update pass skips them for that reason.
  action->setProperty("orv_command", id);
  QObject::connect(action, &QAction::triggered, action, [frame, id] { SendCommand(frame, id, 0); });
  parent->addAction(action);
}

void AddItems(QMenu* menu, const std::vector<MenuItem>& items, HWND frame) {
  for (const MenuItem& item : items) AddItem(menu, item, frame);
  // The items' update handlers run before the popup shows.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, frame] {
    CWnd* wnd = CWnd::FromHandle(frame);
    if (wnd == nullptr) return;
    for (QAction* action : menu->actions()) {
      const QVariant id = action->property("orv_command");
      if (!id.isValid()) continue;
      MenuItemCmdUI ui(id.toUInt(), action);
      // The update object lives for this one call and changes the action directly, so a handler
      // must not keep it.
      wnd->OnCmdMsg(ui.m_nID, &ui);
    }
  });
}

// The Qt key of a virtual key; none for keys the layer does not map.
std::optional<int> QtKey(UINT vk) {
  // The function keys run in sequence on both sides: 0x74 is 4 past the first and gives Key_F1 +
  // 4, which is Key_F5.
  if (vk >= 0x70 && vk <= 0x7B) return Qt::Key_F1 + int(vk - 0x70);
  // Qt uses the same codes for capital letters and digits, so 'S' passes unchanged.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return int(vk);
  switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    default: return std::nullopt;
  }
}

// A command chosen from a menu may replace that very menu (a window closed
// brings back its frame's own) or destroy its window, while the menu is
// still handling the click or key that chose it: what is replaced is taken
// out of use at once and deleted once the event loop has it back.
void Retire(QObject* object) {
  // Without its name the object is no longer found by findChild, so MenuBarHeight sees the new bar
  // even while the old one awaits deletion.
  object->setObjectName(QString());
  if (auto* widget = qobject_cast<QWidget*>(object)) widget->hide();
  // Two enabled shortcuts with the same keys are ambiguous to Qt, and neither would emit
  // activated.
  if (auto* shortcut = qobject_cast<QShortcut*>(object)) shortcut->setEnabled(false);
  object->deleteLater();
}

}  // namespace

void SetFrameMenu(CWnd* frame, const MenuTemplate& menu) {
  QWidget* window = frame->widget();
  if (window == nullptr) return;
  if (auto* earlier = window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly)) Retire(earlier);
  auto* bar = new QMenuBar(window);
  bar->setObjectName(kMenuBarName);
  // Top-level items that are commands, not popups, are actions of the bar.
  for (const MenuItem& item : menu.items) AddItem(bar, item, frame->GetSafeHwnd());
  auto* sizer = new MenuBarSizer(window, bar);
  // The filter acts on the next resize only, so the first size is set here.
  sizer->Fit(window);
  // A child added to a window that is already visible stays hidden until it is shown.
  bar->show();
}

int MenuBarHeight(const CWnd* frame) {
  QWidget* window = frame->widget();
  QMenuBar* bar = window != nullptr ? window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly) : nullptr;
  return bar != nullptr ? bar->height() : 0;
}

BOOL SetFrameAccelerators(CWnd* frame, const AcceleratorTable& table) {
  QWidget* window = frame->widget();
  if (window == nullptr) return FALSE;
  // All keys are worked out before any shortcut is touched, so a bad entry can still return with
  // the earlier table in force. keys[i] belongs to table[i].
  std::vector<QKeySequence> keys;
  for (const Accelerator& a : table) {
    int key = 0;
    if ((a.flags & FVIRTKEY) != 0) {
      std::optional<int> k = QtKey(a.key);
      if (!k) return FALSE;
      key = *k;
    } else if (a.key >= 0x20 && a.key < 0x7F) {
      // Qt names letter keys by their capitals: 'a' (0x61) becomes 0x41, Key_A. Shift is not
      // implied by a capital and comes from FSHIFT alone.
      key = QChar(char16_t(a.key)).toUpper().unicode();
    } else {
      return FALSE;
    }
    int modifiers = 0;
    if ((a.flags & FSHIFT) != 0) modifiers |= Qt::SHIFT;
    if ((a.flags & FCONTROL) != 0) modifiers |= Qt::CTRL;
    if ((a.flags & FALT) != 0) modifiers |= Qt::ALT;
    // Key and modifiers share one integer, so 'S' with FCONTROL becomes Qt::CTRL | 0x53, that is
    // Ctrl+S.
    keys.emplace_back(QKeyCombination::fromCombined(key | modifiers));
  }
  for (QShortcut* earlier : window->findChildren<QShortcut*>(kAcceleratorName, Qt::FindDirectChildrenOnly)) {
    Retire(earlier);
  }
  const HWND hwnd = frame->GetSafeHwnd();
  for (size_t i = 0; i < table.size(); ++i) {
    auto* shortcut = new QShortcut(keys[i], window);
    shortcut->setObjectName(kAcceleratorName);
    shortcut->setContext(Qt::WindowShortcut);
    const UINT command = table[i].command;
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [hwnd, command] { SendCommand(hwnd, command, 1); });
  }
  return TRUE;
}

}  // namespace orv::gui
