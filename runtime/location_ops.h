// Clearing, copying, comparing and reading net locations, and bringing
// computer names to one case.
//
// Comparisons follow the first location's case flag: case-sensitive when it
// is 1, otherwise ASCII case-insensitive.
#pragma once

#include <cstddef>

#include "runtime/net_location.h"

namespace orv {

// Notation 0, case flag 0, empty text.
void LOC_Clear(NetLocation* location);
// Copies all 188 bytes of the source into the target.
void LOC_Copy(const NetLocation* source, NetLocation* target);
// Order of two locations (negative, zero, positive). A server/volume location
// and the share of the same server and volume compare equal; a drive with a
// label compares its label too.
int LOC_Compare(const NetLocation* a, const NetLocation* b);

// The location's text (bounded copy, always terminated).
void LOC_GetText(const NetLocation* location, char* buffer, size_t size);
void LOC_CopyText(const NetLocation* location, char* buffer, size_t size);
// 0 when both name the same place (LOC_SameLocation), else 1.
int LOC_CompareSame(const NetLocation* a, const NetLocation* b);

// Places the location's server and volume within a directory context
// (notation 6). 0, or -1 when the location has no server and volume or a
// part is too long; the location is then unchanged.
int LOC_SetLocationContext(NetLocation* location, const char* context);

// Upper-cases a name in place (ASCII) so that computer names compare equal;
// returns the same text.
char* MBS_NormaliseName(char* text);

}  // namespace orv
