// Status objects and status chains.
//
// Every operation that can fail returns a status: null for success, otherwise
// a StatusObject describing one event (code, copied message arguments, extra
// data, debug and attached files). Statuses link into chains; the first error
// stays first. A Status value owns its chain and frees it unless the receiver
// passes it on, chains it, attaches it or reports it.
//
// Message arguments are kept typed, as the format's letters decide:
//   c d h l  one 32-bit value      g  one double      s  a copied string
// Any other letter after '%' rejects the format (the status is then shown
// without arguments). A status holds at most ten copied strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orv {

using StatusCode = uint32_t;

struct PathName;
struct OperationId;
struct MessageHeader;
struct SeverityClass;
struct StatusReporter;

// Module numbers of the status codes made by the run-time and foundation.
inline constexpr uint32_t kModuleOvclib = 0x05;
inline constexpr uint32_t kModuleCl = 0x1A;
inline constexpr uint32_t kModuleVmem = 0x1E;
inline constexpr uint32_t kModulePtm = 0x1F;
inline constexpr uint32_t kModulePath = 0x27;
inline constexpr uint32_t kModuleNetipc = 0x61;
inline constexpr uint32_t kModuleOrv = 0x6A;
inline constexpr uint32_t kModuleSema = 0x75;
inline constexpr uint32_t kModuleNt = 0x7C;    // 0x7C0000 | C run-time errno
inline constexpr uint32_t kModuleWin32 = 0x88; // 0x880000 | system error

constexpr StatusCode MakeStatusCode(uint32_t module, uint32_t number) {
  return (module << 16) | (number & 0xFFFF);
}
constexpr uint32_t StatusModule(StatusCode code) { return code >> 16; }
constexpr uint32_t StatusNumber(StatusCode code) { return code & 0xFFFF; }

// Code spaces: 0 is the system's own; the others carry foreign codes.
inline constexpr uint32_t kCodeSpaceSystem = 0;
inline constexpr uint32_t kCodeSpaceSms = 1;
inline constexpr uint32_t kCodeSpaceNwcl = 2;
inline constexpr uint32_t kCodeSpaceDosx = 3;
inline constexpr uint32_t kCodeSpaceNds = 4;

inline constexpr uint32_t kExtraDataBinary = 1;
inline constexpr uint32_t kExtraDataText = 2;
inline constexpr uint32_t kMaxExtraDataLength = 65535;

struct StatusExtraData {
  const void* data;
  uint32_t length;
  uint32_t owned;  // 1: the block owns a copy of the data
  uint32_t kind;   // kExtraDataBinary or kExtraDataText
};

// One argument of a status message, stored by the type its letter names.
struct StatusArgument {
  char letter;      // the format letter: c d h l g s
  uint32_t value;   // c d h l
  double real;      // g
  char* text;       // s: the status's own copy
};

inline constexpr int kMaxStatusStrings = 10;
inline constexpr uint32_t kMaxArgumentBlock = 65535;

struct StatusObject {
  char* application_name;          // owned, stamped when reported
  OperationId* operation_id;       // owned, stamped when reported
  StatusCode code;
  uint32_t code_space;
  uint32_t os_error;               // errno at creation (system numbering)
  uint32_t creation_time;          // seconds since 1970, never below the DateTime floor
  uint32_t address;                // where the status was made
  char* format;                    // owned copy of the argument format
  StatusArgument* arguments;       // owned, `argument_count` entries
  uint32_t argument_count;
  uint32_t not_formatted;          // 1: no usable arguments
  StatusExtraData* extra;          // owned
  PathName* debug_file;            // owned; the file is removed when freed
  PathName* attached_file;         // owned
  uint8_t remove_attached_file;    // 1: freeing removes the attached file
  StatusObject* previous;
  StatusObject* next;              // owned: the rest of the chain
  MessageHeader* message_header;   // owned unless the built-in default
  SeverityClass* severity_class;   // owned unless the built-in default
};

void STATUS_Free(StatusObject* status);

// Owner of a status chain. Null means success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(std::nullptr_t) {}
  explicit Status(StatusObject* chain) : chain_(chain) {}
  Status(Status&& other) noexcept : chain_(other.release()) {}
  Status& operator=(Status&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  // Success, the common case, costs no call.
  ~Status() {
    if (chain_ != nullptr) STATUS_Free(chain_);
  }

  bool ok() const { return chain_ == nullptr; }
  explicit operator bool() const { return chain_ != nullptr; }
  StatusObject* get() const { return chain_; }
  StatusObject* operator->() const { return chain_; }
  StatusCode code() const { return chain_ != nullptr ? chain_->code : 0; }
  StatusObject* release() { return std::exchange(chain_, nullptr); }
  void reset(StatusObject* chain = nullptr) {
    if (StatusObject* old = std::exchange(chain_, chain); old != nullptr) STATUS_Free(old);
  }

 private:
  StatusObject* chain_ = nullptr;
};

