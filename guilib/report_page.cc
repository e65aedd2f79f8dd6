/*
 * Prints paged reports by drawing straight to a printer context. The print job runs the dialog,
 * lets the report measure the page, and then asks for one page at a time; each page draws its
 * header and frame, which shrink the drawing area, and then its body. Fonts drive the layout:
 * selecting one resets the character width and line height that margins, columns and line steps
 * use. The text-file report fills pages from records written to a temporary file and keeps its
 * place between pages, while the list report supplies those records from a status chain.
 */
#include "guilib/report_page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "adminlib/date_format.h"
#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "guilib/error_report.h"
#include "platform/env_var.h"
#include "platform/files.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/host_path.h"

namespace orv {
namespace {

// Font heights as page height / divisor for the kinds 0 (titles) to 3.
constexpr int kPortraitDivisors[4] = {55, 80, 90, 100};
// A landscape page is lower than it is wide, so smaller divisors keep its type from shrinking with
// the height.
constexpr int kLandscapeDivisors[4] = {40, 56, 64, 72};
constexpr const char* kDocumentName = "Kestrali Report";
constexpr const char* kNoTimeText = "--";
// Message ids of the first month and the first day name.
constexpr uint32_t kMonthNameBase = 0x690001;
constexpr uint32_t kDayNameBase = 0x690010;

std::string LoadText(gui::UINT id) {
  std::string text;
  gui::AfxLoadString(id, &text);
  return text;
}

// Init and Done bracket the formatter's use, and the name ids must be set before Write. The text
// leaves as a string copy, since the buffer is local.
std::string FormatDate(const DateTime& when, bool long_form, bool seconds, int long_date) {
  DateFormatter formatter;
  DATEFMT_Init(&formatter, &when, long_form, seconds);
  DATEFMT_SetNameIds(&formatter, kMonthNameBase, kDayNameBase);
  char buffer[128];
  DATEFMT_Write(&formatter, buffer, sizeof buffer, long_date);
  DATEFMT_Done(&formatter);
  return buffer;
}

}  // namespace

CReportPage::CReportPage(gui::UINT heading_id, const std::string& face)
    : face_(face), heading_(LoadText(heading_id)) {}

CReportPage::~CReportPage() { ReleaseFont(); }

void CReportPage::SetTitle(gui::UINT string_id) { title_ = LoadText(string_id); }

// The original font goes back into the context before the report's own font is deleted, because a
// GDI font must not be deleted while selected. With no saved font the context is not touched, so
// calling this again does no harm.
void CReportPage::ReleaseFont() {
  if (dc_ != nullptr && old_font_ != nullptr) dc_->SelectObject(old_font_);
  old_font_ = nullptr;
  font_.reset();
}

// Changes the layout measures as well as the look: later line steps and column loads use the new
// font's sizes. Needs the page size from BeginPrinting.
void CReportPage::SelectFont(int kind, int weight, bool underline, bool italic) {
  if (dc_ == nullptr) return;
  kind = std::clamp(kind, 0, 3);
  const int* divisors = page_width_ > page_height_ ? kLandscapeDivisors : kPortraitDivisors;
  gui::LOGFONT lf;
  // A negative height asks for character height rather than cell height. A portrait page 3300
  // units high gives kind 1 a height of 3300 / 80 = 41, passed as -41.
  lf.lfHeight = -std::max(1, page_height_ / divisors[kind]);
  lf.lfWeight = weight;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfItalic = italic ? 1 : 0;
  gui::SetFaceName(&lf, face_.c_str());
  auto font = std::make_unique<gui::CFont>();
  // On failure the font selected before and its measures stay in use.
  if (!font->CreateFontIndirect(&lf)) return;
  gui::CFont* previous = dc_->SelectObject(font.get());
  // Only the first font replaced is the context's own; later ones belong to this report and must
  // not be restored.
  if (old_font_ == nullptr) old_font_ = previous;
  font_ = std::move(font);  // the font it replaced is no longer selected
  gui::TEXTMETRIC tm;
  if (dc_->GetTextMetrics(&tm)) {
    char_width_ = std::max(1, int(tm.tmAveCharWidth));
    // At least 1, because LinesLeft and the page line count divide by it.
    line_height_ = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
    lines_per_page_ = page_height_ / line_height_;
  }
}

// Must run before the first PrintPage, which takes the page size from here. The size is read
// before the font is chosen, since font heights are fractions of the page height.
void CReportPage::BeginPrinting(gui::CDC* dc, gui::CPrintInfo* info) {
  dc_ = dc;
  info_ = info;
  end_ = 0;
  dc->SetMapMode(gui::MM_TEXT);
  page_width_ = dc->GetDeviceCaps(gui::HORZRES);
  page_height_ = dc->GetDeviceCaps(gui::VERTRES);
  // A font is selected so that an override of GetPageCount can work with real line heights. A
  // count of 0 leaves the maximum page as it was.
  SelectFont(2, 400);
  if (int pages = GetPageCount(); pages != 0) info->SetMaxPage(gui::UINT(pages));
  ReleaseFont();
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetToNow(&now);
  // Taken once per job, so the pages all show the same date even if printing runs past midnight.
  date_line_ = FormatDate(now, true, false, 1);
  PTM_DestroyDateTime(&now);
}

Status CReportPage::PrintPage(gui::CDC* dc, gui::CPrintInfo* info) {
  dc_ = dc;
  info_ = info;
  // The header takes its margins from this font's measures, so it must be selected first.
  SelectFont(1, 400);
  Status status = PrintPageHeader();
  STATUS_Chain(&status, PrintBody());
  ReleaseFont();
  // The context belongs to the caller; clearing the pointer keeps later calls, the destructor's
  // included, from drawing on it.
  dc_ = nullptr;
  return status;
}

// Works from the outside in: each part drawn moves an edge of `area_`, and what remains is the
// body's space. Reordering the parts changes the layout.
Status CReportPage::PrintPageHeader() {
  const gui::RECT& draw = info_->m_rectDraw;
  area_ = {draw.left + char_width_, draw.top + line_height_, draw.right - char_width_,
           draw.bottom - line_height_};
  MoveTo(area_.left, area_.top);

  gui::Bitmap logo;
  if (gui::AfxLoadBitmap(kIdbReportLogo, &logo) && logo.width > 0 && logo.height > 0) {
    // Declared before the memory context, so it is destroyed after it and is not deleted while
    // still selected there. If a step fails, the page goes out without the logo.
    gui::CBitmap bitmap;
    gui::CDC memory;
    if (bitmap.CreateBitmap(logo.width, logo.height, 1, 32, logo.pixels.data()) &&
        memory.CreateCompatibleDC(dc_) && memory.SelectObject(&bitmap) != nullptr) {
      int width = (area_.right - area_.left) / 4;
      // Keeps the logo's proportions at a quarter of the area's width: an area of 2400 gives width
      // 600, and a 300 by 100 logo becomes 200 high. The product is taken in 64 bits so that it
      // cannot overflow.
      int height = int(int64_t(logo.height) * width / logo.width);
      dc_->StretchBlt(area_.left + char_width_, area_.top, width, height, &memory, 0, 0,
                      logo.width, logo.height, gui::SRCCOPY);
      area_.top += height;
    }
  }

  SelectFont(0, 700);
  dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
  dc_->TextOut(area_.left + char_width_, area_.top, title_ + heading_);
  // Steps down by the title font's line height, so this must come before the smaller font is
  // selected.
  area_.top += line_height_;
  SelectFont(1, 400);
  dc_->TextOut(area_.left + char_width_, area_.top, date_line_);
  area_.top += line_height_;

  char page[64];
  std::snprintf(page, sizeof page, "%s %u", LoadText(kIdsReportPage).c_str(), info_->m_nCurPage);
  dc_->SetTextAlign(gui::TA_CENTER | gui::TA_TOP);
  dc_->TextOut((area_.left + area_.right) / 2, area_.bottom - line_height_ / 2, page);
  dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
  // Takes the page number's line out of the area, so the frame and body end above it.
  area_.bottom -= line_height_;

  // The shadow under and right of the frame.
  dc_->FillSolidRect(area_.left + 7, area_.bottom, area_.right - (area_.left + 7), 10, gui::RGB(0, 0, 0));
  // Starts 8 below the top and ends level with the lower strip: top 100 and bottom 1000 give a
  // height of 1010 - 108 = 902, ending at 1010.
  dc_->FillSolidRect(area_.right - 7, area_.top + 8, 7, area_.bottom + 10 - (area_.top + 8),
                     gui::RGB(0, 0, 0));
  area_.right -= 7;
  // Filling set the background colour to black: text draws without one.
  dc_->SetBkMode(gui::TRANSPARENT);

  // Two borders of four one-unit rectangles with a gap of four between them.
  gui::CGdiObject* old_brush = dc_->SelectStockObject(gui::NULL_BRUSH);
  // The null brush selected above keeps the rectangles hollow; a filled one would paint over the
  // inside of the frame.
  gui::CGdiObject* old_pen = dc_->SelectStockObject(gui::BLACK_PEN);
  for (int inset : {0, 1, 2, 3, 8, 9, 10, 11}) {
    dc_->Rectangle(area_.left + inset, area_.top + inset, area_.right - inset, area_.bottom - inset);
  }
  if (old_brush != nullptr) dc_->SelectObject(static_cast<gui::CBrush*>(old_brush));
  if (old_pen != nullptr) dc_->SelectObject(static_cast<gui::CPen*>(old_pen));

  // Padding inside the frame, so the body's text does not touch the border.
  area_.left += char_width_;
  area_.right -= char_width_;
  area_.top += line_height_ / 2;
  area_.bottom -= line_height_ / 2;
  MoveTo(area_.left, area_.top);
  column_ = 0;
  return Status();
}

void CReportPage::LoadColumns(gui::UINT string_id) { LoadColumnLayout(LoadText(string_id)); }

// Entries are separated by commas, each an optional L, C or R and a position in characters. With a
// character width of 12, "2,R40" gives a left column at 24 and a right-aligned one at 480.
// Positions are fixed at load time, so select the font first and load again after changing it.
void CReportPage::LoadColumnLayout(const std::string& layout) {
  column_count_ = 0;
  column_ = 0;
  size_t at = 0;
  // An empty layout leaves no columns. After a trailing comma `at` equals the size, and the empty
  // entry still makes a left column at 0.
  while (at <= layout.size() && !layout.empty()) {
    size_t comma = layout.find(',', at);
    std::string entry = layout.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Entries past the table's room are ignored.
    if (column_count_ < kMaxReportColumns) {
      ReportColumn column;
      const char* number = entry.c_str();
      char letter = char(std::toupper(static_cast<unsigned char>(entry.empty() ? 0 : entry[0])));
      if (letter == 'L' || letter == 'C' || letter == 'R') {
        column.align = letter == 'C' ? gui::TA_CENTER : letter == 'R' ? gui::TA_RIGHT : gui::TA_LEFT;
        ++number;
      }
      column.x = std::atoi(number) * char_width_;
      columns_[column_count_++] = column;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

// The column moves on even when nothing is drawn, so skipped pages go through the same states as
// printed ones. Once the last column is reached, it stays current until the line advances.
void CReportPage::DrawColumn(const std::string& text) {
  if (drawing_ && dc_ != nullptr) {
    if (column_count_ == 0) {
      dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
      dc_->TextOut(x_, y_, text);
    } else {
      const ReportColumn& column = columns_[std::min(column_, column_count_ - 1)];
      dc_->SetTextAlign(column.align | gui::TA_TOP);
      dc_->TextOut(area_.left + column.x, y_, text);
      dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
    }
  }
  if (column_ < column_count_ - 1) ++column_;
}

// Starts at the current column, so it can finish a line begun with PrintColumnText. With three
// columns, "a\tb\tc\td" prints "a", "b" and "c d".
void CReportPage::PrintLine(const std::string& text) {
  size_t at = 0;
  for (;;) {
    size_t tab = text.find('\t', at);
    // The last column takes the rest of the line, its TABs shown as spaces.
    if (tab == std::string::npos || (column_count_ > 0 && column_ >= column_count_ - 1)) {
      std::string rest = text.substr(at);
      std::replace(rest.begin(), rest.end(), '\t', ' ');
      DrawColumn(rest);
      break;
    }
    DrawColumn(text.substr(at, tab - at));
    at = tab + 1;
  }
  AdvanceLines(1);
}

void CReportPage::PrintColumnText(const std::string& text) { DrawColumn(text); }
void CReportPage::PrintColumnId(gui::UINT string_id) { DrawColumn(LoadText(string_id)); }
void CReportPage::PrintNumber(long n) { DrawColumn(std::to_string(n)); }
void CReportPage::PrintMessageText(uint32_t message_id) {
  DrawColumn(RSC_Text(kResourceText, message_id).value_or(""));
}

void CReportPage::PrintYesNo(bool flag) { DrawColumn(LoadText(flag ? kIdsReportYes : kIdsReportNo)); }

// Only the first letter of `format` counts: S adds seconds, T picks the other date form, and null
// or anything else gives the plain form.
void CReportPage::PrintDate(const DateTime& when, const char* format) {
  char letter = format != nullptr ? format[0] : 0;
  DrawColumn(FormatDate(when, false, letter == 'S', letter == 'T' ? 1 : 0));
}

// A time of 0 stands for "no time" and prints as dashes instead of a date.
void CReportPage::PrintTime(std::time_t when, const char* format) {
  if (when == 0) {
    DrawColumn(kNoTimeText);
    return;
  }
  DateTime value;
  PTM_InitDateTime(&value);
  PTM_SetDateTime(&value, int32_t(when));
  PrintDate(value, format);
  PTM_DestroyDateTime(&value);
}

// Ignores the column table and writes at the current position. The line is counted even while
// drawing is off, which the page skipping relies on.
void CReportPage::PrintText(const std::string& text) {
  if (drawing_ && dc_ != nullptr) {
    dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
    dc_->TextOut(x_, y_, text);
  }
  AdvanceLines(1);
}
void CReportPage::PrintTextId(gui::UINT string_id) { PrintText(LoadText(string_id)); }

void CReportPage::PrintCentered(const std::string& text) {
  if (drawing_ && dc_ != nullptr) {
    dc_->SetTextAlign(gui::TA_CENTER | gui::TA_TOP);
    dc_->TextOut((area_.left + area_.right) / 2, y_, text);
    dc_->SetTextAlign(gui::TA_LEFT | gui::TA_TOP);
  }
  AdvanceLines(1);
}
void CReportPage::PrintCenteredId(gui::UINT string_id) { PrintCentered(LoadText(string_id)); }

// Takes four line steps in different heights, as each uses the font selected at that moment.
// Leaves kind 1 in normal weight selected.
void CReportPage::PrintLabelled(gui::UINT string_id, const std::string& text) {
  AdvanceLines(1);
  SelectFont(0, 700);
  PrintCenteredId(string_id);
  SelectFont(1, 400);
  PrintCentered(text);
  AdvanceLines(1);
}

// Leaves the bold title font selected, so the caller must choose the font for what follows.
void CReportPage::PrintHeading(gui::UINT string_id) {
  AdvanceLines(1);
  SelectFont(0, 700);
  PrintCenteredId(string_id);
  AdvanceLines(1);
}

// Columns are scaled to the kind 2 font, which is selected again at the end for the rows that
// follow. The headings are strings with consecutive ids, and only the last one is underlined.
void CReportPage::PrintColumnHeadings(gui::UINT spec_id, gui::UINT first_id, int count) {
  SelectFont(2, 400);
  LoadColumns(spec_id);
  for (int k = 0; k < count; ++k) {
    SelectFont(1, 700, k == count - 1);
    PrintLine(LoadText(first_id + gui::UINT(k)));
  }
  SelectFont(2, 400);
}

// Ends the line: back to the left edge and the first column. The result tells whether another line
// still fits.
bool CReportPage::AdvanceLines(int n) {
  y_ += n * line_height_;
  x_ = area_.left;
  column_ = 0;
  return IsPageFull();
}

int CReportPage::LinesLeft() const { return std::abs(area_.bottom - y_) / line_height_; }
// With a bottom of 1000 and lines of 40, a line at 960 still fits exactly; at 961 the page is
// full.
bool CReportPage::IsPageFull() const { return y_ + line_height_ > area_.bottom; }
// One unit past the bottom makes IsPageFull true for any line height.
void CReportPage::ForcePageEnd() { y_ = area_.bottom + 1; }

// Text-file report.

CTextFileReport::CTextFileReport(const std::string& face, gui::UINT title_id)
    : CReportPage(kIdsTextReportHeading, face), temp_(PATH_New(260)) {
  SetTitle(title_id);
  std::string host = platform::GetEnvironment("ORV_TMPDIR").value_or("");
  if (host.empty()) host = "/tmp";
  if (temp_ != nullptr && PATH_Set(temp_.get(), platform::FromHostPath(host).c_str()) == 0) {
    // If any step fails the flag stays false, OpenRecordFile then gives null, and the body treats
    // that as the end of the data.
    have_temp_ = PATH_MakeTempFile(temp_.get()) == 0;
  }
}

CTextFileReport::~CTextFileReport() {
  // The stream is closed before its file is removed.
  CloseFile();
  if (have_temp_) platform::RemoveFile(temp_path());
}

std::string CTextFileReport::temp_path() const {
  std::string host;
  if (!have_temp_ || !platform::ToHostPath(PATH_FullText(temp_.get()), &host)) return "";
  return host;
}

// Mode "w+" empties the file, so it holds one record at a time. The report keeps ownership of the
// stream and closes it itself.
std::FILE* CTextFileReport::OpenRecordFile() {
  CloseFile();
  if (have_temp_) file_ = platform::OpenStream(temp_path(), "w+");
  return file_;
}

void CTextFileReport::CloseFile() {
  if (file_ != nullptr) platform::CloseStream(file_);
  file_ = nullptr;
}

// Needs an open file. A longer line arrives in pieces: 150 characters come back as 99 and then, on
// the next call, 51.
bool CTextFileReport::ReadRecordLine(std::string* line) {
  char buffer[kReportLineLimit + 1];
  if (std::fgets(buffer, sizeof buffer, file_) == nullptr) return false;
  line->assign(buffer);
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

// Puts a TAB over the last space before the value, so PrintLine moves to the next column there and
// the length stays the same. "Code:  5" becomes "Code: \t5", and "   x" becomes "  \tx". A line of
// spaces only, or a label without a value, is unchanged.
std::string SplitRecordLine(std::string line) {
  if (!line.empty() && line[0] == ' ') {
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) line[first - 1] = '\t';
    return line;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  size_t value = line.find_first_not_of(' ', colon + 1);
  if (value == std::string::npos) return line;
  line[value - 1] = '\t';
  return line;
}

// Pages in rising order simply continue, since the open file and the record number carry over. Any
// other page, as when printing backwards, replays the report from the start: for page 3 after page
// 5, pages 1 and 2 run undrawn first.
Status CTextFileReport::PrintBody() {
  const uint32_t page = info_->m_nCurPage;
  if (page != skipped_pages_ + 1) {
    // Start again from the first record and run through the earlier pages
    // without drawing.
    CloseFile();
    skipped_pages_ = 0;
    record_ = 0;
    end_ = 0;
    drawing_ = false;
    // The header has already set the position, and every replayed page must start from that same
    // height to break where the printed one does.
    const int top = y_;
    while (skipped_pages_ + 1 < page && end_ == 0) {
      y_ = top;
      // The first page also carries the subtitle, so the replay must count its lines too.
      if (skipped_pages_ == 0) PrintLabelled(kIdsReportSubtitleLabel, subtitle_);
      SelectFont(1, 400);
      LoadColumns(kIdsReportColumns);
      bool full = IsPageFull();
      while (!full && end_ == 0) full = FillStep();
      ++skipped_pages_;
    }
    drawing_ = true;
    y_ = top;
    x_ = area_.left;
  }
  if (page == 1) PrintLabelled(kIdsReportSubtitleLabel, subtitle_);
  SelectFont(1, 400);
  LoadColumns(kIdsReportColumns);
  bool full = IsPageFull();
  while (!full && end_ == 0) full = FillStep();
  skipped_pages_ = page;
  return Status();
}

// With a record open it prints one line or closes the finished record; with none open it fetches
// the next one and prints its heading. The file stays open when a page fills, so a record can run
// on to the next page.
bool CTextFileReport::FillStep() {
  std::string line;
  if (file_ != nullptr) {
    if (ReadRecordLine(&line)) {
      PrintLine(SplitRecordLine(line));
      return IsPageFull();
    }
    // The record is done: a blank line, and a new page when little is left.
    CloseFile();
    AdvanceLines(1);
    if (LinesLeft() <= 5) ForcePageEnd();
    return IsPageFull();
  }
  if (!NextRecord() || file_ == nullptr) {
    // No more data: this page is the last.
    end_ = 1;
    // The page being filled is one past those finished: with two pages done, page 3 becomes the
    // maximum. Clearing the flag below ends the loop in CPrintJob::Print.
    info_->SetMaxPage(skipped_pages_ + 1);
    info_->m_bContinuePrinting = gui::FALSE;
    ForcePageEnd();
    return true;
  }
  // Writing left the position at the end of the file; reading must start again from the top.
  std::rewind(file_);
  while (ReadRecordLine(&line)) {
    // Lines before the first one that starts with a letter are dropped. That line becomes the bold
    // heading, and later steps read on from behind it.
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0]))) {
      SelectFont(1, 700);
      PrintLine(line);
      SelectFont(1, 400);
      break;
    }
  }
  return IsPageFull();
}

// List report.

CListReport::CListReport(const std::string& face, gui::UINT title_id, StatusObject* chain)
    : CTextFileReport(face, title_id) {
  // Any member of the chain may be passed in; the walk goes to the end of the `previous` links.
  // The chain is not copied, so it must outlive the report.
  first_ = chain;
  while (first_ != nullptr && first_->previous != nullptr) first_ = first_->previous;
  current_ = first_;
  total_ = StatusChainCount(first_);
}

// The record number rises with each call, and PrintBody sets it to 0 to start over. Record 1 is
// the status STATUS_Last gives, and record 3 lies two `previous` links back from it.
bool CListReport::NextRecord() {
  const uint32_t k = ++record_;
  if (first_ == nullptr || k > total_) return false;
  StatusObject* status = STATUS_Last(first_);
  for (uint32_t step = 1; step < k && status != nullptr; ++step) status = status->previous;
  if (status == nullptr) return false;
  current_ = status;
  if (std::FILE* file = OpenRecordFile(); file != nullptr) {
    EH_PrintStatus(status, file, kReportLogAdvice, total_, int(k));
    std::fflush(file);
  }
  // TRUE even if the file could not be opened; FillStep checks for the null file and ends the
  // report.
  return true;
}

// Print job.

std::unique_ptr<gui::CPrinterDC> CPrintJob::CreatePrinterDC(const gui::CPrintInfo& info) {
  return info.m_pPD->CreatePrinterDC();
}

// Cancelling the dialog returns before anything is changed. After that the main window is disabled
// during printing, and both remaining exits must enable it again.
void CPrintJob::Print() {
  gui::CPrintInfo info;
  info.m_pPD->m_pd.nFromPage = uint16_t(info.GetMinPage());
  info.m_pPD->m_pd.nToPage = uint16_t(info.GetMaxPage());
  if (info.m_pPD->DoModal() != gui::IDOK) return;
  if (window_ != nullptr) window_->UpdateWindow();
  std::unique_ptr<gui::CPrinterDC> dc = CreatePrinterDC(info);
  gui::CWinApp* app = gui::AfxGetApp();
  gui::CWnd* main = app != nullptr ? app->m_pMainWnd : nullptr;
  // Comes before the page range is read below, because the report may set the maximum page here.
  if (dc != nullptr) report_->BeginPrinting(dc.get(), &info);
  if (main != nullptr) main->EnableWindow(gui::FALSE);
  gui::DOCINFO doc;
  doc.lpszDocName = kDocumentName;
  if (dc == nullptr || dc->StartDoc(&doc) <= 0) {
    gui::AfxMessageBox(LoadText(kIdsPrintStartFailed));
    if (main != nullptr) main->EnableWindow(gui::TRUE);
    return;
  }
  if (app != nullptr) app->BeginWaitCursor();
  const int from = int(info.GetFromPage());
  const int to = int(info.GetToPage());
  // A range entered backwards prints backwards: 5 to 3 gives pages 5, 4, 3.
  const int step = to < from ? -1 : 1;
  bool failed = false;
  for (int page = from;; page += step) {
    info.m_nCurPage = gui::UINT(page);
    info.m_rectDraw = {0, 0, dc->GetDeviceCaps(gui::HORZRES), dc->GetDeviceCaps(gui::VERTRES)};
    dc->StartPage();
    // The page's status is dropped; only a failing EndPage aborts the job.
    report_->PrintPage(dc.get(), &info).reset();
    if (dc->EndPage() < 0) {
      failed = true;
      break;
    }
    // Tested after printing, so at least one page goes out. Comparing for equality ends the loop
    // in either direction.
    if (!info.m_bContinuePrinting || page == to) break;
  }
  // A failed page leaves no half-written document behind.
  if (failed) {
    dc->AbortDoc();
  } else {
    dc->EndDoc();
  }
  if (app != nullptr) app->EndWaitCursor();
  if (main != nullptr) main->EnableWindow(gui::TRUE);
}

}  // namespace orv
