/*
 * Packs data-set names into a little-endian byte buffer and unpacks them again. Appending derives
 * the component positions from the text and adds one entry at the end, then brings the header's
 * count and sizes up to date, so the buffer can be read after each successful append. Reading
 * walks the entries in order and checks each length against the stated sizes before it touches the
 * bytes.
 */
#include "platform/tsa_names.h"

#include <cstring>

namespace orv::platform {
namespace {

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  // Widened before the shift: a top byte of 0x80 or more shifted by 24 as an int would not fit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool TsaAppendName(std::vector<uint8_t>* buffer, const TsaName& name) {
  if (buffer->empty()) buffer->assign(6, 0);
  // The count is one byte, so a buffer takes at most 255 names. A refused name leaves the entries
  // already there as they were.
  if ((*buffer)[4] == 255 || name.text.size() > 0xFFFF) return false;
  const std::string& text = name.text;
  // A name is made for every data set a scan hands out: the positions go on
  // the stack, the entry straight into the buffer.
  uint16_t starts[256];
  uint16_t separators[256];
  size_t components = 0;
  size_t colon = text.find(':');
  // Text without a colon gets no components. "a:/b/c" gives starts 0, 2, 3, 5 and separators 1, 2,
  // 4, 0, the last 0 meaning that nothing follows; a trailing slash adds no empty component.
  if (colon != std::string::npos) {
    starts[components] = 0;
    separators[components++] = static_cast<uint16_t>(colon);
    size_t pos = colon + 1;
    while (pos < text.size()) {
      // Keeps the writes within the two arrays; 256 components are refused below, as their count
      // must fit one byte.
      if (components == 256) return false;
      size_t slash = text.find('/', pos);
      starts[components] = static_cast<uint16_t>(pos);
      if (slash == std::string::npos) {
        separators[components++] = 0;
        break;
      }
      separators[components++] = static_cast<uint16_t>(slash);
      pos = slash + 1;
    }
  }
  if (components > 255) return false;
  // For "a:/b/c" this is 12 + 16 + 6 = 34, so a first entry makes the block 40 bytes, 38 of them
  // in use from offset 2.
  const size_t entry_size = 4 + 4 + 1 + 4 * components + 2 + text.size() + 1;
  if (buffer->size() + entry_size > 0xFFFF) return false;
  buffer->reserve(buffer->size() + entry_size);
  Put32(buffer, static_cast<uint32_t>(name.name_space));
  Put32(buffer, name.selection);
  buffer->push_back(static_cast<uint8_t>(components));
  for (size_t i = 0; i < components; ++i) Put16(buffer, starts[i]);
  for (size_t i = 0; i < components; ++i) Put16(buffer, separators[i]);
  Put16(buffer, static_cast<uint16_t>(text.size()));
  buffer->insert(buffer->end(), text.begin(), text.end());
  buffer->push_back(0);
  (*buffer)[4]++;
  uint16_t size = static_cast<uint16_t>(buffer->size());
  (*buffer)[0] = static_cast<uint8_t>(size);
  (*buffer)[1] = static_cast<uint8_t>(size >> 8);
  uint16_t used = static_cast<uint16_t>(size - 2);
  (*buffer)[2] = static_cast<uint8_t>(used);
  (*buffer)[3] = static_cast<uint8_t>(used >> 8);
  return true;
}

size_t TsaNameBufferSize(const uint8_t* buffer) {
  return buffer == nullptr ? 0 : Get16(buffer);
}

bool TsaReadNames(const uint8_t* buffer, size_t size, std::vector<TsaName>* names) {
  names->clear();
  if (buffer == nullptr || size < 6) return false;
  size_t limit = Get16(buffer);
  // The smallest of the three bounds holds, so no stated size leads past the caller's `size`.
  if (limit > size) limit = size;
  size_t used_end = static_cast<size_t>(Get16(buffer + 2)) + 2;
  if (used_end < limit) limit = used_end;
  size_t count = buffer[4];
  size_t pos = 6 + buffer[5];
  for (size_t i = 0; i < count; ++i) {
    // On false, the names read before the damaged entry stay in `names`.
    if (pos + 9 > limit) return false;
    TsaName name;
    name.name_space = static_cast<int32_t>(Get32(buffer + pos));
    name.selection = Get32(buffer + pos + 4);
    size_t n = buffer[pos + 8];
    pos += 9;
    if (pos + 4 * n + 2 > limit) return false;
    for (size_t k = 0; k < n; ++k) name.starts.push_back(Get16(buffer + pos + 2 * k));
    for (size_t k = 0; k < n; ++k) name.separators.push_back(Get16(buffer + pos + 2 * (n + k)));
    pos += 4 * n;
    size_t length = Get16(buffer + pos);
    pos += 2;
    // Room for the closing NUL is required, but its value is not checked.
    if (pos + length + 1 > limit) return false;
    name.text.assign(reinterpret_cast<const char*>(buffer + pos), length);
    pos += length + 1;
    names->push_back(std::move(name));
  }
  return true;
}

}  // namespace orv::platform
