// The error report dialog: a chain of three statuses stepped both ways,
// prompts with no answers and with two, OK and Cancel, a missing chain, a
// description of 150 lines shown whole, the routing of RunErrorReport by the
// reporter's flags, the prompt answer records read from the resources, and
// a screenshot of the dialog with layout checks.
#include "guilib/error_report_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adminlib/admin_session.h"
#include "adminlib/server_machine.h"
#include "engine/ct_engine.h"
#include "guilib/error_report.h"
#include "guilib/report_page.h"
#include "platform/gui/printer_dc.h"
#include "platform/host_path.h"
#include "tests/helpers/installation.h"
#include "platform/gui/button.h"
#include "platform/gui/common_dialogs.h"
#include "platform/gui/edit.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

using gui::UINT;

// Runs the error report dialog without a user: each test builds a status chain, installs a modal
// hook that inspects the open dialog and presses its buttons, and checks the answer that comes
// back. Messages, answer records, the dialog template and strings come from in-memory sources
// filled by the fixture. Further tests cover the choice between dialog and console, reading of
// answer records including random damaged ones, and printing to PDF. The hook and the resource
// handle are process-wide, so they are cleared after each test.
constexpr StatusCode kFirst = 0x210047;   // APBU-71
constexpr StatusCode kSecond = 0x210048;  // APBU-72
constexpr StatusCode kThird = 0x210049;   // APBU-73
constexpr StatusCode kLong = 0x21004A;    // APBU-74
// Ids of answer records, not of statuses. The first record links to the second, which makes a
// prompt with two answers.
constexpr uint32_t kTwoAnswers = 0x2D0010;
constexpr uint32_t kSecondAnswer = 0x2D0011;

// Answer record: text id at 0, code at 10, next record at 24 (28 bytes).
std::vector<uint8_t> AnswerRecord(uint32_t text_id, uint16_t code, uint32_t next) {
  std::vector<uint8_t> r(28, 0);
  // Numbers are stored low byte first: text id 0x2D0200 becomes 00 02 2D 00.
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(text_id >> (8 * i));
  r[10] = uint8_t(code);
  r[11] = uint8_t(code >> 8);
  // A next id of 0 ends the list, and the unset bytes in between stay zero.
  for (int i = 0; i < 4; ++i) r[24 + i] = uint8_t(next >> (8 * i));
  return r;
}

// What `run` printed on standard output.
template <typename Run>
std::string StandardOutputOf(Run run) {
  // Text still buffered from earlier output must leave before descriptor 1 is redirected, or it
  // would be counted as output of the run.
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  // A duplicate of the real standard output is kept so that it can be put back after the run.
  int saved = dup(1);
  dup2(fileno(file), 1);
  run();
  // Flushed while descriptor 1 still leads to the temporary file; after the switch back, the
  // remaining text would go to the real output and be missing from the result.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // The redirected descriptor shares its file position with this stream, so reading has to start
  // again from the beginning.
  std::rewind(file);
  // The character is held in an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
  std::fclose(file);
  return text;
}

