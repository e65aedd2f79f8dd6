/*
 * Edits and compares PathName objects whose buffer holds the location prefix directly in front of
 * the path text. The prefix ends at the fixed offset kBase and grows towards the front, so it can
 * be exchanged without moving the path. Component changes go through the pop, append and redo
 * operations, and containment works on the finished texts.
 */
#include "adminlib/path_additions.h"

#include <cstring>

#include "runtime/path_ops.h"
#include "runtime/text_compare.h"

namespace orv {

namespace {

constexpr uint16_t kBase = kPathPrefixArea;

bool IsEmpty(const PathName* path) { return path->end == kBase; }

bool CaseSensitive(const PathName* path) { return (path->flags & kPathCaseSensitive) != 0; }

// The inner text matches the outer text at `at` as whole components.
bool MatchesAt(const char* outer, size_t outer_length, size_t at, const char* inner,
               size_t inner_length, char separator, bool case_sensitive) {
  // This bound also keeps the read of the following character within the text or on its
  // terminator. That character decides whether a component ends there: "SYS/PUB" does not match
  // the start of "SYS/PUBLIC".
  if (at + inner_length > outer_length) return false;
  if (MBS_CompareBounded(outer + at, inner, inner_length, case_sensitive) != 0) return false;
  const char after = outer[at + inner_length];
  return after == '\0' || after == separator;
}

}  // namespace

// The value is kept as a bare pointer, so it must stay valid as long as the validator may use it.
void PATH_SetValidator(PathName* path, PathValidator validator, void* value) {
  path->validator = validator;
  path->validator_value = value;
  path->check_flags = 0;
}

int PATH_RemoveComponents(PathName* path, int n) {
  if (n <= 0 || IsEmpty(path) || path->saved_char != '\0') return 0;
  int count = 0;
  while (count < n && PATH_Pop(path) != nullptr) count++;
  return count;
}

int PATH_Up(PathName* path, int n) {
  int count = 0;
  while (count < n && !IsEmpty(path) && PATH_Pop(path) != nullptr) count++;
  PATH_ForgetRedo(path);
  return count;
}

int PATH_ReplaceLast(PathName* path, const char* text, char* old, size_t old_size) {
  const bool was_empty = IsEmpty(path);
  const char* popped = PATH_Pop(path, old, old_size);
  const int result = PATH_Append(path, text);
  // Redo only when this call really popped something; otherwise there is no component of its own
  // to bring back.
  if (result == -1 && !was_empty && popped != nullptr) PATH_RedoOne(path);
  return result;
}

int PATH_SetPrefix(PathName* path, const char* text, size_t length) {
  if (length > kBase) return -1;
  // A prefix of 8 bytes in the area of 81 starts at 73. No terminator is stored, so the length is
  // known only as kBase - start.
  path->start = static_cast<uint16_t>(kBase - length);
  if (length != 0) std::memcpy(path->buffer + path->start, text, length);
  return 0;
}

int PATH_ExchangePrefix(PathName* path, const char* text, size_t length, char* old,
                        size_t old_size, size_t* old_length) {
  const size_t current = kBase - path->start;
  // Both limits are tested before the first write, so a refusal changes nothing. The new text must
  // not lie in old, which is filled before the text is read.
  if (length > kBase || current >= old_size) return -1;
  std::memcpy(old, path->buffer + path->start, current);
  old[current] = '\0';
  *old_length = current;
  return PATH_SetPrefix(path, text, length);
}

int PATH_GetPrefix(const PathName* path, char* buffer, size_t size) {
  const size_t length = kBase - path->start;
  if (length >= size) return -1;
  std::memcpy(buffer, path->buffer + path->start, length);
  buffer[length] = '\0';
  return 0;
}

int PATH_ToComponentList(PathName* path, uint8_t* buffer, size_t size) {
  if (size == 0) return -1;
  const char* text = PATH_Text(path);
  if (text[0] == path->separator) text++;
  const size_t length = std::strlen(text);
  if (length == 0 || length >= size || length > 255) {
    buffer[0] = 0;
    return -1;
  }
  // With '/' as separator, "/SYS/PUB" gives 7, then "SYS", a zero byte and "PUB". The count
  // includes the inner zero bytes, and no terminator follows the last component.
  buffer[0] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; i++) {
    buffer[i + 1] = text[i] == path->separator ? 0 : static_cast<uint8_t>(text[i]);
  }
  return 0;
}

int PATH_SetFromLocationText(PathName* path, const char* text) {
  NetLocation location{};
  if (LOC_Parse(&location, text) == kLocNone) return -1;
  return LOC_StoreInPath(path, &location);
}

int PATH_CompareLocation(const PathName* path, const NetLocation* location) {
  return PATH_ComparePrefix(path, location->text);
}

bool PATH_Contains(PathName* outer, PathName* inner, bool anywhere) {
  if (outer->separator != inner->separator) return false;
  const char separator = outer->separator;
  const char* outer_text = PATH_Text(outer);
  const char* inner_text = PATH_Text(inner);
  const size_t outer_length = std::strlen(outer_text);
  const size_t inner_length = std::strlen(inner_text);
  // Also keeps the subtraction in the loop below from wrapping.
  if (inner_length > outer_length) return false;
  // The root needs its own case: matching "/" against "/SYS" would fail, as the next character is
  // neither a separator nor the end.
  if (PATH_IsRoot(inner) && PATH_IsAbsolute(outer)) return true;
  const bool cs = CaseSensitive(outer);
  if (!anywhere) {
    return MatchesAt(outer_text, outer_length, 0, inner_text, inner_length, separator, cs);
  }
  const bool inner_absolute = PATH_IsAbsolute(inner);
  // Tries the last possible start first and ends after 0. For "PUB" in "/SYS/PUB/BIN", 9 is no
  // component start, 8 leads to "BIN", and 4 leads to "PUB" at 5, followed by a separator.
  for (size_t start = outer_length - inner_length + 1; start-- > 0;) {
    if (start != 0 && outer_text[start] != separator) continue;  // not a component start
    size_t at = start;
    // A relative inner path is compared from behind the separator; an absolute one includes its
    // own leading separator in the match.
    if (!inner_absolute && outer_text[at] == separator) at++;
    if (MatchesAt(outer_text, outer_length, at, inner_text, inner_length, separator, cs)) {
      return true;
    }
  }
  return false;
}

bool PATH_MatchText(PathName* path, const char* text, bool anywhere) {
  PathName temporary;
  PATH_Init(&temporary, kPathDefaultCapacity);
  // The name space is set before the text, so the text is taken under the same rules as the path.
  // A text that PATH_Set refuses gives false, and the buffers are released either way.
  PATH_SetNameSpace(&temporary, path->name_space);
  const bool result = PATH_Set(&temporary, text) == 0 && PATH_Contains(path, &temporary, anywhere);
  PATH_ReleaseBuffers(&temporary);
  return result;
}

}  // namespace orv
