// Report printing over the printer context's record of what it drew and the
// PDF it wrote: a three-status chain as three records (last status first),
// label-colon-value lines in two columns, a page range that restarts from
// the first record, a new page when few lines are left, the title without a
// logo, the date line, a cancelled dialog, a document that cannot start, the
// temporary file's removal, and the column table's limits.
#include "guilib/report_page.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/message_box.h"
#include "platform/gui/printer_dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/process_temp_dir.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

constexpr StatusCode kFirst = 0x210047;
constexpr StatusCode kSecond = 0x210048;
constexpr StatusCode kThird = 0x210049;

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A report whose records are given lines of text.
class LinesReport : public CTextFileReport {
 public:
  LinesReport(std::vector<std::vector<std::string>> records)
      : CTextFileReport("DejaVu Sans Mono", 0xE000), records_(std::move(records)) {}
  bool NextRecord() override {
    if (record_ >= records_.size()) return false;
    std::FILE* file = OpenRecordFile();
    for (const std::string& line : records_[record_]) std::fprintf(file, "%s\n", line.c_str());
    ++record_;
    return true;
  }

 private:
  std::vector<std::vector<std::string>> records_;
};

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    messages_.Standard();
    for (StatusCode c : {kFirst, kSecond, kThird}) {
      messages_.Header(c, 5, 0x170000, c, c);
      messages_.Text(48, c, "Status text " + std::to_string(c & 0xFF));
    }
    resources_.Add(0xE000, "Kestrali");
    resources_.Add(kIdsReportPage, "Page");
    resources_.Add(kIdsTextReportHeading, " Report");
    resources_.Add(kIdsReportSubtitleLabel, "Installation");
    resources_.Add(kIdsReportColumns, "L0,L24");
    resources_.Add(kIdsPrintStartFailed, "Printing could not be started.");
    gui::AfxSetResourceHandle(&resources_);
  }
  void TearDown() override {
    gui::SetModalHook(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }

  // Prints `report` through the print dialog into a PDF; pages `from` to
  // `to` (0: all). The hook also records every message box.
  void Print(CReportPage* report, int from = 0, int to = 0, const std::string& name = "r.pdf") {
    pdf_ = dir_.File(name);
    SetHook(from, to);
    CPrintJob(report, nullptr).Print();
  }
  void SetHook(int from, int to) {
    gui::SetModalHook([this, from, to](const gui::ModalInfo& info) {
      if (info.caption != "Print") {
        boxes_.push_back(info.text);
        return gui::IDOK;
      }
      auto* pd = static_cast<gui::PRINTDLG*>(info.fields);
      if (from != 0) {
        pd->Flags |= gui::PD_PAGENUMS;
        pd->nFromPage = uint16_t(from);
        pd->nToPage = uint16_t(to);
      }
      pd->output_file = pdf_;
      return gui::IDOK;
    });
  }
  // The printer context of the last print is gone; read what it drew
  // through a context the test keeps instead.
  static std::vector<gui::PrintRecord> Drawn(CReportPage* report, int from, int to, gui::CPrinterDC* dc) {
    gui::CPrintInfo info;
    report->BeginPrinting(dc, &info);
    gui::DOCINFO doc;
    EXPECT_GT(dc->StartDoc(&doc), 0);
    for (int page = from;; page += to < from ? -1 : 1) {
      info.m_nCurPage = gui::UINT(page);
      info.m_rectDraw = {0, 0, dc->GetDeviceCaps(gui::HORZRES), dc->GetDeviceCaps(gui::VERTRES)};
      dc->StartPage();
      report->PrintPage(dc, &info).reset();
      dc->EndPage();
      if (!info.m_bContinuePrinting || page == to) break;
    }
    dc->EndDoc();
    return dc->records();
  }

  static Status Chain(std::initializer_list<StatusCode> codes) {
    Status chain;
    for (StatusCode c : codes) STATUS_Chain(&chain, STATUS_New(c, nullptr, ""));
    return chain;
  }

  // The date line is made at each print's start; prints compared with each
  // other must not straddle a minute.
  test::PinnedWallClock clock_{1800000000};
  test::ScopedClock pinned_clock_{&clock_};
  test::ScratchDir dir_;
  test::TestMessages messages_;
  gui::StringTableSource resources_;
  std::string pdf_;
  std::vector<std::string> boxes_;
};

