#include "admin/page_message.h"

#include <string>

#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

int ShowPageMessage(gui::UINT text_id, gui::UINT caption_id, gui::UINT type) {
  std::string text, caption;
  gui::AfxLoadString(text_id, &text);
  // A missing caption leaves the program's name.
  const bool has_caption = gui::AfxLoadString(caption_id, &caption);
  return gui::MessageBox(text, has_caption ? caption.c_str() : nullptr, type);
}

}  // namespace orv
