// The current resource handle (see resources.h).
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {
ResourceSource* g_current = nullptr;
}

bool StringTableSource::LoadString(UINT id, std::string* text) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return false;
  *text = it->second;
  return true;
}

bool StringTableSource::LoadDialog(UINT id, DialogTemplate* dialog) const {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return false;
  *dialog = it->second;
  return true;
}

ResourceSource* AfxGetResourceHandle() { return g_current; }
void AfxSetResourceHandle(ResourceSource* source) { g_current = source; }

bool AfxLoadString(UINT id, std::string* text) {
  text->clear();
  return g_current != nullptr && g_current->LoadString(id, text);
}

bool AfxLoadDialog(UINT id, DialogTemplate* dialog) {
  return g_current != nullptr && g_current->LoadDialog(id, dialog);
}

}  // namespace orv::gui

namespace orv::gui {

bool StringTableSource::LoadBitmap(UINT id, Bitmap* bitmap) const {
  auto it = bitmaps_.find(id);
  if (it == bitmaps_.end()) return false;
  *bitmap = it->second;
  return true;
}

bool AfxLoadBitmap(UINT id, Bitmap* bitmap) {
  ResourceSource* source = AfxGetResourceHandle();
  return source != nullptr && source->LoadBitmap(id, bitmap);
}

}  // namespace orv::gui
