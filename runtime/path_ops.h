// Path operations of the run-time library, beside the path module itself:
// the component checker and its switches, comparisons, restoring popped
// components, the last component and the component count, and parsing a
// full name with a network location into a path.
//
// Orders are negative, zero or positive as for text comparison. Comparisons
// are case-sensitive for case-sensitive name spaces, otherwise ASCII
// case-insensitive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/path.h"

namespace orv {

// The validator the switches below install: refuses (-1) a text in which a
// separator is directly followed by another (check bit 0) or a component is
// longer than the path's maximum (check bit 1); 0 to accept.
int PATH_CheckComponent(PathName* path, const char* text);

// Compares the path proper with a text (a reversed dotted path compares the
// text turned into its stored order).
int PATH_CompareText(PathName* path, const char* text);

// Compares the path's location prefix with a text.
int PATH_ComparePrefix(const PathName* path, const char* text);

// Refuse (1) or allow (anything else) double separators in texts entering
// the path. Returns the path.
PathName* PATH_SetSeparatorCheck(PathName* path, int on);
// Limits the length of components entering the path (0: no limit).
PathName* PATH_SetMaxComponentLength(PathName* path, uint8_t maximum);

// Path texts first, then location prefixes.
int PATH_CompareFull(PathName* a, PathName* b);

// Restores every popped component; 0 when nothing was popped, otherwise
// 1 plus the number of separators put back.
int PATH_JoinComponents(PathName* path);

// The text after the last separator of the path proper (the whole path proper
// when it has none; empty for the root alone or an empty path).
const char* PATH_LastComponent(const PathName* path);

// 0 for an empty or root-only path; otherwise the separators of the path text,
// plus 1 when it does not begin with the separator.
int PATH_ComponentCount(PathName* path);

// Sets the location prefix and the path from a full name ("\\SRV\SHARE\p",
// "SRV/VOL:p", "VOL:p", "C:\p" or a plain path). 0, or -1 when the name is
// too long, its location cannot be parsed or stored, or the path refuses it.
int PATH_ParseFullName(PathName* path, const char* name);

// The path text into a buffer (bounded by `size`, always terminated).
void PATH_CopyText(PathName* path, char* buffer, size_t size);
// PATH_Set under the name its callers use: 0, or -1.
int PATH_SetFromText(PathName* path, const char* text);
// 0 when the path proper equals the text.
int PATH_CompareWithText(PathName* path, const char* text);
// 0 when the two paths (texts and prefixes) are equal.
int PATH_CompareWith(PathName* a, PathName* b);

}  // namespace orv