// The template as the family's resource source has it (dialog units).
gui::DialogTemplate ReportTemplate() {
  using namespace gui;
  const uint32_t child = WS_CHILD | WS_VISIBLE;
  // Both text fields are read-only, wrap by having no horizontal scroll style, and scroll
  // vertically, so a long description can be reached in full.
  const uint32_t text_box = child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY;
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.cx = 296;
  t.cy = 216;
  t.caption = "Error Report";
  t.font_face = "DejaVu Sans";
  t.point_size = 8;
  // The four radio buttons need consecutive ids starting at kIdcReportAnswer1, because the tests
  // reach them by adding 0 to 3. WS_GROUP on the first one opens the radio group and on the Back
  // button ends it. Labels that are not looked up share the id 0xFFFF, and the ids 1 and 2 are the
  // standard OK and Cancel.
  t.items = {
      {"STATIC", kIdcReportHeading, "", child, 0, 7, 7, 214, 10},
      {"STATIC", 0xFFFF, "Status", child | SS_RIGHT, 0, 224, 7, 30, 10},
      {"STATIC", kIdcReportPosition, "", child | SS_RIGHT, 0, 257, 7, 32, 10},
      {"STATIC", 0xFFFF, "Description:", child, 0, 7, 21, 120, 9},
      {"EDIT", kIdcReportDescription, "", text_box, 0, 7, 31, 282, 62},
      {"STATIC", 0xFFFF, "Recommendation:", child, 0, 7, 97, 120, 9},
      {"EDIT", kIdcReportRecommendation, "", text_box, 0, 7, 107, 282, 36},
      {"BUTTON", 0xFFFF, "Answer", child | BS_GROUPBOX, 0, 7, 148, 200, 62},
      {"BUTTON", kIdcReportAnswer1, "Answer &1", child | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 13, 160, 190, 10},
      {"BUTTON", kIdcReportAnswer1 + 1, "Answer &2", child | BS_AUTORADIOBUTTON, 0, 13, 172, 190, 10},
      {"BUTTON", kIdcReportAnswer1 + 2, "Answer &3", child | BS_AUTORADIOBUTTON, 0, 13, 184, 190, 10},
      {"BUTTON", kIdcReportAnswer1 + 3, "Answer &4", child | BS_AUTORADIOBUTTON, 0, 13, 196, 190, 10},
      {"BUTTON", kIdcReportTowardsFirst, "<< &Back", child | WS_GROUP | WS_TABSTOP, 0, 214, 152, 36, 14},
      {"BUTTON", kIdcReportTowardsLast, "&Next >>", child | WS_TABSTOP, 0, 253, 152, 36, 14},
      {"BUTTON", 1, "OK", child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 214, 174, 75, 14},
      {"BUTTON", 2, "Cancel", child | WS_TABSTOP, 0, 214, 192, 75, 14},
  };
  return t;
}

// Holds the message texts, resources and reporter that the dialog reads, with both reporter flags
// set so that the plain case leads to the dialog. Tests change single records or flags on top of
// this state.
class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    messages_.Standard();
    const struct {
      StatusCode code;
      const char* text;
      const char* advice;
    } statuses[] = {
        {kFirst, "The drive could not be reserved.", "Free the drive."},
        {kSecond, "The medium could not be mounted.", "Load a medium."},
        {kThird, "The operation stopped.", "Run it again."},
    };
    for (const auto& s : statuses) {
      // The three statuses belong to class 5, whose name gives the \"ERROR\" part of the heading.
      // Table 48 supplies the description and table 64 the recommendation.
      messages_.Header(s.code, 5, 0x170000, s.code, s.code);
      messages_.Text(48, s.code, s.text);
      messages_.Text(64, s.code, s.advice);
    }
    std::string lines;
    // The last line gets no line feed, so 150 feeds make 151 lines and no empty one at the end.
    for (int i = 1; i <= 151; ++i) lines += "line " + std::to_string(i) + (i < 151 ? "\n" : "");
    messages_.Header(kLong, 5, 0x170000, kLong, kLong);
    messages_.Text(48, kLong, lines);
    // The first answer has code 7 and links to the second, which has code 9 and ends the list.
    // These codes, not the button positions, are what the dialog returns.
    messages_.Raw(5, kTwoAnswers, AnswerRecord(0x2D0200, 7, kSecondAnswer));
    messages_.Raw(5, kSecondAnswer, AnswerRecord(0x2D0201, 9, 0));
    messages_.Texts({{0x2D0200, "Try again"}, {0x2D0201, "Go on without the drive"}});
    resources_.AddDialog(kIddErrorReport, ReportTemplate());
    resources_.Add(kIdsErrorReportHeading, "Message ");
    gui::AfxSetResourceHandle(&resources_);
    reporter_.display_flag = 1;
    reporter_.prompt_flag = 1;
  }
  void TearDown() override {
    // Hooks capture locals of the test by reference, so none may stay installed once the test has
    // returned.
    gui::SetModalHook(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }

  // First, second, third: the first status stays first.
  static Status Chain(std::initializer_list<StatusCode> codes) {
    Status chain;
    // The returned Status owns the chain. Tests hand the dialog a bare pointer from it, so it must
    // outlive the dialog.
    for (StatusCode c : codes) STATUS_Chain(&chain, STATUS_New(c, nullptr, ""));
    return chain;
  }
  // The control must exist in the template and be a button, as the cast is unchecked.
  static void Press(CErrorReportDlg* d, UINT id) { static_cast<gui::CButton*>(d->GetDlgItem(id))->Click(); }
  static bool Enabled(CErrorReportDlg* d, UINT id) { return d->GetDlgItem(id)->IsWindowEnabled(); }
  // Asks for the control's own hidden flag. Qt's isVisible would also be false for a shown control
  // whose dialog is not on screen.
  static bool Visible(CErrorReportDlg* d, UINT id) { return !d->GetDlgItem(id)->widget()->isHidden(); }

  test::TestMessages messages_;
  gui::StringTableSource resources_;
  StatusReporter reporter_{};
};

