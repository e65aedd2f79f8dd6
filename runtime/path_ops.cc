/*
 * Checks, compares, counts and parses paths on top of the basic path operations. The functions
 * read the buffer directly, so they depend on its layout: the prefix runs from `start` to offset
 * 81 without a terminator, the path proper from 81 to `end`, and popped components stay up to
 * `longest_end`. Parsing a full name splits off the location, stores it as the prefix and hands
 * the rest to PATH_Set or PATH_Append.
 */
#include "runtime/path_ops.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/net_location.h"
#include "runtime/memory.h"
#include "runtime/text_compare.h"

namespace orv {
namespace {

constexpr uint16_t kBase = kPathPrefixArea;
// The prefix area and the default capacity together.
constexpr size_t kMaxFullName = kPathPrefixArea + kPathDefaultCapacity;

bool CaseSensitive(const PathName* path) { return (path->flags & kPathCaseSensitive) != 0; }

int CompareTexts(const char* a, const char* b, bool case_sensitive) {
  return MBS_CompareBounded(a, b, SIZE_MAX, case_sensitive);
}

// The path proper follows the prefix directly, with no zero between them, so the comparison must
// be bounded by length. When one side is the beginning of the other, the shorter sorts first:
// prefix C: against C:X gives -1.
int ComparePrefixWith(const PathName* path, std::string_view text) {
  const char* prefix = path->buffer + path->start;
  size_t prefix_length = kBase - path->start;
  const bool cs = CaseSensitive(path);
  if (prefix_length == text.size()) {
    if (prefix_length == 0) return 0;
    return MBS_CompareBounded(prefix, text.data(), prefix_length, cs);
  }
  size_t shorter = std::min(prefix_length, text.size());
  int order = MBS_CompareBounded(prefix, text.data(), shorter, cs);
  if (order != 0) return order;
  return prefix_length < text.size() ? -1 : 1;
}

// Where the network location at the start of a full name ends (0: none).
size_t LocationEnd(const PathName* path, const char* name) {
  // For \\SRV\SHARE\p the result is 11, the offset of the separator after the share. Without that
  // separator the whole name is location.
  size_t length = std::strlen(name);
  if (name[0] == '\\' && name[1] == '\\') {
    const char* server_end = std::strchr(name + 2, '\\');
    if (server_end == nullptr) return length;
    const char* share_end = std::strchr(server_end + 1, '\\');
    return share_end == nullptr ? length : static_cast<size_t>(share_end - name);
  }
  const char* colon = std::strchr(name, ':');
  if (colon == nullptr) return 0;
  // Where ':' is also the separator, a:b is a plain path; only a doubled or final colon, as in
  // a::b or a:, ends a location.
  if (path->separator == ':' && colon[1] != ':' && colon[1] != '\0') return 0;
  size_t end = static_cast<size_t>(colon - name) + 1;
  // A comma after the colon extends the location up to the next separator, or to the end of the
  // name.
  if (name[end] == ',') {
    const char* sep = std::strchr(name + end, path->separator);
    end = sep == nullptr ? length : static_cast<size_t>(sep - name);
  }
  return end;
}

}  // namespace

int PATH_CheckComponent(PathName* path, const char* text) {
  const bool check_double = (path->check_flags & kPathCheckDoubleSeparator) != 0;
  const bool check_length = (path->check_flags & kPathCheckComponentLength) != 0;
  size_t count = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == path->separator) {
      if (check_double && p[1] == path->separator) return -1;
      if (check_length && count > path->max_component_length) return -1;
      count = 0;
    } else {
      count++;
    }
  }
  // No separator follows the last component, so the loop has not measured it. With a maximum of 3,
  // ab passes and abcd is refused here.
  if (check_length && count > path->max_component_length) return -1;
  return 0;
}

int PATH_CompareText(PathName* path, const char* text) {
  const bool cs = CaseSensitive(path);
  if ((path->flags & kPathReversedDotted) == 0) {
    return CompareTexts(path->buffer + kBase, text, cs);
  }
  char* stored = PATH_ReverseComponents(path, text);
  int order = CompareTexts(path->buffer + kBase, stored, cs);
  MEM_Free(stored);
  return order;
}

int PATH_ComparePrefix(const PathName* path, const char* text) {
  return ComparePrefixWith(path, text);
}

