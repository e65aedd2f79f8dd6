// Layout checks for dialog screenshots: every visible control lies inside
// the client area, no two overlap (a group box may hold its buttons), and no
// label or button text is cut, nor the text of a field that does not scroll
// (an edit without ES_AUTOHSCROLL). The picture is saved in the build folder.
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

#include "platform/gui/edit.h"
#include "platform/gui/window_styles.h"

namespace orv::test {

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
    if (!text.isEmpty()) {
      EXPECT_LE(fm.horizontalAdvance(text), room) << text.toStdString();
    }
  }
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
