// Net locations.
//
// A path can begin with a network location: a server and volume, a volume
// alone, a server and volume with a name space, a share of a server, a drive
// letter, or a server and volume within a directory context. A NetLocation
// keeps one such location as text together with its notation:
//
//   1  SRV/VOL or SRV/VOL:          server <= 48, volume <= 30 (29 before ':')
//   2  VOL:                         <= 31 characters with the colon
//   3  SRV/VOL:,NS                  name space <= 12 hexadecimal digits
//   4  \\SRV\SHARE                  server <= 48, share part <= 30 (may hold '\')
//   5  C:                           the drive; a label may follow the drive's
//                                   terminating NUL inside the text field
//   6  [CONTEXT]SRV/VOL             context <= 99, server <= 48, volume <= 30
//
// The layout travels inside channel messages and is stored, so it is fixed.
// Locations are stored in the prefix area of a PathName (right-aligned, so
// that the full text is the location followed by the path).
//
// Clearing, copying and comparing locations live in runtime/location_ops.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace orv {

struct PathName;

inline constexpr uint32_t kLocNone = 0;
inline constexpr uint32_t kLocServerVolume = 1;
inline constexpr uint32_t kLocVolume = 2;
inline constexpr uint32_t kLocNameSpace = 3;
inline constexpr uint32_t kLocShare = 4;
inline constexpr uint32_t kLocDrive = 5;
inline constexpr uint32_t kLocContext = 6;

inline constexpr size_t kLocTextSize = 183;
inline constexpr size_t kLocMaxServer = 48;
inline constexpr size_t kLocMaxVolume = 30;
inline constexpr size_t kLocMaxNameSpace = 12;
inline constexpr size_t kLocMaxContext = 99;
// Buffer sizes that hold any part of its kind with the terminator.
inline constexpr size_t kLocServerBufferSize = kLocMaxServer + 1;
inline constexpr size_t kLocVolumeBufferSize = kLocMaxVolume + 2;  // a volume of notation 2 keeps its ':'
inline constexpr size_t kLocNameSpaceBufferSize = kLocMaxNameSpace + 3;  // ",", one inner ',' and NUL

// case_flag values
inline constexpr uint8_t kLocCaseSensitive = 1;

struct NetLocation {
  uint32_t notation;        // kLoc*
  uint8_t case_flag;        // 1: compare case-sensitively
  char text[kLocTextSize];  // NUL-terminated
};
static_assert(sizeof(NetLocation) == 188);
static_assert(offsetof(NetLocation, notation) == 0);
static_assert(offsetof(NetLocation, case_flag) == 4);
static_assert(offsetof(NetLocation, text) == 5);
static_assert(std::is_trivially_copyable_v<NetLocation>);

inline constexpr size_t kNetLocationSize = sizeof(NetLocation);

// The 188 bytes as stored and sent (notation little-endian).
void LOC_Encode(const NetLocation* location, std::span<uint8_t, kNetLocationSize> out);
// Reads the stored form; the text is always left terminated.
void LOC_Decode(std::span<const uint8_t, kNetLocationSize> in, NetLocation* location);

// A new cleared location (MEM_Alloc) / notation set to 0, then freed.
NetLocation* LOC_New();
void LOC_Delete(NetLocation* location);

// The notation found in `text`, or 0 when it is no location (the location is
// then left unchanged). The case flag is not touched.
uint32_t LOC_Parse(NetLocation* location, const char* text);

// Builds a location from its parts: 1 (server a, volume b), 2 (volume b),
// 3 (server a, volume b, name space c), 4 (server a, share b),
// 6 (context a, server b, volume c). 0, or -1 when the notation cannot be
// built or a needed part is null or too long (the location is then unchanged).
int LOC_Build(NetLocation* location, const char* a, const char* b, const char* c,
              uint32_t notation);

// The server / volume of the location, or an empty text (bounded copy; a
// buffer of kLocServerBufferSize / kLocVolumeBufferSize holds any of them,
// a drive's label excepted).
void LOC_Server(const NetLocation* location, char* buffer, size_t size);
void LOC_Volume(const NetLocation* location, char* buffer, size_t size);
// Where the text goes on after the server (the start of the text when the
// notation has no server).
const char* LOC_AfterServer(const NetLocation* location);
// Notation 3 only: the text after the colon, beginning with the comma. Other
// notations leave the buffer alone.
void LOC_NameSpace(const NetLocation* location, char* buffer, size_t size);

// Replace one part; 0, or -1 (too long, or not possible for the notation),
// in which case nothing changes.
int LOC_SetServer(NetLocation* location, const char* server);
int LOC_SetVolume(NetLocation* location, const char* volume);
int LOC_SetNameSpace(NetLocation* location, const char* name_space);

// 1 when both name the same place, else 0 (a's case flag rules).
int LOC_SameLocation(const NetLocation* a, const NetLocation* b);
// 0 when the location equals the location written in `text`.
int LOC_CompareText(const NetLocation* location, const char* text);

// Stores the location right-aligned in the path's prefix area; -1 for
// notations 0, 3 and 6.
int LOC_StoreInPath(PathName* path, const NetLocation* location);
// Reads the path's location (a cleared location when it has none); the case
// flag follows the path's case sensitivity.
void LOC_FromPath(const PathName* path, NetLocation* location);

// Turns the path into the form this machine can open: a drive on a server
// becomes its administrative share, and a share of this computer becomes the
// local drive path the share maps to.
void LOC_NormalizePath(PathName* path);
// Turns a share location of the path into its local drive and path.
void LOC_LocalizePath(PathName* path);

// Registry key of a server's share definitions.
inline constexpr const char* kLocSharesKey =
    "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// The data of a value of the computer's local-machine registry, from a
// process-wide cache that is filled on first use and never refreshed; none
// when the computer, key or value cannot be read (not cached). Main thread only.
std::optional<std::string> LOC_ReadShares(const char* computer, const char* key,
                                          const char* value_name);
// Empties the share cache (for tests that need definitions read afresh).
void LOC_ClearShareCache();

// Letters, digits and [ ] \ ^ _ `.
bool LOC_IsNameChar(char c);
// A name space after "VOL:,": at most 12 characters, hexadecimal digits
// with one further comma allowed.
bool LOC_IsNameSpaceText(std::string_view text);

}  // namespace orv
