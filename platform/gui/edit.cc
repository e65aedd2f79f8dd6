// The edit control (see edit.h).
#include "platform/gui/edit.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>

namespace orv::gui {
namespace {

// The limit lives with the widget, so an object that takes the window over
// (SubclassDlgItem) keeps it.
const char kLimitProperty[] = "orv_limit";

// A line edit draws its text this many pixels inside its contents rectangle
// on each side (fixed in Qt); the text margins are counted from there.
constexpr int kQtLineInset = 2;
// The gap the platform's edits keep between their frame and their text.
constexpr int kTextGap = 1;

// Turns the line ends of the widget's text into CR LF: "a\nb" becomes "a\r\nb", four characters
// instead of three. Going byte by byte is sound in UTF-8, where a newline byte is never part of a
// longer character.
std::string WithCrLf(const QString& text) {
  std::string out;
  for (char c : text.toStdString()) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Drops every CR, a lone one too, so that CR LF input leaves just the newline the widget breaks
// lines at. Null counts as an empty text.
QString WithoutCr(const char* text) {
  QString t = QString::fromUtf8(text != nullptr ? text : "");
  t.remove(QChar('\r'));
  return t;
}

}  // namespace

// The casts give null for the other widget class and for no widget at all, so at most one of
// line() and text_box() is set. The methods below branch on that instead of on the style.
QLineEdit* CEdit::line() const { return qobject_cast<QLineEdit*>(widget()); }
QPlainTextEdit* CEdit::text_box() const { return qobject_cast<QPlainTextEdit*>(widget()); }

BOOL CEdit::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  QWidget* host = parent != nullptr ? parent->widget() : nullptr;
  QWidget* w = nullptr;
  bool framed = (style & WS_BORDER) != 0;
  Qt::Alignment align = (style & ES_RIGHT) ? Qt::AlignRight : (style & ES_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  if (style & ES_MULTILINE) {
    auto* box = new QPlainTextEdit(host);
    box->setReadOnly((style & ES_READONLY) != 0);
    box->setFrameShape(framed ? QFrame::StyledPanel : QFrame::NoFrame);
    box->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Without horizontal scrolling the lines wrap at the window's edge.
    bool scrolls = (style & (WS_HSCROLL | ES_AUTOHSCROLL)) != 0;
    box->setLineWrapMode(scrolls ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    // Tab moves the focus on instead of putting a tab character into the text.
    box->setTabChangesFocus(true);
    w = box;
  } else {
    auto* edit = new QLineEdit(host);
    edit->setReadOnly((style & ES_READONLY) != 0);
    if (style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
    edit->setFrame(framed);
    edit->setAlignment(align | Qt::AlignVCenter);
    // Narrow fields are sized for their text with the platform's small gap
    // inside the frame; Qt's wider inset would cut two digits in a field two
    // characters wide.
    edit->setTextMargins(kTextGap - kQtLineInset, 0, kTextGap - kQtLineInset, 0);
    w = edit;
  }
  if (!CreateControl(w, style, rect, parent, id)) return FALSE;
  // The callback keeps the window handle, not this object, because another object may take the
  // window over while the connection lives on.
  HWND hwnd = m_hWnd;
  auto changed = [hwnd] { NotifyParentOf(hwnd, EN_CHANGE); };
  // The widget is both the sender and the context, so the connection ends with it.
  if (auto* box = qobject_cast<QPlainTextEdit*>(w)) QObject::connect(box, &QPlainTextEdit::textChanged, box, changed);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) QObject::connect(edit, &QLineEdit::textChanged, edit, changed);
  return TRUE;
}

void CEdit::LimitText(int count) {
  // Zero and negative counts both store 0, which means no limit. Text already in the field is not
  // cut; InsertTyped reads the value at the next typed or pasted text.
  if (widget() != nullptr) widget()->setProperty(kLimitProperty, count > 0 ? count : 0);
}

int CEdit::GetLimitText() const { return widget() != nullptr ? widget()->property(kLimitProperty).toInt() : 0; }

void CEdit::GetSel(int& start, int& end) const {
  start = end = 0;
  if (QLineEdit* edit = line()) {
    // Without a selection QLineEdit reports -1 as its start, so the caret position stands in for
    // both ends.
    start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    end = edit->hasSelectedText() ? edit->selectionEnd() : start;
  } else if (QPlainTextEdit* box = text_box()) {
    QTextCursor c = box->textCursor();
    start = c.selectionStart();
    end = c.selectionEnd();
  }
}

// Positions past the end are clamped. In a five-character text, SetSel(2, -1) selects the last
// three characters, and SetSel(9, -1) selects nothing and puts the caret at 5.
void CEdit::SetSel(int start, int end) {
  if (QLineEdit* edit = line()) {
    int length = int(edit->text().size());
    if (start < 0) {
      edit->deselect();
      return;
    }
    if (start > length) start = length;
    if (end < 0 || end > length) end = length;
    edit->setSelection(start, end - start);
  } else if (QPlainTextEdit* box = text_box()) {
    QTextCursor c = box->textCursor();
    // The document's count includes its final paragraph separator, so an empty box counts 1; the
    // text itself is one shorter.
    int length = box->document()->characterCount() - 1;
    if (start < 0) {
      c.clearSelection();
    } else {
      if (end < 0 || end > length) end = length;
      c.setPosition(start < length ? start : length);
      // The first call placed the anchor; keeping it here while the caret moves makes the
      // selection.
      c.setPosition(end, QTextCursor::KeepAnchor);
    }
    // textCursor() returned a copy, so the change shows only once it is set back.
    box->setTextCursor(c);
  }
}

// Goes straight to the widget and not through InsertTyped, so neither the limit nor EN_MAXTEXT
// comes into play.
void CEdit::ReplaceSel(const char* text) {
  if (QLineEdit* edit = line()) edit->insert(QString::fromUtf8(text != nullptr ? text : ""));
  if (QPlainTextEdit* box = text_box()) box->textCursor().insertText(WithoutCr(text));
}

void CEdit::SetReadOnly(BOOL read_only) {
  if (QLineEdit* edit = line()) edit->setReadOnly(read_only != 0);
  if (QPlainTextEdit* box = text_box()) box->setReadOnly(read_only != 0);
}

BOOL CEdit::IsReadOnly() const {
  return (line() != nullptr && line()->isReadOnly()) || (text_box() != nullptr && text_box()->isReadOnly());
}

// Counts paragraphs, that is, newlines plus one. An empty box has 1, and a paragraph wrapped over
// several rows still counts once.
int CEdit::GetLineCount() const { return text_box() != nullptr ? text_box()->document()->blockCount() : 1; }

void CEdit::ScrollCaret() {
  if (QPlainTextEdit* box = text_box()) box->ensureCursorVisible();
}

void CEdit::Paste() {
  // InsertTyped does not look at the read-only state, so each of its callers checks it first.
  if (IsReadOnly()) return;
  QString text = QGuiApplication::clipboard()->text();
  if (line() != nullptr) {
    // A single-line field takes the clipboard's first line.
    int nl = int(text.indexOf(QChar('\n')));
    if (nl >= 0) text.truncate(nl);
    text.remove(QChar('\r'));
  }
  // A single-line field given "ab\r\ncd" inserts "ab"; a multi-line one keeps both lines. The
  // limit is applied in InsertTyped, as for typed characters.
  InsertTyped(text.toStdString());
}

int CEdit::GetTextRoom() const {
  QLineEdit* edit = line();
  if (edit == nullptr) return 0;
  // The contents rectangle as the line edit asks its style for it.
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  // A field without a frame must report no line width, or the style would take off a border that
  // is not drawn.
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.features = QStyleOptionFrame::None;
  QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  // The side margins set in Create are negative, so removing them widens the rectangle. A contents
  // width of 20 with margins of -1 becomes 22, and the room is 22 - 4 - 1 = 17.
  contents = contents.marginsRemoved(edit->textMargins());
  // A text shows unscrolled when it fits with one pixel left for the caret.
  int room = contents.width() - 2 * kQtLineInset - 1;
  return room > 0 ? room : 0;
}

int CEdit::GetTextWidth(std::string_view text) const {
  if (widget() == nullptr) return 0;
  return QFontMetrics(widget()->font()).horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// Cuts the new text to what the limit leaves, counting the selection as already gone. With a limit
// of 5, five characters present and two of them selected, the room is 5 - (5 - 2) = 2: "abc" goes
// in as "ab" and the parent hears EN_MAXTEXT before the text changes.
void CEdit::InsertTyped(const std::string& typed) {
  QString text = QString::fromStdString(typed);
  int limit = GetLimitText();
  int length = 0;
  int selected = 0;
  if (QLineEdit* edit = line()) {
    length = int(edit->text().size());
    selected = int(edit->selectedText().size());
  } else if (QPlainTextEdit* box = text_box()) {
    text.remove(QChar('\r'));
    length = box->document()->characterCount() - 1;
    selected = int(box->textCursor().selectedText().size());
  }
  if (limit > 0) {
    // The room left once the selection is replaced; a text the program set
    // beyond the limit leaves none but is not cut.
    int room = limit - (length - selected);
    if (room < 0) room = 0;
    if (text.size() > room) {
      text.truncate(room);
      NotifyParent(EN_MAXTEXT);
      // Inserting an empty text would still delete the selection, so a field with no room left is
      // not touched.
      if (text.isEmpty()) return;
    }
  }
  if (QLineEdit* edit = line()) edit->insert(text);
  if (QPlainTextEdit* box = text_box()) {
    QTextCursor c = box->textCursor();
    c.insertText(text);
    box->setTextCursor(c);
  }
}

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CHAR: {
      // Control characters such as Backspace and Enter are not text; they go on to the base class.
      if (wparam < 0x20) break;
      if (IsReadOnly()) return 0;
      QString ch{QChar(char16_t(wparam))};
      // The case is changed on a string, not on a single character, because it can grow: "ß" in
      // upper case is "SS" and takes two places of the limit.
      if (GetStyle() & ES_UPPERCASE) ch = ch.toUpper();
      if (GetStyle() & ES_LOWERCASE) ch = ch.toLower();
      InsertTyped(ch.toStdString());
      return 0;
    }
    case WM_KEYDOWN: {
      UINT flags = CurrentKeyFlags();
      // Ctrl+V and Shift+Insert are handled here because the widget's own paste knows nothing of
      // the limit, which is a plain property to it. Other keys go on to the base class.
      bool paste = (wparam == 'V' && (flags & MK_CONTROL) != 0) || (wparam == VK_INSERT && (flags & MK_SHIFT) != 0);
      if (!paste) break;
      Paste();
      return 0;
    }
    case WM_PASTE:
      Paste();
      return 0;
    case WM_SETTEXT:
      // The program's text bypasses InsertTyped, so it is stored whole whatever the limit is.
      if (QLineEdit* edit = line()) edit->setText(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      if (QPlainTextEdit* box = text_box()) box->setPlainText(WithoutCr(reinterpret_cast<const char*>(lparam)));
      return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      // Both messages answer from the same converted text, so the length asked for counts the
      // added CRs too and matches the text then copied.
      std::string text = line() != nullptr       ? line()->text().toStdString()
                         : text_box() != nullptr ? WithCrLf(text_box()->toPlainText())
                                                 : std::string();
      return AnswerGetText(text, message, wparam, lparam);
    }
    case WM_SETFOCUS:
      NotifyParent(EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(EN_KILLFOCUS);
      return 0;
    default:
      break;
  }
  return CWnd::DefWindowProc(message, wparam, lparam);
}

}  // namespace orv::gui
