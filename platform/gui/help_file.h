// The help file of the windowed programs: a readable text file next to the
// program (its name is a string of the resources), holding topics by
// context id:
//
//   topic <context id> "<title>"
//   <text lines of the topic, up to the next topic line>
//
// Lines starting with '#' outside a topic's text are comments; context 0 is
// the contents topic. The file is read as untrusted: a file larger than
// kHelpFileMax, or a topic line that is not exactly of the form above, makes
// the whole file unusable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orv::gui {

inline constexpr size_t kHelpFileMax = 1 << 20;
inline constexpr size_t kHelpTitleMax = 128;

struct HelpTopic {
  std::string title;
  std::string text;
};

// Reads the topics of a help file's text; false when the text is malformed.
bool ParseHelpFile(std::string_view text, std::map<uint32_t, HelpTopic>* topics);

// The topic of `context` in the help file at `path`; false when the file
// cannot be read, is malformed or has no such topic.
bool FindHelpTopic(const std::string& path, uint32_t context, HelpTopic* topic);

// The help window's own topic on how to use it.
HelpTopic HelpOnHelpTopic();

// Shows the topic in the process's help window (made on first use; its
// object name is "orv_help_window").
void ShowHelpTopic(const HelpTopic& topic);

}  // namespace orv::gui
