// A program of the family for the channel tests: opens the mailbox of the
// number given, prints "open <result>", then prints one line per message it
// receives ("msg <sender> <code> <length> <payload as hex>", and "front" when
// code 1 brought it to the front). Ends after 30 seconds at the latest.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "guilib/program_channel.h"
#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"

namespace {

using namespace orv;

class MainWnd : public gui::CWnd {
 public:
  CProgramChannel channel;

  gui::LRESULT OnNotify(gui::WPARAM key, gui::LPARAM) {
    CChannelMessage message;
    uint16_t result = channel.Receive(key, &message);
    std::printf("msg %u %u %u ", unsigned(message.GetSender()), unsigned(message.GetCode()),
                unsigned(message.GetLength()));
    for (uint16_t i = 0; i < message.GetLength(); ++i) std::printf("%02x", message.GetPayload()[i]);
    std::printf(" %u\n", unsigned(result));
    if (result == 0 && message.GetCode() == 1) {
      ShowWindow(gui::SW_SHOW);
      BringWindowToTop();
      std::printf("front %d\n", IsWindowVisible());
    }
    std::fflush(stdout);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MainWnd, gui::CWnd)
ON_MESSAGE(WM_CHANNEL_NOTIFY, OnNotify)
END_MESSAGE_MAP()

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gui::EnsureTestApplication();
  MSG_SetNotifier(&gui::PostFromAnyThread);
  MainWnd wnd;
  if (!wnd.Create(nullptr, gui::RECT{0, 0, 200, 100}, "owner")) return 3;
  uint16_t result = wnd.channel.Open(uint16_t(std::atoi(argv[1])), wnd.GetSafeHwnd());
  std::printf("open %u\n", unsigned(result));
  std::fflush(stdout);
  QTimer::singleShot(30000, [] { QApplication::quit(); });
  QApplication::exec();
  return 0;
}
