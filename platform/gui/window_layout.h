// Small window services of the composite controls: the average character
// width of a window's font, font sharing, tab order between sibling windows,
// and fixed texts a window paints centred in rectangles of its client area.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/wnd.h"

namespace orv::gui {

// The average character width of the window's font in pixels (0 without a
// window).
int GetAverageCharWidth(const CWnd* wnd);
// Gives `to` the font of `from`.
void CopyFont(const CWnd* from, CWnd* to);
// Makes `second` follow `first` in the Tab order of their dialog.
void SetTabOrder(CWnd* first, CWnd* second);
// Whether Tab stops at the window.
void SetTabStop(CWnd* wnd, BOOL on);
// Puts `wnd` just below its sibling `above`, so that where the two overlap
// `above` is seen and takes the mouse.
void StackUnder(CWnd* wnd, CWnd* above);

// A text the window paints with a transparent background, centred
// horizontally and vertically on one line in `rect` (client pixels).
struct CenteredText {
  RECT rect;
  std::string text;
};
// Replaces what the window paints under its children and redraws it.
void SetCenteredTexts(CWnd* wnd, std::vector<CenteredText> texts);

}  // namespace orv::gui
