// The print dialog answered by the test hook, the printer context writing a
// PDF page by page with its list of drawn text, a document that cannot
// start, an aborted document, and the font dialog through the hook.
#include "platform/gui/printer_dc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/gui/common_dialogs.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/helpers/test_env.h"

namespace orv::gui {
namespace {

// The number of page objects in a PDF file.
int PdfPageCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  int pages = 0;
  // The raw bytes are searched, so this counts only page objects written as plain text with this
  // exact spacing.
  for (size_t at = text.find("/Type /Page"); at != std::string::npos; at = text.find("/Type /Page", at + 1)) {
    // The page tree's node, "/Type /Pages", begins with the same eleven characters; comparing
    // twelve tells it apart and leaves it out of the count.
    if (text.compare(at, 12, "/Type /Pages") != 0) ++pages;
  }
  return pages;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
  // The hook is global to the dialogs and may refer to locals of a finished test, so it is cleared
  // before another test can open a dialog.
  void TearDown() override { SetModalHook(nullptr); }
  test::ScratchDir dir_;
};

TEST_F(PrinterTest, PrintDialogChoosesPagesAndAPdfPrinter) {
  std::string pdf = dir_.File("report.pdf");
  std::string seen_caption;
  // The hook takes the user's place: it fills in the dialog's fields, and what it returns becomes
  // the result of DoModal. The fields come as an untyped pointer, so the cast must fit the dialog
  // shown: PRINTDLG here, CHOOSEFONT for the font dialog.
  SetModalHook([&](const ModalInfo& info) {
    seen_caption = info.caption;
    auto* pd = static_cast<PRINTDLG*>(info.fields);
    pd->Flags |= PD_PAGENUMS;
    pd->nFromPage = 2;
    pd->nToPage = 3;
    pd->output_file = pdf;
    return IDOK;
  });
  CPrintInfo info;
  info.SetMinPage(1);
  info.SetMaxPage(9);
  ASSERT_EQ(info.m_pPD->DoModal(), IDOK);
  EXPECT_EQ(seen_caption, "Print");
  EXPECT_EQ(info.GetFromPage(), 2u);
  EXPECT_EQ(info.GetToPage(), 3u);
  EXPECT_EQ(info.m_pPD->GetDeviceName(), pdf);
  std::unique_ptr<CPrinterDC> dc = info.m_pPD->CreatePrinterDC();
  ASSERT_NE(dc, nullptr);
  EXPECT_TRUE(dc->IsPrinting());
  // A4 at 300 dots per inch, less the printer's margins.
  EXPECT_EQ(dc->GetDeviceCaps(LOGPIXELSY), 300);
  // A4 is 210 by 297 mm, which at 300 dots per inch is about 2480 by 3508 dots. The margins can
  // only make the area smaller, hence an upper bound at the full sheet and a looser lower one.
  EXPECT_GT(dc->GetDeviceCaps(HORZRES), 2000);
  EXPECT_LE(dc->GetDeviceCaps(HORZRES), 2480);
  EXPECT_GT(dc->GetDeviceCaps(VERTRES), 3000);
  EXPECT_LE(dc->GetDeviceCaps(VERTRES), 3508);
  EXPECT_EQ(dc->GetDeviceCaps(TECHNOLOGY), DT_RASPRINTER);

  DOCINFO doc;
  doc.lpszDocName = "Report";
  ASSERT_GT(dc->StartDoc(&doc), 0);
  LOGFONT lf;
  lf.lfHeight = -60;
  SetFaceName(&lf, "DejaVu Sans");
  CFont normal;
  normal.CreateFontIndirect(&lf);
  // The same LOGFONT is changed and used again. The font made before must keep its own weight,
  // which the records check below as FW_NORMAL.
  lf.lfWeight = FW_BOLD;
  CFont bold;
  bold.CreateFontIndirect(&lf);
  // Both ends are included, so pages 2 and 3 are drawn, which makes a document of two pages.
  for (UINT page = info.GetFromPage(); page <= info.GetToPage(); ++page) {
    ASSERT_GT(dc->StartPage(), 0);
    dc->SelectObject(&bold);
    dc->TextOut(100, 100, "Title " + std::to_string(page));
    dc->SelectObject(&normal);
    RECT r{100, 200, 1000, 300};
    // DT_NOPREFIX keeps the ampersand as a plain character; without it, it would mark the next
    // letter for underlining.
    dc->DrawText("&Line", &r, DT_SINGLELINE | DT_NOPREFIX);
    ASSERT_GT(dc->EndPage(), 0);
  }
  ASSERT_GT(dc->EndDoc(), 0);
  EXPECT_EQ(dc->pages(), 2);
  EXPECT_EQ(PdfPageCount(pdf), 2);

  const auto& records = dc->records();
  // Two pages with two texts each give four records, in the order they were drawn.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "Title 2");
  // Records number the pages of the output from 1, so the text "Title 2" stands on page 1.
  EXPECT_EQ(records[0].page, 1);
  EXPECT_EQ(records[0].x, 100);
  EXPECT_EQ(records[0].y, 100);
  EXPECT_EQ(records[0].weight, FW_BOLD);
  EXPECT_EQ(records[0].face, "DejaVu Sans");
  EXPECT_EQ(records[0].height, -60);
  EXPECT_EQ(records[1].text, "&Line");
  EXPECT_EQ(records[1].weight, FW_NORMAL);
  EXPECT_EQ(records[1].y, 200);
  EXPECT_EQ(records[2].text, "Title 3");
  EXPECT_EQ(records[2].page, 2);
}

TEST_F(PrinterTest, CancelAndFailedStarts) {
  SetModalHook([](const ModalInfo&) { return IDCANCEL; });
  CPrintDialog cancelled(FALSE);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);

