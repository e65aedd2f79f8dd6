// Location operations that only the administration program carries, on top
// of runtime/net_location.h: display texts, the server comparison, the drive
// with a label, the directory context of notation 6, and splitting a text
// into its location and the rest.
//
// Failures are reported by -1 or 0 as stated; no status objects are made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/net_location.h"

namespace orv {

// Room of a drive's label (stored behind the drive text's terminator).
inline constexpr size_t kLocMaxLabel = 30;
// Contexts must be shorter than this.
inline constexpr size_t kLocContextLimit = 100;

// For a drive "X:" or "X: [label]"; for notation 6 the text behind "]"; else
// the whole text. Bounded by `size`, always terminated.
void LOC_DisplayText(const NetLocation* location, char* out, size_t size);
// Empty for notation 0, the text behind "]" for notation 6, else the whole
// text. Returns out.
char* LOC_TextWithoutContext(const NetLocation* location, char* out, size_t size);
// The server part compared with the text, case-blind unless the case flag is 1.
int LOC_CompareServer(const NetLocation* location, const char* text);
// Notation 5 with "X:" and the label (none: empty) behind the text. -1 for a
// character that is neither a letter nor one of "[\]^_`", or for a label
// longer than 30 (the drive is then already set).
int LOC_FormatDrive(NetLocation* location, char letter, const char* label);
// Puts a location of notation 1 or 4 into a context (notation 6) or replaces
// the context of notation 6. -1 for a context of 100 characters or more, or
// for another notation (the location is then unchanged).
int LOC_SetContext(NetLocation* location, const char* context);
// The context of notation 6; else empty.
void LOC_GetContext(const NetLocation* location, char* out, size_t size);
size_t LOC_Length(const NetLocation* location);
// Takes the location from the start of a text that may go on with a path
// and stores only the location; the notation, or 0 (location unchanged)
// when the text does not begin with a location.
uint32_t LOC_Split(NetLocation* location, const char* text);

// The location compared (LOC_Compare, the location's case rule) with the
// location of a full path name ("SRV/VOL:dir", a UNC name, ...); 0 when
// they are the same place. A text that is no full path name with a
// location is never the same: 1.
int OVCLIB_ComparePathName(const NetLocation* location, const char* text);

}  // namespace orv
