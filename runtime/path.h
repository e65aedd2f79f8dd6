// Path objects and temporary files.
//
// A PathName is the system's one representation of a file or directory path:
// a buffer of fixed capacity holding the path proper behind an 81-byte area
// for a network location prefix. The prefix (a server and volume, a share, a
// drive) is stored right-aligned so that it ends just before offset 81, and
// `start` marks its first character; the full text from `start` opens files,
// the path text from offset 81 is what is compared and shown.
//
// The end of the path works like a cursor: popping moves it back one
// component at a time and leaves the popped components in the buffer
// (separated by zero bytes) up to `longest_end`, so they can be redone until
// the path is changed otherwise.
//
// Paths of the reversed dotted name space (-4, separator '.') keep their
// components right-to-left; their path text is the components turned back
// into the given order, held in a cache.
//
// Operations that can fail return 0 for success and -1 for failure (no room,
// refused by the validator, nothing to pop); a failed Set or Append leaves the
// path as it was. A path belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv {

struct PathName;

// Returns non-zero to refuse `text` (a text about to enter the path).
using PathValidator = int (*)(PathName* path, const char* text);

// Size of the location prefix area; the path proper begins at this offset.
inline constexpr uint16_t kPathPrefixArea = 81;
// Capacity of PATH_InitDefault and of most paths of the system.
inline constexpr uint16_t kPathDefaultCapacity = 1024;
// Largest capacity that keeps the buffer size within 16 bits.
inline constexpr uint16_t kPathMaxCapacity = 65535 - kPathPrefixArea - 1;

// Name spaces (PATH_SetNameSpace).
inline constexpr int32_t kNameSpaceDefault = 0;      // '\', case-insensitive
inline constexpr int32_t kNameSpaceColon = 1;        // ':'
inline constexpr int32_t kNameSpaceSlash = 2;        // '/', case-sensitive
inline constexpr int32_t kNameSpaceSlash3 = 3;       // '/', case-sensitive
inline constexpr int32_t kNameSpaceBackslashCase = 5;  // '\', case-sensitive
inline constexpr int32_t kNameSpaceReversedDotted = -4;  // '.', components right-to-left

// PathName::flags
inline constexpr uint32_t kPathCaseSensitive = 0x1;
inline constexpr uint32_t kPathReversedDotted = 0x2;

// PathName::check_flags (used by the run-time's component checker)
inline constexpr uint8_t kPathCheckDoubleSeparator = 0x1;
inline constexpr uint8_t kPathCheckComponentLength = 0x2;

struct PathName {
  uint16_t start;         // first character of the full text (81: no prefix)
  uint16_t end;           // just past the last character of the path; 81 when empty
  uint16_t longest_end;   // end before components were popped
  uint16_t buffer_size;   // 81 + capacity + 1
  uint8_t check_flags;    // kPathCheck* bits
  uint8_t max_component_length;
  PathValidator validator;  // or null
  void* validator_value;    // the caller's value kept with the validator
  int32_t name_space;
  uint32_t flags;           // kPathCaseSensitive, kPathReversedDotted
  char separator;
  char saved_char;          // first character of a component cut off by a pop
  char* reversed_text;      // cache of the path text of a reversed dotted path
  uint16_t reversed_size;   // size of that cache
  char* buffer;             // owned, buffer_size bytes
};

// Allocates and initialises a path of the given capacity (characters).
PathName* PATH_New(uint16_t capacity);
// A buffer of 81 + capacity + 1 bytes, empty path, name space 0, no validator.
void PATH_Init(PathName* path, uint16_t capacity);
// PATH_Init with the default capacity (1024).
void PATH_InitDefault(PathName* path);
// Frees the buffers and the object (null is ignored).
void PATH_Delete(PathName* path);
// Frees the buffers of a path initialised in place.
void PATH_ReleaseBuffers(PathName* path);
// A new path of the same capacity and contents.
PathName* PATH_Clone(const PathName* path);
// Copies everything but the cache; -1 when the source's longest end does not
// fit the target's buffer.
int PATH_Copy(const PathName* source, PathName* target);

// Capacity in characters (buffer size - 82).
inline uint16_t PATH_Capacity(const PathName* path) {
  return static_cast<uint16_t>(path->buffer_size - kPathPrefixArea - 1);
}
// Full text: location prefix and path, as used to open files.
inline const char* PATH_FullText(const PathName* path) { return path->buffer + path->start; }
// The path text (from offset 81; for a reversed dotted path the components
// in their given order, from the cache).
const char* PATH_Text(PathName* path);

void PATH_SetNameSpace(PathName* path, int32_t name_space);

// Replaces the path proper (the prefix is not touched).
int PATH_Set(PathName* path, const char* text);
// Appends one or more components; leading "." and ".." are interpreted.
int PATH_Append(PathName* path, const char* text);
// The name under which callers append a name text to a directory path.
inline int PATH_AppendText(PathName* path, const char* text) { return PATH_Append(path, text); }

// Removes the last component, keeping it for redo. The component is copied
// into `component` (bounded by `component_size`, always terminated) when given.
// Returns the path text, or null when there was nothing to pop (the
// component is then empty).
const char* PATH_Pop(PathName* path);
const char* PATH_Pop(PathName* path, char* component, size_t component_size);
// As PATH_Pop, and forgets the redo state.
const char* PATH_PopAndForget(PathName* path);
const char* PATH_PopAndForget(PathName* path, char* component, size_t component_size);
// Pops every component (nothing on a root-only path); returns the count.
int PATH_PopAll(PathName* path);
// Re-extends by one remembered component; returns where it starts, or null.
const char* PATH_RedoOne(PathName* path);
// Redoes up to n components; returns the number redone.
int PATH_Redo(PathName* path, int n);
// Longest end = end, saved character cleared.
void PATH_ForgetRedo(PathName* path);

// The path proper begins with the separator.
bool PATH_IsAbsolute(const PathName* path);
// The path proper is the separator alone.
bool PATH_IsRoot(const PathName* path);
// Inserts a leading separator (nothing when already absolute).
int PATH_MakeAbsolute(PathName* path);
// The path proper becomes the separator alone.
void PATH_SetRoot(PathName* path);
// Cuts at a buffer offset (see the redo rules in path.cc).
void PATH_Truncate(PathName* path, uint16_t offset);

// A new text (MEM_Free it) of the same length with the components of `text`
// in reverse order, separated by the path's separator: a.b.c -> c.b.a.
char* PATH_ReverseComponents(const PathName* path, const char* text);

// Creates a unique empty file "TMP%5.5d" in the directory the path names and
// leaves the path naming it. -1 when the directory does not exist or no name
// could be created (the path then names the directory or the last name tried).
int PATH_MakeTempFile(PathName* directory);
// The same with the name "TMP%5.5d.%s" (extension).
int PATH_MakeTempFileExt(PathName* directory, const char* extension);

// Owning handle for paths made by PATH_New or PATH_Clone.
struct PathDeleter {
  void operator()(PathName* path) const { PATH_Delete(path); }
};
using PathPtr = std::unique_ptr<PathName, PathDeleter>;

}  // namespace orv
