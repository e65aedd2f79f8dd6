// The help file and its window (see help_file.h).
#include "platform/gui/help_file.h"

#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>

#include <fstream>
#include <optional>

namespace orv::gui {
namespace {

// "topic <number> "<title>"": the context and the title, or none.
std::optional<std::pair<uint32_t, std::string>> TopicLine(std::string_view line) {
  constexpr std::string_view kWord = "topic ";
  if (line.substr(0, kWord.size()) != kWord) return std::nullopt;
  size_t at = kWord.size();
  uint64_t context = 0;
  size_t digits = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    context = context * 10 + uint64_t(line[at++] - '0');
    // Both limits are tested after every digit, so the 64-bit value never gets near overflow.
    // 4294967295 passes, 4294967296 fails on its value, and eleven zeros fail on their count.
    if (++digits > 10 || context > 0xFFFFFFFFu) return std::nullopt;
  }
  // The size test comes before the two reads and keeps them inside the line, so "topic 7" without
  // a title stops here.
  if (digits == 0 || at + 2 > line.size() || line[at] != ' ' || line[at + 1] != '"') return std::nullopt;
  const size_t start = at + 2;
  // The first quote ends the title, so a title cannot hold one; whatever follows it must be blank.
  const size_t end = line.find('"', start);
  if (end == std::string_view::npos || end - start > kHelpTitleMax) return std::nullopt;
  if (line.find_first_not_of(" \t\r", end + 1) != std::string_view::npos) return std::nullopt;
  return std::make_pair(uint32_t(context), std::string(line.substr(start, end - start)));
}

}  // namespace

// On false the map may still hold the topics read before the bad line, so callers must not use it
// then.
bool ParseHelpFile(std::string_view text, std::map<uint32_t, HelpTopic>* topics) {
  topics->clear();
  if (text.size() > kHelpFileMax) return false;
  HelpTopic* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // This also applies inside a topic's text: a text line starting with "topical" is taken as a
    // topic line and fails the parse.
    if (line.substr(0, 5) == "topic") {
      auto topic = TopicLine(line);
      if (!topic) return false;
      auto [it, added] = topics->emplace(topic->first, HelpTopic{topic->second, ""});
      if (!added) return false;
      // Map elements stay where they are as others are added, so the pointer holds until the next
      // topic line moves it.
      current = &it->second;
      continue;
    }
    if (current == nullptr) {
      // Before the first topic only comments and blank lines.
      if (!line.empty() && line[0] != '#' && line.find_first_not_of(" \t\r") != std::string_view::npos) {
        return false;
      }
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    current->text.append(line);
    current->text.push_back('\n');
  }
  // A topic's text ends at its last non-blank line.
  for (auto& [context, topic] : *topics) {
    // Leading blank lines stay. "Hi\n\n" has its last non-blank at 1 and is cut to 2 characters; a
    // text of blanks only becomes empty.
    size_t last = topic.text.find_last_not_of(" \t\n");
    topic.text.resize(last == std::string::npos ? 0 : last + 1);
  }
  return true;
}

bool FindHelpTopic(const std::string& path, uint32_t context, HelpTopic* topic) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The buffer is one byte over the limit, so a larger file fails the size test in ParseHelpFile
  // instead of being cut and parsed.
  std::string text(kHelpFileMax + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  std::map<uint32_t, HelpTopic> topics;
  if (!ParseHelpFile(text, &topics)) return false;
  auto it = topics.find(context);
  if (it == topics.end()) return false;
  *topic = it->second;
  return true;
}

HelpTopic HelpOnHelpTopic() {
  return HelpTopic{"Using Help",
                   "The help window shows one topic at a time. Scroll with the arrow and page keys; "
                   "press Escape or close the window when you are done. Contents on the Help menu lists the topics."};
}

void ShowHelpTopic(const HelpTopic& topic) {
  // Closing the window deletes it, which sets this pointer to null; the next call then builds a
  // new one.
  static QPointer<QTextBrowser> window;
  if (window.isNull()) {
    window = new QTextBrowser();
    window->setObjectName("orv_help_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(480, 360);
    // Escape closes the help window, as it closes the program's dialogs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
  }
  window->setWindowTitle(QString::fromUtf8(topic.title.c_str()));
  // Set as plain text, so that markup in a topic shows as written.
  window->setPlainText(QString::fromUtf8(topic.text.c_str()));
  window->show();
  window->raise();
}

}  // namespace orv::gui
