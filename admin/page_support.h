// What the system, notification and name-list pages and their dialogs
// share: the account check and the account browser (by default those of the
// installation dialogs; a test may put its own in their place), the
// refusal box and item texts.
#pragma once

#include <functional>
#include <string>

#include "platform/gui/wnd.h"

namespace orv {

struct AccountServices {
  // True when the account may run the installation's programs; may complete
  // `account` (its domain). On false `message` says why (or stays empty when
  // a status was reported instead).
  std::function<bool(std::string* account, std::string* message)> check;
  // Runs the account browser: 1 on OK with the chosen account and the server
  // (or domain) it was found on.
  std::function<int(int group, std::string* account, std::string* server)> browse;
};

// The services in force.
AccountServices& PageAccountServices();

// Shows a refusal of a configuration page or dialog: `text` with caption
// string 18418 and an OK button.
void ShowPageRefusal(const std::string& text);
// The text of string `id` (empty when missing).
std::string PageString(unsigned id);
// Sets the text of item `id` of `parent` (nothing when it has none).
void SetItemText(gui::CWnd* parent, gui::UINT id, const std::string& text);
// The check of button `id` of `parent` (0 when it has none) and setting it.
int ItemChecked(gui::CWnd* parent, gui::UINT id);
void CheckItem(gui::CWnd* parent, gui::UINT id, int check);
// Asks `question` (string 18448 with caption 18443, OK and Cancel, question
// icon): true for OK.
bool AskRemoveEntry();

}  // namespace orv
