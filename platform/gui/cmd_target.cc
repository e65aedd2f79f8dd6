// Message map lookup and command dispatch (see cmd_target.h).
#include "platform/gui/cmd_target.h"

namespace orv::gui {

// The end of the chain: a map without a base, holding only the end marker, stops the searches
// below.
const MsgMap* CCmdTarget::GetThisMessageMap() {
  static const MsgMapEntry entries[] = {{0, 0, 0, nullptr, kMapEnd}};
  static const MsgMap map = {nullptr, entries};
  return &map;
}

// Searches the object's own map first and then its bases, so a derived class's entry hides a
// base's for the same id. The first match ends the search. Id ranges include both ends: 100 to 102
// takes 102 but not 103.
BOOL CCmdTarget::OnCmdMsg(UINT id, CCmdUI* ui) {
  int kind = ui != nullptr ? kMapUpdateUi : kMapCommand;
  for (const MsgMap* map = GetMessageMap(); map != nullptr;
       map = map->base != nullptr ? map->base() : nullptr) {
    // No length is stored, so a table must close with a kMapEnd entry.
    for (const MsgMapEntry* e = map->entries; e->kind != kMapEnd; ++e) {
      if (e->kind == kind && id >= e->first_id && id <= e->last_id) {
        e->handler(this, WPARAM(id), reinterpret_cast<LPARAM>(ui));
        return TRUE;
      }
    }
  }
  return FALSE;
}

const MsgMapEntry* CCmdTarget::FindMessageEntry(UINT message) const {
  for (const MsgMap* map = GetMessageMap(); map != nullptr;
       map = map->base != nullptr ? map->base() : nullptr) {
    for (const MsgMapEntry* e = map->entries; e->kind != kMapEnd; ++e) {
      if (e->kind == kMapMessage && e->message == message) return e;
    }
  }
  return nullptr;
}

// For notify entries the message field holds the notification code; code and id must both match.
const MsgMapEntry* CCmdTarget::FindNotifyEntry(UINT code, UINT id) const {
  for (const MsgMap* map = GetMessageMap(); map != nullptr;
       map = map->base != nullptr ? map->base() : nullptr) {
    for (const MsgMapEntry* e = map->entries; e->kind != kMapEnd; ++e) {
      if (e->kind == kMapNotify && e->message == code && id >= e->first_id && id <= e->last_id) return e;
    }
  }
  return nullptr;
}

}  // namespace orv::gui
