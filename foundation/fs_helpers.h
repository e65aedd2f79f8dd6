// File-system helpers.
//
// Small helpers over paths and files, reporting under the status module
// OVCLIB: creating a directory with its missing parents, removing a directory
// and its empty parents, copying a file so that the copy keeps the original's
// times, testing what a path names, making a relative path absolute,
// completing a network location with this computer, comparing a volume name,
// matching names against '*' and '?' patterns and ranking patterns, trimming
// white space, counting bits, and default hooks for callers that need a
// function.
//
// Every status made here has the format "%s" with a path text as argument.
// An operating-system failure comes first in the chain as NT-errno
// (0x7C0000 | errno) with a debug file, followed by the OVCLIB status.
//
// Characters are single bytes in the C locale: upper-casing and white space
// are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct PathName;
struct NetLocation;
namespace platform {
struct FileInfo;
}

inline constexpr StatusCode kOvclibCopyTargetDirMissing = MakeStatusCode(kModuleOvclib, 1);
inline constexpr StatusCode kOvclibCopySourceOpen = MakeStatusCode(kModuleOvclib, 2);
inline constexpr StatusCode kOvclibCreateDirectory = MakeStatusCode(kModuleOvclib, 3);
inline constexpr StatusCode kOvclibPathExists = MakeStatusCode(kModuleOvclib, 4);
inline constexpr StatusCode kOvclibCopyTargetCreate = MakeStatusCode(kModuleOvclib, 13);
inline constexpr StatusCode kOvclibCopyTargetWrite = MakeStatusCode(kModuleOvclib, 14);

// ---- Directories and files ----
// Paths are used through their full text (location prefix and path); the
// statuses name them by their path text.

// Creates the directory and its missing parents. An existing path gives a
// chain holding OVCLIB-4 (preceded by OVCLIB-3 when it is not a directory),
// which callers take as success and drop. A directory that cannot be made
// gives NT-errno and OVCLIB-3 with its text. The path is left as given.
Status OVCLIB_CreateDirectoryTree(PathName* path);

// Removes the directory, then each parent that has become empty, until a
// removal fails or nothing is left. The path is left naming the first
// directory that was not removed (the removed ones can be redone). Always 0.
int OVCLIB_RemoveDirectory(PathName* path);

// Copies a file; the copy gets the source's access and modification times.
// A target naming a directory receives the copy under the source's last
// component. An existing target file is overwritten; on failure no target is
// left. Both paths are left as given. Statuses: OVCLIB-1 (target directory
// missing), NT-errno + OVCLIB-2 (source), NT-errno + OVCLIB-13 (target
// create), NT-errno (read), NT-errno + OVCLIB-14 (write). A target that is
// the source file itself gives OVCLIB-13 and leaves the file alone.
Status OVCLIB_CopyFile(PathName* source, PathName* target);

// Copies the source into `out`, a new file the caller made and still holds
// open (one it chose the place of, so that nothing on the way is followed),
// and gives it the source's times; `target` names it in the statuses, which
// are those of OVCLIB_CopyFile but for OVCLIB-1 and OVCLIB-13. The caller
// closes `out`, and removes its file when this fails.
Status OVCLIB_CopyFileInto(PathName* source, int out, PathName* target);

// File status of the full text; an empty path text, or "/" or "\" alone, is
// taken as a directory without asking the system. 0, or -1.
int OVCLIB_StatPath(PathName* path, platform::FileInfo* info);

// Puts the current working directory in front of a path that is not
// absolute.
void OVCLIB_ResolveRelative(PathName* path);

// Puts a directory in front of the path (an empty or root-only path becomes
// the directory). Leading "." and ".." of the path are taken against the
// directory. 0, or -1 when it does not fit or a validator refuses it (the
// path is then as before).
int OVCLIB_PrependDirectory(PathName* path, const char* directory);

// ---- Locations ----

// An empty location becomes this computer's volume SYS (notation 1); a
// volume-only location gets this computer as its server. Others unchanged.
void OVCLIB_CompleteLocation(NetLocation* location);

// Compares the location's volume (or share) with the text: case-sensitive
// when the location's case flag is 1, otherwise ASCII case-insensitive.
int OVCLIB_CompareVolumeName(const NetLocation* location, const char* text);

// ---- Names and patterns ----

// Case-insensitive match of a name against a pattern: '*' any run of
// characters including none, '?' any one byte.
bool OVCLIB_WildcardMatch(const char* name, const char* pattern);

// How specific a pattern is: without '*', 256 minus the number of '?';
// with '*', the number of characters that are neither '*' nor '?'.
uint16_t OVCLIB_PatternWeight(const char* pattern);

// ---- Texts ----

// Removes leading white space other than blanks (tabs, line ends, form
// feeds), stopping at the first blank or other character. In place.
void OVCLIB_TrimLeft(char* text);
// Clears trailing white space other than blanks, stopping at a blank, another
// character, or the text's first character (which is never cleared).
void OVCLIB_TrimRight(char* text);
// Both of the above.
void OVCLIB_Trim(char* text);

// Number of set bits.
int OVCLIB_CountBits16(uint16_t value);

// ---- Multibyte string wrappers (byte-wise, C locale) ----

// Collation of at most `count` bytes (byte order).
int OVCLIB_MbsNbColl(const char* a, const char* b, size_t count);
// Case-insensitive collation of at most `count` bytes (ASCII letters folded
// to lower case).
int OVCLIB_MbsNbIColl(const char* a, const char* b, size_t count);
// Comparison of at most `count` bytes.
int OVCLIB_MbsNbCmp(const char* a, const char* b, size_t count);
// Collation of whole texts.
int OVCLIB_MbsColl(const char* a, const char* b);
// Appends at most `count` bytes of `source` and a NUL to `target`.
char* OVCLIB_MbsNbCat(char* target, const char* source, size_t count);
// Copies `count` bytes: the source up to its NUL, then NUL padding; no NUL is
// added when the source has `count` bytes or more.
char* OVCLIB_MbsNbCpy(char* target, const char* source, size_t count);
// The first occurrence of the character, or null.
const char* OVCLIB_MbsChr(const char* text, unsigned int character);

// ---- Default hooks ----

// OVCLIB_NewSystemTable, the DBSYSTEM record table of this family, lives with
// the record type in database/system_record.h.

// These take any arguments, so each converts to whatever function pointer a
// caller needs: `bool (*hook)(Job*, int) = OVCLIB_AlwaysTrue;`.
template <class R = bool, class... Args>
R OVCLIB_AlwaysTrue(Args...) {
  return R(true);
}
template <class... Args>
void OVCLIB_NoOp(Args...) {}
template <class R = int, class... Args>
R OVCLIB_ReturnZero(Args...) {
  return R{};
}

}  // namespace orv
