// Path operations that only the administration program carries, on top of
// runtime/path.h and runtime/path_ops.h: validators, removing and replacing
// components, the location prefix as text, the counted component list, and
// containment of one path in another.
//
// Operations that cannot fit a result return -1 and leave the path as it
// was (the component list excepted, which is then left empty).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/net_location.h"
#include "runtime/path.h"

namespace orv {

// Sets the validator and its value and clears the component checks.
void PATH_SetValidator(PathName* path, PathValidator validator, void* value);
// Pops up to n trailing components (kept for redo); the number removed. 0 at
// once for n 0, an empty path, or a path cut down to its root.
int PATH_RemoveComponents(PathName* path, int n);
// Pops up to n components and forgets the redo state; the number removed.
int PATH_Up(PathName* path, int n);
// Pops the last component into `old` (bounded by `old_size`) and appends the
// text; when the append fails the old component is put back. The result of
// the append.
int PATH_ReplaceLast(PathName* path, const char* text, char* old, size_t old_size);
// Stores `length` bytes of text as the location prefix; -1 for a length
// above the prefix area (81).
int PATH_SetPrefix(PathName* path, const char* text, size_t length);
// Copies the current prefix into `old` (terminated; its length into
// *old_length) and stores the new one. -1, changing nothing, when the old
// prefix does not fit `old_size` or the new one the prefix area.
int PATH_ExchangePrefix(PathName* path, const char* text, size_t length, char* old,
                        size_t old_size, size_t* old_length);
// The prefix into `buffer`, terminated; -1 when its length is not below size.
int PATH_GetPrefix(const PathName* path, char* buffer, size_t size);
// The path text without its leading separator as a counted list: one length
// byte, then the text with every separator turned into a zero byte. -1, with
// the first byte 0, for an empty text or one that does not fit (or is longer
// than 255).
int PATH_ToComponentList(PathName* path, uint8_t* buffer, size_t size);
// Parses the text as a location and stores it as the prefix; -1 when it is
// no location, else the result of storing it.
int PATH_SetFromLocationText(PathName* path, const char* text);
// PATH_ComparePrefix with the location's text.
int PATH_CompareLocation(const PathName* path, const NetLocation* location);
// Whether the inner path lies within the outer one as whole components: at
// its start, or (anywhere) at any component start.
bool PATH_Contains(PathName* outer, PathName* inner, bool anywhere);
// PATH_Contains with a path made from the text in the path's name space.
bool PATH_MatchText(PathName* path, const char* text, bool anywhere);

}  // namespace orv
