/*
 * Reduces typed texts to NetLocation records and takes display, server and context texts back out
 * of them. LOC_Split picks a form from the first characters; the chosen helper checks the part
 * lengths, builds the stored text in a std::string and passes it to Store, which replaces text and
 * notation together or leaves both alone. The readers look at the notation first, because one
 * buffer may hold a plain text, a bracketed context or a drive with a label behind its terminator.
 */
#include "adminlib/location_additions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/location_ops.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "runtime/text_compare.h"

namespace orv {

namespace {

using std::string_view;
constexpr size_t npos = string_view::npos;

// The view points into the record, so it must not be used after the text is rewritten. For a drive
// it ends at "X:", before the label.
string_view TextOf(const NetLocation* location) {
  return string_view(location->text, strnlen(location->text, kLocTextSize));
}

// Cuts the text to size - 1 bytes and zeroes all the rest of the buffer, so the result is
// terminated: "VOL:" into 4 bytes gives "VOL". A null or zero-sized buffer is left alone, and an
// empty view, whose data may be null, skips the memcpy.
void BoundedCopy(string_view text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n != 0) std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, size - n);
}

// The text behind "]" (the whole text when there is none).
string_view AfterContext(const NetLocation* location) {
  string_view text = TextOf(location);
  const size_t close = text.find(']');
  return close == npos ? text : text.substr(close + 1);
}

size_t FirstSeparator(string_view text, size_t from = 0) {
  return text.find_first_of("/\\", from);
}

// The length is checked before anything is written, so a refused text leaves the record as it was.
// Clearing the whole array also removes a drive label that would otherwise stay behind the new
// terminator. The text must be a separate copy, since callers build it from location->text itself.
uint32_t Store(NetLocation* location, const std::string& text, uint32_t notation) {
  if (text.size() >= kLocTextSize) return kLocNone;
  std::memset(location->text, 0, kLocTextSize);
  std::memcpy(location->text, text.data(), text.size());
  location->notation = notation;
  return notation;
}

// "[" context "]" server separator volume (ended by ':', a separator or the end).
uint32_t SplitContext(NetLocation* location, string_view text) {
  // "]" at index 100 at most means a context of at most 99 characters, the same limit that
  // LOC_SetContext applies.
  const size_t close = text.find(']');
  if (close == npos || close > kLocContextLimit) return kLocNone;
  const size_t sep = FirstSeparator(text, close + 1);
  if (sep == npos || sep - (close + 1) > kLocMaxServer) return kLocNone;
  const size_t volume_end = text.find_first_of(":/\\", sep + 1);
  const size_t volume_length = (volume_end == npos ? text.size() : volume_end) - (sep + 1);
  if (volume_length > kLocMaxVolume) return kLocNone;
  // Rebuilding the text gives one form for every accepted spelling: "[OFFICE]SRV\VOL\dir" and
  // "[OFFICE]SRV/VOL:dir" are both stored as "[OFFICE]SRV/VOL:".
  std::string stored(text.substr(0, sep));
  stored += '/';
  stored += text.substr(sep + 1, volume_length);
  stored += ':';
  return Store(location, stored, kLocContext);
}

// "\\" server "\" share (ended by a separator or the end).
uint32_t SplitShare(NetLocation* location, string_view text) {
  if (text.size() < 2 || text[1] != '\\') return kLocNone;
  const size_t sep = text.find('\\', 2);
  if (sep == npos || sep - 2 > kLocMaxServer) return kLocNone;
  const size_t share_end = FirstSeparator(text, sep + 1);
  const size_t share_length = (share_end == npos ? text.size() : share_end) - (sep + 1);
  if (share_length > kLocMaxVolume) return kLocNone;
  // For "\\SRV\DATA\dir" sep is 5 and share_length 4, so the first 10 characters, "\\SRV\DATA",
  // are kept with their backslashes.
  return Store(location, std::string(text.substr(0, sep + 1 + share_length)), kLocShare);
}

uint32_t SplitServerVolume(NetLocation* location, string_view text) {
  const size_t sep = FirstSeparator(text);
  const size_t colon = text.find(':');
  // A separator counts as the end of a server only when it stands before the colon. In
  // "VOL:dir/sub" it belongs to the path, and the text goes on to the volume case below.
  if (colon != npos && sep != npos && sep < colon) {
    if (sep > kLocMaxServer || colon - sep - 1 > kLocMaxVolume) return kLocNone;
    std::string stored(text.substr(0, sep));
    stored += '/';
    stored += text.substr(sep + 1, colon - sep - 1);
    stored += ':';
    // A comma directly behind the colon introduces a name space that runs to the next separator.
    // An empty or unknown one refuses the whole text rather than falling back to server and
    // volume.
    if (colon + 1 < text.size() && text[colon + 1] == ',') {
      const size_t end = FirstSeparator(text, colon + 2);
      const string_view name_space =
          text.substr(colon + 2, (end == npos ? text.size() : end) - (colon + 2));
      if (name_space.empty() || !LOC_IsNameSpaceText(name_space)) return kLocNone;
      stored += ',';
      stored += name_space;
      return Store(location, stored, kLocNameSpace);
    }
    return Store(location, stored, kLocServerVolume);
  }
  if (colon != npos) {
    if (colon > kLocMaxVolume) return kLocNone;
    return Store(location, std::string(text.substr(0, colon + 1)), kLocVolume);
  }
  if (sep == npos || text[sep] != '/' || sep > kLocMaxServer) return kLocNone;
  if (text.size() - sep - 1 > kLocMaxVolume) return kLocNone;
  return Store(location, std::string(text), kLocServerVolume);
}

}  // namespace