TEST_F(ErrorReportTest, ThreeStatusesSteppedBothWays) {
  Status chain = Chain({kFirst, kSecond, kThird});
  int opened = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    ++opened;
    EXPECT_EQ(info.template_id, kIddErrorReport);
    auto* d = static_cast<CErrorReportDlg*>(info.window);
    struct Step {
      // Steps are cumulative: each press starts from the status the previous row ended on.
      UINT press;  // 0: as opened
      const char* heading;
      const char* position;
      const char* description;
      const char* recommendation;
      bool towards_first, towards_last;
    };
    // The dialog opens on the last status of the chain and counts from there, so 1/3 is kThird and
    // 3/3 is kFirst. The button that would leave the chain is disabled at either end.
    const Step steps[] = {
        {0, "ERROR: APBU-73", "1/3", "The operation stopped.", "Run it again.", true, false},
        {kIdcReportTowardsFirst, "ERROR: APBU-72", "2/3", "The medium could not be mounted.", "Load a medium.", true, true},
        {kIdcReportTowardsFirst, "ERROR: APBU-71", "3/3", "The drive could not be reserved.", "Free the drive.", false, true},
        {kIdcReportTowardsLast, "ERROR: APBU-72", "2/3", "The medium could not be mounted.", "Load a medium.", true, true},
        {kIdcReportTowardsLast, "ERROR: APBU-73", "1/3", "The operation stopped.", "Run it again.", true, false},
    };
    for (const Step& s : steps) {
      if (s.press != 0) Press(d, s.press);
      EXPECT_EQ(d->GetDlgItemText(kIdcReportHeading), s.heading);
      EXPECT_EQ(d->GetDlgItemText(kIdcReportPosition), s.position);
      EXPECT_EQ(d->GetDlgItemText(kIdcReportDescription), s.description);
      EXPECT_EQ(d->GetDlgItemText(kIdcReportRecommendation), s.recommendation);
      EXPECT_EQ(Enabled(d, kIdcReportTowardsFirst), s.towards_first) << s.position;
      EXPECT_EQ(Enabled(d, kIdcReportTowardsLast), s.towards_last) << s.position;
    }
    // At the ends of the chain moving does nothing.
    d->SendMessage(gui::WM_COMMAND, kIdcReportTowardsLast);
    // The command was sent straight to the dialog because the button is disabled here, so the
    // handler itself has to respect the end of the chain.
    EXPECT_EQ(d->position(), 1);
    EXPECT_EQ(d->current()->code, kThird);
    return gui::IDOK;
  });
  EXPECT_EQ(ShowErrorReport(&reporter_, chain.get(), 0), 0);
  // Checks made inside a hook are skipped silently if no dialog opens, so the count proves that
  // they ran.
  EXPECT_EQ(opened, 1);
}

