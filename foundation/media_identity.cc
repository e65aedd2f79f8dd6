/*
 * Turns a medium's class tag and name into the text operators read, and such text, a drive's media
 * kind or a header back into tag and name. Display looks up the tag's message text by identifier;
 * parsing fetches candidate texts in turn and compares the written class with each. The setters
 * zero a whole field before filling it, so no bytes of an earlier, longer value remain behind the
 * new one.
 */
#include "foundation/media_identity.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "runtime/memory.h"

namespace orv {
namespace {

struct TagText {
  const char* tag;
  uint32_t text_id;
};

// Canonical tags and the identifiers of their display texts.
constexpr TagText kTagTexts[] = {
    {kTagNamed, 0x2D002B},      {kTagBlankLabel, 0x2D002C}, {kTagCleaning, 0x2D002D},
    {kTagDuplicate, 0x2D002E},  {kTagExport, 0x2D002F},     {kTagUnformatted, 0x2D0030},
    {kTagUnknown, 0x2D0031},    {kTagForeign, 0x2D0033},    {kTagBlank, 0x2D0034},
    {kTagDup, 0x2D0035},        {kTagTransport, 0x2D0036},  {kTagSidf, 0x2D0037},
};

// The texts a user may write for a class, in the order they are tried. A
// cleaning cartridge's class cannot be written.
constexpr TagText kParsedTexts[] = {
    {kTagNamed, 0x2D002B},      {kTagNamed, 0x2D0039},      {kTagBlankLabel, 0x2D002C},
    {kTagBlankLabel, 0x2D0038}, {kTagDuplicate, 0x2D002E},  {kTagDuplicate, 0x2D003A},
    {kTagExport, 0x2D002F},     {kTagExport, 0x2D003B},     {kTagUnformatted, 0x2D0030},
    {kTagUnknown, 0x2D0031},    {kTagForeign, 0x2D0033},    {kTagBlank, 0x2D0034},
    {kTagDup, 0x2D0035},        {kTagTransport, 0x2D0036},  {kTagSidf, 0x2D0037},
};

// Fills a fixed text field: zeroed first, at most width - 1 characters.
void SetField(char* field, size_t width, std::string_view text) {
  std::memset(field, 0, width);
  // For the 45-byte name, 44 characters fit whole and 45 are cut to 44; the last byte stays zero
  // as the terminator.
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width - 1);
}

std::string_view FieldText(const char* field, size_t width) {
  return std::string_view(field, strnlen(field, width));
}

// Appends to a bounded text buffer, cutting what does not fit.
void Append(char* buffer, size_t size, std::string_view text) {
  if (size == 0) return;
  // The search stops at size - 1, so a full buffer gives room 0. With size 8 and "{ab}" present,
  // used is 4 and room 3, so a five-character text loses two.
  const size_t used = strnlen(buffer, size - 1);
  const size_t room = size - 1 - used;
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer + used, text.data(), n);
  buffer[used + n] = '\0';
}

// Fetches a display text; the status when it cannot be had.
Status FetchText(uint32_t id, std::string* text) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kResourceText, id, &data, &length);
  if (status) return status;
  const char* chars = static_cast<const char*>(data);
  // The copy must be made before MEM_Free. strnlen drops the stored terminator and stays within
  // the record; a null record gives an empty text.
  text->assign(chars != nullptr ? chars : "", chars != nullptr ? strnlen(chars, length) : 0);
  MEM_Free(data);
  return Status();
}

}  // namespace

void MUM_ClearIdentity(MediaIdentity* identity) { std::memset(identity, 0, sizeof *identity); }

MediaIdentity* MUM_NewIdentity() {
  auto* identity = static_cast<MediaIdentity*>(MEM_Alloc(sizeof(MediaIdentity)));
  MUM_ClearIdentity(identity);
  return identity;
}

void MUM_FreeIdentity(MediaIdentity* identity) {
  if (identity == nullptr) return;
  MUM_ClearIdentity(identity);
  MEM_Free(identity);
}

