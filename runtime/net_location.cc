/*
 * Parses, builds, edits and compares the textual names of network places, and rewrites the
 * location in front of a path into one that can be opened. Parsing sorts a text into one notation
 * and settles its separator; the part readers and setters then rely on that notation and separator
 * alone. Path normalisation turns the location into a share and, when the server is this computer,
 * into a local drive, looking up share definitions in the registry through a cache that lasts as
 * long as the process. Apart from a drive's label, the setters assemble the whole new text before
 * they overwrite the stored one.
 */
#include "runtime/net_location.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "runtime/path.h"
#include "platform/computer_name.h"
#include "platform/registry.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"
#include "runtime/text_compare.h"

namespace orv {
namespace {

using std::string_view;
constexpr size_t npos = string_view::npos;

// With '[' at index 0 this leaves room for 99 characters of context, at indexes 1 to 99.
constexpr size_t kMaxContextEnd = 100;   // index of the latest possible ']'
constexpr size_t kMaxVolumeBeforeColon = 29;
constexpr size_t kMaxVolumeOnly = 31;    // notation 2, colon included

string_view TextOf(const NetLocation* location) {
  return string_view(location->text, strnlen(location->text, kLocTextSize));
}

string_view LabelOf(const NetLocation* location) {
  const char* label = location->text + 3;
  return string_view(label, strnlen(label, kLocTextSize - 3));
}

size_t Length(const char* text) { return std::strlen(text); }

// Names classify byte-wise in ASCII, whatever the locale.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

string_view WithoutClosingColon(string_view volume) {
  while (!volume.empty() && volume.back() == ':') volume.remove_suffix(1);
  return volume;
}

void BoundedCopy(string_view text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Replaces the text field (zero-filled); false when the text does not fit.
bool StoreText(NetLocation* location, string_view text) {
  // The text must be shorter than the field, so at least one NUL always ends it. It must not be a
  // view of this location's own text, which the memset wipes first; callers pass a separate
  // string. The zero fill also drops a drive's old label.
  if (text.size() >= kLocTextSize) return false;
  std::memset(location->text, 0, kLocTextSize);
  std::memcpy(location->text, text.data(), text.size());
  return true;
}

// The first '/' from `from` on, else the first '\'.
size_t FindSeparator(string_view text, size_t from) {
  // A '/' wins even over an earlier '\': A\B/C is cut at index 3, not 1.
  size_t slash = text.find('/', from);
  return slash != npos ? slash : text.find('\\', from);
}

bool HasSeparator(string_view text) { return text.find_first_of("/\\") != npos; }

// Notations 1, 2 and 3 (texts not beginning with '\').
uint32_t ClassifyServerVolume(string_view text) {
  // The text is not empty here, as Classify has sorted that out; back() depends on it. SYS:
  // becomes a volume, SRV/SYS and SRV/SYS: a server/volume, and SRV/SYS:,0A a name space location.
  size_t sep = FindSeparator(text, 0);
  if (sep == npos) {
    return text.size() <= kMaxVolumeOnly && text.back() == ':' ? kLocVolume : kLocNone;
  }
  if (sep > kLocMaxServer) return kLocNone;
  string_view rest = text.substr(sep + 1);
  if (HasSeparator(rest)) return kLocNone;
  size_t colon = rest.find(':');
  if (colon == npos) return rest.size() <= kLocMaxVolume ? kLocServerVolume : kLocNone;
  if (colon > kMaxVolumeBeforeColon) return kLocNone;
  // For the rest SYS:,0A the colon is at 3 and after is 4, the comma; what follows it, 0A, must
  // pass as name space text.
  size_t after = colon + 1;
  if (after < rest.size() && rest[after] == ':') ++after;  // "::" counts as one colon
  if (after == rest.size()) return kLocServerVolume;
  if (rest[after] == ',' && LOC_IsNameSpaceText(rest.substr(after + 1))) return kLocNameSpace;
  return kLocNone;
}

uint32_t ClassifyContext(string_view text) {
  // In [CTX]SRV/SYS the bracket closes at 4 and the separator is at 8, so the server has 8 - 5 = 3
  // characters. The search for the separator begins behind the bracket because the context itself
  // may contain one.
  size_t close = text.find(']');
  if (close == npos || close > kMaxContextEnd) return kLocNone;
  size_t sep = FindSeparator(text, close + 1);
  if (sep == npos || sep - (close + 1) > kLocMaxServer) return kLocNone;
  string_view rest = text.substr(sep + 1);
  if (rest.size() > kLocMaxVolume || HasSeparator(rest)) return kLocNone;
  return kLocContext;
}

uint32_t ClassifyShare(string_view text) {
  // For \\SRV\SYS the separator is at 5: the server has 5 - 2 = 3 characters and the share 9 - 5 -
  // 1 = 3. Only the length of the share part is checked, so further backslashes stay part of it.
  if (text.size() < 2 || text[1] != '\\') return kLocNone;
  size_t sep = text.find('\\', 2);
  if (sep == npos || sep - 2 > kLocMaxServer) return kLocNone;
  if (text.size() - sep - 1 > kLocMaxVolume) return kLocNone;
  return kLocShare;
}

uint32_t Classify(string_view text) {
  if (text.empty()) return kLocNone;
  // The drive test has to come first: C: would also pass as a volume with its closing colon, and
  // name characters include '[' and '\', which the next tests branch on.
  if (text.size() == 2 && text[1] == ':' && LOC_IsNameChar(text[0])) return kLocDrive;
  if (text[0] == '[') return ClassifyContext(text);
  if (text[0] != '\\') return ClassifyServerVolume(text);
  return ClassifyShare(text);
}

// Offset of the '/' between server and volume (notations 1, 3, 6), or npos.
size_t VolumeSlash(const NetLocation* location) {
  // Only '/' is looked for, since LOC_Parse and LOC_Build store these notations with it. In a
  // context the search begins at the bracket, so a '/' inside the context is not taken for the
  // separator.
  string_view text = TextOf(location);
  switch (location->notation) {
    case kLocServerVolume:
    case kLocNameSpace:
      return text.find('/');
    case kLocContext: {
      size_t close = text.find(']');
      return close == npos ? npos : text.find('/', close);
    }
    default:
      return npos;
  }
}

// Offset of the '\' that ends the server of a share location, or npos.
size_t ShareSeparator(const NetLocation* location) {
  string_view text = TextOf(location);
  return text.size() < 2 ? npos : text.find('\\', 2);
}

string_view ServerPart(const NetLocation* location) {
  string_view text = TextOf(location);
  switch (location->notation) {
    case kLocServerVolume:
    case kLocNameSpace: {
      size_t slash = VolumeSlash(location);
      return slash == npos ? string_view() : text.substr(0, slash);
    }
    case kLocShare: {
      size_t sep = ShareSeparator(location);
      return sep == npos ? string_view() : text.substr(2, sep - 2);
    }
    case kLocContext: {
      size_t close = text.find(']');
      size_t slash = VolumeSlash(location);
      // With the bracket at 4 and the slash at 8, [CTX]SRV/SYS yields 8 - 4 - 1 = 3 characters,
      // SRV.
      return slash == npos ? string_view() : text.substr(close + 1, slash - close - 1);
    }
    default:
      return string_view();
  }
}

string_view VolumePart(const NetLocation* location) {
  // Whether a closing colon is included depends on the notation: a volume location keeps it, a
  // server/volume or context location has it if it was written so, and a name space location is
  // cut before it. Callers that compare or reuse the volume have to allow for both. For a drive
  // the label stands in for the volume.
  string_view text = TextOf(location);
  switch (location->notation) {
    case kLocServerVolume:
    case kLocContext: {
      size_t slash = VolumeSlash(location);
      return slash == npos ? string_view() : text.substr(slash + 1);
    }
    case kLocVolume:
      return text;
    case kLocNameSpace: {
      size_t slash = VolumeSlash(location);
      if (slash == npos) return string_view();
      string_view rest = text.substr(slash + 1);
      return rest.substr(0, rest.find(':'));
    }
    case kLocShare: {
      size_t sep = ShareSeparator(location);
      return sep == npos ? string_view() : text.substr(sep + 1);
    }
    case kLocDrive:
      return LabelOf(location);
    default:
      return string_view();
  }
}

// Notation 3: the text after the volume's colon, beginning with the comma.
string_view NameSpacePart(const NetLocation* location) {
  size_t slash = VolumeSlash(location);
  if (slash == npos) return string_view();
  string_view text = TextOf(location);
  size_t colon = text.find(':', slash);
  if (colon == npos) return string_view();
  // Steps over a doubled colon too: SRV/SYS::,0A yields ,0A just as SRV/SYS:,0A does.
  size_t after = colon + 1;
  while (after < text.size() && text[after] == ':') ++after;
  return text.substr(after);
}

// Volumes of two locations name the same volume; a closing colon does not
// count, as a server/volume location may be written with or without one.
bool SameVolume(const NetLocation* a, const NetLocation* b) {
  return MBS_CompareNames(WithoutClosingColon(VolumePart(a)), WithoutClosingColon(VolumePart(b)),
                      a->case_flag == kLocCaseSensitive) == 0;
}

bool SameText(const NetLocation* a, const NetLocation* b) {
  return MBS_CompareNames(TextOf(a), TextOf(b), a->case_flag == kLocCaseSensitive) == 0;
}

// Looser than the drive test in Classify: the first character may be anything.
bool IsDriveText(string_view text) { return text.size() == 2 && text[1] == ':'; }

// One cached share definition; the cache owns the copies (MEM_Alloc).
struct ShareCacheEntry {
  char* computer;
  char* key;
  char* value_name;
  // Length of data without the NUL added behind it. It is needed because a definition holds
  // several strings with NULs between them, so strlen would stop at the first.
  uint32_t size;
  char* data;
};

constexpr uint32_t kShareCacheCapacity = 1000;
constexpr uint32_t kShareCacheBlock = 20;

// Share definitions read so far; made on first use and kept for the
// process's life.
DynArray* ShareCache() {
  static DynArray* cache = CL_NewOfRecords(kShareCacheCapacity, kShareCacheBlock,
                                           sizeof(ShareCacheEntry));
  return cache;
}

// The local path of a share definition (the "Path=" entry of its strings).
std::optional<std::string> SharePath(const std::string& definition) {
  // The definition is a run of strings separated by NULs. From Type=0, NUL, Path=D:\Shared the
  // first entry is passed over and the second yields D:\Shared. The first match wins, and the
  // spelling of Path= must match exactly.
  constexpr string_view kPathEntry = "Path=";
  string_view rest = definition;
  while (!rest.empty()) {
    size_t cut = rest.find('\0');
    string_view entry = rest.substr(0, cut);
    if (entry.substr(0, kPathEntry.size()) == kPathEntry) {
      return std::string(entry.substr(kPathEntry.size()));
    }
    if (cut == npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

}  // namespace

void LOC_Encode(const NetLocation* location, std::span<uint8_t, kNetLocationSize> out) {
  uint32_t notation = location->notation;
  // Lowest byte first, whatever the host's byte order: notation 3 is written as 3, 0, 0, 0.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(notation >> (8 * i));
  out[4] = location->case_flag;
  // The whole field is copied, not just the text up to its NUL, so that a drive's label survives.
  std::memcpy(out.data() + 5, location->text, kLocTextSize);
}

void LOC_Decode(std::span<const uint8_t, kNetLocationSize> in, NetLocation* location) {
  // The notation is taken over without checking it against the text. The part readers therefore
  // cope with a separator that is not there instead of relying on the notation.
  location->notation = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                       static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
  location->case_flag = in[4];
  std::memcpy(location->text, in.data() + 5, kLocTextSize);
  // Forces an end on the text, as LOC_SameLocation searches it with strchr, which knows no field
  // size.
  location->text[kLocTextSize - 1] = '\0';
}

NetLocation* LOC_New() {
  auto* location = static_cast<NetLocation*>(MEM_Alloc(sizeof(NetLocation)));
  // MEM_Alloc returns uninitialised memory, and the setters keep the case flag they find.
  LOC_Clear(location);
  return location;
}

void LOC_Delete(NetLocation* location) {
  if (location == nullptr) return;
  location->notation = kLocNone;
  MEM_Free(location);
}

bool LOC_IsNameChar(char c) {
  if (IsAsciiAlnum(c)) return true;
  // These six are the ASCII characters between 'Z' and 'a', so together with the letters the test
  // accepts the whole run from 'A' to 'z', plus the digits.
  return c == '[' || c == ']' || c == '\\' || c == '^' || c == '_' || c == '`';
}

bool LOC_IsNameSpaceText(std::string_view text) {
  // The text comes without its leading comma. An empty text passes, and so does 0A,1F; 0A,1,2
  // fails at its second comma.
  if (text.size() > kLocMaxNameSpace) return false;
  bool comma_seen = false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex) continue;
    if (c == ',' && !comma_seen) {
      comma_seen = true;
      continue;
    }
    return false;
  }
  return true;
}

uint32_t LOC_Parse(NetLocation* location, const char* text) {
  if (text == nullptr) return kLocNone;
  // The scan stops at the field size, so a text without a NUL in that range is refused rather than
  // read further. On any refusal the location stays as it was, which callers use by clearing it
  // first; the case flag is not touched on success either.
  size_t length = strnlen(text, kLocTextSize);
  if (length >= kLocTextSize) return kLocNone;
  std::string copy(text, length);
  uint32_t notation = Classify(copy);
  if (notation == kLocNone) return kLocNone;
  if (notation == kLocServerVolume || notation == kLocNameSpace || notation == kLocContext) {
    size_t from = notation == kLocContext ? copy.find(']') + 1 : 0;
    // Settles the separator on '/', the one VolumeSlash looks for: SRV\SYS is stored as SRV/SYS.
    // The classifier has already found a separator from this position on, so the index is valid.
    copy[FindSeparator(copy, from)] = '/';
  }
  StoreText(location, copy);
  location->notation = notation;
  return notation;
}

int LOC_Build(NetLocation* location, const char* a, const char* b, const char* c,
              uint32_t notation) {
  // The meaning of a, b and c shifts with the notation: a is the server and b the volume, but for
  // a context a is the context, b the server and c the volume, and for a plain volume only b is
  // read. Lengths are checked but characters are not, so the result is not certain to parse again.
  // The text is complete before the location changes, so the arguments may point into it.
  std::string text;
  switch (notation) {
    case kLocServerVolume:
      if (!a || !b || Length(a) > kLocMaxServer || Length(b) > kLocMaxVolume) return -1;
      text = std::string(a) + "/" + b;
      break;
    case kLocVolume:
      if (!b || Length(b) > kLocMaxVolume) return -1;
      text = std::string(b) + ":";
      break;
    case kLocNameSpace:
      // The volume stands before a colon here, where the text allows 29.
      if (!a || !b || !c || Length(a) > kLocMaxServer || Length(b) > kMaxVolumeBeforeColon ||
          Length(c) > kLocMaxNameSpace) {
        return -1;
      }
      text = std::string(a) + "/" + b + ":," + c;
      break;
    case kLocShare:
      if (!a || !b || Length(a) > kLocMaxServer || Length(b) > kLocMaxVolume) return -1;
      text = std::string("\\\\") + a + "\\" + b;
      break;
    case kLocContext:
      if (!a || !b || !c || Length(a) > kLocMaxContext || Length(b) > kLocMaxServer ||
          Length(c) > kLocMaxVolume) {
        return -1;
      }
      text = std::string("[") + a + "]" + b + "/" + c;
      break;
    default:
      return -1;
  }
  if (!StoreText(location, text)) return -1;
  location->notation = notation;
  return 0;
}

void LOC_Server(const NetLocation* location, char* buffer, size_t size) {
  // A notation without a server gives an empty text, which callers test for instead of a status.
  BoundedCopy(ServerPart(location), buffer, size);
}

void LOC_Volume(const NetLocation* location, char* buffer, size_t size) {
  BoundedCopy(VolumePart(location), buffer, size);
}

const char* LOC_AfterServer(const NetLocation* location) {
  // The result points into the location and lasts only as long as its text is unchanged. For
  // SRV/SYS it is SYS, while for \\SRV\SYS it is \SYS, with the separator kept. Without a server
  // the whole text is returned.
  switch (location->notation) {
    case kLocServerVolume:
    case kLocNameSpace:
    case kLocContext: {
      size_t slash = VolumeSlash(location);
      return slash == npos ? location->text : location->text + slash + 1;
    }
    case kLocShare: {
      size_t sep = ShareSeparator(location);
      return sep == npos ? location->text : location->text + sep;
    }
    default:
      return location->text;
  }
}

void LOC_NameSpace(const NetLocation* location, char* buffer, size_t size) {
  // Here the buffer is left unwritten, unlike in LOC_Server and LOC_Volume, so the caller has to
  // set it beforehand or know the notation. When it is written, the text begins with the comma.
  if (location->notation != kLocNameSpace) return;
  BoundedCopy(NameSpacePart(location), buffer, size);
}

int LOC_SetServer(NetLocation* location, const char* server) {
  if (server == nullptr || Length(server) > kLocMaxServer) return -1;
  // A view of the stored text, so each case copies what it keeps into changed before StoreText
  // wipes the field.
  string_view text = TextOf(location);
  std::string changed;
  uint32_t notation = location->notation;
  switch (notation) {
    case kLocServerVolume:
    case kLocNameSpace: {
      size_t slash = VolumeSlash(location);
      if (slash == npos) return -1;
      changed = std::string(server) + std::string(text.substr(slash));
      break;
    }
    case kLocVolume:
      // SYS: with server SRV becomes SRV/SYS:, and the notation has to change with it or the
      // server could not be read back.
      changed = std::string(server) + "/" + std::string(text);
      notation = kLocServerVolume;
      break;
    case kLocShare: {
      size_t sep = ShareSeparator(location);
      if (sep == npos) return -1;
      changed = std::string("\\\\") + server + std::string(text.substr(sep));
      break;
    }
    case kLocContext: {
      size_t close = text.find(']');
      size_t slash = VolumeSlash(location);
      if (slash == npos) return -1;
      changed = std::string(text.substr(0, close + 1)) + server + std::string(text.substr(slash));
      break;
    }
    default:
      return -1;
  }
  if (!StoreText(location, changed)) return -1;
  location->notation = notation;
  return 0;
}

int LOC_SetVolume(NetLocation* location, const char* volume) {
  if (volume == nullptr || Length(volume) > kLocMaxVolume) return -1;
  string_view text = TextOf(location);
  std::string changed;
  switch (location->notation) {
    case kLocServerVolume:
    case kLocContext: {
      size_t slash = VolumeSlash(location);
      if (slash == npos) return -1;
      changed = std::string(text.substr(0, slash + 1)) + volume;
      break;
    }
    case kLocVolume:
      changed = std::string(volume) + ":";
      break;
    case kLocNameSpace: {
      // The name space keeps its one comma, so that the text still parses;
      // the volume stands before a colon, where the text allows 29.
      size_t slash = VolumeSlash(location);
      if (slash == npos || Length(volume) > kMaxVolumeBeforeColon) return -1;
      string_view name_space = NameSpacePart(location);
      // The comma is taken off and put back with the colon, so SRV/SYS:,0A with volume VOL1
      // becomes SRV/VOL1:,0A, and a doubled colon shrinks to one.
      if (!name_space.empty() && name_space.front() == ',') name_space.remove_prefix(1);
      changed = std::string(text.substr(0, slash + 1)) + volume + ":," + std::string(name_space);
      break;
    }
    case kLocShare: {
      size_t sep = ShareSeparator(location);
      if (sep == npos) return -1;
      changed = std::string(text.substr(0, sep + 1)) + volume;
      break;
    }
    case kLocDrive: {
      // The label sits behind the drive's terminating NUL.
      char drive[3] = {location->text[0], location->text[1], '\0'};
      // The field is wiped before the label is copied in, so here volume must not point into this
      // location's text. The copy begins at 3, leaving the NUL at index 2 that ends the drive's
      // own text.
      std::memset(location->text, 0, kLocTextSize);
      std::memcpy(location->text, drive, 2);
      std::memcpy(location->text + 3, volume, Length(volume));
      return 0;
    }
    default:
      return -1;
  }
  return StoreText(location, changed) ? 0 : -1;
}

int LOC_SetNameSpace(NetLocation* location, const char* name_space) {
  if (name_space == nullptr) return -1;
  // The comma may be given or left out; it is added below in either case.
  if (*name_space == ',') ++name_space;
  if (Length(name_space) > kLocMaxNameSpace) return -1;
  string_view text = TextOf(location);
  std::string changed;
  switch (location->notation) {
    case kLocServerVolume: {
      if (VolumeSlash(location) == npos) return -1;
      // SRV/SYS and SRV/SYS: both become SRV/SYS:,0A. The slash check above also guarantees that
      // the text is not empty for back().
      changed = std::string(text) + (text.back() == ':' ? "," : ":,") + name_space;
      break;
    }
    case kLocNameSpace: {
      // A missing slash needs no test of its own: a search from npos finds nothing, so colon and
      // comma become npos as well.
      size_t colon = text.find(':', VolumeSlash(location));
      size_t comma = colon == npos ? npos : text.find(',', colon);
      if (comma == npos) return -1;
      changed = std::string(text.substr(0, comma + 1)) + name_space;
      break;
    }
    default:
      return -1;
  }
  if (!StoreText(location, changed)) return -1;
  location->notation = kLocNameSpace;
  return 0;
}

int LOC_SameLocation(const NetLocation* a, const NetLocation* b) {
  // The order of the arguments matters. SRV/SYS as a matches the volume SYS: as b, on the volume
  // name alone, but SYS: as a matches only another plain volume. The case flag is also taken from
  // a. Name space and empty locations match nothing, not even themselves.
  switch (a->notation) {
    case kLocServerVolume:
    case kLocShare:
      if (b->notation == kLocServerVolume || b->notation == kLocShare) {
        return LOC_Compare(a, b) == 0;
      }
      return b->notation == kLocVolume && SameVolume(a, b);
    case kLocVolume:
      return b->notation == kLocVolume && SameText(a, b);
    case kLocDrive:
      // Only the drive text is compared; labels do not count here, though they do in LOC_Compare.
      return b->notation == kLocDrive && SameText(a, b);
    case kLocContext:
      if (b->notation == kLocServerVolume || b->notation == kLocShare) {
        // Compare under a's case rule.
        NetLocation other;
        LOC_Copy(b, &other);
        other.case_flag = a->case_flag;
        const char* close = std::strchr(a->text, ']');
        // The text behind the bracket is parsed as a location of its own, so [CTX]SRV/SYS matches
        // SRV/SYS as well as \\SRV\SYS.
        return close != nullptr && LOC_CompareText(&other, close + 1) == 0;
      }
      if (b->notation == kLocVolume) return SameVolume(a, b);
      return b->notation == kLocContext && SameText(a, b);
    default:
      return 0;
  }
}

int LOC_CompareText(const NetLocation* location, const char* text) {
  if (text == nullptr) text = "";
  // A drive is compared as plain text, because a parsed text has no label and LOC_Compare would
  // then find a labelled drive different from its own letter.
  if (location->notation == kLocDrive) {
    return MBS_CompareNames(TextOf(location), string_view(text),
                        location->case_flag == kLocCaseSensitive);
  }
  NetLocation parsed;
  // LOC_Parse leaves its target alone when the text is no location, so the cleared one then stands
  // for an empty text.
  LOC_Clear(&parsed);
  LOC_Parse(&parsed, text);
  return LOC_Compare(location, &parsed);
}

int LOC_StoreInPath(PathName* path, const NetLocation* location) {
  uint32_t notation = location->notation;
  if (notation == kLocNone || notation == kLocNameSpace || notation == kLocContext) return -1;
  string_view text = TextOf(location);
  if (text.size() > kPathPrefixArea) return -1;
  // The text is placed so that it ends exactly at kPathPrefixArea, where LOC_FromPath stops
  // reading: SRV/SYS, 7 bytes, starts at kPathPrefixArea - 7. Neither a NUL nor a drive's label is
  // stored.
  uint16_t start = static_cast<uint16_t>(kPathPrefixArea - text.size());
  std::memcpy(path->buffer + start, text.data(), text.size());
  path->start = start;
  return 0;
}

void LOC_FromPath(const PathName* path, NetLocation* location) {
  LOC_Clear(location);
  // A start at or beyond the prefix area means the path has no location, and the result stays
  // empty.
  if (path->start < kPathPrefixArea) {
    std::string prefix(path->buffer + path->start, kPathPrefixArea - path->start);
    LOC_Parse(location, prefix.c_str());
  }
  // Set last because LOC_Clear has zeroed it, and set even when the prefix does not parse.
  location->case_flag = (path->flags & kPathCaseSensitive) ? kLocCaseSensitive : 0;
}

void LOC_NormalizePath(PathName* path) {
  // For SRV/C: the path first gets \\SRV\C$. If SRV is this computer, LOC_LocalizePath makes that
  // \\SRV\C:, and the volume C: then replaces the whole location as a plain drive.
  NetLocation location;
  LOC_FromPath(path, &location);
  if (IsDriveText(TextOf(&location))) return;

  char server[kLocServerBufferSize];
  LOC_Server(&location, server, sizeof(server));
  if (server[0] == '\0') return;

  // A drive of another server is reached through its administrative share.
  char volume[kLocVolumeBufferSize];
  LOC_Volume(&location, volume, sizeof(volume));
  if (IsDriveText(volume)) volume[1] = '$';
  std::string unc = std::string("\\\\") + server + "\\" + volume;
  NetLocation share;
  LOC_Copy(&location, &share);
  if (LOC_Parse(&share, unc.c_str()) == kLocShare) LOC_StoreInPath(path, &share);

  // A share of this computer is opened through its local path.
  std::string computer = platform::ComputerName();
  char this_computer[kLocServerBufferSize];
  // Cut to the same buffer size and brought to the same case as the server, so that strcmp can
  // decide.
  BoundedCopy(computer, this_computer, sizeof(this_computer));
  MBS_NormaliseName(this_computer);
  MBS_NormaliseName(server);
  if (std::strcmp(server, this_computer) != 0) return;

  LOC_LocalizePath(path);
  LOC_FromPath(path, &location);
  LOC_Volume(&location, volume, sizeof(volume));
  NetLocation drive;
  LOC_Clear(&drive);
  drive.case_flag = location.case_flag;
  // If the share could not be resolved, the volume is still a share name and no drive, and the
  // path keeps the share form set above.
  if (LOC_Parse(&drive, volume) == kLocDrive) LOC_StoreInPath(path, &drive);
}

void LOC_LocalizePath(PathName* path) {
  NetLocation location;
  LOC_FromPath(path, &location);
  if (location.notation == kLocNone) return;

  char server[kLocServerBufferSize];
  LOC_Server(&location, server, sizeof(server));
  MBS_NormaliseName(server);
  // The upper-cased server goes back into the path even if nothing below succeeds. It also makes
  // the cache key in LOC_ReadShares the same for each spelling of the server.
  if (server[0] != '\0') LOC_SetServer(&location, server);
  LOC_StoreInPath(path, &location);

  char volume[kLocVolumeBufferSize];
  LOC_Volume(&location, volume, sizeof(volume));
  size_t length = Length(volume);
  // A plain drive ends here too: the label read as its volume is not stored in a path and comes
  // out empty.
  if (length == 0) return;
  // The cast is needed because isalpha is undefined for negative char values.
  if (length == 2 && volume[1] == '$' && std::isalpha(static_cast<unsigned char>(volume[0]))) {
    // The administrative share C$ names the drive C:; other hidden shares
    // ("NAME$") are shares like any other.
    volume[length - 1] = ':';
    if (LOC_SetVolume(&location, volume) == 0) LOC_StoreInPath(path, &location);
    return;
  }
  // A name that ends in a colon is a drive or volume already and not a share to look up.
  if (volume[length - 1] == ':') return;

  std::optional<std::string> definition = LOC_ReadShares(server, kLocSharesKey, volume);
  if (!definition) return;
  std::optional<std::string> share_path = SharePath(*definition);
  // The first two characters are taken as drive and colon and the rest as the directory, so a
  // shorter path cannot be used.
  if (!share_path || share_path->size() < 2) return;

  NetLocation local;
  LOC_Copy(&location, &local);
  std::string drive = share_path->substr(0, 2);
  // With Path=D:\Shared, \\SRV\DATA becomes \\SRV\D: here, and an old text \a.txt becomes
  // \Shared\a.txt below.
  if (LOC_SetVolume(&local, drive.c_str()) != 0) return;

  // The path becomes the share's own path followed by the old path text; if
  // that does not fit, the path stays as it was.
  PathPtr saved(PATH_Clone(path));
  // Copied before PATH_Set replaces the path it comes from.
  std::string old_text = PATH_Text(path);
  if (PATH_Set(path, share_path->c_str() + 2) != 0 || PATH_Append(path, old_text.c_str()) != 0 ||
      LOC_StoreInPath(path, &local) != 0) {
    (void)PATH_Copy(saved.get(), path);
  }
}

void LOC_ClearShareCache() {
  DynArray* cache = ShareCache();
  ShareCacheEntry entry;
  for (uint32_t i = 0; i < cache->count; ++i) {
    if (!CL_Get(cache, i, &entry).ok()) break;
    // The array holds only the pointers, so the strings have to be freed one entry at a time
    // before CL_Clear drops the records.
    MEM_Free(entry.computer);
    MEM_Free(entry.key);
    MEM_Free(entry.value_name);
    MEM_Free(entry.data);
  }
  CL_Clear(cache);
}

std::optional<std::string> LOC_ReadShares(const char* computer, const char* key,
                                          const char* value_name) {
  if (computer == nullptr || key == nullptr || value_name == nullptr) return std::nullopt;
  DynArray* cache = ShareCache();
  ShareCacheEntry entry;
  for (uint32_t i = 0; i < cache->count; ++i) {
    if (!CL_Get(cache, i, &entry).ok()) break;
    // All three parts must match exactly, case included. A hit returns the definition as first
    // read; a later change in the registry shows only after LOC_ClearShareCache.
    if (std::strcmp(entry.computer, computer) == 0 && std::strcmp(entry.key, key) == 0 &&
        std::strcmp(entry.value_name, value_name) == 0) {
      return std::string(entry.data, entry.size);
    }
  }
  std::string data;
  if (platform::ReadRegistryValue(computer, key, value_name, &data) !=
      platform::RegistryResult::kOk) {
    // A failed read is not remembered, so the next call asks the registry again.
    return std::nullopt;
  }
  entry.computer = MEM_StrDup(computer);
  entry.key = MEM_StrDup(key);
  entry.value_name = MEM_StrDup(value_name);
  entry.size = static_cast<uint32_t>(data.size());
  entry.data = static_cast<char*>(MEM_Alloc(entry.size + 1));
  std::memcpy(entry.data, data.data(), data.size());
  // The extra byte ends the data with a NUL but is not counted in size.
  entry.data[entry.size] = '\0';
  if (!CL_Append(cache, &entry).ok()) {
    // A full cache only means the value is read again next time.
    MEM_Free(entry.computer);
    MEM_Free(entry.key);
    MEM_Free(entry.value_name);
    MEM_Free(entry.data);
  }
  // The caller gets its own string, whether or not the cache took the entry.
  return data;
}

}  // namespace orv
