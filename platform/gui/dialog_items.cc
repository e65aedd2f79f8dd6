// Dialog items (see dialog_items.h).
#include "platform/gui/dialog_items.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <map>
#include <mutex>

#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/static_ctrl.h"
#include "platform/gui/text_compare.h"

namespace orv::gui {
namespace {

// Guards g_classes. It is not recursive, so no factory may be called while it is held.
std::mutex g_classes_mutex;
std::vector<std::pair<std::string, DialogItemFactory>> g_classes;

// a * b / c rounded to the nearest, as dialog units are scaled.
int MulDiv(int a, int b, int c) {
  // The product is 64 bits wide so it cannot overflow. Halves round away from zero: 3 * 6 / 4 is
  // 4.5 and gives 5, and -3 * 6 / 4 gives -5.
  long long p = (long long)a * b;
  return int(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

bool Usable(const CWnd* wnd) {
  // isVisibleTo asks whether the item would show if its parent did, so items already count while
  // the dialog itself is still hidden.
  return wnd->widget() != nullptr && wnd->widget()->isVisibleTo(wnd->widget()->parentWidget()) &&
         wnd->widget()->isEnabled() && wnd->widget()->focusPolicy() != Qt::NoFocus;
}

template <typename Make>
std::unique_ptr<CWnd> Made(std::unique_ptr<CWnd> wnd, Make make) {
  // On failure the window object is destroyed with the parameter and the caller gets null.
  return make(wnd.get()) ? std::move(wnd) : nullptr;
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics fm(font);
  // The average width of the 52 letters, rounded to the nearest pixel.
  int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // letters / 26 is twice the average, and adding 1 before halving rounds it: 338 pixels give 13,
  // then 14 / 2 = 7 for an average of 6.5.
  return DialogBaseUnits{(letters / 26 + 1) / 2, fm.height()};
}

RECT DialogUnitsToPixels(const RECT& rect, DialogBaseUnits units) {
  // Each edge is scaled by itself, so items that touch in dialog units still touch in pixels. A
  // width may differ by a pixel from scaling it alone: with cx 7, edges 1 and 11 become 2 and 19,
  // a width of 17, while 10 units alone give 18.
  return RECT{MulDiv(rect.left, units.cx, 4), MulDiv(rect.top, units.cy, 8), MulDiv(rect.right, units.cx, 4),
              MulDiv(rect.bottom, units.cy, 8)};
}

void RegisterDialogItemClass(const std::string& name, DialogItemFactory factory) {
  std::lock_guard<std::mutex> lock(g_classes_mutex);
  // A name registered again replaces its factory in place, so the list holds one entry per name.
  for (auto& c : g_classes) {
    if (EqualsCaseBlind(c.first, name)) {
      c.second = std::move(factory);
      return;
    }
  }
  g_classes.emplace_back(name, std::move(factory));
}

void UnregisterDialogItemClass(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_classes_mutex);
  std::erase_if(g_classes, [&](const auto& c) { return EqualsCaseBlind(c.first, name); });
}

std::unique_ptr<CWnd> CreateDialogItem(const DialogItemTemplate& item, const RECT& rect, CWnd* parent) {
  const std::string& cls = item.window_class;
  const char* text = item.text.c_str();
  // The built-in names are tested first, so a registered class with one of these names is not
  // reached.
  if (EqualsCaseBlind(cls, "BUTTON")) {
    return Made(std::make_unique<CButton>(), [&](CWnd* w) {
      return static_cast<CButton*>(w)->Create(text, item.style, rect, parent, item.id);
    });
  }
  if (EqualsCaseBlind(cls, "EDIT")) {
    return Made(std::make_unique<CEdit>(), [&](CWnd* w) {
      if (!static_cast<CEdit*>(w)->Create(item.style, rect, parent, item.id)) return FALSE;
      // Create takes no text for an edit, so it is set once the window exists.
      w->SetWindowText(text);
      return TRUE;
    });
  }
  if (EqualsCaseBlind(cls, "STATIC")) {
    return Made(std::make_unique<CStatic>(), [&](CWnd* w) {
      return static_cast<CStatic*>(w)->Create(text, item.style, rect, parent, item.id);
    });
  }
  if (EqualsCaseBlind(cls, "LISTBOX")) {
    return Made(std::make_unique<CListBox>(), [&](CWnd* w) {
      if (!static_cast<CListBox*>(w)->Create(item.style, rect, parent, item.id)) return FALSE;
      w->widget()->setVisible((item.style & WS_VISIBLE) != 0);
      // Without WS_TABSTOP a click can still focus the list. Its policy is then not NoFocus, so
      // Usable accepts it and NextTabItem skips it by its style.
      w->widget()->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
      if (item.style & WS_DISABLED) w->widget()->setEnabled(false);
      return TRUE;
    });
  }
  if (EqualsCaseBlind(cls, "COMBOBOX")) {
    return Made(std::make_unique<CComboBox>(), [&](CWnd* w) {
      return static_cast<CComboBox*>(w)->Create(item.style, rect, parent, item.id);
    });
  }
  DialogItemFactory factory;
  {
    // The factory is copied under the lock and called after its release, so it may register
    // classes or make further items itself.
    std::lock_guard<std::mutex> lock(g_classes_mutex);
    for (const auto& c : g_classes) {
      if (EqualsCaseBlind(c.first, cls)) factory = c.second;
    }
  }
  if (!factory) return nullptr;
  std::unique_ptr<CWnd> wnd = factory(item, rect, parent);
  // A factory that set no style gets the template's; otherwise WS_TABSTOP and WS_GROUP would be
  // lost to the Tab and arrow keys.
  if (wnd != nullptr && wnd->GetStyle() == 0) wnd->SetStyle(item.style);
  return wnd;
}

std::vector<CWnd*> ChildWindows(const CWnd* parent) {
  std::vector<CWnd*> out;
  if (parent == nullptr || parent->widget() == nullptr) return out;
  // Qt lists children in the order they were added, which gives the template order; raise() or
  // lower() on an item would change it, and the Tab order too.
  for (QObject* child : parent->widget()->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // Objects that are not widgets are passed over, and so are separate windows owned by this one,
    // such as a dialog opened from it.
    if (w == nullptr || w->isWindow()) continue;
    if (CWnd* wnd = CWnd::FromWidget(w)) out.push_back(wnd);
  }
  return out;
}

std::vector<CWnd*> DialogGroupOf(CWnd* item) {
  std::vector<CWnd*> all = ChildWindows(item->GetParent());
  size_t at = 0;
  while (at < all.size() && all[at] != item) ++at;
  if (at == all.size()) return {item};
  // Goes back to the nearest WS_GROUP item, or to the first item when there is none. With WS_GROUP
  // on items 0 and 3 of five, item 1 gives 0 to 2 and item 4 gives 3 and 4.
  size_t first = at;
  while (first > 0 && (all[first]->GetStyle() & WS_GROUP) == 0) --first;
  size_t end = at + 1;
  while (end < all.size() && (all[end]->GetStyle() & WS_GROUP) == 0) ++end;
  return std::vector<CWnd*>(all.begin() + long(first), all.begin() + long(end));
}

CWnd* NextTabItem(const CWnd* parent, const CWnd* from, bool backward) {
  std::vector<CWnd*> all = ChildWindows(parent);
  int n = int(all.size());
  // Stays -1 when `from` is null or not a child, and the search then starts at one end.
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (all[i] == from) at = i;
  }
  for (int step = 1; step <= n; ++step) {
    // The added n is needed because % keeps the sign: with n 5, at 1 and three steps back, -2
    // becomes 3. The last step returns to `from`, so a sole Tab stop is found again.
    int i = at < 0 ? (backward ? n - step : step - 1) : ((at + (backward ? -step : step)) % n + n) % n;
    CWnd* c = all[i];
    if ((c->GetStyle() & WS_TABSTOP) && Usable(c)) return c;
  }
  return nullptr;
}

CWnd* NextGroupItem(CWnd* from, bool backward) {
  std::vector<CWnd*> group = DialogGroupOf(from);
  int n = int(group.size());
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (group[i] == from) at = i;
  }
  // Stops short of n, so `from` itself is not answered and a group of one gives null.
  for (int step = 1; step < n; ++step) {
    CWnd* c = group[((at + (backward ? -step : step)) % n + n) % n];
    if (Usable(c)) return c;
  }
  return nullptr;
}

CWnd* FocusedChild(const CWnd* parent) {
  QWidget* focus = QApplication::focusWidget();
  // Climbs from the focused widget to the direct child of `parent`, as the focus may sit deeper,
  // for example in the edit field of a combo box. Focus outside `parent` gives null.
  for (QWidget* w = focus; w != nullptr && parent->widget() != nullptr; w = w->parentWidget()) {
    if (w->parentWidget() == parent->widget()) return CWnd::FromWidget(w);
  }
  return nullptr;
}

void FocusItem(CWnd* item) {
  if (item == nullptr || item->widget() == nullptr) return;
  item->widget()->setFocus(Qt::TabFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(item->widget())) edit->selectAll();
  if (auto* box = qobject_cast<QPlainTextEdit*>(item->widget())) box->selectAll();
}

BOOL MoveFocusByKey(CWnd* parent, UINT vk) {
  CWnd* focus = FocusedChild(parent);
  switch (vk) {
    case VK_TAB:
      // Ctrl+Tab is left for others to handle.
      if (CurrentKeyFlags() & MK_CONTROL) return FALSE;
      FocusItem(NextTabItem(parent, focus, (CurrentKeyFlags() & MK_SHIFT) != 0));
      return TRUE;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      if (focus == nullptr || qobject_cast<QAbstractButton*>(focus->widget()) == nullptr) return FALSE;
      CWnd* next = NextGroupItem(focus, vk == VK_LEFT || vk == VK_UP);
      // The key counts as taken even when there is nowhere to move.
      if (next == nullptr) return TRUE;
      FocusItem(next);
      // Style bits differ in meaning between window classes, so the type bits alone do not prove a
      // button; IsRadioButton must agree before the cast.
      if ((next->GetStyle() & BS_TYPEMASK) == BS_AUTORADIOBUTTON && IsRadioButton(next)) {
        static_cast<CButton*>(next)->Click();
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BOOL CreateTemplateItems(CWnd* parent, const DialogTemplate& t, DialogBaseUnits units,
                         std::vector<std::unique_ptr<CWnd>>* items) {
  for (const DialogItemTemplate& item : t.items) {
    RECT rect = DialogUnitsToPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, units);
    std::unique_ptr<CWnd> made = CreateDialogItem(item, rect, parent);
    // Stops at the first failure. Items already made stay in `items`, and clearing them is up to
    // the caller.
    if (made == nullptr) return FALSE;
    items->push_back(std::move(made));
  }
  return TRUE;
}

DialogBaseUnits ApplyTemplateFont(QWidget* widget, const DialogTemplate& t) {
  if (!t.font_face.empty()) {
    QFont font(QString::fromStdString(t.font_face));
    // A point size of 0 keeps the default size of QFont. The size is ignored when the template
    // names no face.
    if (t.point_size != 0) font.setPointSize(t.point_size);
    widget->setFont(font);
  }
  // Measured after setFont, so the units match the font the widget really has.
  return BaseUnitsOf(widget->font());
}

}  // namespace orv::gui