void LOC_DisplayText(const NetLocation* location, char* out, size_t size) {
  if (location->notation == kLocDrive) {
    // The label is reached by its fixed offset, because TextOf stops at the terminator in front of
    // it.
    const char* label = location->text + 3;  // behind "X:" and its terminator
    char text[kLocTextSize];
    if (label[0] != '\0') {
      std::snprintf(text, sizeof(text), "%c: [%.30s]", location->text[0], label);
    } else {
      std::snprintf(text, sizeof(text), "%c:", location->text[0]);
    }
    BoundedCopy(text, out, size);
  } else if (location->notation == kLocContext) {
    BoundedCopy(AfterContext(location), out, size);
  } else {
    BoundedCopy(TextOf(location), out, size);
  }
}

char* LOC_TextWithoutContext(const NetLocation* location, char* out, size_t size) {
  if (location->notation == kLocNone) {
    BoundedCopy({}, out, size);
  } else if (location->notation == kLocContext) {
    BoundedCopy(AfterContext(location), out, size);
  } else {
    BoundedCopy(TextOf(location), out, size);
  }
  return out;
}

int LOC_CompareServer(const NetLocation* location, const char* text) {
  char server[kLocServerBufferSize];
  LOC_Server(location, server, sizeof(server));
  return MBS_CompareNames(server, text, location->case_flag == kLocCaseSensitive);
}

int LOC_FormatDrive(NetLocation* location, char letter, const char* label) {
  const unsigned char c = static_cast<unsigned char>(letter);
  // The codes 91 to 96 lie between 'Z' and 'a', so the accepted range is 65 to 122 without a
  // break. The letter is stored in the case given.
  const bool letter_ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 91 && c <= 96);
  if (!letter_ok) return -1;
  // The label must not point into this record's text, which is cleared before the label is read.
  std::memset(location->text, 0, kLocTextSize);
  location->text[0] = letter;
  location->text[1] = ':';
  location->notation = kLocDrive;
  if (label == nullptr) return 0;
  // Looking one character past the limit is enough to tell a label of 30 from a longer one. The
  // copy needs no terminator of its own, as the bytes behind it are already zero.
  const size_t length = strnlen(label, kLocMaxLabel + 1);
  if (length > kLocMaxLabel) return -1;
  std::memcpy(location->text + 3, label, length);
  return 0;
}

int LOC_SetContext(NetLocation* location, const char* context) {
  const size_t length = strnlen(context, kLocContextLimit);
  if (length >= kLocContextLimit) return -1;
  std::string stored = "[";
  stored.append(context, length);
  stored += ']';
  switch (location->notation) {
    case kLocServerVolume:
      stored += TextOf(location);
      break;
    // Drops the two leading backslashes and turns the one behind the server into '/': "\\SRV\DATA"
    // with context "OFFICE" becomes "[OFFICE]SRV/DATA".
    case kLocShare: {
      std::string share(TextOf(location).substr(2));
      const size_t sep = share.find('\\');
      if (sep != std::string::npos) share[sep] = '/';
      stored += share;
      break;
    }
    case kLocContext:
      stored += AfterContext(location);
      break;
    default:
      return -1;
  }
  return Store(location, stored, kLocContext) == kLocNone ? -1 : 0;
}

void LOC_GetContext(const NetLocation* location, char* out, size_t size) {
  if (location->notation != kLocContext) {
    BoundedCopy({}, out, size);
    return;
  }
  string_view text = TextOf(location);
  const size_t close = text.find(']');
  // In "[OFFICE]SRV/VOL:" close is 7, so 6 characters from index 1 are taken.
  BoundedCopy(close == npos ? string_view() : text.substr(1, close - 1), out, size);
}

size_t LOC_Length(const NetLocation* location) { return TextOf(location).size(); }

uint32_t LOC_Split(NetLocation* location, const char* text) {
  if (text == nullptr || text[0] == '\0') return kLocNone;
  // At most the first 4096 characters are examined, however long the path behind the location is.
  const string_view view(text, strnlen(text, 4096));
  if (view[0] == '[') return SplitContext(location, view);
  if (view[0] == '\\') return SplitShare(location, view);
  // This test must come before the volume case, which would otherwise take "C:dir" as a volume
  // named "C". A one-character volume is therefore accepted only behind a server.
  if (view.size() >= 2 && view[1] == ':') return kLocNone;  // a drive
  return SplitServerVolume(location, view);
}

int OVCLIB_ComparePathName(const NetLocation* location, const char* text) {
  if (text == nullptr) return 1;
  PathPtr path(PATH_New(kPathDefaultCapacity));
  if (path == nullptr || PATH_ParseFullName(path.get(), text) != 0) return 1;
  NetLocation other;
  LOC_Clear(&other);
  LOC_FromPath(path.get(), &other);
  // A path may parse well and still carry no location; without this test, two unset locations
  // would go on to LOC_Compare.
  if (other.notation == kLocNone) return 1;
  return LOC_Compare(location, &other);
}

}  // namespace orv
