/*
 * Builds, links, searches, prints and frees status objects, the system's records of failures.
 * Creation stamps the object with errno and time, then copies the format and its arguments; if the
 * text cannot be kept, the failure itself is still reported. Statuses form a chain through `next`
 * and `previous`, and freeing the first frees the rest. The reporter pointer is the only state
 * shared between calls here.
 */
#include "runtime/status.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "runtime/memory.h"
#include "runtime/status_files.h"

namespace orv {
namespace {

// The earliest time a DateTime holds (1980-01-01 20:45:14 UTC); statuses are
// stamped through one, so never earlier.
constexpr int64_t kTimeFloor = 315607514;

// Only stored and handed back; it is not freed here, so its owner must keep it alive while it is
// set.
StatusReporter* g_reporter = nullptr;

// What a format letter takes from the argument list.
enum class Take { kWord, kReal, kText, kReject };

// The letter must stand directly after the percent sign, so %5d is rejected, and so is %%.
Take LetterTakes(char letter) {
  switch (letter) {
    case 'c': case 'd': case 'h': case 'l': return Take::kWord;
    case 'g': return Take::kReal;
    case 's': return Take::kText;
    default: return Take::kReject;
  }
}

// The limit lets the length plus its terminator fit 32 bits. Null means no copy, which callers
// treat as a text that cannot be kept.
char* TryCopyText(const char* text) {
  size_t length = std::strlen(text);
  if (length >= 0xFFFFFFFFu) return nullptr;
  char* copy = static_cast<char*>(MEM_TryAlloc(static_cast<uint32_t>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The count, not the size of the array, bounds the loop, so a partly filled array can be freed
// too. Resetting both fields allows another call.
void FreeArguments(StatusObject* status) {
  for (uint32_t i = 0; i < status->argument_count; ++i) MEM_Free(status->arguments[i].text);
  MEM_Free(status->arguments);
  status->arguments = nullptr;
  status->argument_count = 0;
}

// Walks the format and copies the arguments it names. Returns false when the
// format is rejected, an argument does not fit its letter, a copy fails or an
// eleventh string is met.
bool CopyArguments(StatusObject* status, const StatusArgInput* args, uint32_t count) {
  const char* format = status->format;
  uint32_t conversions = 0;
  // The first pass only counts. Stepping by 2 skips the letter, and a percent sign at the very end
  // is refused before anything is allocated.
  for (const char* p = format; (p = std::strchr(p, '%')) != nullptr; p += 2) {
    if (p[1] == '\0') return false;
    ++conversions;
  }
  if (conversions == 0) return true;
  // An argument takes at least 4 bytes of the block, so a larger number could not fit anyway.
  if (conversions > kMaxArgumentBlock / 4) return false;

  auto* copied = static_cast<StatusArgument*>(MEM_TryAlloc(conversions * sizeof(StatusArgument)));
  if (copied == nullptr) return false;
  std::memset(copied, 0, conversions * sizeof(StatusArgument));
  // Attached before it is filled, so that the caller can free it after any failure below.
  status->arguments = copied;

  int strings = 0;
  uint32_t block_length = 0;
  uint32_t n = 0;
  for (const char* p = format; (p = std::strchr(p, '%')) != nullptr; p += 2, ++n) {
    char letter = p[1];
    Take take = LetterTakes(letter);
    // Too few arguments reject the format; surplus ones are ignored.
    if (take == Take::kReject || n >= count) return false;
    StatusArgument& out = copied[n];
    out.letter = letter;
    const StatusArgInput& in = args[n];
    switch (take) {
      case Take::kWord:
        if (in.kind != StatusArgInput::Kind::kInteger) return false;
        out.value = in.value;
        block_length += 4;
        break;
      case Take::kReal:
        if (in.kind == StatusArgInput::Kind::kText) return false;
        // An integer is accepted for %g and converted, while %d does not accept a real.
        out.real = in.kind == StatusArgInput::Kind::kReal ? in.real : in.value;
        block_length += 8;
        break;
      case Take::kText:
        if (in.kind != StatusArgInput::Kind::kText) return false;
        if (++strings > kMaxStatusStrings) return false;
        out.text = TryCopyText(in.text);
        if (out.text == nullptr) return false;
        block_length += 4;
        break;
      case Take::kReject:
        return false;
    }
    // Raised only once the entry is complete, so that cleanup visits finished entries, but before
    // the size check, so that the entry exceeding the limit is freed as well.
    status->argument_count = n + 1;
    if (block_length > kMaxArgumentBlock) return false;
  }
  return true;
}

StatusObject* NewStatusObject(StatusCode code, StatusExtraData* extra) {
  // Read first, because the allocation and the clock below may change errno.
  uint32_t os_error = platform::CurrentErrno();
  auto* status = static_cast<StatusObject*>(MEM_Alloc(sizeof(StatusObject)));
  std::memset(status, 0, sizeof(StatusObject));
  status->code = code;
  status->code_space = kCodeSpaceSystem;
  status->os_error = os_error;
  status->extra = extra;
  status->not_formatted = 1;
  int64_t now = platform::CurrentClock().NowSeconds();
  // A clock reading of 0 is stored as 315607514.
  status->creation_time = static_cast<uint32_t>(now < kTimeFloor ? kTimeFloor : now);
  // On 64-bit platforms only the low half of the address is kept.
  status->address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status));
  return status;
}

}  // namespace

// Takes over `extra`. A status comes back in any case; when its text cannot be kept,
// `not_formatted` is 1 and the code still counts.
Status STATUS_NewFromArgs(StatusCode code, StatusExtraData* extra, const char* format,
                          const StatusArgInput* args, uint32_t count) {
  StatusObject* status = NewStatusObject(code, extra);
  if (format == nullptr || format[0] == '\0') return Status(status);

  status->format = TryCopyText(format);
  if (status->format == nullptr) return Status(status);
  status->not_formatted = 0;
  if (!CopyArguments(status, args, count)) {
    status->not_formatted = 1;
    // Must be determined before FreeArguments drops the array. For "%s %d" with only a text given,
    // the string was copied and the format goes too; for "%d %d" with one integer the format
    // stays.
    bool had_strings = false;
    for (uint32_t i = 0; i < status->argument_count; ++i) {
      if (status->arguments[i].text != nullptr) had_strings = true;
    }
    FreeArguments(status);
    // The format copy stays only when no string had been copied.
    if (had_strings) {
      MEM_Free(status->format);
      status->format = nullptr;
    }
  }
  return Status(status);
}

Status STATUS_NewWithFileFromArgs(StatusCode code, StatusExtraData* extra, const char* format,
                                  const StatusArgInput* args, uint32_t count) {
  Status status = STATUS_NewFromArgs(code, extra, format, args, count);
  status_internal::MakeDebugFile(status.get());
  return status;
}

Status STATUS_NewErrno(uint32_t system_errno) {
  Status status = STATUS_New(MakeStatusCode(kModuleNt, system_errno), nullptr, "");
  // Replaces the errno recorded at creation, which may differ from the number given.
  status->os_error = system_errno;
  return status;
}

// Carries over the code and its code space only; arguments, extra data, files and chained statuses
// stay with the original.
Status STATUS_NewSameFailure(const Status& status) {
  if (status.ok()) return nullptr;
  Status again = STATUS_New(status.code(), nullptr, "");
  again->code_space = status->code_space;
  return again;
}

void STATUS_Free(StatusObject* status) {
  // The chain is freed front to back without recursion, in each status the
  // order fixed for its parts.
  while (status != nullptr) {
    // The block itself is freed along with its data, so only a block from MEM_Alloc may be
    // attached, not one on the stack.
    if (status->extra != nullptr) {
      STATUS_FreeExtraData(status->extra);
      MEM_Free(status->extra);
    }
    if (status->debug_file != nullptr) status_internal::FreeStatusPath(status->debug_file, true);
    FreeArguments(status);
    MEM_Free(status->format);
    // The default header and class are shared by statuses and recognised by their address; only a
    // status's own texts are freed.
    if (status->message_header != STATUS_DefaultMessageHeader()) MEM_Free(status->message_header);
    if (status->severity_class != STATUS_DefaultSeverityClass()) MEM_Free(status->severity_class);
    // Must be read before the object is freed below.
    StatusObject* next = status->next;
    if (status->attached_file != nullptr) {
      status_internal::FreeStatusPath(status->attached_file, status->remove_attached_file != 0);
    }
    MEM_Free(status->application_name);
    MEM_Free(status->operation_id);
    MEM_Free(status);
    status = next;
  }
}

uint32_t STATUS_TakeCode(Status status) { return status.code(); }

StatusObject* STATUS_Last(StatusObject* chain) {
  while (chain != nullptr && chain->next != nullptr) chain = chain->next;
  return chain;
}

// `chain` must not be null when there is something to append. It may be any member of a chain, and
// `status` may be a chain itself; ownership passes to the chain.
void STATUS_Append(StatusObject* chain, Status status) {
  if (!status) return;
  StatusObject* last = STATUS_Last(chain);
  StatusObject* first = status.release();
  last->next = first;
  first->previous = last;
}

void STATUS_Chain(Status* chain, Status status) {
  if (!status) return;
  // An empty chain has no last member to link to, so the status becomes the chain.
  if (!*chain) {
    *chain = std::move(status);
    return;
  }
  STATUS_Append(chain->get(), std::move(status));
}

bool STATUS_HasCode(const StatusObject* chain, StatusCode code) {
  for (; chain != nullptr; chain = chain->next) {
    // Numbers are unique only within a code space, so an equal number from another space is no
    // match.
    if (chain->code_space == kCodeSpaceSystem && chain->code == code) return true;
  }
  return false;
}

const StatusObject* STATUS_FindOpenFileLimit(const StatusObject* chain) {
  // ERROR_TOO_MANY_OPEN_FILES of the Win32 numbering.
  constexpr uint32_t kWin32TooManyOpenFiles = 4;
  for (; chain != nullptr; chain = chain->next) {
    if (chain->code_space != kCodeSpaceSystem) continue;
    if (chain->code == MakeStatusCode(kModuleNt, platform::kErrMFile) ||
        chain->code == MakeStatusCode(kModuleNt, platform::kErrNFile) ||
        chain->code == MakeStatusCode(kModuleWin32, kWin32TooManyOpenFiles)) {
      return chain;
    }
  }
  return nullptr;
}

// Keeps its own copy, so the caller's path stays the caller's. A file attached earlier is released
// first.
void STATUS_AttachFile(StatusObject* status, const PathName* path) {
  if (status == nullptr || path == nullptr) return;
  if (status->attached_file != nullptr) {
    status_internal::FreeStatusPath(status->attached_file, status->remove_attached_file != 0);
  }
  status->attached_file = status_internal::CopyStatusPath(path);
  status->remove_attached_file = 1;
}

// Must agree with the sizes summed in CopyArguments: "%d %g %s" gives 4 + 8 + 4 = 16.
uint32_t STATUS_ArgumentBlockLength(const StatusObject* status) {
  uint32_t length = 0;
  for (uint32_t i = 0; i < status->argument_count; ++i) {
    length += status->arguments[i].letter == 'g' ? 8 : 4;
  }
  return length;
}

StatusReporter* STATUS_GetReporter() { return g_reporter; }
void STATUS_SetReporter(StatusReporter* reporter) { g_reporter = reporter; }

// Borrows the data, which must outlive the block; `owned` 0 keeps STATUS_FreeExtraData from
// freeing it.
StatusExtraData* STATUS_InitExtraData(StatusExtraData* block, const void* data, uint32_t length) {
  block->data = data;
  block->length = length;
  block->owned = 0;
  block->kind = kExtraDataBinary;
  return block;
}

StatusExtraData* STATUS_NewExtraData(const void* data, uint32_t length) {
  // Longer data is cut silently, so read the length from the block.
  if (length > kMaxExtraDataLength) length = kMaxExtraDataLength;
  auto* block = static_cast<StatusExtraData*>(MEM_Alloc(sizeof(StatusExtraData)));
  void* copy = MEM_Alloc(length);
  if (length != 0) std::memcpy(copy, data, length);
  block->data = copy;
  block->length = length;
  block->owned = 1;
  block->kind = kExtraDataBinary;
  return block;
}

StatusExtraData* STATUS_NewTextExtraData(const char* text, uint32_t length_with_nul) {
  StatusExtraData* block = STATUS_NewExtraData(text, length_with_nul);
  block->kind = kExtraDataText;
  // The last byte is overwritten, whatever it was, so a text cut to the maximum still ends in zero
  // but loses one more character.
  if (block->length != 0) static_cast<char*>(const_cast<void*>(block->data))[block->length - 1] = '\0';
  return block;
}

// Leaves the block itself to the caller; with `owned` cleared, a second call frees nothing.
void STATUS_FreeExtraData(StatusExtraData* block) {
  if (block == nullptr) return;
  if (block->owned != 0) MEM_Free(const_cast<void*>(block->data));
  block->data = nullptr;
  block->owned = 0;
}

void STATUS_PrintExtraData(const StatusExtraData* block, std::FILE* out) {
  if (block == nullptr || block->data == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(block->data);
  if (block->kind == kExtraDataText) {
    // Borrowed text may lack a terminator, so the length bounds the scan.
    std::fprintf(out, "%.*s\n", static_cast<int>(strnlen(static_cast<const char*>(block->data),
                                                          block->length)),
                 static_cast<const char*>(block->data));
    return;
  }
  STATUS_PrintHexDump(bytes, block->length, reinterpret_cast<uintptr_t>(bytes), out);
}

// `base` sets only the printed addresses. With base 0x1005 and 14 bytes, the line at 0x1000 shows
// 5 blanks and 11 bytes, the one at 0x1010 the last 3.
void STATUS_PrintHexDump(const uint8_t* bytes, uint32_t length, uintptr_t base, std::FILE* out) {
  std::fprintf(out, "Data at %#llx, %u bytes\n", static_cast<unsigned long long>(base), length);
  // Lines start at multiples of 16; positions before the block show blanks,
  // those after it are left out, and neither is ever read.
  uintptr_t line = base & ~static_cast<uintptr_t>(15);
  uintptr_t end = base + length;
  for (; line < end; line += 16) {
    std::fprintf(out, "%08llx:", static_cast<unsigned long long>(line));
    for (uintptr_t at = line; at < line + 16 && at < end; ++at) {
      if (at < base) {
        std::fputs("   ", out);
      } else {
        std::fprintf(out, " %02x", bytes[at - base]);
      }
    }
    std::fputc('\n', out);
  }
}

// Uses the same clock as the creation stamps, so replacing that clock affects both.
void THREAD_Sleep(uint32_t milliseconds) { platform::CurrentClock().SleepMillis(milliseconds); }

}  // namespace orv
