// Small helpers of the configuration pages over their dialog items: check
// boxes, drop-down lists, enabling, and the pages' message boxes whose text
// and caption are string resources.
#pragma once

#include <cstdint>
#include <string>

#include "database/core/db_table.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/wnd.h"

namespace orv {

// Shows string `text_id` with caption string `caption_id`; the button
// pressed.
int ShowConfigMessage(gui::UINT text_id, gui::UINT caption_id, gui::UINT type);

// 1 when check box `id` of `parent` is checked, else 0 (also when missing).
int GetItemCheck(const gui::CWnd* parent, gui::UINT id);
void SetItemCheck(gui::CWnd* parent, gui::UINT id, int check);
void EnableItem(gui::CWnd* parent, gui::UINT id, bool enable);
// The drop-down list `id` of `parent`, or null.
gui::CComboBox* GetCombo(const gui::CWnd* parent, gui::UINT id);
// Fills list `id` with the texts of strings `first_string`.. (count of
// them), each item's data its index.
void FillComboFromStrings(gui::CWnd* parent, gui::UINT id, gui::UINT first_string, int count);
// Selects `index` of list `id` (out of range: none).
void SelectComboIndex(gui::CWnd* parent, gui::UINT id, int index);
int GetComboIndex(const gui::CWnd* parent, gui::UINT id);

// The library name at the front of a library-keyed record (at most 16
// characters).
std::string GetRecordLibraryName(const DbTable* table);
// Writes `name` into the 17-byte library name at the front of the working
// record, cut to 16 characters and padded with zero bytes.
void PutRecordLibraryName(DbTable* table, const std::string& name);

}  // namespace orv
