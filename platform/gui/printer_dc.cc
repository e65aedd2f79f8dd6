// The printer context (see printer_dc.h).
#include "platform/gui/printer_dc.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdio>

namespace orv::gui {

// Runs a print job on one QPrinter: CreatePdf or CreatePrinter makes the device, StartDoc opens a
// painter on it, StartPage and EndPage bracket the pages, and EndDoc or AbortDoc closes the job.
// The in_doc_ and in_page_ flags turn calls made out of order into SP_ERROR. Text drawn meanwhile
// reaches OnTextDrawn, which files it under the current page; those records outlast the job until
// the next StartDoc clears them.
CPrinterDC::CPrinterDC() { printing_ = true; }

CPrinterDC::~CPrinterDC() {
  if (in_doc_) AbortDoc();
  // AbortDoc attaches the printer again, so this release comes last, while printer_ still exists.
  ReleasePainter();
}

BOOL CPrinterDC::CreatePdf(const std::string& path) {
  if (printer_ != nullptr || path.empty()) return FALSE;
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer_->setOutputFormat(QPrinter::PdfFormat);
  printer_->setResolution(300);
  printer_->setPageSize(QPageSize(QPageSize::A4));
  printer_->setPageOrientation(QPageLayout::Portrait);
  printer_->setFullPage(false);
  printer_->setOutputFileName(QString::fromStdString(path));
  output_ = path;
  AttachPainter(nullptr, printer_.get(), false);
  return TRUE;
}

BOOL CPrinterDC::CreatePrinter(const std::string& name) {
  if (printer_ != nullptr) return FALSE;
  QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
  if (info.isNull()) return FALSE;
  printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  AttachPainter(nullptr, printer_.get(), false);
  return TRUE;
}

int CPrinterDC::StartDoc(const DOCINFO* info) {
  if (printer_ == nullptr || in_doc_) return SP_ERROR;
  // An output name turns even a context made by CreatePrinter into a PDF job, and output_ follows
  // so that AbortDoc removes the right file.
  if (info != nullptr && info->lpszOutput != nullptr && info->lpszOutput[0] != '\0') {
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(QString::fromUtf8(info->lpszOutput));
    output_ = info->lpszOutput;
  }
  if (info != nullptr && info->lpszDocName != nullptr) printer_->setDocName(QString::fromUtf8(info->lpszDocName));
  auto painter = std::make_unique<QPainter>();
  if (!painter->begin(printer_.get())) return SP_ERROR;
  AttachPainter(painter.release(), printer_.get(), true);
  in_doc_ = true;
  page_ = 0;
  records_.clear();
  return 1;
}

int CPrinterDC::StartPage() {
  if (!in_doc_ || in_page_) return SP_ERROR;
  // The printer's first page is open from the start of the document.
  if (page_ > 0 && !printer_->newPage()) return SP_ERROR;
  // The first call takes page_ from 0 to 1 without newPage; the second calls newPage and makes it
  // 2.
  ++page_;
  in_page_ = true;
  return 1;
}

int CPrinterDC::EndPage() {
  if (!in_page_) return SP_ERROR;
  // The sheet is advanced by the next StartPage, not here, so no blank page follows the last one.
  in_page_ = false;
  return 1;
}

int CPrinterDC::EndDoc() {
  if (!in_doc_) return SP_ERROR;
  // The painter must end before it is released, since its result decides what EndDoc returns.
  bool ended = painter() != nullptr && painter()->end();
  ReleasePainter();
  AttachPainter(nullptr, printer_.get(), false);
  in_doc_ = false;
  in_page_ = false;
  return ended ? 1 : SP_ERROR;
}

int CPrinterDC::AbortDoc() {
  if (!in_doc_) return SP_ERROR;
  printer_->abort();
  if (painter() != nullptr && painter()->isActive()) painter()->end();
  ReleasePainter();
  AttachPainter(nullptr, printer_.get(), false);
  in_doc_ = false;
  in_page_ = false;
  if (printer_->outputFormat() == QPrinter::PdfFormat && !output_.empty()) std::remove(output_.c_str());
  return 1;
}

void CPrinterDC::OnTextDrawn(int x, int y, std::string_view text) {
  PrintRecord record;
  record.text = std::string(text);
  record.x = x;
  record.y = y;
  record.page = page_;
  const CFont* font = GetCurrentFont();
  if (font != nullptr) {
    const LOGFONT& lf = font->logfont();
    record.face = lf.lfFaceName;
    record.height = lf.lfHeight;
    // Weight 0 leaves the choice open, so it is recorded as FW_NORMAL, as for text drawn without a
    // font.
    record.weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
    record.italic = lf.lfItalic != 0;
    record.underline = lf.lfUnderline != 0;
    record.escapement = lf.lfEscapement;
  } else {
    record.weight = FW_NORMAL;
  }
  records_.push_back(std::move(record));
}

}  // namespace orv::gui
