// The resource source of the windowed programs (tools/rsc/gui_family.txt and
// a program's own source) read into resource records: strings, dialog
// templates, menus, accelerator tables and bitmaps. The format is described
// at the top of gui_family.txt.
//
// Like the message source reader it is strict: the first line it cannot read
// exactly stops it with "<file>:<line>: <what is wrong>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/rsc/message_source.h"

namespace orv::rsc {

// Reads the whole source text; appends its records in line order. A (type,
// id) already in *records (e.g. from an earlier source) is refused too.
bool ParseGuiSource(std::string_view text, std::string_view file_name,
                    std::vector<SourceRecord>* records, std::string* error);

}  // namespace orv::rsc
