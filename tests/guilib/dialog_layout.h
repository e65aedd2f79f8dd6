// Layout checks for dialog screenshots: every visible control lies inside
// the client area, no two overlap (a group box may hold its buttons), and no
// label or button text is cut (a label that wraps holds all its lines), nor
// the text of a field that does not scroll
// (an edit without ES_AUTOHSCROLL), and every tab of a notebook shows whole
// with its label. The picture is saved in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <vector>

#include "guilib/notebook_wnd.h"
#include "platform/gui/edit.h"
#include "platform/gui/gdi.h"
#include "platform/gui/window_styles.h"

namespace orv::test {

// Every notebook in the window shows each of its tabs whole inside its own
// window, with the tab's label (in the font it is drawn in) fitting the tab
// between its cut corners.
inline void CheckTabStrips(QWidget* window) {
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.push_back(window);
  for (QWidget* w : widgets) {
    auto* notebook = dynamic_cast<CNotebookWnd*>(gui::CWnd::FromWidget(w));
    if (notebook == nullptr || !w->isVisible()) continue;
    for (int i = 0; i < notebook->tab_count(); ++i) {
      const CNotebookTab& tab = notebook->tab(i);
      const gui::RECT r = notebook->TabRect(i);
      const QRect rect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
      EXPECT_TRUE(w->rect().contains(rect)) << "tab " << i << " \"" << tab.label << "\" at " << r.left << ".."
                                            << r.right << " of " << w->width();
      gui::CFont* font = tab.page == notebook->current_page() ? notebook->bold_font() : notebook->normal_font();
      if (font == nullptr) continue;
      const QFontMetrics fm(font->ToQFont());
      const QString label = QString::fromStdString(tab.label).remove('&');
      const bool across = notebook->placement() == 0;
      const int room = (across ? r.right - r.left : r.bottom - r.top) - 8;
      EXPECT_LE(fm.horizontalAdvance(label), room) << "tab " << i << " \"" << tab.label << "\"";
    }
  }
}

inline void CheckDialogLayout(QWidget* dialog, const char* png_name) {
  QImage image = dialog->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromUtf8(ORV_TEST_BIN_DIR) + "/" + png_name));
  const QRect client = dialog->rect();
  std::vector<QWidget*> controls;
  for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!w->isVisible()) continue;
    controls.push_back(w);
    EXPECT_TRUE(client.contains(w->geometry())) << w->metaObject()->className();
    QFontMetrics fm(w->font());
    QString text;
    int room = w->width();
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text().remove('&');
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = button->text().remove('&');
      room -= w->inherits("QRadioButton") || w->inherits("QCheckBox") ? 28 : 8;
    }
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      auto* edit = dynamic_cast<gui::CEdit*>(gui::CWnd::FromWidget(w));
      if (edit != nullptr && (edit->GetStyle() & gui::ES_AUTOHSCROLL) == 0) {
        text = line->displayText();
        room = edit->GetTextRoom();
      }
    }
    auto* wrapped = qobject_cast<QLabel*>(w);
    if (wrapped != nullptr && wrapped->wordWrap() && !text.isEmpty()) {
      // A label that wraps its text must hold all of its lines.
      const QRect lines = fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text);
      EXPECT_LE(lines.width(), room) << text.toStdString();
      EXPECT_LE(lines.height(), w->height()) << text.toStdString();
    } else if (!text.isEmpty()) {
      EXPECT_LE(fm.horizontalAdvance(text), room) << text.toStdString();
    }
  }
  CheckTabStrips(dialog);
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const QRect a = controls[i]->geometry(), b = controls[j]->geometry();
      if (a.contains(b) || b.contains(a)) continue;  // a group box and its buttons
      EXPECT_FALSE(a.intersects(b)) << controls[i]->metaObject()->className() << " "
                                    << controls[j]->metaObject()->className();
    }
  }
}

}  // namespace orv::test