TEST_F(ErrorReportTest, PromptsAnswersOkAndCancel) {
  struct Case {
    const char* name;
    uint32_t prompt;
    UINT check;   // 0: leave the first answer checked
    int press;
    uint16_t answer;
  };
  // The answer is the code stored in the checked button's record: 7 for the first, 9 for the
  // second. Cancel gives 0 even though the second answer was checked, and a prompt of 0 gives 0
  // because it has no answers.
  const Case cases[] = {
      {"no answers, OK", 0, 0, gui::IDOK, 0},
      {"two answers, first", kTwoAnswers, 0, gui::IDOK, 7},
      {"two answers, second", kTwoAnswers, kIdcReportAnswer1 + 1, gui::IDOK, 9},
      {"cancel", kTwoAnswers, kIdcReportAnswer1 + 1, gui::IDCANCEL, 0},
  };
  for (const Case& c : cases) {
    Status chain = Chain({kFirst});
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      auto* d = static_cast<CErrorReportDlg*>(info.window);
      // The first button is checked in every case, even when the prompt has no answers and the
      // buttons are hidden.
      EXPECT_EQ(d->IsDlgButtonChecked(kIdcReportAnswer1), gui::BST_CHECKED) << c.name;
      if (c.prompt == 0) {
        for (UINT id = kIdcReportAnswer1; id < kIdcReportAnswer1 + 4; ++id) EXPECT_FALSE(Visible(d, id)) << c.name << id;
      } else {
        EXPECT_EQ(d->GetDlgItemText(kIdcReportAnswer1), "Try again");
        EXPECT_EQ(d->GetDlgItemText(kIdcReportAnswer1 + 1), "Go on without the drive");
        EXPECT_TRUE(Visible(d, kIdcReportAnswer1));
        EXPECT_TRUE(Visible(d, kIdcReportAnswer1 + 1));
        EXPECT_FALSE(Visible(d, kIdcReportAnswer1 + 2));
        EXPECT_FALSE(Visible(d, kIdcReportAnswer1 + 3));
      }
      if (c.check != 0) Press(d, c.check);
      // The hook's return value ends the dialog as if that button had been pressed, so an answer
      // has to be checked before this point.
      return c.press;
    });
    EXPECT_EQ(ShowErrorReportEx(&reporter_, chain.get(), c.prompt), c.answer) << c.name;
  }
}

TEST_F(ErrorReportTest, HeadingWithoutASeverityName) {
  // The heading normally starts with the class name. With none, the resource string \"Message \"
  // takes its place, and the low word 0x4B gives the number 75.
  messages_.Class(7, 4, 0x106, 0x1B47, 0xC4F);  // a class without a name
  messages_.Header(0x21004B, 7, 0x170000, kFirst, kFirst);
  Status chain = Chain({0x21004B});
  std::string heading;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    heading = static_cast<CErrorReportDlg*>(info.window)->GetDlgItemText(kIdcReportHeading);
    return gui::IDOK;
  });
  ShowErrorReport(&reporter_, chain.get(), 0);
  EXPECT_EQ(heading, "Message APBU-75");
}

TEST_F(ErrorReportTest, MissingChainShowsNothing) {
  int opened = 0;
  gui::SetModalHook([&](const gui::ModalInfo&) {
    ++opened;
    return gui::IDOK;
  });
  // The prompt is a valid one with two answers, so the 0 comes from the missing chain and not from
  // the prompt.
  EXPECT_EQ(ShowErrorReport(&reporter_, nullptr, kTwoAnswers), 0);
  EXPECT_EQ(opened, 0);
}

TEST_F(ErrorReportTest, ADescriptionOf150LineFeedsShowsWhole) {
  Status chain = Chain({kLong});
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    auto* d = static_cast<CErrorReportDlg*>(info.window);
    auto* edit = static_cast<gui::CEdit*>(d->GetDlgItem(kIdcReportDescription));
    EXPECT_EQ(edit->GetLineCount(), 151);
    std::string text = edit->GetWindowText();
    // Each line feed is shown as CR LF, so the first two lines take 6 + 2 + 6 = 14 characters; the
    // last two take 8 + 2 + 8 = 18.
    EXPECT_EQ(text.substr(0, 14), "line 1\r\nline 2");
    EXPECT_EQ(text.substr(text.size() - 18), "line 150\r\nline 151");
    EXPECT_TRUE(edit->IsReadOnly());
    return gui::IDOK;
  });
  ShowErrorReport(&reporter_, chain.get(), 0);
}

