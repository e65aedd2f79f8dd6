// Media identities.
//
// A medium is known by its label class tag (a named medium, a blank one, a
// foreign one, a cleaning cartridge, ...) and its name. The tag is one of a
// fixed set of 7-character canonical texts; operators see it as a short
// display text from the message resources in braces, followed by the name,
// and write it the same way. The canonical tag never changes with the
// language of the message texts. The 53-byte identity travels in channel
// messages and job command files as it is laid out here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/status.h"

namespace orv {

inline constexpr size_t kMediaTagSize = 8;    // 7 characters and a NUL
inline constexpr size_t kMediaNameSize = 45;  // at most 44 characters and a NUL

struct MediaIdentity {
  char tag[kMediaTagSize];    // canonical tag; empty: no identity
  char name[kMediaNameSize];  // the medium's name
};
static_assert(std::is_trivially_copyable_v<MediaIdentity>);
static_assert(sizeof(MediaIdentity) == 53);
static_assert(offsetof(MediaIdentity, tag) == 0);
static_assert(offsetof(MediaIdentity, name) == 8);

// Canonical tags.
inline constexpr char kTagNamed[] = "{SIDNA}";
inline constexpr char kTagBlankLabel[] = "{SIDBL}";
inline constexpr char kTagCleaning[] = "{CLEAN}";
inline constexpr char kTagDuplicate[] = "{SIDDP}";
inline constexpr char kTagExport[] = "{SIDXP}";
inline constexpr char kTagUnformatted[] = "{UNFMT}";
inline constexpr char kTagUnknown[] = "{UNKWN}";
inline constexpr char kTagForeign[] = "{_TPA_}";
inline constexpr char kTagBlank[] = "{BLANK}";
inline constexpr char kTagDup[] = "{_DUP_}";
inline constexpr char kTagTransport[] = "{XPORT}";
inline constexpr char kTagSidf[] = "{SIDF_}";

// A class text that names no tag: MUM-78, "%s" with the class text.
inline constexpr StatusCode kMumUnknownClass = 0x2D004E;

// Media kinds that a drive reports for a medium without a label.
inline constexpr uint32_t kMediaKindBlank = 0;
inline constexpr uint32_t kMediaKindBlankLabel = 1;

// Room for a tag's display text or a whole identity's text.
inline constexpr size_t kMediaIdentityTextSize = 128;

// All 53 bytes zero.
void MUM_ClearIdentity(MediaIdentity* identity);
// A new cleared identity (MEM_Alloc); give it back with MUM_FreeIdentity.
[[nodiscard]] MediaIdentity* MUM_NewIdentity();
// Clears, then frees (null is ignored).
void MUM_FreeIdentity(MediaIdentity* identity);

// The tag's display text into `buffer` (`size` bytes): "{text}" for a
// canonical tag, nothing when its text is empty, the tag itself for any other
// tag or when the text cannot be had (that failure is reported).
void MUM_TagText(const char* tag, char* buffer, size_t size);

// The tag's display text followed directly by the name.
void MUM_FormatIdentity(const MediaIdentity* identity, char* buffer, size_t size);

// Reads a label as a user writes it: a class text in braces and the name, or
// a plain name (then the tag is "{SIDNA}"). The caller's text is unchanged.
Status MUM_ParseIdentity(MediaIdentity* identity, const char* text);

// For a medium the drive reports without a label: empty name, tag by kind.
void MUM_SetTagFromKind(MediaIdentity* identity, uint32_t kind);

// For a medium whose header text was read: tag and name from the header;
// a header without a tag gives "{SIDF_}" (SIDF flag 1) or "{UNKWN}".
void MUM_SetTagFromHeader(MediaIdentity* identity, const char* header, uint32_t sidf_flag);

}  // namespace orv
