// The current resource handle (see resources.h).
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {
// Looks resources up by id in one current source, shared by the whole program through this
// pointer. The AfxLoad functions forward to it and fail while it is null; StringTableSource
// answers from its in-memory maps. The pointer is not owned: setting another source deletes
// nothing, and a source must outlive its time as the current one.
ResourceSource* g_current = nullptr;

// The caller gets a copy of the stored entry; when the id is missing, *value is left as it was.
template <typename T>
bool Find(const std::map<UINT, T>& table, UINT id, T* value) {
  auto it = table.find(id);
  if (it == table.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace

bool StringTableSource::LoadString(UINT id, std::string* text) const { return Find(strings_, id, text); }
bool StringTableSource::LoadDialog(UINT id, DialogTemplate* dialog) const { return Find(dialogs_, id, dialog); }
bool StringTableSource::LoadMenu(UINT id, MenuTemplate* menu) const { return Find(menus_, id, menu); }
bool StringTableSource::LoadAccelerators(UINT id, AcceleratorTable* table) const {
  return Find(accelerators_, id, table);
}
bool StringTableSource::LoadBitmap(UINT id, Bitmap* bitmap) const { return Find(bitmaps_, id, bitmap); }

ResourceSource* AfxGetResourceHandle() { return g_current; }
void AfxSetResourceHandle(ResourceSource* source) { g_current = source; }

bool AfxLoadString(UINT id, std::string* text) {
  // Cleared first, so the text is also empty when there is no current source to ask.
  text->clear();
  return g_current != nullptr && g_current->LoadString(id, text);
}

bool AfxLoadDialog(UINT id, DialogTemplate* dialog) {
  return g_current != nullptr && g_current->LoadDialog(id, dialog);
}

bool AfxLoadMenu(UINT id, MenuTemplate* menu) { return g_current != nullptr && g_current->LoadMenu(id, menu); }

bool AfxLoadAccelerators(UINT id, AcceleratorTable* table) {
  return g_current != nullptr && g_current->LoadAccelerators(id, table);
}

bool AfxLoadBitmap(UINT id, Bitmap* bitmap) {
  return g_current != nullptr && g_current->LoadBitmap(id, bitmap);
}

}  // namespace orv::gui
