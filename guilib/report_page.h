// Report printing: the page base every printed report derives from (fonts,
// page layout with logo, title, date line, page number and frame, a column
// table and the writing position), the text-file report that reads its
// records back from a temporary file page by page, the list report that
// writes one status of a chain per record, and the print job that runs the
// print dialog and the page loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "platform/gui/common_dialogs.h"
#include "platform/gui/dc.h"
#include "platform/gui/gdi.h"
#include "platform/gui/wnd.h"
#include "runtime/path.h"
#include "foundation/date_time.h"
#include "runtime/status.h"

namespace orv {

inline constexpr gui::UINT kIdbReportLogo = 14000;
inline constexpr gui::UINT kIdsReportPage = 14003;
inline constexpr gui::UINT kIdsReportYes = 14004;
inline constexpr gui::UINT kIdsReportNo = 14005;
inline constexpr gui::UINT kIdsTextReportHeading = 14270;
inline constexpr gui::UINT kIdsReportSubtitleLabel = 14271;
inline constexpr gui::UINT kIdsReportColumns = 14272;
inline constexpr gui::UINT kIdsPrintStartFailed = 61702;
inline constexpr int kMaxReportColumns = 40;
// A record line read back is cut at this many characters.
inline constexpr int kReportLineLimit = 99;

struct ReportColumn {
  int x = 0;  // offset from the drawing area's left edge
  gui::UINT align = gui::TA_LEFT;
};

class CReportPage {
 public:
  CReportPage(gui::UINT heading_id, const std::string& face);
  virtual ~CReportPage();
  CReportPage(const CReportPage&) = delete;
  CReportPage& operator=(const CReportPage&) = delete;

  virtual void BeginPrinting(gui::CDC* dc, gui::CPrintInfo* info);
  virtual int GetPageCount() { return 0; }
  virtual Status PrintPageHeader();
  virtual Status PrintBody() { return Status(); }
  virtual bool AdvanceLines(int n);
  virtual bool NextRecord() { return false; }

  Status PrintPage(gui::CDC* dc, gui::CPrintInfo* info);
  void SetTitle(gui::UINT string_id);

  // Printing toolkit.
  void SelectFont(int kind, int weight, bool underline = false, bool italic = false);
  void LoadColumns(gui::UINT string_id);
  void LoadColumnLayout(const std::string& layout);
  void PrintLine(const std::string& text);
  void PrintColumnText(const std::string& text);
  void PrintColumnId(gui::UINT string_id);
  void PrintNumber(long n);
  // The text of message `message_id` of the current message table; an empty
  // column when the table has no such text.
  void PrintMessageText(uint32_t message_id);
  void PrintYesNo(bool flag);
  void PrintDate(const DateTime& when, const char* format);
  void PrintTime(std::time_t when, const char* format);
  void PrintText(const std::string& text);
  void PrintTextId(gui::UINT string_id);
  void PrintCentered(const std::string& text);
  void PrintCenteredId(gui::UINT string_id);
  void PrintLabelled(gui::UINT string_id, const std::string& text);
  void PrintHeading(gui::UINT string_id);
  void PrintColumnHeadings(gui::UINT spec_id, gui::UINT first_id, int count);
  void MoveTo(int x, int y) { x_ = x; y_ = y; }
  int LinesLeft() const;
  bool IsPageFull() const;
  void ForcePageEnd();

  int line_height() const { return line_height_; }
  int column_count() const { return column_count_; }
  const ReportColumn& column(int k) const { return columns_[k]; }
  const gui::RECT& area() const { return area_; }
  const std::string& date_line() const { return date_line_; }

 protected:
  void ReleaseFont();
  void DrawColumn(const std::string& text);

  std::unique_ptr<gui::CFont> font_;
  gui::CFont* old_font_ = nullptr;
  std::string face_;
  std::string title_;
  std::string heading_;
  std::string date_line_;
  gui::CDC* dc_ = nullptr;
  gui::CPrintInfo* info_ = nullptr;
  int page_width_ = 0;
  int page_height_ = 0;
  gui::RECT area_{};
  int char_width_ = 1;
  int line_height_ = 1;
  int lines_per_page_ = 0;
  int x_ = 0;
  int y_ = 0;
  int end_ = 0;
  ReportColumn columns_[kMaxReportColumns];
  int column_count_ = 0;
  int column_ = 0;
  bool drawing_ = true;  // false while skipping pages: lines are only counted
};

class CTextFileReport : public CReportPage {
 public:
  CTextFileReport(const std::string& face, gui::UINT title_id);
  ~CTextFileReport() override;

  int GetPageCount() override { return 0; }
  Status PrintBody() override;
  void SetSubtitle(const std::string& subtitle) { subtitle_ = subtitle; }
  // The temporary file's name (empty when none could be made).
  std::string temp_path() const;

 protected:
  // Opens the temporary file anew, empty, for writing and reading.
  std::FILE* OpenRecordFile();
  void CloseFile();

  std::FILE* file_ = nullptr;
  PathPtr temp_;
  bool have_temp_ = false;
  uint32_t skipped_pages_ = 0;
  uint32_t record_ = 0;
  std::string subtitle_;

 private:
  bool ReadRecordLine(std::string* line);
  // One step of filling a page; true once the page is full or the data ended.
  bool FillStep();
};

// Turns "label:   value" into "label:\tvalue" and " x" into "\tx" (see the
// record body); other lines stay as they are.
std::string SplitRecordLine(std::string line);

class CListReport : public CTextFileReport {
 public:
  CListReport(const std::string& face, gui::UINT title_id, StatusObject* chain);
  bool NextRecord() override;

 private:
  StatusObject* first_ = nullptr;
  StatusObject* current_ = nullptr;
  uint16_t total_ = 0;
};

class CPrintJob {
 public:
  CPrintJob(CReportPage* report, gui::CWnd* window) : report_(report), window_(window) {}
  virtual ~CPrintJob() = default;
  void Print();

 protected:
  // The context the chosen printer gives (null when it gives none).
  virtual std::unique_ptr<gui::CPrinterDC> CreatePrinterDC(const gui::CPrintInfo& info);

 private:
  CReportPage* report_;
  gui::CWnd* window_;
};

}  // namespace orv