TEST_F(ErrorReportTest, EditSetTextCrLfForms) {
  gui::CWnd parent;
  ASSERT_TRUE(parent.Create(nullptr, gui::RECT{0, 0, 200, 200}, "parent"));
  gui::CEdit edit;
  ASSERT_TRUE(edit.Create(gui::WS_CHILD | gui::WS_VISIBLE | gui::ES_MULTILINE | gui::ES_READONLY,
                          gui::RECT{0, 0, 200, 200}, &parent, 1));
  struct Case {
    std::optional<std::string> text;
    const char* shown;
    int lines;
  };
  // Two bare line feeds make three empty lines. A missing text empties the field, which still
  // counts as one line.
  const Case cases[] = {
      {std::string("a\nb"), "a\r\nb", 2},
      {std::string("\n\n"), "\r\n\r\n", 3},
      {std::nullopt, "", 1},
      {std::string("plain"), "plain", 1},
  };
  for (const Case& c : cases) {
    // The same field serves all the cases, so each call must also replace the text left by the one
    // before.
    EditSetTextCrLf(&edit, c.text);
    EXPECT_EQ(edit.GetWindowText(), c.shown);
    EXPECT_EQ(edit.GetLineCount(), c.lines);
    // Starting at -1 shows that GetSel really wrote its results. A selection of 0 to 0 means that
    // nothing is selected and the caret is at the start of the text.
    int start = -1, end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
  }
}

TEST_F(ErrorReportTest, RoutingByTheReportersFlags) {
  messages_.Raw(5, 0x2D0001, AnswerRecord(0x2D0200, 4, 0));  // default answer 4
  struct Case {
    const char* name;
    uint8_t display, through_callback;
    uint32_t console_flags;
    bool dialog;
    bool printed;
    uint16_t answer;
  };
  // The dialog needs the display flag, the prompt flag and a class whose flags allow showing.
  // Without the prompt flag the report goes to the console; without either of the others nothing
  // appears. Where no dialog runs, the answer is the default 4 from record 0x2D0001.
  const Case cases[] = {
      {"dialog", 1, 1, 0x106, true, false, 2},
      {"console", 1, 0, 0x106, false, true, 4},
      {"display off", 0, 1, 0x106, false, false, 4},
      {"class not shown", 1, 1, 0, false, false, 4},
  };
  for (const Case& c : cases) {
    // The class is defined again for each case, since its flags are part of what decides the
    // route.
    messages_.Class(5, 4, c.console_flags, 0x1B47, 0xC4F, "ERROR");
    reporter_.display_flag = c.display;
    reporter_.prompt_flag = c.through_callback;
    Status chain = Chain({kFirst, kSecond});
    int opened = 0;
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      ++opened;
      static_cast<CErrorReportDlg*>(info.window)->CheckRadioButton(kIdcReportAnswer1, kIdcReportAnswer1 + 3, kIdcReportAnswer1);
      // OK is pressed through the real button here, so the dialog ends itself and the hook returns
      // no button id.
      Press(static_cast<CErrorReportDlg*>(info.window), gui::IDOK);
      return 0;
    });
    // The dialog object is built for every case; RunErrorReport decides whether it is run.
    CErrorReportDlg dlg(&reporter_, chain.get(), 0x2D0001, 1);
    uint16_t answer = 0;
    std::string printed = StandardOutputOf([&] { answer = RunErrorReport(&reporter_, chain.get(), 0x2D0001, &dlg); });
    EXPECT_EQ(opened, c.dialog ? 1 : 0) << c.name;
    // APBU-72 is the second status of the chain, so finding it shows that the console report
    // reached past the first one.
    EXPECT_EQ(printed.find("APBU-72") != std::string::npos, c.printed) << c.name << printed;
    EXPECT_EQ(answer, c.dialog ? 4 : c.answer) << c.name;
  }
  // Without a dialog the callback answers 0.
  messages_.Class(5, 4, 0x106, 0x1B47, 0xC4F, "ERROR");
  reporter_.display_flag = 1;
  reporter_.prompt_flag = 1;
  Status chain = Chain({kFirst});
  // The answer is 0 and not the default 4: the flags still choose the dialog route, and there is
  // no dialog to ask.
  EXPECT_EQ(RunErrorReport(&reporter_, chain.get(), 0x2D0001, nullptr), 0);
}

