// The items of a window made from a dialog template: dialog units, the
// making of each item by its window class, and the order, groups and Tab
// stops of the items.
//
// Dialog units become pixels by the dialog font's average character width
// / 4 (x) and height / 8 (y). Items are made in template order, which is the
// order of their child widgets, the Tab order of the WS_TABSTOP items, and
// the order in which WS_GROUP items start groups.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dialog_template.h"
#include "platform/gui/wnd.h"

class QFont;
class QWidget;

namespace orv::gui {

// The dialog base units of a font: average character width and height.
struct DialogBaseUnits {
  int cx = 0;
  int cy = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
// `rect` in dialog units to pixels.
RECT DialogUnitsToPixels(const RECT& rect, DialogBaseUnits units);

// Makes the window of an item of a program's own window class: `rect` in
// pixels in `parent`'s client area; null when it fails.
using DialogItemFactory =
    std::function<std::unique_ptr<CWnd>(const DialogItemTemplate& item, const RECT& rect, CWnd* parent)>;
// Registers a window class name (compared without regard to case) that
// template items may name.
void RegisterDialogItemClass(const std::string& name, DialogItemFactory factory);
void UnregisterDialogItemClass(const std::string& name);

// Makes the item: "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX" or a
// registered class; null for an unknown class or a failure.
std::unique_ptr<CWnd> CreateDialogItem(const DialogItemTemplate& item, const RECT& rect, CWnd* parent);

// The child windows of `parent` in template order.
std::vector<CWnd*> ChildWindows(const CWnd* parent);
// The items of `item`'s group: from the WS_GROUP item at or before it up to
// the item before the next WS_GROUP item.
std::vector<CWnd*> DialogGroupOf(CWnd* item);
// The next (or, `backward`, previous) enabled and visible WS_TABSTOP item
// after `from`, wrapping round; `from` null starts at the beginning (or the
// end). Null when there is none.
CWnd* NextTabItem(const CWnd* parent, const CWnd* from, bool backward);
// The next or previous enabled, visible item of `from`'s group, wrapping
// within the group; null when there is none.
CWnd* NextGroupItem(CWnd* from, bool backward);
// The child of `parent` that holds the focus (or whose widget contains it).
CWnd* FocusedChild(const CWnd* parent);
// Moves the focus to `item`; an edit's text is then selected.
void FocusItem(CWnd* item);
// The keys that move the focus among `parent`'s items: Tab and Shift+Tab
// along the Tab stops, the arrow keys within a group of buttons (an
// automatic radio button reached so is checked). TRUE when the key was
// taken; edits, lists and combo boxes keep their arrow keys.
BOOL MoveFocusByKey(CWnd* parent, UINT vk);

// Makes `t`'s items in `parent` (base units `units`), in template order,
// into `items`; FALSE when one cannot be made.
BOOL CreateTemplateItems(CWnd* parent, const DialogTemplate& t, DialogBaseUnits units,
                         std::vector<std::unique_ptr<CWnd>>* items);
// Gives `widget` the template's font (none: the widget keeps the system's)
// and answers the base units of the font it then has.
DialogBaseUnits ApplyTemplateFont(QWidget* widget, const DialogTemplate& t);

}  // namespace orv::gui
