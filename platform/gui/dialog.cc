// Dialogs from templates (see dialog.h).
#include "platform/gui/dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>

#include "platform/gui/button.h"
#include "platform/gui/edit.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// The dialogs' background colour (0x00BBGGRR); unset: the style's.
bool g_has_background = false;
// Both colours mean something only once g_has_background is set; until then CreateFromTemplate
// leaves the palette alone.
uint32_t g_background = 0;
uint32_t g_text_colour = 0;

// Red is the low byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33. The top byte is
// ignored.
QColor ColourOf(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Whether the control keeps Enter: a multi-line edit with ES_WANTRETURN.
bool WantsReturn(const CWnd* control) {
  // The cast fails for a single-line edit, so ES_WANTRETURN on one has no effect and Enter still
  // presses a button.
  return control != nullptr && qobject_cast<QPlainTextEdit*>(control->widget()) != nullptr &&
         (control->GetStyle() & ES_WANTRETURN);
}

}  // namespace

void SetDialogBkColor(uint32_t background, uint32_t text) {
  // Only stored here: CreateFromTemplate reads the colours while it makes a dialog, so one already
  // open keeps its palette.
  g_has_background = true;
  g_background = background;
  g_text_colour = text;
}

// Runs before the members are destroyed, so items_ still exists while the window is taken down.
CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  template_id_ = template_id;
  parent_wnd_ = parent;
  return CreateFromTemplate(false);
}

BOOL CDialog::CreateFromTemplate(bool modal) {
  DialogTemplate t;
  // One window at a time: a modeless dialog that was only hidden by EndDialog still has its window
  // and is refused here.
  if (m_hWnd != nullptr || !AfxLoadDialog(template_id_, &t)) return FALSE;
  // Clears what an earlier run left, so the same object can be opened again once its window is
  // gone.
  items_.clear();
  modal_ = modal;
  ended_ = false;
  result_ = -1;
  QWidget* owner = parent_wnd_ != nullptr ? parent_wnd_->widget() : nullptr;
  auto* w = new QWidget(owner, Qt::Dialog);
  // Must come before any scaling: the frame below and every item rectangle are computed from the
  // units of this font.
  units_ = ApplyTemplateFont(w, t);
  if (g_has_background) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ColourOf(g_background));
    p.setColor(QPalette::WindowText, ColourOf(g_text_colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  w->setWindowTitle(QString::fromStdString(t.caption));
  RECT frame = DialogUnitsToPixels(RECT{t.x, t.y, t.x + t.cx, t.y + t.cy}, units_);
  w->resize(frame.right - frame.left, frame.bottom - frame.top);
  // Template positions count from the top left of the owner's widget, or from the screen origin
  // when there is no owner.
  QPoint origin = owner != nullptr ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  if (t.style & DS_CENTER) {
    QRect area = owner != nullptr ? QRect(origin, owner->size())
                 : QApplication::primaryScreen() != nullptr ? QApplication::primaryScreen()->geometry()
                                                            : QRect(0, 0, w->width(), w->height());
    // Qt's centre of an 800 by 600 area at 0,0 is (399, 299), so a 200 by 100 dialog goes to (299,
    // 249).
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
  } else {
    w->move(origin + QPoint(frame.left, frame.top));
  }
  // Until Attach succeeds the widget has to be deleted by hand; after that, failures go through
  // DestroyWindow.
  if (!Attach(w, parent_wnd_, 0, true)) {
    delete w;
    return FALSE;
  }
  SetStyle(t.style);
  if (!CreateTemplateItems(this, t, units_, &items_)) {
    DestroyWindow();
    return FALSE;
  }
  // The first default push button in template order wins. The type is compared under BS_TYPEMASK,
  // so other style bits do not matter.
  def_id_ = 0;
  for (const auto& item : items_) {
    if (def_id_ == 0 && IsPushButton(item.get()) && (item->GetStyle() & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      def_id_ = item->GetDlgCtrlID();
    }
  }
  // A modal dialog is shown even without WS_VISIBLE. Modality is set before show() because Qt does
  // not apply it to a window already visible.
  if (modal || (t.style & WS_VISIBLE)) {
    if (modal) w->setWindowModality(Qt::ApplicationModal);
    w->show();
  }
  // The items and the default id are ready by now, so the handler may use both. It may also call
  // EndDialog, which DoModal checks for. FALSE leaves the focus where the handler put it.
  if (OnInitDialog()) {
    if (CWnd* first = NextTabItem(this, nullptr, false)) GotoDlgCtrl(first);
  }
  return TRUE;
}

int CDialog::DoModal() {
  if (!CreateFromTemplate(true)) return -1;
  ModalInfo info;
  info.template_id = template_id_;
  info.caption = GetWindowText();
  info.window = this;
  int answer = 0;
  // A hook that takes the dialog replaces the event loop. ended_ is tested again at each step,
  // since the hook or the pressed button may have ended it; if OnOK is held back by UpdateData,
  // the result is -1.
  if (RunModalHook(info, &answer)) {
    if (!ended_ && answer != 0) PressButton(UINT(answer));
    if (!ended_) EndDialog(-1);
  } else if (!ended_) {
    // Entered only when OnInitDialog has not ended the dialog: loop_ was null at that time, so
    // EndDialog had no loop to quit and this one would keep waiting.
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    // The loop is a local, so the pointer is cleared before a later EndDialog could use it.
    loop_ = nullptr;
  }
  DestroyWindow();
  return result_;
}

// Destroys nothing: a handler can still read the controls after calling this, and DoModal takes
// the window down once its loop returns.
void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_ != nullptr) loop_->quit();
  if (!modal_ && widget() != nullptr) widget()->hide();
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // When the transfer from the controls fails, the dialog stays open for the user to correct the
  // input.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::SetDefID(UINT id) {
  // The old button is reset first, so passing the current default id again still ends with that
  // button as the default.
  if (auto* old = dynamic_cast<CButton*>(GetDlgItem(def_id_))) old->SetButtonStyle(BS_PUSHBUTTON);
  def_id_ = id;
  if (auto* now = dynamic_cast<CButton*>(GetDlgItem(id))) now->SetButtonStyle(BS_DEFPUSHBUTTON);
}