TEST_F(ErrorReportTest, AnswerRecordsOfAPrompt) {
  const std::string long_text(120, 'x');
  messages_.Raw(5, 0x2D0020, AnswerRecord(0x2D0220, 1, 0x2D0021));
  messages_.Raw(5, 0x2D0021, AnswerRecord(0x2D0221, 2, 0x2D0022));  // its text is missing
  messages_.Raw(5, 0x2D0030, AnswerRecord(0x2D0220, 3, 0x2D0099));  // the next record is missing
  messages_.Raw(5, 0x2D0040, std::vector<uint8_t>(12, 0));          // a record without a text
  messages_.Text(1, 0x2D0220, long_text);
  struct Case {
    uint32_t prompt;
    size_t answers;
    int hide_from;
    bool text_failed;
  };
  // In an intact list hide_from equals the number of answers, so the buttons from that index on
  // are hidden: 2 for two answers, 0 for no prompt. A list that breaks off gives 4, one past the
  // last button. text_failed is set when a record was read but its text was not found, and stays
  // false when the record itself is missing.
  const Case cases[] = {
      {0, 0, 0, false},           {kTwoAnswers, 2, 2, false}, {0x2D0020, 1, 4, true},
      {0x2D0030, 1, 4, false},    {0x2D0040, 0, 4, true},     {0x2D0099, 0, 4, false},
  };
  for (const Case& c : cases) {
    PromptAnswers a = ReadPromptAnswers(c.prompt);
    EXPECT_EQ(a.answers.size(), c.answers) << std::hex << c.prompt;
    EXPECT_EQ(a.hide_from, c.hide_from) << std::hex << c.prompt;
    EXPECT_EQ(a.text_failed, c.text_failed) << std::hex << c.prompt;
  }
  // An answer text longer than its buffer is cut to 79 characters.
  PromptAnswers a = ReadPromptAnswers(0x2D0030);
  // Stops the test if the list is empty, because the next lines index its first element.
  ASSERT_EQ(a.answers.size(), 1u);
  EXPECT_EQ(a.answers[0].text, long_text.substr(0, 79));
  EXPECT_EQ(a.answers[0].code, 3);
}

// Answer records and texts come from a resource file: damaged ones of any
// length never overrun the record or the answer buffer, and a cycle of
// records stops at four answers.
TEST_F(ErrorReportTest, DamagedAnswerRecordsFuzz) {
  // A fixed seed makes every run use the same records, so a failing round can be repeated.
  uint32_t seed = 0x2D0000;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    // Records and texts of the previous round must go, or they could fill in for ones this round
    // leaves damaged.
    messages_.Clear();
    for (uint32_t id = 0x2D0000; id < 0x2D0004; ++id) {
      // Lengths run from 0 to 39, on both sides of the 28 bytes of a full record.
      std::vector<uint8_t> record(next() % 40);
      for (uint8_t& b : record) b = uint8_t(next() >> 16);
      // Point the ids at each other often enough to reach later records.
      if (record.size() >= 28 && next() % 2) {
        // Writes a next id between 0x2D0000 and 0x2D0003, low byte first. A record may point to
        // itself or back to an earlier one, which is how cycles arise.
        record[24] = uint8_t(next() % 4), record[25] = 0x00, record[26] = 0x2D, record[27] = 0x00;
      }
      if (record.size() >= 4 && next() % 2) {
        // Aims the text id at one of the four texts as well, so that some records get past the
        // text lookup.
        record[0] = uint8_t(next() % 4), record[1] = 0x00, record[2] = 0x2D, record[3] = 0x00;
      }
      messages_.Raw(5, id, record);
      // Up to 199 characters, so that many texts exceed the 79 that an answer can hold.
      std::string text(next() % 200, 'a');
      messages_.Text(1, id, text);
    }
    PromptAnswers a = ReadPromptAnswers(0x2D0000 + next() % 4);
    ASSERT_LE(a.answers.size(), 4u);
    for (const PromptAnswer& answer : a.answers) ASSERT_LE(answer.text.size(), 79u);
  }
}