  // An output that cannot be opened: the document does not start.
  CPrinterDC dc;
  // Choosing the output succeeds even though its directory is missing; the failure shows only when
  // the document starts. The page and text calls after it must then fail too and record nothing.
  ASSERT_TRUE(dc.CreatePdf(dir_.File("missing/dir/out.pdf")));
  EXPECT_EQ(dc.StartDoc(nullptr), SP_ERROR);
  EXPECT_EQ(dc.StartPage(), SP_ERROR);
  EXPECT_FALSE(dc.TextOut(0, 0, "x"));
  EXPECT_TRUE(dc.records().empty());
  // A printer Qt does not know.
  CPrinterDC none;
  EXPECT_FALSE(none.CreatePrinter("no such printer"));

  // An aborted document leaves no file behind.
  std::string pdf = dir_.File("aborted.pdf");
  CPrinterDC aborted;
  ASSERT_TRUE(aborted.CreatePdf(pdf));
  ASSERT_GT(aborted.StartDoc(nullptr), 0);
  aborted.StartPage();
  aborted.TextOut(10, 10, "half");
  EXPECT_GT(aborted.AbortDoc(), 0);
  EXPECT_FALSE(Exists(pdf));
}

TEST_F(PrinterTest, FontDialogThroughTheHook) {
  LOGFONT initial;
  initial.lfHeight = -16;
  SetFaceName(&initial, "DejaVu Sans");
  SetModalHook([](const ModalInfo& info) {
    EXPECT_EQ(info.caption, "Font");
    auto* cf = static_cast<CHOOSEFONT*>(info.fields);
    // The dialog hands the caller's font to the hook as its starting value.
    EXPECT_EQ(cf->lpLogFont->lfHeight, -16);
    EXPECT_TRUE(cf->Flags & CF_SCREENFONTS);
    cf->lpLogFont->lfHeight = -20;
    cf->lpLogFont->lfWeight = FW_BOLD;
    SetFaceName(cf->lpLogFont, "DejaVu Serif");
    return IDOK;
  });
  CFontDialog dialog(&initial, CF_SCREENFONTS);
  ASSERT_EQ(dialog.DoModal(), IDOK);
  LOGFONT chosen;
  dialog.GetCurrentFont(&chosen);
  EXPECT_EQ(chosen.lfHeight, -20);
  EXPECT_EQ(dialog.GetFaceName(), "DejaVu Serif");
  EXPECT_TRUE(dialog.IsBold());
  // The size is in tenths of a point: 20 pixels * 72 / 96 is 15 points, given as 150.
  EXPECT_EQ(dialog.GetSize(), 150);  // 20 pixels at 96 per inch: 15 points
  // A face longer than the field is cut and stays terminated.
  SetFaceName(&chosen, std::string(60, 'F').c_str());
  EXPECT_EQ(std::string(chosen.lfFaceName).size(), size_t(LF_FACESIZE - 1));

  SetModalHook([](const ModalInfo& info) {
    // The hook changes the font and then cancels, so -99 must not be taken over.
    static_cast<CHOOSEFONT*>(info.fields)->lpLogFont->lfHeight = -99;
    return IDCANCEL;
  });
  CFontDialog cancelled(&initial);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  cancelled.GetCurrentFont(&chosen);
  // The value is still -16, so neither the cancelled change nor the -20 chosen in the first dialog
  // was written back to the caller's LOGFONT.
  EXPECT_EQ(chosen.lfHeight, -16);
}

}  // namespace
}  // namespace orv::gui
