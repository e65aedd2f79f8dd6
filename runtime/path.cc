/*
 * Keeps a path as text in one buffer, behind a prefix area reserved for a location, and edits it
 * component by component. Popping moves `end` back and leaves the removed characters in place up
 * to `longest_end`, so the redo calls can bring them back until an edit forgets them. Setting and
 * appending validate, normalise separators and check room before they write, and append undoes its
 * own pops on failure. For the reversed dotted name space the components are stored back to front,
 * and text is turned round on its way in and out.
 */
#include "runtime/path.h"

#include <algorithm>
#include <cstring>

#include "runtime/memory.h"

namespace orv {
namespace {

// Index of the path's first character. `start`, `end` and `longest_end` count from the start of
// the buffer, prefix area included, so an empty path has `end == kBase`, not 0.
constexpr uint16_t kBase = kPathPrefixArea;

// Largest end a path may reach: the last character sits at 81 + capacity - 1
// and its terminator at 81 + capacity, the last byte of the buffer.
uint16_t MaxEnd(const PathName* path) { return static_cast<uint16_t>(path->buffer_size - 1); }

bool IsEmpty(const PathName* path) { return path->end == kBase; }

// A lone separator is the floor for popping an absolute path; an append after it must not add a
// second separator.
bool IsRootOnly(const PathName* path) {
  return path->end == kBase + 1 && path->buffer[kBase] == path->separator;
}

bool Reversed(const PathName* path) { return (path->flags & kPathReversedDotted) != 0; }

// Copies `length` bytes of `from` into a caller's component buffer, bounded
// by its size and always terminated.
void CopyComponent(char* component, size_t component_size, const char* from, size_t length) {
  // A null or zero-sized buffer means the caller does not want the component. A longer component
  // is cut silently to `component_size - 1` characters.
  if (component == nullptr || component_size == 0) return;
  size_t n = std::min(length, component_size - 1);
  std::memcpy(component, from, n);
  component[n] = '\0';
}

// Replaces the path proper with `text` (already in stored order): the text
// checks and the trailing-separator rule of PATH_Set, without reversing.
int SetStored(PathName* path, const char* text, bool validate) {
  // Every refusal comes before the first write, so a failed call leaves path and redo area intact
  // for PATH_Append to restore.
  if (validate && path->validator != nullptr && path->validator(path, text) != 0) return -1;
  size_t length = std::strlen(text);
  // The test comes to `length >= PATH_Capacity(path)` and counts a trailing separator that would
  // be dropped later: if the capacity is 10, nine characters pass and ten fail.
  if (length + 1 >= static_cast<size_t>(PATH_Capacity(path)) + 1) return -1;
  std::memcpy(path->buffer + kBase, text, length);
  path->end = static_cast<uint16_t>(kBase + length);
  path->buffer[path->end] = '\0';
  // `a\` is stored as `a`, while a single `\` stays, because there it is the root itself.
  if (length > 1 && path->buffer[path->end - 1] == path->separator) {
    path->end--;
    path->buffer[path->end] = '\0';
  }
  PATH_ForgetRedo(path);
  return 0;
}

// The component popped last, when a caller wants it, and the move of end.
const char* PopInternal(PathName* path, char* component, size_t component_size) {
  // Nothing is left to remove, and null tells callers so; the component buffer still gets an empty
  // text.
  if (IsEmpty(path) || IsRootOnly(path)) {
    CopyComponent(component, component_size, "", 0);
    return nullptr;
  }
  char* buffer = path->buffer;
  int i = path->end - 1;
  while (i >= kBase && buffer[i] != path->separator) i--;
  // The separator's place takes the NUL, so nothing is lost: `\a\b` becomes `\a`, NUL, `b`, and
  // redo only has to write the separator back.
  if (i > kBase) {
    CopyComponent(component, component_size, buffer + i + 1, path->end - i - 1);
    buffer[i] = '\0';
    path->end = static_cast<uint16_t>(i);
  } else if (i == kBase) {
    // The component sits right under the root: keep the root, cut the
    // component by saving its first character.
    CopyComponent(component, component_size, buffer + kBase + 1, path->end - kBase - 1);
    // No separator can be given up here, so the NUL replaces the component's first character. The
    // copy above must come first, or it would start at that NUL. One saved character is enough,
    // since the next pop finds only the root and stops.
    path->saved_char = buffer[kBase + 1];
    buffer[kBase + 1] = '\0';
    path->end = kBase + 1;
  } else {
    CopyComponent(component, component_size, buffer + kBase, path->end - kBase);
    // Same for the first component of a relative path: `abc` leaves an empty path with `a` saved
    // and `bc` still in the buffer.
    path->saved_char = buffer[kBase];
    buffer[kBase] = '\0';
    path->end = kBase;
  }
  return PATH_Text(path);
}

// Dropping a reversed copy when the function that made it returns.
struct OwnedText {
  // Owned through MEM_Alloc; the destructor covers the early returns in PATH_Set and PATH_Append.
  char* text = nullptr;
  ~OwnedText() { MEM_Free(text); }
};

}  // namespace

PathName* PATH_New(uint16_t capacity) {
  auto* path = static_cast<PathName*>(MEM_Alloc(sizeof(PathName)));
  PATH_Init(path, capacity);
  return path;
}

void PATH_Init(PathName* path, uint16_t capacity) {
  // A larger request is reduced without notice, so callers that depend on the size must read it
  // back.
  capacity = std::min(capacity, kPathMaxCapacity);
  // Expects a struct that owns nothing: pointers already in it are overwritten, not freed, so a
  // path in use needs PATH_ReleaseBuffers first.
  std::memset(path, 0, sizeof(*path));
  path->buffer_size = static_cast<uint16_t>(kBase + capacity + 1);
  path->buffer = static_cast<char*>(MEM_Alloc(path->buffer_size));
  std::memset(path->buffer, 0, path->buffer_size);
  path->start = kBase;
  path->end = kBase;
  path->longest_end = kBase;
  path->name_space = kNameSpaceDefault;
  path->separator = '\\';
}

void PATH_InitDefault(PathName* path) { PATH_Init(path, kPathDefaultCapacity); }

// Frees what the path owns but not the struct, which suits a PathName held by value. The path
// needs PATH_Init before it is used again.
void PATH_ReleaseBuffers(PathName* path) {
  if (path == nullptr) return;
  MEM_Free(path->buffer);
  path->buffer = nullptr;
  MEM_Free(path->reversed_text);
  path->reversed_text = nullptr;
  path->reversed_size = 0;
}

void PATH_Delete(PathName* path) {
  if (path == nullptr) return;
  PATH_ReleaseBuffers(path);
  MEM_Free(path);
}

PathName* PATH_Clone(const PathName* path) {
  PathName* clone = PATH_New(PATH_Capacity(path));
  (void)PATH_Copy(path, clone);  // same capacity: always fits
  return clone;
}

int PATH_Copy(const PathName* source, PathName* target) {
  // Measured against `longest_end`, not `end`, because popped components are copied too and can be
  // redone on the target. The target keeps its own buffer and size.
  if (source->longest_end >= target->buffer_size) return -1;
  // Prefix area, path and redo area, with the terminator after them.
  size_t bytes = std::min<size_t>(source->longest_end + 1u, source->buffer_size);
  std::memcpy(target->buffer, source->buffer, bytes);
  target->buffer[source->longest_end] = '\0';
  target->start = source->start;
  target->end = source->end;
  target->longest_end = source->longest_end;
  target->check_flags = source->check_flags;
  target->max_component_length = source->max_component_length;
  target->validator = source->validator;
  target->validator_value = source->validator_value;
  target->name_space = source->name_space;
  target->flags = source->flags;
  target->separator = source->separator;
  target->saved_char = source->saved_char;
  return 0;
}

const char* PATH_Text(PathName* path) {
  // Points into the path's own buffer, so later edits show through it.
  if (!Reversed(path)) return path->buffer + kBase;
  char* text = PATH_ReverseComponents(path, path->buffer + kBase);
  MEM_Free(path->reversed_text);
  // The path owns this copy, and the next PATH_Text, or a pop, which ends in one, frees it.
  // Callers must not free it or keep it across such calls.
  path->reversed_text = text;
  path->reversed_size = static_cast<uint16_t>(std::strlen(text) + 1);
  return text;
}

void PATH_SetNameSpace(PathName* path, int32_t name_space) {
  char separator = '\\';
  uint32_t flags = 0;
  switch (name_space) {
    case kNameSpaceColon:
      separator = ':';
      break;
    case kNameSpaceSlash:
    case kNameSpaceSlash3:
      separator = '/';
      flags = kPathCaseSensitive;
      break;
    case kNameSpaceBackslashCase:
      flags = kPathCaseSensitive;
      break;
    case kNameSpaceReversedDotted:
      separator = '.';
      flags = kPathReversedDotted;
      break;
    default:
      // An unknown value is stored as the default, with a backslash and no flags.
      name_space = kNameSpaceDefault;
      break;
  }
  if (separator != path->separator && !IsEmpty(path)) {
    // Stopping at `end` is enough: separators before popped components are NULs by now, and redo
    // writes the path's current separator there.
    for (uint16_t i = kBase; i < path->end; i++) {
      if (path->buffer[i] == path->separator) path->buffer[i] = separator;
    }
  }
  path->name_space = name_space;
  path->flags = flags;
  path->separator = separator;
}

int PATH_Set(PathName* path, const char* text) {
  // The validator sees the text as the caller wrote it, before any reversal, so SetStored is told
  // not to check again.
  if (path->validator != nullptr && path->validator(path, text) != 0) return -1;
  if (!Reversed(path)) return SetStored(path, text, false);
  OwnedText stored{PATH_ReverseComponents(path, text)};
  return SetStored(path, stored.text, false);
}

int PATH_Append(PathName* path, const char* text) {
  OwnedText reversed;
  if (Reversed(path)) {
    reversed.text = PATH_ReverseComponents(path, text);
    text = reversed.text;
  }
  const char sep = path->separator;

  // Leading "." and ".." components.
  int popped = 0;
  // Only leading dots are resolved; later ones are stored as written. `\a\b` with `..\c` pops to
  // `\a`, leaves `c`, and ends as `\a\c`.
  const char* rest = text;
  for (;;) {
    if (rest[0] == '.' && rest[1] == '.' && (rest[2] == sep || rest[2] == '\0')) {
      // Going above the root or an empty path is an error. `popped` counts the components to put
      // back.
      if (PATH_Pop(path) == nullptr) {
        PATH_Redo(path, popped);
        return -1;
      }
      popped++;
      rest += rest[2] == sep ? 3 : 2;
    } else if (rest[0] == '.' && (rest[1] == sep || rest[1] == '\0')) {
      rest += rest[1] == sep ? 2 : 1;
    } else {
      break;
    }
  }

  // Also reached when the pops emptied a relative path. `rest` keeps a leading separator here, so
  // appending `\a` to an empty path makes it absolute.
  if (IsEmpty(path)) {
    if (SetStored(path, rest, true) != 0) {
      PATH_Redo(path, popped);
      return -1;
    }
    return 0;
  }

  // On a path with content a leading separator only joins: `\a` plus `\b` gives `\a\b`.
  if (rest[0] == sep) rest++;
  if (rest[0] == '\0') {
    PATH_ForgetRedo(path);
    return 0;
  }
  if (path->validator != nullptr && path->validator(path, rest) != 0) {
    PATH_Redo(path, popped);
    return -1;
  }
  size_t length = std::strlen(rest);
  if (rest[length - 1] == sep) length--;
  if (length == 0) {
    PATH_ForgetRedo(path);
    return 0;
  }
  // The root already ends in a separator. From `\a`, adding `b` moves `end` by two; from `\`, by
  // one.
  const bool insert_separator = !IsRootOnly(path);
  size_t new_end = path->end + (insert_separator ? 1u : 0u) + length;
  if (new_end > MaxEnd(path)) {
    PATH_Redo(path, popped);
    return -1;
  }
  // Must wait until no failure is possible, since the undo above needs the redo area that the copy
  // now overwrites.
  PATH_ForgetRedo(path);
  char* at = path->buffer + path->end;
  if (insert_separator) *at++ = sep;
  std::memcpy(at, rest, length);
  path->end = static_cast<uint16_t>(new_end);
  path->longest_end = path->end;
  path->buffer[path->end] = '\0';
  return 0;
}

const char* PATH_Pop(PathName* path) { return PopInternal(path, nullptr, 0); }

const char* PATH_Pop(PathName* path, char* component, size_t component_size) {
  return PopInternal(path, component, component_size);
}

const char* PATH_PopAndForget(PathName* path) { return PATH_PopAndForget(path, nullptr, 0); }

const char* PATH_PopAndForget(PathName* path, char* component, size_t component_size) {
  const char* text = PopInternal(path, component, component_size);
  PATH_ForgetRedo(path);
  return text;
}

int PATH_PopAll(PathName* path) {
  // A saved character means the first component is already popped, so nothing remains. Otherwise
  // the count can be handed to PATH_Redo: `\a\b` gives 2 and leaves `\`.
  if (IsRootOnly(path) || path->saved_char != '\0') return 0;
  int count = 0;
  while (PATH_Pop(path) != nullptr) count++;
  return count;
}

const char* PATH_RedoOne(PathName* path) {
  if (path->end >= path->longest_end) return nullptr;
  char* buffer = path->buffer;
  uint16_t component = path->end;
  // Undoes the matching kind of pop: a saved character goes back in its place, otherwise the NUL
  // turns into a separator and the component starts one further on.
  if (path->saved_char != '\0') {
    buffer[path->end] = path->saved_char;
    path->saved_char = '\0';
  } else if (buffer[path->end] == '\0') {
    buffer[path->end] = path->separator;
    component = static_cast<uint16_t>(path->end + 1);
  }
  // The next NUL marks where a deeper pop cut, so one component returns per call.
  uint16_t i = static_cast<uint16_t>(path->end + 1);
  while (i < path->longest_end && buffer[i] != '\0') i++;
  path->end = i;
  return buffer + component;
}

int PATH_Redo(PathName* path, int n) {
  int count = 0;
  while (count < n && PATH_RedoOne(path) != nullptr) count++;
  return count;
}

void PATH_ForgetRedo(PathName* path) {
  // The old characters stay in the buffer; only the bounds and the saved character make them
  // redoable.
  path->longest_end = path->end;
  path->saved_char = '\0';
}

bool PATH_IsAbsolute(const PathName* path) {
  return !IsEmpty(path) && path->buffer[kBase] == path->separator;
}

bool PATH_IsRoot(const PathName* path) { return IsRootOnly(path); }

int PATH_MakeAbsolute(PathName* path) {
  if (PATH_IsAbsolute(path)) return 0;
  // The path moves up one place and needs room for its terminator.
  if (path->end >= MaxEnd(path)) return -1;
  // Popped components would no longer line up with their offsets after the shift. An empty path
  // becomes the root.
  PATH_ForgetRedo(path);
  std::memmove(path->buffer + kBase + 1, path->buffer + kBase, path->end - kBase);
  path->buffer[kBase] = path->separator;
  path->end++;
  path->longest_end = path->end;
  path->buffer[path->end] = '\0';
  return 0;
}

void PATH_SetRoot(PathName* path) {
  path->buffer[kBase] = path->separator;
  path->buffer[kBase + 1] = '\0';
  path->end = kBase + 1;
  PATH_ForgetRedo(path);
}

void PATH_Truncate(PathName* path, uint16_t offset) {
  // The offset counts from the start of the buffer, so `kBase` empties the path and smaller values
  // cannot cut into the prefix area.
  offset = std::clamp<uint16_t>(offset, kBase, MaxEnd(path));
  if (path->end != path->longest_end && path->end <= offset) {
    // Only the redo area is cut; never beyond what it holds.
    if (offset < path->longest_end) {
      path->buffer[offset] = '\0';
      path->longest_end = offset;
    }
    return;
  }
  path->end = offset;
  path->longest_end = offset;
  path->buffer[offset] = '\0';
}

// Turns `a.b.c` into `c.b.a` by filling the result from its end, so popping the stored form
// removes `a`, the front of the caller's text. The caller frees the result.
char* PATH_ReverseComponents(const PathName* path, const char* text) {
  const char sep = path->separator;
  size_t length = std::strlen(text);
  char* out = static_cast<char*>(MEM_Alloc(static_cast<uint32_t>(length + 1)));
  out[length] = '\0';
  size_t pos = length;
  const char* component = text;
  for (;;) {
    const char* stop = std::strchr(component, sep);
    size_t n = stop != nullptr ? static_cast<size_t>(stop - component) : std::strlen(component);
    pos -= n;
    std::memcpy(out + pos, component, n);
    if (stop == nullptr) break;
    out[--pos] = sep;
    component = stop + 1;
  }
  // A leading separator in the input lands at the end and is dropped: `.a.b` gives `b.a`.
  if (length > 0 && out[length - 1] == sep) out[length - 1] = '\0';
  return out;
}

}  // namespace orv
