// The font and print dialogs (see common_dialogs.h).
#include "platform/gui/common_dialogs.h"

#include <QFontDialog>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <cmath>

#include "platform/gui/message_box.h"

namespace orv::gui {

// Lets the user pick a font or a print target and writes the choice back into the caller's struct.
// ChooseFont and PrintDlg first offer a ModalInfo to RunModalHook and open the Qt dialog only when
// the hook declines. CFontDialog and CPrintDialog hold such a struct, run it through DoModal and
// read their answers from it. CreatePrinterDC then turns the print fields into a device context.
BOOL ChooseFont(CHOOSEFONT* choose) {
  if (choose == nullptr || choose->lpLogFont == nullptr) return FALSE;
  // The hook fills a copy: a cancelled dialog leaves the caller's font as it was.
  LOGFONT working = *choose->lpLogFont;
  // Of what the hook changes, only the font is carried back; edits to the other members of this
  // copy are dropped.
  CHOOSEFONT fields = *choose;
  fields.lpLogFont = &working;
  ModalInfo info;
  info.caption = "Font";
  info.fields = &fields;
  int answer = IDCANCEL;
  if (RunModalHook(info, &answer)) {
    if (answer == IDOK) *choose->lpLogFont = working;
  } else {
    CFont initial;
    initial.CreateFontIndirect(choose->lpLogFont);
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, initial.ToQFont());
    if (!ok) return FALSE;
    LOGFONT& lf = *choose->lpLogFont;
    SetFaceName(&lf, font.family().toUtf8().constData());
    // A negative height means character height. pixelSize() is -1 for a font set in points, so 12
    // points become 12 * 96 / 72 = 16, stored as -16.
    lf.lfHeight = -(font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 96 / 72)));
    lf.lfWeight = font.weight();
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    answer = IDOK;
  }
  // On cancel iPointSize keeps its old value. On OK, a height of -16 gives 16 * 720 / 96 = 120,
  // and -13 gives 97 because the division truncates.
  if (answer != IDOK) return FALSE;
  // Tenths of a point at 96 pixels per inch.
  choose->iPointSize = std::abs(int(choose->lpLogFont->lfHeight)) * 720 / 96;
  return TRUE;
}

CFontDialog::CFontDialog(const LOGFONT* initial, uint32_t flags, CDC* printer, CWnd* parent) {
  if (initial != nullptr) m_lf = *initial;
  m_cf.lpLogFont = &m_lf;
  m_cf.Flags = flags | (initial != nullptr ? CF_INITTOLOGFONTSTRUCT : 0);
}

int CFontDialog::DoModal() {
  // Set again because in a copied dialog the pointer would still lead to the font of the object it
  // was copied from.
  m_cf.lpLogFont = &m_lf;
  return ChooseFont(&m_cf) ? IDOK : IDCANCEL;
}

BOOL PrintDlg(PRINTDLG* print) {
  if (print == nullptr) return FALSE;
  ModalInfo info;
  info.caption = "Print";
  info.fields = print;
  int answer = IDCANCEL;
  // The hook works on the caller's struct itself, not on a copy, so its changes stay even when the
  // answer is not IDOK.
  if (RunModalHook(info, &answer)) return answer == IDOK;
  QPrinter printer(QPrinter::HighResolution);
  if (!print->output_file.empty()) printer.setOutputFileName(QString::fromStdString(print->output_file));
  QPrintDialog dialog(&printer);
  dialog.setMinMax(print->nMinPage, print->nMaxPage);
  if (print->nFromPage != 0) dialog.setFromTo(print->nFromPage, print->nToPage);
  if (dialog.exec() != QDialog::Accepted) return FALSE;
  if (printer.outputFormat() == QPrinter::PdfFormat) {
    // An empty printer name is what makes CreatePrinterDC choose the PDF file.
    print->printer.clear();
    print->output_file = printer.outputFileName().toStdString();
  } else {
    print->printer = printer.printerName().toStdString();
  }
  if (printer.printRange() == QPrinter::PageRange) {
    print->Flags = (print->Flags & ~PD_SELECTION) | PD_PAGENUMS;
    print->nFromPage = uint16_t(printer.fromPage());
    print->nToPage = uint16_t(printer.toPage());
  }
  return TRUE;
}

CPrintDialog::CPrintDialog(BOOL print_setup, uint32_t flags, CWnd* parent) {
  m_pd.Flags = flags | PD_RETURNDC;
}

int CPrintDialog::DoModal() { return PrintDlg(&m_pd) ? IDOK : IDCANCEL; }

// Without PD_PAGENUMS the whole document counts, which with the default limits is 1 to 65535;
// nFromPage and nToPage are then ignored.
int CPrintDialog::GetFromPage() const { return PrintRange() ? m_pd.nFromPage : m_pd.nMinPage; }

int CPrintDialog::GetToPage() const { return PrintRange() ? m_pd.nToPage : m_pd.nMaxPage; }

std::unique_ptr<CPrinterDC> CPrintDialog::CreatePrinterDC() const {
  auto dc = std::make_unique<CPrinterDC>();
  bool to_file = m_pd.printer.empty() || (m_pd.Flags & PD_PRINTTOFILE) != 0;
  BOOL made = to_file ? dc->CreatePdf(m_pd.output_file) : dc->CreatePrinter(m_pd.printer);
  return made ? std::move(dc) : nullptr;
}

// The page getters and setters dereference m_pPD unchecked, so it must stay non-null for the
// struct's whole life.
CPrintInfo::CPrintInfo() : m_pPD(std::make_unique<CPrintDialog>(FALSE)) {}

}  // namespace orv::gui
