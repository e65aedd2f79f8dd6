// The current resource handle: where strings, dialog templates, menus,
// accelerator tables and bitmaps are looked up by id. A program's start-up
// makes the family's resource library current when it loads, else the
// program's own resources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gui/dialog_template.h"
#include "platform/gui/resource_types.h"
#include "platform/gui/win_types.h"

namespace orv::gui {

// A bitmap resource: pixels 0x00RRGGBB, row by row from the top.
struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The text of string `id`; false when the source has none.
  virtual bool LoadString(UINT id, std::string* text) const = 0;
  // Dialog template `id`; false when the source has none.
  virtual bool LoadDialog(UINT id, DialogTemplate* dialog) const { return false; }
  // Bitmap `id`; false when the source has none.
  virtual bool LoadBitmap(UINT id, Bitmap* bitmap) const { return false; }
  // Menu and accelerator table `id`; false when the source has none.
  virtual bool LoadMenu(UINT id, MenuTemplate* menu) const { return false; }
  virtual bool LoadAccelerators(UINT id, AcceleratorTable* table) const { return false; }
};

// A source of strings held in memory.
class StringTableSource : public ResourceSource {
 public:
  void Add(UINT id, std::string text) { strings_[id] = std::move(text); }
  void AddDialog(UINT id, DialogTemplate dialog) { dialogs_[id] = std::move(dialog); }
  bool LoadString(UINT id, std::string* text) const override;
  bool LoadDialog(UINT id, DialogTemplate* dialog) const override;
  void AddMenu(UINT id, MenuTemplate menu) { menus_[id] = std::move(menu); }
  void AddAccelerators(UINT id, AcceleratorTable table) { accelerators_[id] = std::move(table); }
  void AddBitmap(UINT id, Bitmap bitmap) { bitmaps_[id] = std::move(bitmap); }
  bool LoadMenu(UINT id, MenuTemplate* menu) const override;
  bool LoadAccelerators(UINT id, AcceleratorTable* table) const override;
  bool LoadBitmap(UINT id, Bitmap* bitmap) const override;

 private:
  std::map<UINT, std::string> strings_;
  std::map<UINT, DialogTemplate> dialogs_;
  std::map<UINT, MenuTemplate> menus_;
  std::map<UINT, AcceleratorTable> accelerators_;
  std::map<UINT, Bitmap> bitmaps_;
};

// The source in force (null: none, every lookup fails).
ResourceSource* AfxGetResourceHandle();
void AfxSetResourceHandle(ResourceSource* source);

// String `id` of the current source; false (and `text` empty) when missing.
bool AfxLoadString(UINT id, std::string* text);
// Dialog template `id` of the current source; false when missing.
bool AfxLoadDialog(UINT id, DialogTemplate* dialog);
// Bitmap `id` of the current source; false when missing.
bool AfxLoadBitmap(UINT id, Bitmap* bitmap);
// Menu and accelerator table `id` of the current source.
bool AfxLoadMenu(UINT id, MenuTemplate* menu);
bool AfxLoadAccelerators(UINT id, AcceleratorTable* table);

}  // namespace orv::gui
