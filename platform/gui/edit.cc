// The edit control (see edit.h).
#include "platform/gui/edit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace orv::gui {
namespace {

// A multi-line field gives and takes its lines as CR LF.
QString FromCrLf(const char* text) {
  QString t = QString::fromUtf8(text != nullptr ? text : "");
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return t;
}
std::string ToCrLf(QString text) {
  text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  return text.toStdString();
}

}  // namespace

BOOL CEdit::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  QWidget* host = parent != nullptr ? parent->widget() : nullptr;
  QWidget* w = nullptr;
  if (style & ES_MULTILINE) {
    box_ = new QPlainTextEdit(host);
    box_->setReadOnly((style & ES_READONLY) != 0);
    w = box_;
  } else {
    line_ = new QLineEdit(host);
    line_->setReadOnly((style & ES_READONLY) != 0);
    if (style & ES_PASSWORD) line_->setEchoMode(QLineEdit::Password);
    line_->setFrame((style & WS_BORDER) != 0);
    w = line_;
  }
  w->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  w->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  if (style & WS_DISABLED) w->setEnabled(false);
  if (!Attach(w, parent, id, true)) {
    delete w;
    line_ = nullptr;
    box_ = nullptr;
    return FALSE;
  }
  if (parent != nullptr && (style & WS_VISIBLE)) w->show();
  return TRUE;
}

void CEdit::SetWindowText(const char* text) {
  QString t = QString::fromUtf8(text != nullptr ? text : "");
  if (line_ != nullptr) line_->setText(t);
  if (box_ != nullptr) box_->setPlainText(FromCrLf(text));
}

std::string CEdit::GetWindowText() const {
  if (line_ != nullptr) return line_->text().toStdString();
  if (box_ != nullptr) return ToCrLf(box_->toPlainText());
  return std::string();
}

void CEdit::LimitText(int count) { limit_ = count > 0 ? count : 0; }

void CEdit::SetSel(int start, int end) {
  if (line_ != nullptr) {
    int length = int(line_->text().size());
    if (start < 0) {
      line_->deselect();
      return;
    }
    if (end < 0 || end > length) end = length;
    line_->setSelection(start, end - start);
  }
  if (box_ != nullptr) {
    QTextCursor c = box_->textCursor();
    int length = box_->document()->characterCount() - 1;
    if (start < 0) {
      c.clearSelection();
    } else {
      if (end < 0 || end > length) end = length;
      c.setPosition(start < length ? start : length);
      c.setPosition(end, QTextCursor::KeepAnchor);
    }
    box_->setTextCursor(c);
  }
}

void CEdit::ReplaceSel(const char* text) {
  QString t = QString::fromUtf8(text != nullptr ? text : "");
  if (line_ != nullptr) line_->insert(t);
  if (box_ != nullptr) {
    QTextCursor c = box_->textCursor();
    c.insertText(FromCrLf(text));
    box_->setTextCursor(c);
  }
}

void CEdit::SetReadOnly(BOOL read_only) {
  if (line_ != nullptr) line_->setReadOnly(read_only != 0);
  if (box_ != nullptr) box_->setReadOnly(read_only != 0);
}

BOOL CEdit::IsReadOnly() const {
  return (line_ != nullptr && line_->isReadOnly()) || (box_ != nullptr && box_->isReadOnly());
}

int CEdit::GetLineCount() const {
  if (box_ != nullptr) return box_->document()->blockCount();
  return 1;
}

void CEdit::ScrollCaret() {
  if (box_ != nullptr) box_->ensureCursorVisible();
}

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_CHAR || wparam < 0x20) return CWnd::DefWindowProc(message, wparam, lparam);
  if (IsReadOnly()) return 0;
  QChar ch{char16_t(wparam)};
  if (line_ != nullptr) {
    int length = int(line_->text().size()) - int(line_->selectedText().size());
    if (limit_ > 0 && length >= limit_) return 0;  // typing stops at the limit
    line_->insert(QString(ch));
  }
  if (box_ != nullptr) {
    QTextCursor c = box_->textCursor();
    int length = box_->document()->characterCount() - 1 - int(c.selectedText().size());
    if (limit_ > 0 && length >= limit_) return 0;
    c.insertText(QString(ch));
    box_->setTextCursor(c);
  }
  return 0;
}

}  // namespace orv::gui