TEST_F(ReportTest, ThreeStatusesPrintThreeRecordsLastFirst) {
  test::ScopedTimeZone zone("UTC");
  Status chain = Chain({kFirst, kSecond, kThird});
  CListReport report("DejaVu Sans Mono", 0xE000, chain.get());
  report.SetSubtitle("main");
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("a.pdf")));
  auto drawn = Drawn(&report, 1, 0xFFFF, &dc);
  std::vector<std::string> texts;
  for (const auto& r : drawn) texts.push_back(r.text);
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  size_t one = all.find("(1 of 3)"), two = all.find("(2 of 3)"), three = all.find("(3 of 3)");
  ASSERT_NE(one, std::string::npos) << all;
  ASSERT_NE(two, std::string::npos) << all;
  ASSERT_NE(three, std::string::npos) << all;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  // The last status of the chain comes first.
  EXPECT_LT(all.find("Status text 73"), all.find("Status text 71")) << all;
  EXPECT_NE(all.find("Kestrali Report"), std::string::npos);
  EXPECT_NE(all.find("main"), std::string::npos);
  EXPECT_NE(all.find("Page 1"), std::string::npos);
}


std::vector<gui::PrintRecord> OnPage(const std::vector<gui::PrintRecord>& all, int page) {
  std::vector<gui::PrintRecord> out;
  for (const auto& r : all) if (r.page == page) out.push_back(r);
  return out;
}
const gui::PrintRecord* Find(const std::vector<gui::PrintRecord>& all, const std::string& text) {
  for (const auto& r : all) if (r.text == text) return &r;
  return nullptr;
}

TEST(RecordLineTest, LabelColonValueSplits) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Drive:   DLT 1", "Drive:  \tDLT 1"},
      {"Drive:DLT", "Drive\tDLT"},  // no space after the colon: the colon itself
      {"Drive: x: y", "Drive:\tx: y"},
      {"Drive:   ", "Drive:   "},  // nothing follows the colon
      {"   indented text", "  \tindented text"},
      {"no colon here", "no colon here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitRecordLine(c.in), c.out) << c.in;
}

TEST_F(ReportTest, LabelAndValuePrintInTwoColumnsAndExtraPiecesInTheLast) {
  LinesReport report({{"Heading", "Drive:   DLT 1", "a\tb\tc"}});
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("b.pdf")));
  auto drawn = Drawn(&report, 1, 1, &dc);
  const auto* label = Find(drawn, "Drive:  ");
  const auto* value = Find(drawn, "DLT 1");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(label->y, value->y);
  EXPECT_EQ(value->x - label->x, report.column(1).x);
  EXPECT_GT(report.column(1).x, 0);
  const auto* rest = Find(drawn, "b c");
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->x, value->x);
  // The record's heading in bold.
  const auto* heading = Find(drawn, "Heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->weight, 700);
}

TEST_F(ReportTest, ColumnTableKeepsFortyEntries) {
  LinesReport report({});
  std::string layout;
  for (int k = 0; k < 45; ++k) layout += (k ? "," : "") + std::string(k % 3 == 0 ? "c" : k % 3 == 1 ? "R" : "") + std::to_string(k);
  report.LoadColumnLayout(layout);
  EXPECT_EQ(report.column_count(), 40);
  EXPECT_EQ(report.column(0).align, gui::TA_CENTER);
  EXPECT_EQ(report.column(1).align, gui::TA_RIGHT);
  EXPECT_EQ(report.column(2).align, gui::TA_LEFT);
}