// Every visible control lies inside the client area, no two overlap (the
// group box holds its radio buttons), and no label is cut.
TEST_F(ErrorReportTest, Screenshot) {
  Status chain = Chain({kFirst, kSecond, kThird});
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    // The prompt with two answers is used so that the radio buttons inside the group box are part
    // of the checked layout.
    test::CheckDialogLayout(info.window->widget(), "error_report_dialog.png");
    return gui::IDCANCEL;
  });
  EXPECT_EQ(ShowErrorReport(&reporter_, chain.get(), kTwoAnswers), 0);
}

// The print button: the plain form prints the chain into the chosen PDF;
// the family's form prints nothing, and shows nothing, when no session opens
// on the current installation.
TEST_F(ErrorReportTest, PrintButtonPrintsTheChain) {
  gui::DialogTemplate t = ReportTemplate();
  t.items.push_back({"BUTTON", kIdcReportPrint, "&Print", gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_TABSTOP, 0,
                     214, 132, 75, 14});
  // Registered under the same id as the fixture's template, so the dialog is built with the print
  // button.
  resources_.AddDialog(kIddErrorReport, t);
  resources_.Add(0xE000, "Kestrali");
  test::ScratchDir dir;
  const std::string pdf = dir.File("chain.pdf");
  Status chain = Chain({kFirst, kSecond, kThird});
  for (bool ex : {false, true}) {
    int print_dialogs = 0;
    std::vector<std::string> boxes;
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      // The hook is entered again while it is still running: pressing Print inside the report
      // dialog opens the print dialog. Caption and template id tell the dialogs apart.
      if (info.caption == "Print") {
        ++print_dialogs;
        // Stands for the user choosing a file, which is where the printed chain must end up.
        static_cast<gui::PRINTDLG*>(info.fields)->output_file = pdf;
        return gui::IDOK;
      }
      if (info.template_id != kIddErrorReport) {
        // Other boxes are recorded instead of failing at once; the list must be empty for both
        // forms.
        boxes.push_back(info.text);
        return gui::IDOK;
      }
      auto* d = static_cast<CErrorReportDlg*>(info.window);
      EXPECT_TRUE(Enabled(d, kIdcReportPrint));
      Press(d, kIdcReportPrint);
      return gui::IDCANCEL;
    });
    if (ex) {
      CErrorReportDlgEx dialog(&reporter_, chain.get(), 0, 1);
      dialog.Run();
    } else {
      CErrorReportDlg dialog(&reporter_, chain.get(), 0, 1);
      dialog.Run();
    }
    EXPECT_TRUE(boxes.empty());
    struct stat st;
    if (ex) {
      EXPECT_EQ(print_dialogs, 0);
    } else {
      EXPECT_EQ(print_dialogs, 1);
      // The file must exist before its size is read, so a failure here ends the test.
      ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
      EXPECT_GT(st.st_size, 0);
      ::unlink(pdf.c_str());
    }
  }
}


