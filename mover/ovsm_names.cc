// Data-set names and paths: the name text of a path, name buffers, an
// entry's name as a path, its last component's length and its date-times.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mover/target_client.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// Converts between a path and the name form the target service interface takes, and reads sizes,
// date-times and file state from scan information. Outbound, a path is split into components,
// joined with the separators of the session's name space, checked for length and packed into a
// name buffer. Inbound, the positions in a name record cut an entry's name back into components.
// The further part of the scan information is read only after its lengths are checked. Date-times
// are converted once and kept in the entry, whose flags tell which are ready.
std::vector<std::string> Components(PathName* path) {
  std::vector<std::string> out;
  std::string text = PATH_Text(path);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(path->separator, pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

StatusExtraData* NamesExtra(const uint8_t* names) {
  if (names == nullptr) return nullptr;
  // A name buffer starts with its own 16-bit length, which tells how many bytes to attach to the
  // status.
  return STATUS_NewExtraData(names, LoadLe16(names));
}

Status DoesNotFit(const char* name, int32_t type) {
  return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", name, static_cast<uint32_t>(type));
}

}  // namespace

Status OVSM_PathToNameText(TargetServiceSession* s, PathName* path, uint8_t prefix, char* text, size_t size) {
  const NameSpaceRecord& ns = s->name_space;
  std::vector<std::string> components = Components(path);
  std::string out;
  if (ns.reverse != 0) {
    // Reverse order puts the last component first, each with a separator before it: A, B with a
    // dot gives ".B.A". The prefix has no effect here.
    for (size_t i = components.size(); i > 0; --i) out += ns.separator2 + components[i - 1];
  } else {
    if (prefix == 1) {
      std::string resource = s->resource;
      size_t colon = resource.find(':');
      // The resource name up to its colon, then the first separator: "SYS:" gives "SYS" plus
      // separator1.
      out = (colon == std::string::npos ? resource : resource.substr(0, colon)) + ns.separator1;
    }
    size_t start = out.size();
    for (size_t i = 0; i < components.size(); ++i) {
      if (i > 0) out += ns.separator2;
      out += components[i];
    }
    if (ns.type == 0) {
      // Name space 0 takes capitals. The change starts after the prefix, so the resource name
      // keeps its case, and only a to z are touched.
      for (size_t i = start; i < out.size(); ++i) {
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
      }
    }
  }
  // A name text longer than the interface allows is refused, never cut.
  if (out.size() > kMaxNameText || out.size() + 1 > size) return DoesNotFit(PATH_Text(path), ns.type);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return Status();
}

// On success the caller owns *buffer and frees it.
Status OVSM_BuildName(TargetServiceSession* s, PathName* path, uint8_t prefix, uint8_t** buffer) {
  const NameSpaceRecord& ns = s->name_space;
  // In name space -2 the prefix is forced for any path but this one, whatever the caller asked
  // for.
  if (ns.type == -2 && PATH_CompareWithText(path, "\\BINDERY") != 0) prefix = 1;
  char text[kMaxNameText + 1];
  if (Status status = OVSM_PathToNameText(s, path, prefix, text, sizeof text); !status.ok()) return status;
  uint32_t rc = NWSMPutOneName(buffer, ns.type, 0, ns.reverse, ns.separator1, ns.separator2, text);
  return OVSM_MapSmsError(nullptr, rc, "NWSMPutOneName");
}

// Writes into the caller's path, or makes one when *holder is null. On failure a path made here is
// deleted and *holder is null again, while a caller's path stays but may hold part of the name.
Status OVSM_EntryName(ScanEntry* e, int32_t name_space, PathName** holder) {
  SmsNameRecord record;
  uint32_t rc = e->names == nullptr ? kSmsBadArgument : NWSMGetDataSetName(e->names, name_space, &record);
  if (rc != 0) {
    Status status = OVSM_MapSmsError(nullptr, rc, "NWSMGetDataSetName");
    STATUS_Chain(&status, STATUS_New(kPathNoNameInNameSpace, NamesExtra(e->names), ""));
    return status;
  }
  bool made = *holder == nullptr;
  if (made) *holder = PATH_New(kPathDefaultCapacity);
  PathName* path = *holder;
  PATH_SetRoot(path);
  PATH_SetNameSpace(path, static_cast<int32_t>(record.name_space));
  std::string name(record.name, record.length);
  int failed = 0;
  // In these cases the name is appended whole. The count is tested before the positions, so an
  // empty position list is not read.
  if ((static_cast<int32_t>(record.name_space) == -2 && record.count == 1) || record.count == 0 ||
      SMS_Position(record.starts, 0) >= SMS_Position(record.separators, 0)) {
    failed = PATH_Append(path, name.c_str());
  } else {
    // Component 0 is skipped. In "SYS:A/B" with starts 0, 4, 6 and separators 3, 5, 0, component 1
    // runs from 4 to 5, "A". Component 2 has separator 0, meaning no end is given, so it takes the
    // rest, "B".
    for (uint32_t i = 1; i < record.count && failed == 0; ++i) {
      size_t start = SMS_Position(record.starts, i);
      size_t end = SMS_Position(record.separators, i);
      // Positions come from the name record, so they are checked against the name before substr
      // uses them.
      if (start > name.size() || (end != 0 && (end < start || end > name.size()))) {
        failed = -1;
        break;
      }
      std::string component = end != 0 ? name.substr(start, end - start) : name.substr(start);
      failed = PATH_Append(path, component.c_str());
    }
  }
  if (failed != 0) {
    if (made) {
      PATH_Delete(path);
      *holder = nullptr;
    }
    return DoesNotFit(name.c_str(), static_cast<int32_t>(record.name_space));
  }
  return Status();
}

Status OVSM_EntryNameLength(ScanEntry* e, uint32_t* length) {
  *length = 0;
  SmsNameRecord record;
  uint32_t rc = e->names == nullptr ? kSmsBadArgument
                                    : NWSMGetDataSetName(e->names, e->session->name_space.type, &record);
  if (rc != 0) return OVSM_MapSmsError(nullptr, rc, "NWSMGetDataSetName");
  if (record.count < 2) {
    *length = record.length;
    return Status();
  }
  uint32_t last = record.count - 1u;
  uint32_t start = SMS_Position(record.starts, last);
  uint32_t separator = SMS_Position(record.separators, last);
  if (start < SMS_Position(record.starts, 0)) {
    // Reverse order: between the last component's start and the separator
    // of the component before it.
    uint32_t from = start + (start == separator ? 1u : 0u);
    // For ".B.A" with the last component B at start 0 and separator 0, from becomes 1; the
    // separator before A is at 2, so the length is 2 - 1 = 1.
    uint32_t to = SMS_Position(record.separators, last - 1);
    *length = to > from ? to - from : 0;
    return Status();
  }
  // A start past the end is refused before the unsigned subtraction. "SYS:A/B/" has length 8, last
  // start 6 and separator 7, so 8 - 6 - 1 = 1.
  if (start > record.length) return OVSM_MapSmsError(nullptr, kSmsBadInput, "NWSMGetDataSetName");
  *length = record.length - start - (separator != 0 ? 1u : 0u);
  return Status();
}

namespace {
bool EntryDateTime(ScanEntry* e, size_t dos_index, int slot, uint32_t flag, DateTime* out) {
  if (e->info == nullptr) return false;
  uint32_t dos = LoadLe32(e->info + kScanDosTimeAt + 4 * dos_index);
  // The flag is tested before the raw value, so a date-time already set in the entry is used as it
  // is. A raw value of 0 means there is none.
  if ((e->converted & flag) == 0) {
    if (dos == 0) return false;
    PTM_SetFromDosTime(&e->times[slot], dos);
    e->converted |= flag;
  }
  *out = e->times[slot];
  return true;
}
}  // namespace

bool OVSM_EntryDateTimeFid116(ScanEntry* e, DateTime* out) {
  // The raw values and the converted slots are ordered differently: raw value 2 goes to slot 0, 0
  // to slot 1 and 1 to slot 2. InitEntry fills slot 0 under the same flag.
  return EntryDateTime(e, 2, 0, kEntryFid116Converted, out);
}

bool OVSM_EntryDateTimeFid68(ScanEntry* e, DateTime* out) {
  return EntryDateTime(e, 0, 1, kEntryFid68Converted, out);
}

bool OVSM_EntryDateTimeChanged(ScanEntry* e, DateTime* out) {
  return EntryDateTime(e, 1, 2, kEntryChangedConverted, out);
}

bool OVSM_EntryIsOwnStub(const ScanEntry* e) {
  return e != nullptr && e->info != nullptr && e->info[kScanOwnStubAt] != 0;
}

uint64_t OVSM_ScanInfoSize(const uint8_t* info) {
  const uint32_t value4 = LoadLe32(info + kScanValueAt + 12);
  // All ones in the 32-bit size means it may be too small, and the 64-bit size is looked for. A 5
  // GiB file has 4294967295 here and 5368709120 there.
  if (value4 != 0xFFFFFFFFu) return value4;
  // What the target service put there is checked against the lengths it
  // gives: the scan information's own and its further information's.
  constexpr size_t kSizeAt = platform::kScanInfoFurtherAt + 8;
  const uint16_t further = LoadLe16(info + platform::kScanInfoFurtherCountAt);
  if (LoadLe32(info) < kSizeAt + 8 || further < 16) return value4;
  const uint64_t size = LoadLe64(info + kSizeAt);
  // A 64-bit size below the 32-bit one contradicts it and is not used.
  return size > value4 ? size : value4;
}

DataSetState OVSM_ScanInfoState(const uint8_t* info) {
  // The further information: u64 file number, u64 size, then the access,
  // change and modification times, each i64 seconds and u32 nanoseconds.
  constexpr size_t kStateSize = 52;
  DataSetState state{};
  // An all-zero state is returned for null or when either length is too short. The 52 bytes are
  // two u64 values and three times of 12 bytes: 16 + 36.
  if (info == nullptr || LoadLe16(info + platform::kScanInfoFurtherCountAt) < kStateSize ||
      LoadLe32(info) < platform::kScanInfoFurtherAt + kStateSize) {
    return state;
  }
  const uint8_t* f = info + platform::kScanInfoFurtherAt;
  state.file = LoadLe64(f);
  state.size = LoadLe64(f + 8);
  // The access time at 16 is not read; the change time follows at 16 + 12 = 28 and the
  // modification time at 40.
  state.changed = static_cast<int64_t>(LoadLe64(f + 28));
  state.changed_ns = LoadLe32(f + 36);
  state.modified = static_cast<int64_t>(LoadLe64(f + 40));
  state.modified_ns = LoadLe32(f + 48);
  return state;
}

void OVSM_SetEntrySource(ScanEntry* e, uint8_t* names) {
  // The open handle belongs to the previous names, so it is closed before they are replaced. The
  // old buffer itself is not freed here.
  OVSM_CloseEntryNameHandle(e);
  e->names = names;
}

void OVSM_CloseEntryNameHandle(ScanEntry* e) {
  if (e->name_handle != nullptr) SMS_CloseNameHandle(&e->name_handle);
}

}  // namespace orv
