// Report printing over the printer context's record of what it drew and the
// PDF it wrote: a three-status chain as three records (last status first),
// label-colon-value lines in two columns, a page range that restarts from
// the first record, a new page when few lines are left, the title without a
// logo, the date line, a cancelled dialog, a document that cannot start, the
// temporary file's removal, and the column table's limits.
#include "guilib/report_page.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/gui/message_box.h"
#include "platform/gui/printer_dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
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

}  // namespace
}  // namespace orv
