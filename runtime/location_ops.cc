/*
 * Clears, copies, orders and reads net locations through their text field, and places a location
 * in a directory context. The ordering compares whole texts, except that a server/volume location
 * and a share are first taken apart, because the two spell the same place differently. Texts are
 * read as views bounded by the field size, so no reader depends on finding a NUL inside the field.
 */
#include "runtime/location_ops.h"

#include <cstring>
#include <string_view>

#include "runtime/text_compare.h"

namespace orv {
namespace {

std::string_view TextOf(const NetLocation* location) {
  return std::string_view(location->text, strnlen(location->text, kLocTextSize));
}

// The label kept behind a drive's terminating NUL.
std::string_view LabelOf(const NetLocation* location) {
  // A drive is stored as letter, colon, NUL, label: for C: labelled DATA the label begins at index
  // 3.
  const char* label = location->text + 3;
  return std::string_view(label, strnlen(label, kLocTextSize - 3));
}

// The volume of a server/volume location without its closing colon, or the
// share part of a share location.
std::string_view VolumeOrShare(const NetLocation* location) {
  std::string_view text = TextOf(location);
  if (location->notation == kLocShare) {
    // The search starts behind the two leading backslashes: in \\SRV\SYS it finds index 5, which
    // leaves SYS.
    size_t cut = text.find('\\', 2);
    return cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  }
  size_t cut = text.find('/');
  if (cut == std::string_view::npos) return std::string_view();
  std::string_view volume = text.substr(cut + 1);
  while (!volume.empty() && volume.back() == ':') volume.remove_suffix(1);
  return volume;
}

std::string_view ServerOf(const NetLocation* location) {
  std::string_view text = TextOf(location);
  if (location->notation == kLocShare) {
    if (text.size() < 2) return std::string_view();
    // Without a second separator find gives npos, and npos - 2 still exceeds any text here, so the
    // whole rest counts as the server.
    return text.substr(2, text.find('\\', 2) - 2);
  }
  return text.substr(0, text.find('/'));
}

void BoundedCopy(std::string_view text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // One byte of the buffer is kept for the NUL: size 4 holds SYS, and a longer text is cut
  // silently.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void LOC_Clear(NetLocation* location) { std::memset(location, 0, sizeof(*location)); }

void LOC_Copy(const NetLocation* source, NetLocation* target) {
  std::memcpy(target, source, sizeof(*target));
}

int LOC_Compare(const NetLocation* a, const NetLocation* b) {
  const bool case_sensitive = a->case_flag == kLocCaseSensitive;
  int result;
  // SRV/SYS: and \\SRV\SYS differ as texts, so their parts are compared; the volume decides only
  // between equal servers.
  if ((a->notation == kLocServerVolume && b->notation == kLocShare) ||
      (a->notation == kLocShare && b->notation == kLocServerVolume)) {
    result = MBS_CompareNames(ServerOf(a), ServerOf(b), case_sensitive);
    if (result == 0) result = MBS_CompareNames(VolumeOrShare(a), VolumeOrShare(b), case_sensitive);
  } else {
    result = MBS_CompareNames(TextOf(a), TextOf(b), case_sensitive);
  }
  // Equal texts show only that the drive letters agree. The label counts when a carries one.
  if (a->notation == kLocDrive && result == 0 && a->text[3] != '\0') {
    result = MBS_CompareNames(LabelOf(a), LabelOf(b), case_sensitive);
  }
  return result;
}

void LOC_GetText(const NetLocation* location, char* buffer, size_t size) {
  BoundedCopy(TextOf(location), buffer, size);
}

void LOC_CopyText(const NetLocation* location, char* buffer, size_t size) {
  BoundedCopy(TextOf(location), buffer, size);
}

int LOC_CompareSame(const NetLocation* a, const NetLocation* b) {
  return LOC_SameLocation(a, b) ? 0 : 1;
}

char* MBS_NormaliseName(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

}  // namespace orv

namespace orv {

int LOC_SetLocationContext(NetLocation* location, const char* context) {
  if (context == nullptr) return -1;
  char server[kLocServerBufferSize];
  char volume[kLocVolumeBufferSize];
  LOC_Server(location, server, sizeof(server));
  LOC_Volume(location, volume, sizeof(volume));
  // A volume kept with its colon is named without it inside a context.
  const size_t volume_length = std::strlen(volume);
  if (volume_length > 0 && volume[volume_length - 1] == ':') volume[volume_length - 1] = '\0';
  if (server[0] == '\0' || volume[0] == '\0') return -1;
  NetLocation built = *location;
  // Built in a copy, so that a part that is too long leaves the location untouched; the copy also
  // carries the case flag over.
  if (LOC_Build(&built, context, server, volume, kLocContext) != 0) return -1;
  *location = built;
  return 0;
}

}  // namespace orv