// Zero stands for no default, and IDOK is answered even if no item has that id.
UINT CDialog::GetDefID() const { return def_id_ != 0 ? def_id_ : UINT(IDOK); }

void CDialog::GotoDlgCtrl(CWnd* control) { FocusItem(control); }

void CDialog::NextDlgCtrl() { GotoDlgCtrl(NextTabItem(this, FocusedChild(this), false)); }
void CDialog::PrevDlgCtrl() { GotoDlgCtrl(NextTabItem(this, FocusedChild(this), true)); }

void CDialog::SetDlgItemText(UINT id, const char* text) {
  if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

std::string CDialog::GetDlgItemText(UINT id) const {
  CWnd* item = GetDlgItem(id);
  return item != nullptr ? item->GetWindowText() : std::string();
}

void CDialog::SetDlgItemInt(UINT id, int value) { SetDlgItemText(id, std::to_string(value).c_str()); }

void CDialog::CheckDlgButton(UINT id, int check) {
  if (CWnd* item = GetDlgItem(id)) item->SendMessage(BM_SETCHECK, WPARAM(check));
}

int CDialog::IsDlgButtonChecked(UINT id) const {
  CWnd* item = GetDlgItem(id);
  return item != nullptr ? int(item->SendMessage(BM_GETCHECK)) : 0;
}

void CDialog::CheckRadioButton(UINT first, UINT last, UINT check) {
  // Both ends are included. A `check` outside the range clears them all.
  for (UINT id = first; id <= last; ++id) CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}

UINT CDialog::GetCheckedRadioButton(UINT first, UINT last) const {
  for (UINT id = first; id <= last; ++id) {
    if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
  }
  return 0;
}

void CDialog::MapDialogRect(RECT* rect) const { *rect = DialogUnitsToPixels(*rect, units_); }

void CDialog::PressButton(UINT id) {
  CWnd* button = GetDlgItem(id);
  // Only a button that exists and is disabled stops the command. A missing one still sends it, so
  // Escape cancels a dialog that has no Cancel button.
  if (button != nullptr && !button->IsWindowEnabled()) return;
  SendMessage(WM_COMMAND, MAKEWPARAM(uint16_t(id), uint16_t(BN_CLICKED)),
              reinterpret_cast<LPARAM>(button != nullptr ? button->m_hWnd : nullptr));
}

BOOL CDialog::PreTranslateMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_KEYDOWN || m_hWnd == nullptr) return FALSE;
  CWnd* focus = FocusedChild(this);
  UINT vk = UINT(wparam);
  switch (vk) {
    case VK_RETURN:
      if (WantsReturn(focus)) return FALSE;
      PressButton(IsPushButton(focus) ? focus->GetDlgCtrlID() : GetDefID());
      return TRUE;
    case VK_ESCAPE:
      PressButton(IDCANCEL);
      return TRUE;
    default:
      return MoveFocusByKey(this, vk);
  }
}

BOOL CDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (CWnd::OnCommand(wparam, lparam)) return TRUE;
  // Other notifications carry the control id in the same low word; without this test one from an
  // item numbered IDOK or IDCANCEL could close the dialog.
  if (HIWORD(wparam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // The base class does not see this message, so the window stays open if the Cancel button is
    // disabled or OnCancel does not end the dialog.
    case WM_CLOSE:
      // Closing the window is the Cancel button.
      PressButton(IDCANCEL);
      return 0;
    case DM_GETDEFID:
      return LRESULT(MAKELPARAM(uint16_t(GetDefID()), uint16_t(DC_HASDEFID)));
    case DM_SETDEFID:
      SetDefID(UINT(wparam));
      return TRUE;
    default:
      return CWnd::DefWindowProc(message, wparam, lparam);
  }
}

}  // namespace orv::gui
