/*
 * Turns arbitrary bytes into printable text in one pass from left to right. Each position is
 * either a plain character, a whole UTF-8 sequence copied as it is, a cut-off sequence handed back
 * through `rest`, or a single byte written as an escape.
 */
#include "tools/queue/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace orv::tools {
namespace {

// The length of the UTF-8 sequence that `lead` begins (0: none).
size_t SequenceLength(uint8_t lead) {
  // 0xC0 and 0xC1 are left out because they could begin only overlong forms, and bytes above 0xF4
  // because they would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the `length` bytes at `p` are one whole, valid UTF-8 sequence.
bool ValidSequence(const uint8_t* p, size_t length) {
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  if (length == 3 && p[0] == 0xE0 && p[1] < 0xA0) return false;  // overlong
  if (length == 3 && p[0] == 0xED && p[1] >= 0xA0) return false;  // surrogate
  if (length == 4 && p[0] == 0xF0 && p[1] < 0x90) return false;  // overlong
  if (length == 4 && p[0] == 0xF4 && p[1] >= 0x90) return false;  // beyond U+10FFFF
  return true;
}

void AppendEscaped(std::string* out, uint8_t byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  *out += escaped;
}

}  // namespace

std::string TerminalText(std::string_view text, std::string* rest) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const uint8_t byte = p[i];
    if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = SequenceLength(byte);
    if (length > 0 && i + length > size && rest != nullptr) {
      // Perhaps whole with the next text.
      bool so_far = true;
      // Bytes E2 82 at the end are kept back, and AC at the start of the next text completes them.
      // Without `rest` both are escaped.
      for (size_t k = i + 1; k < size; ++k) so_far = so_far && (p[k] & 0xC0) == 0x80;
      if (so_far) {
        rest->assign(text.substr(i));
        return out;
      }
    }
    if (length > 0 && i + length <= size && ValidSequence(p + i, length)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // Only this one byte is escaped and the scan resumes right after it, so a readable character
    // behind a broken lead byte still shows.
    AppendEscaped(&out, byte);
    ++i;
  }
  if (rest != nullptr) rest->clear();
  return out;
}

}  // namespace orv::tools
