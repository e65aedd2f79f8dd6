#include "platform/gui/display_lost.h"

#include <QString>
#include <QtGlobal>

namespace orv::gui {
namespace {

void (*g_handler)() = nullptr;
QtMessageHandler g_previous = nullptr;

// The toolkit's X platform reports a broken connection with this warning,
// then calls exit().
constexpr const char* kConnectionBroke = "The X11 connection broke";

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_previous != nullptr) {
    g_previous(type, context, text);
  } else {
    qt_message_output(type, context, text);
  }
  if (g_handler != nullptr && text.startsWith(QLatin1String(kConnectionBroke))) {
    void (*handler)() = g_handler;
    g_handler = nullptr;  // once
    handler();
  }
}

}  // namespace

void SetDisplayLostHandler(void (*handler)()) {
  g_handler = handler;
  static bool installed = false;
  if (handler != nullptr && !installed) {
    installed = true;
    g_previous = qInstallMessageHandler(OnMessage);
  }
}

}  // namespace orv::gui
