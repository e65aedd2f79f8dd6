// Window services of the composite controls (see window_layout.h).
#include "platform/gui/window_layout.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace orv::gui {
namespace {

// Paints the texts on the widget's paint event; owned by the widget.
class TextPainter : public QObject {
 public:
  // The object name is what SetCenteredTexts looks for to find the painter of an earlier call, so
  // it has to be set on construction.
  explicit TextPainter(QWidget* owner) : QObject(owner) { setObjectName(kName); }
  static constexpr const char* kName = "orv-centered-texts";
  std::vector<CenteredText> texts;

  // Answering TRUE for a paint event keeps it from the widget's own paint code, so the texts
  // replace that drawing. Child widgets get paint events of their own and still appear on top.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    auto* w = static_cast<QWidget*>(watched);
    QPainter p(w);
    p.setFont(w->font());
    // A disabled window takes the disabled text colour, so its texts look greyed like the labels
    // around them.
    p.setPen(w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    for (const CenteredText& t : texts) {
      // QRect wants a width and a height: {10, 20, 110, 40} becomes a rectangle at (10, 20) of 100
      // by 20 pixels.
      QRect r(t.rect.left, t.rect.top, t.rect.right - t.rect.left, t.rect.bottom - t.rect.top);
      p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::fromUtf8(t.text.c_str()));
    }
    return true;
  }
};

}  // namespace

int GetAverageCharWidth(const CWnd* wnd) {
  if (wnd == nullptr || wnd->widget() == nullptr) return 0;
  return QFontMetrics(wnd->widget()->font()).averageCharWidth();
}

void CopyFont(const CWnd* from, CWnd* to) {
  if (from == nullptr || to == nullptr || from->widget() == nullptr || to->widget() == nullptr) return;
  to->widget()->setFont(from->widget()->font());
}

void SetTabOrder(CWnd* first, CWnd* second) {
  if (first == nullptr || second == nullptr || first->widget() == nullptr || second->widget() == nullptr) return;
  QWidget::setTabOrder(first->widget(), second->widget());
  // Dialogs and form views move the focus along their children in order, so
  // `second` also moves to just behind `first` among its siblings.
  QWidget* parent = first->widget()->parentWidget();
  // With different parents there is no common child list to reorder, and the Qt tab chain set
  // above is all that changes.
  if (parent == nullptr || second->widget()->parentWidget() != parent) return;
  const QObjectList& children = parent->children();
  // Looks for the first widget behind `first` other than `second` and puts `second` below it.
  // Children a, first, b, second become a, first, second, b. Children that are not widgets, such
  // as event filters, are skipped.
  for (qsizetype i = children.indexOf(first->widget()) + 1; i < children.size(); ++i) {
    auto* next = qobject_cast<QWidget*>(children[i]);
    if (next == nullptr || next == second->widget()) continue;
    second->widget()->stackUnder(next);
    return;
  }
  // No other widget follows `first`, so the end of the child list is the place just behind it.
  second->widget()->raise();
}

void StackUnder(CWnd* wnd, CWnd* above) {
  if (wnd == nullptr || above == nullptr || wnd->widget() == nullptr || above->widget() == nullptr) return;
  wnd->widget()->stackUnder(above->widget());
}

// StrongFocus accepts focus from Tab and from a click, and NoFocus from neither, so switching the
// tab stop off also ends focus by mouse.
void SetTabStop(CWnd* wnd, BOOL on) {
  if (wnd != nullptr && wnd->widget() != nullptr) wnd->widget()->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

void SetCenteredTexts(CWnd* wnd, std::vector<CenteredText> texts) {
  if (wnd == nullptr || wnd->widget() == nullptr) return;
  QWidget* w = wnd->widget();
  // The cast rests on the object name alone, so no other child object may use that name. The
  // search stays with direct children, or it could find the painter of a nested window.
  auto* painter = static_cast<TextPainter*>(
      w->findChild<QObject*>(QString::fromLatin1(TextPainter::kName), Qt::FindDirectChildrenOnly));
  // One painter serves the widget for its lifetime; later calls just swap its texts. An empty list
  // leaves the filter in place, and it goes on taking the paint events.
  if (painter == nullptr) {
    painter = new TextPainter(w);
    w->installEventFilter(painter);
  }
  painter->texts = std::move(texts);
  w->update();
}

}  // namespace orv::gui
