// The current resource handle: where string ids (and, later, templates,
// menus and bitmaps) are looked up. A program's start-up makes the family's
// resource library current when it loads, else the program's own resources.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/gui/dialog_template.h"
#include "platform/gui/win_types.h"

namespace orv::gui {

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The text of string `id`; false when the source has none.
  virtual bool LoadString(UINT id, std::string* text) const = 0;
  // Dialog template `id`; false when the source has none.
  virtual bool LoadDialog(UINT id, DialogTemplate* dialog) const { return false; }
};

// A source of strings held in memory.
class StringTableSource : public ResourceSource {
 public:
  void Add(UINT id, std::string text) { strings_[id] = std::move(text); }
  void AddDialog(UINT id, DialogTemplate dialog) { dialogs_[id] = std::move(dialog); }
  bool LoadString(UINT id, std::string* text) const override;
  bool LoadDialog(UINT id, DialogTemplate* dialog) const override;

 private:
  std::map<UINT, std::string> strings_;
  std::map<UINT, DialogTemplate> dialogs_;
};

// The source in force (null: none, every lookup fails).
ResourceSource* AfxGetResourceHandle();
void AfxSetResourceHandle(ResourceSource* source);

// String `id` of the current source; false (and `text` empty) when missing.
bool AfxLoadString(UINT id, std::string* text);
// Dialog template `id` of the current source; false when missing.
bool AfxLoadDialog(UINT id, DialogTemplate* dialog);

}  // namespace orv::gui