void MUM_TagText(const char* tag, char* buffer, size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  const std::string_view tag_text = FieldText(tag, kMediaTagSize);
  for (const TagText& entry : kTagTexts) {
    if (tag_text != entry.tag) continue;
    std::string text;
    Status status = FetchText(entry.text_id, &text);
    if (status) {
      EH_ReportStatus(STATUS_GetReporter(), std::move(status));
      // Falls through to the raw tag below. An empty text that was fetched successfully returns
      // instead, leaving the buffer empty.
      break;
    }
    if (!text.empty()) {
      Append(buffer, size, "{");
      Append(buffer, size, text);
      Append(buffer, size, "}");
    }
    return;
  }
  Append(buffer, size, tag_text);
}

void MUM_FormatIdentity(const MediaIdentity* identity, char* buffer, size_t size) {
  if (size == 0) return;
  MUM_TagText(identity->tag, buffer, size);
  // Relies on MUM_TagText having terminated the buffer, because Append finds its place by that
  // NUL.
  Append(buffer, size, FieldText(identity->name, kMediaNameSize));
}

Status MUM_ParseIdentity(MediaIdentity* identity, const char* text) {
  const std::string_view label(text);
  const size_t brace = label.find('}');
  if (brace == std::string_view::npos) {
    SetField(identity->tag, kMediaTagSize, kTagNamed);
    SetField(identity->name, kMediaNameSize, label);
    return Status();
  }
  // For "{ab}Tape 1" the brace is at 3, so the name is "Tape 1" and the class text "ab". A brace
  // at 0 gives an empty class text, since brace - 1 would wrap around.
  SetField(identity->name, kMediaNameSize, label.substr(brace + 1));
  // The first character (normally '{') is skipped without being tested.
  const std::string_view class_text = brace >= 1 ? label.substr(1, brace - 1) : std::string_view();

  for (const TagText& entry : kParsedTexts) {
    std::string display;
    Status status = FetchText(entry.text_id, &display);
    // One failed lookup ends the search, as the class might have matched that text. Emptying the
    // tag marks the result as no identity.
    if (status) {
      std::memset(identity->tag, 0, kMediaTagSize);
      std::memset(identity->name, 0, kMediaNameSize);
      return status;
    }
    if (class_text == display) {
      SetField(identity->tag, kMediaTagSize, entry.tag);
      return Status();
    }
  }
  return STATUS_New(kMumUnknownClass, nullptr, "%s", std::string(class_text));
}

void MUM_SetTagFromKind(MediaIdentity* identity, uint32_t kind) {
  std::memset(identity->name, 0, kMediaNameSize);
  const char* tag = kind == kMediaKindBlank        ? kTagBlank
                    : kind == kMediaKindBlankLabel ? kTagBlankLabel
                                                   : kTagUnknown;
  SetField(identity->tag, kMediaTagSize, tag);
}

void MUM_SetTagFromHeader(MediaIdentity* identity, const char* header, uint32_t sidf_flag) {
  const std::string_view text(header);
  // A header shorter than seven characters leaves NULs in the tag, so the test for the closing
  // brace at index 6 fails.
  SetField(identity->tag, kMediaTagSize, text.substr(0, kMediaTagSize - 1));
  if (identity->tag[0] == '{' && identity->tag[6] == '}') {
    // The brace found at index 6 proves the header has at least seven characters, so this substr
    // cannot start past the end and throw.
    SetField(identity->name, kMediaNameSize, text.substr(kMediaTagSize - 1));
    // "{_TPA_}FOREIGN" becomes tag "{XPORT}" with the name "FOREIGN"; with any other name the
    // foreign tag stays.
    if (FieldText(identity->tag, kMediaTagSize) == kTagForeign &&
        FieldText(identity->name, kMediaNameSize) == "FOREIGN") {
      SetField(identity->tag, kMediaTagSize, kTagTransport);
    }
    return;
  }
  // Without a tag the first seven characters belong to the name too, so the tag copied above is
  // replaced and the name taken from the header's start.
  SetField(identity->tag, kMediaTagSize, sidf_flag == 1 ? kTagSidf : kTagUnknown);
  SetField(identity->name, kMediaNameSize, text);
}

}  // namespace orv