// A one-line body of column values: a message text, a message the table
// lacks, then a plain text.
class MessageColumnsReport : public CReportPage {
 public:
  MessageColumnsReport() : CReportPage(kIdsTextReportHeading, "DejaVu Sans Mono") {}
  Status PrintBody() override {
    LoadColumnLayout("L0,L20,L40");
    PrintMessageText(0x690001);
    PrintMessageText(0x69FFFF);
    PrintColumnText("after");
    return Status();
  }
};

TEST_F(ReportTest, MessageTextsPrintIntoTheirColumns) {
  messages_.Text(1, 0x690001, "January");
  MessageColumnsReport report;
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("m.pdf")));
  auto drawn = Drawn(&report, 1, 1, &dc);
  const auto* month = Find(drawn, "January");
  const auto* after = Find(drawn, "after");
  ASSERT_NE(month, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(month->y, after->y);
  // The missing message leaves its column empty: the text after it lands
  // in the third column.
  EXPECT_EQ(after->x - month->x, report.column(2).x);
  for (const auto& r : drawn) EXPECT_EQ(r.text.find("0x69"), std::string::npos) << r.text;
}

// Records of 10 lines each; a page holds a few of them.
std::vector<std::vector<std::string>> ManyRecords(int n) {
  std::vector<std::vector<std::string>> records;
  for (int k = 0; k < n; ++k) {
    std::vector<std::string> lines{"Record " + std::to_string(k)};
    for (int i = 0; i < 9; ++i) lines.push_back("Line:  " + std::to_string(k) + "." + std::to_string(i));
    records.push_back(lines);
  }
  return records;
}

TEST_F(ReportTest, PagesTwoToThreeRestartFromTheFirstRecord) {
  LinesReport whole(ManyRecords(12));
  gui::CPrinterDC all_dc;
  ASSERT_TRUE(all_dc.CreatePdf(dir_.File("all.pdf")));
  auto all = Drawn(&whole, 1, 0xFFFF, &all_dc);
  ASSERT_GE(all_dc.pages(), 3);

  LinesReport part(ManyRecords(12));
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("part.pdf")));
  auto drawn = Drawn(&part, 2, 3, &dc);
  EXPECT_EQ(dc.pages(), 2);
  // The document's first page is the report's page 2, drawn as in the whole print.
  auto page2 = OnPage(all, 2);
  auto got = OnPage(drawn, 1);
  ASSERT_EQ(got.size(), page2.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].text, page2[i].text);
  EXPECT_EQ(Find(drawn, "Installation"), nullptr);  // page 1 not drawn

  // Backwards: 2 then 1, each page as printed forwards.
  LinesReport back(ManyRecords(12));
  gui::CPrinterDC back_dc;
  ASSERT_TRUE(back_dc.CreatePdf(dir_.File("back.pdf")));
  auto backwards = Drawn(&back, 2, 1, &back_dc);
  EXPECT_EQ(back_dc.pages(), 2);
  auto first = OnPage(backwards, 1);
  ASSERT_EQ(first.size(), page2.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].text, page2[i].text);
}

TEST_F(ReportTest, FewLinesLeftStartsTheNextRecordOnANewPage) {
  LinesReport report(ManyRecords(12));
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("c.pdf")));
  auto drawn = Drawn(&report, 1, 0xFFFF, &dc);
  // No record starts with 5 lines or fewer left on its page; some record
  // was moved to a new page for that.
  ASSERT_GE(dc.pages(), 3);
  for (int k = 0; k < 12; ++k) {
    const auto* head = Find(drawn, "Record " + std::to_string(k));
    ASSERT_NE(head, nullptr) << k;
    EXPECT_GT((report.area().bottom - head->y) / report.line_height(), 5) << k;
  }
}