PathName* PATH_SetSeparatorCheck(PathName* path, int on) {
  if (on == 1) {
    path->check_flags |= kPathCheckDoubleSeparator;
    path->validator = PATH_CheckComponent;
  } else {
    path->check_flags &= static_cast<uint8_t>(~kPathCheckDoubleSeparator);
    // Both checks share one validator, so it goes only when neither bit is left.
    if ((path->check_flags & (kPathCheckDoubleSeparator | kPathCheckComponentLength)) == 0) {
      path->validator = nullptr;
    }
  }
  return path;
}

PathName* PATH_SetMaxComponentLength(PathName* path, uint8_t maximum) {
  if (maximum != 0) {
    path->check_flags |= kPathCheckComponentLength;
    path->max_component_length = maximum;
    path->validator = PATH_CheckComponent;
  } else {
    path->check_flags &= static_cast<uint8_t>(~kPathCheckComponentLength);
    if ((path->check_flags & (kPathCheckDoubleSeparator | kPathCheckComponentLength)) == 0) {
      path->validator = nullptr;
    }
  }
  return path;
}

// PATH_Text gives b's components in their given order, which is what PATH_CompareText expects. The
// case rule of a decides for both parts.
int PATH_CompareFull(PathName* a, PathName* b) {
  int order = PATH_CompareText(a, PATH_Text(b));
  if (order != 0) return order;
  return ComparePrefixWith(a, std::string_view(b->buffer + b->start, kBase - b->start));
}

int PATH_JoinComponents(PathName* path) {
  if (path->end >= path->longest_end) return 0;
  int count = 1;
  // A pop that left only the root had to overwrite the component's first character, not a
  // separator. It must be put back before the loop, which would otherwise turn that zero into a
  // separator.
  if (path->saved_char != '\0') {
    path->buffer[path->end] = path->saved_char;
    path->saved_char = '\0';
  }
  // With a\b\c popped twice, the zeros after a and b become separators again and the result is 3.
  for (uint16_t i = path->end; i < path->longest_end; i++) {
    if (path->buffer[i] == '\0') {
      path->buffer[i] = path->separator;
      count++;
    }
  }
  path->end = path->longest_end;
  path->buffer[path->end] = '\0';
  return count;
}

const char* PATH_LastComponent(const PathName* path) {
  // Stopping at offset 81 keeps separators inside the prefix out of the search.
  for (int i = path->end - 1; i >= kBase; i--) {
    if (path->buffer[i] == path->separator) return path->buffer + i + 1;
  }
  return path->buffer + kBase;
}

int PATH_ComponentCount(PathName* path) {
  if (path->end == kBase || PATH_IsRoot(path)) return 0;
  const char* text = PATH_Text(path);
  int count = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == path->separator) count++;
  }
  // A leading separator already stands for the first component: \a\b and a\b both count 2.
  if (text[0] != path->separator) count++;
  return count;
}

int PATH_ParseFullName(PathName* path, const char* name) {
  size_t length = std::strlen(name);
  if (length > kMaxFullName) return -1;
  size_t location_end = LocationEnd(path, name);

  if (location_end == 0) {
    if (PATH_Set(path, name) != 0) return -1;
    // The old prefix is dropped only after PATH_Set has accepted the text, so a refused name
    // leaves it in place.
    path->start = kBase;
    return 0;
  }

  NetLocation location{};
  std::string location_text(name, location_end);
  if (LOC_Parse(&location, location_text.c_str()) == kLocNone) return -1;
  if (LOC_StoreInPath(path, &location) != 0) return -1;

  if (location_end == length) {
    path->end = kBase;
    path->buffer[kBase] = '\0';
    // This must follow the change of `end`, from which it takes the new longest end; components
    // popped from the old path can then not be redone under the new location.
    PATH_ForgetRedo(path);
    return 0;
  }

  const char* rest = name + location_end;
  // A path after a volume counts from the volume's root even without a leading separator, so VOL:p
  // gets the path \p when the separator is a backslash.
  if ((location.notation == kLocServerVolume || location.notation == kLocVolume) &&
      rest[0] != path->separator) {
    PATH_SetRoot(path);
    return PATH_Append(path, rest);
  }
  return PATH_Set(path, rest);
}

void PATH_CopyText(PathName* path, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const char* text = PATH_Text(path);
  size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  // The rest of the buffer is zeroed, not just terminated: abcdef into 4 bytes gives abc and one
  // zero, ab gives two zeros.
  std::memset(buffer + n, 0, size - n);
}

int PATH_SetFromText(PathName* path, const char* text) { return PATH_Set(path, text); }

int PATH_CompareWithText(PathName* path, const char* text) { return PATH_CompareText(path, text); }

int PATH_CompareWith(PathName* a, PathName* b) { return PATH_CompareFull(a, b); }

}  // namespace orv