// An argument as handed to STATUS_New, before it is checked against the format.
struct StatusArgInput {
  enum class Kind : uint8_t { kInteger, kReal, kText } kind;
  uint32_t value = 0;
  double real = 0;
  const char* text = nullptr;
};

namespace status_internal {
template <class T>
StatusArgInput ToArg(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_array_v<T>) {
    return {StatusArgInput::Kind::kText, 0, 0, value};
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return {StatusArgInput::Kind::kText, 0, 0, value != nullptr ? value : ""};
  } else if constexpr (std::is_same_v<D, std::string>) {
    return {StatusArgInput::Kind::kText, 0, 0, value.c_str()};
  } else if constexpr (std::is_floating_point_v<D>) {
    return {StatusArgInput::Kind::kReal, 0, static_cast<double>(value), nullptr};
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    // 'l' means 32 bits everywhere, as the message texts assume.
    return {StatusArgInput::Kind::kInteger, static_cast<uint32_t>(value), 0, nullptr};
  } else {
    static_assert(sizeof(D) == 0, "status arguments are integers, doubles or texts");
  }
}
}  // namespace status_internal

// Builds a status from arguments already gathered (the typed core of STATUS_New).
Status STATUS_NewFromArgs(StatusCode code, StatusExtraData* extra, const char* format,
                          const StatusArgInput* args, uint32_t count);

// A new status of code space 0. `extra` (or null) is taken over. An argument
// whose type does not fit its format letter leaves the status not formatted.
template <class... Args>
Status STATUS_New(StatusCode code, StatusExtraData* extra, const char* format,
                  const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return STATUS_NewFromArgs(code, extra, format, nullptr, 0);
  } else {
    const StatusArgInput list[] = {status_internal::ToArg(args)...};
    return STATUS_NewFromArgs(code, extra, format, list, sizeof...(Args));
  }
}

// As STATUS_New, then gives the status a new empty debug file.
Status STATUS_NewWithFileFromArgs(StatusCode code, StatusExtraData* extra, const char* format,
                                  const StatusArgInput* args, uint32_t count);
template <class... Args>
Status STATUS_NewWithFile(StatusCode code, StatusExtraData* extra, const char* format,
                          const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return STATUS_NewWithFileFromArgs(code, extra, format, nullptr, 0);
  } else {
    const StatusArgInput list[] = {status_internal::ToArg(args)...};
    return STATUS_NewWithFileFromArgs(code, extra, format, list, sizeof...(Args));
  }
}

// The status of an operating-system failure: 0x7C0000 | errno (system
// numbering), with an empty argument format.
Status STATUS_NewErrno(uint32_t system_errno);

// A new status with the code and code space of `status`'s first and no
// text: one failure answered for several items (null for a success).
Status STATUS_NewSameFailure(const Status& status);

// The code of the status (0 for success), then frees the chain.
uint32_t STATUS_TakeCode(Status status);

// Appends `status` (a single status or a whole chain) to the chain held in
// `chain`; an empty holder takes it. A null status is ignored.
void STATUS_Chain(Status* chain, Status status);

// Appends to a chain that is not empty.
void STATUS_Append(StatusObject* chain, Status status);

StatusObject* STATUS_Last(StatusObject* chain);

// True when a status of code space 0 in the chain has exactly this code.
bool STATUS_HasCode(const StatusObject* chain, StatusCode code);

// The first status of the chain that says the process ran out of open files
// (NT-24, NT-23, WIN32-4), null when none does. What failed for that reason
// fails for it alone: the limit is what an operator has to change.
const StatusObject* STATUS_FindOpenFileLimit(const StatusObject* chain);

// The status keeps its own copy of the path; freeing it removes the file.
void STATUS_AttachFile(StatusObject* status, const PathName* path);

// Byte length of the argument block in its stored form: 4 bytes for
// c d h l and for each string slot, 8 for g.
uint32_t STATUS_ArgumentBlockLength(const StatusObject* status);

// The process's current reporting context.
StatusReporter* STATUS_GetReporter();
void STATUS_SetReporter(StatusReporter* reporter);

MessageHeader* STATUS_DefaultMessageHeader();
SeverityClass* STATUS_DefaultSeverityClass();

// Extra data.
StatusExtraData* STATUS_InitExtraData(StatusExtraData* block, const void* data, uint32_t length);
StatusExtraData* STATUS_NewExtraData(const void* data, uint32_t length);
StatusExtraData* STATUS_NewTextExtraData(const char* text, uint32_t length_with_nul);
void STATUS_FreeExtraData(StatusExtraData* block);
void STATUS_PrintExtraData(const StatusExtraData* block, std::FILE* out);
// The hex dump of the extra-data form with `shown` standing for the bytes'
// address: record dumps show a field's offset in its record instead of
// wherever the bytes happen to lie in memory.
void STATUS_PrintHexDump(const uint8_t* bytes, uint32_t length, uintptr_t shown, std::FILE* out);

// Suspends the calling thread through the clock seam.
void THREAD_Sleep(uint32_t milliseconds);

}  // namespace orv