TEST_F(ReportTest, TitleAtTheTopWithoutALogoAndTheDateLine) {
  test::ScopedTimeZone zone("UTC");
  LinesReport report({{"Heading"}});
  gui::CPrinterDC dc;
  ASSERT_TRUE(dc.CreatePdf(dir_.File("d.pdf")));
  auto drawn = Drawn(&report, 1, 1, &dc);
  const auto* title = Find(drawn, "Kestrali Report");
  ASSERT_NE(title, nullptr);
  // The page's drawing rectangle shrunk by one line at the top.
  const auto* date = Find(drawn, report.date_line());
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(title->weight, 700);
  EXPECT_LT(title->y, date->y);
  EXPECT_LT(title->y, dc.GetDeviceCaps(gui::VERTRES) / 20);
  EXPECT_FALSE(report.date_line().empty());

  // With a logo the title moves below it.
  gui::Bitmap logo;
  logo.width = 40;
  logo.height = 20;
  logo.pixels.assign(800, 0xFF336699u);
  resources_.AddBitmap(kIdbReportLogo, logo);
  LinesReport with_logo({{"Heading"}});
  gui::CPrinterDC dc2;
  ASSERT_TRUE(dc2.CreatePdf(dir_.File("e.pdf")));
  auto drawn2 = Drawn(&with_logo, 1, 1, &dc2);
  const auto* moved = Find(drawn2, "Kestrali Report");
  ASSERT_NE(moved, nullptr);
  EXPECT_GT(moved->y, title->y);
}

// The report's temporary file is gone with the report. Another test
// process, started as the suite starts each of them, takes the lowest free
// temporary file name where it makes its own right after: the name the
// report just gave up is free again, and the test looks in a directory no
// other process of the suite uses.
TEST_F(ReportTest, PrintJobWritesThePdfAndRemovesTheTemporaryFile) {
  const test::ProcessTempDir* own = test::CurrentProcessTempDir();
  ASSERT_NE(own, nullptr);
  test::ChildOptions options;
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.env = {"TMPDIR=" + own->shared(), "ORV_TMPDIR="};
  test::ChildProcess other({test::TestProgram("temp_name_child")}, options);
  ASSERT_TRUE(other.started());
  Status chain = Chain({kFirst, kSecond, kThird});
  std::string temp;
  {
    CListReport report("DejaVu Sans Mono", 0xE000, chain.get());
    temp = report.temp_path();
    EXPECT_TRUE(Exists(temp));
    // In this process's own directory, where no other process of the suite
    // takes names.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(temp).parent_path(), own->path()))
        << temp;
    Print(&report);
  }
  ASSERT_TRUE(other.WriteInput("take\n"));
  const std::string taken = other.ReadLine(60000);
  ASSERT_FALSE(taken.empty());
  EXPECT_FALSE(Exists(temp)) << "the other process took " << taken;
  other.CloseInput();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_FALSE(Exists(taken));
  EXPECT_TRUE(boxes_.empty());
  std::FILE* pdf = std::fopen(pdf_.c_str(), "rb");
  ASSERT_NE(pdf, nullptr);
  std::string bytes;
  for (int c; (c = std::fgetc(pdf)) != EOF;) bytes += char(c);
  std::fclose(pdf);
  size_t pages = 0;
  for (size_t at = 0; (at = bytes.find("/Type /Page\n", at)) != std::string::npos; ++at) ++pages;
  if (pages == 0)
    for (size_t at = 0; (at = bytes.find("/Type /Page", at)) != std::string::npos; ++at)
      if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
  EXPECT_EQ(pages, 1u);
}

TEST_F(ReportTest, CancelPrintsNothingAndAFailedStartShowsTheMessage) {
  Status chain = Chain({kFirst});
  CListReport report("DejaVu Sans Mono", 0xE000, chain.get());
  pdf_ = dir_.File("cancel.pdf");
  gui::SetModalHook([](const gui::ModalInfo&) { return gui::IDCANCEL; });
  CPrintJob(&report, nullptr).Print();
  EXPECT_FALSE(Exists(pdf_));

  Print(&report, 0, 0, "missing/dir/out.pdf");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Printing could not be started.");
  EXPECT_FALSE(Exists(pdf_));
}