// The family's form against a real installation: the print button prints
// the chain, and the report carries the installation's name as subtitle.
TEST_F(ErrorReportTest, FamilyFormPrintsTheInstallationNameAsSubtitle) {
  gui::DialogTemplate t = ReportTemplate();
  t.items.push_back({"BUTTON", kIdcReportPrint, "&Print", gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_TABSTOP, 0,
                     214, 132, 75, 14});
  resources_.AddDialog(kIddErrorReport, t);
  resources_.Add(0xE000, "Kestrali");
  resources_.Add(kIdsInstallationReportTitle, "Installation report");
  setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
  unsetenv("ORV_NETWORK_FILE");
  // Tables left by an earlier test are released first, so that CT_Init starts from a clean state.
  CT_ReleaseTables();
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  test::ScratchDir dir;
  test::InstallationOptions options;
  options.resource_files = false;
  ASSERT_TRUE(test::MakeInstallation(dir.File("inst"), options));
  std::filesystem::create_directories(dir.File("registry"));
  CNetworkLister lister;
  // The list keeps using the lister and the cache set uses both, so they are declared in this
  // order and destroyed in reverse.
  CInstallationList list(&lister);
  ASSERT_TRUE(list.OpenRegistry(platform::HostDirectoryToSystem(dir.File("registry")).c_str()).ok());
  uint32_t number = 0;
  // Registration fills in the number by which the installation is selected below, and gives it the
  // name expected as subtitle.
  ASSERT_TRUE(list.RegisterInstallation(platform::HostDirectoryToSystem(dir.File("inst")).c_str(),
                                        "North Site", &number).ok());
  CDatabaseCacheSet set(&list, &lister);
  // The dialog receives none of these objects; it has to find the installation through this
  // selection, which must therefore come before Run.
  list.SelectInstallation(number);

  Status chain = Chain({kFirst, kSecond, kThird});
  const std::string pdf = dir.File("installation.pdf");
  int print_dialogs = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.caption == "Print") {
      ++print_dialogs;
      static_cast<gui::PRINTDLG*>(info.fields)->output_file = pdf;
      return gui::IDOK;
    }
    if (info.template_id != kIddErrorReport) return gui::IDOK;
    auto* d = static_cast<CErrorReportDlgEx*>(info.window);
    Press(d, kIdcReportPrint);
    // What the button printed, drawn again on a context the test keeps.
    std::unique_ptr<CReportPage> report = d->MakeReport();
    EXPECT_NE(report, nullptr);
    // EXPECT_NE does not stop the test, so the pointer is checked again before it is used.
    if (report != nullptr) {
      gui::CPrinterDC dc;
      EXPECT_TRUE(dc.CreatePdf(dir.File("again.pdf")));
      gui::CPrintInfo print_info;
      // The order follows a normal print job: the report prepares itself, then the document
      // starts, and the page is drawn between StartPage and EndPage.
      report->BeginPrinting(&dc, &print_info);
      gui::DOCINFO doc;
      EXPECT_GT(dc.StartDoc(&doc), 0);
      print_info.m_nCurPage = 1;
      // The report lays itself out within this rectangle, here the full printable area of the
      // page.
      print_info.m_rectDraw = {0, 0, dc.GetDeviceCaps(gui::HORZRES), dc.GetDeviceCaps(gui::VERTRES)};
      dc.StartPage();
      report->PrintPage(&dc, &print_info).reset();
      dc.EndPage();
      dc.EndDoc();
      bool subtitle = false, title = false;
      for (const gui::PrintRecord& r : dc.records()) {
        // Title and subtitle may be drawn as separate pieces of text, so each flag collects its
        // match over all the records.
        subtitle = subtitle || r.text.find("North Site") != std::string::npos;
        title = title || r.text.find("Installation report") != std::string::npos;
      }
      EXPECT_TRUE(subtitle);
      EXPECT_TRUE(title);
    }
    return gui::IDCANCEL;
  });
  CErrorReportDlgEx dialog(&reporter_, chain.get(), 0, 1);
  dialog.Run();
  // One dialog comes from the button. The MakeReport call in the hook must not ask for a printer
  // again.
  EXPECT_EQ(print_dialogs, 1);
  struct stat st;
  ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // The engine's tables and the computer name belong to the whole process, so they are cleared for
  // the tests that follow.
  CT_CloseAll();
  CT_ReleaseTables();
  unsetenv("ORV_COMPUTERNAME");
}

}  // namespace
}  // namespace orv