// A printer whose page `failing` cannot be ended, and a job that prints on
// it: the job stops at that page and leaves no document behind.
class FailingPagePrinter : public gui::CPrinterDC {
 public:
  FailingPagePrinter(int failing, int* ended) : failing_(failing), ended_(ended) {}
  int EndPage() override {
    ++*ended_;
    int result = gui::CPrinterDC::EndPage();
    return pages() == failing_ ? gui::SP_ERROR : result;
  }

 private:
  int failing_;
  int* ended_;
};

class FailingPageJob : public CPrintJob {
 public:
  FailingPageJob(CReportPage* report, int failing, int* ended)
      : CPrintJob(report, nullptr), failing_(failing), ended_(ended) {}

 protected:
  std::unique_ptr<gui::CPrinterDC> CreatePrinterDC(const gui::CPrintInfo& info) override {
    auto dc = std::make_unique<FailingPagePrinter>(failing_, ended_);
    if (!dc->CreatePdf(info.m_pPD->m_pd.output_file)) return nullptr;
    return dc;
  }

 private:
  int failing_;
  int* ended_;
};

TEST_F(ReportTest, AFailedPageEndAbortsTheDocument) {
  // Twelve records of ten lines fill three pages.
  struct Case {
    int failing;
    int pages_ended;
    bool kept;
  } cases[] = {{2, 2, false}, {1, 1, false}, {0, 3, true}};
  for (const Case& c : cases) {
    LinesReport report(ManyRecords(12));
    pdf_ = dir_.File("failing" + std::to_string(c.failing) + ".pdf");
    SetHook(0, 0);
    int ended = 0;
    FailingPageJob(&report, c.failing, &ended).Print();
    EXPECT_EQ(ended, c.pages_ended) << c.failing;
    EXPECT_EQ(Exists(pdf_), c.kept) << c.failing;
    EXPECT_TRUE(boxes_.empty());
  }
}

// A report page drawn into a page-sized picture (A4 at 100 dots per inch),
// kept as a screenshot; the frame lies inside the page and the body's text
// inside the frame.
TEST_F(ReportTest, RenderedPageScreenshot) {
  test::ScopedTimeZone zone("UTC");
  Status chain = Chain({kFirst, kSecond, kThird});
  CListReport report("DejaVu Sans Mono", 0xE000, chain.get());
  report.SetSubtitle("main");
  gui::CBitmap page;  // outlives the context it is selected into
  ASSERT_TRUE(page.CreateCompatibleBitmap(nullptr, 827, 1169));
  gui::CDC memory;
  ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
  ASSERT_NE(memory.SelectObject(&page), nullptr);
  memory.FillSolidRect(0, 0, 827, 1169, gui::RGB(255, 255, 255));
  gui::CPrintInfo info;
  report.BeginPrinting(&memory, &info);
  info.m_nCurPage = 1;
  info.m_rectDraw = {0, 0, 827, 1169};
  report.PrintPage(&memory, &info).reset();
  memory.DeleteDC();
  QImage image = page.image()->copy();
  EXPECT_TRUE(image.save(QString::fromUtf8(ORV_TEST_BIN_DIR "/report_page.png")));
  // Ink only inside the page's margins, and some of it inside the body area.
  int inked_outside = 0, inked_body = 0;
  const gui::RECT a = report.area();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (QColor(image.pixel(x, y)).lightness() > 200) continue;
      if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2) ++inked_outside;
      if (x > a.left && x < a.right && y > a.top && y < a.bottom) ++inked_body;
    }
  }
  EXPECT_EQ(inked_outside, 0);
  EXPECT_GT(inked_body, 100);
}

}  // namespace
}  // namespace orv
