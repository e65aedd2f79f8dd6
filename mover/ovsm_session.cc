// Opening a resource, the session with its name spaces and capabilities, and
// the resource's free space.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "database/core/record_codec.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "mover/target_client.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/text_compare.h"

namespace orv {
namespace {

// Turns one named resource of a connected target service into a session object and answers
// questions about it through NWSMTS calls. OVSM_OpenResource checks the connection, matches the
// name against the service's own list and has InitSession fill a zeroed session, which is hung on
// the connection only after that succeeded. A connection carries one session at a time, and
// OVSM_DeleteSession undoes the link along with the memory. The name space and free space queries
// need such a session, because they reach the requester through its connection.
constexpr uint32_t kResourceRecordSize = 31;

const char* TextOr(const char* text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

bool EqualNoCase(const char* a, const char* b) { return MBS_CompareNames(a, b, false) == 0; }

// The TSA is tested first, so when both connections are down the caller is told about the TSA.
Status CheckConnected(TsaConnection* c) {
  if (!c->tsa_connected) return STATUS_New(kOvsmTsaNotConnected, nullptr, "%s", c->tsa_name);
  if (!c->target_connected) return STATUS_New(kOvsmNoTargetService, nullptr, "%s", c->tsa_name);
  return Status();
}

Status ListResources(TsaConnection* c, std::vector<std::string>* names) {
  uint32_t rc = NWSMTSBuildResourceList(c->requester);
  const char* operation = "NWSMTSBuildResourceList";
  SmNameList* list = nullptr;
  if (rc == 0) {
    rc = NWSMTSListTSResources(c->requester, &list);
    operation = "NWSMTSListTSResources";
  }
  if (rc != 0) {
    NWSMFreeNameList(&list);
    Status status = OVSM_MapSmsError(c->requester, rc, operation);
    STATUS_Chain(&status, STATUS_New(kOvsmListOrReleaseFailed, nullptr, "%s%s", TextOr(c->tsa_name, "unknown"),
                                     TextOr(c->target_name, "unknown")));
    return status;
  }
  // The limit of 100 counts names kept, not nodes visited; skipped nodes use none of it. A
  // resource past the limit cannot be opened, since OVSM_OpenResource searches this list only.
  for (SmNameList* node = list; node != nullptr && names->size() < 100; node = node->next) {
    if (node->name == nullptr) continue;
    // Keeps at most 30 characters, one less than the record size, and strnlen stops there even if
    // no NUL has come.
    std::string name(node->name, strnlen(node->name, kResourceRecordSize - 1));
    if (name.find_first_of("\\/") != std::string::npos) continue;
    names->push_back(name);
  }
  NWSMFreeNameList(&list);
  if (names->empty()) return STATUS_New(kOvsmNoResources, nullptr, "%s%s", c->tsa_name, c->target_name);
  return Status();
}

// The source is a two-byte length, low byte first, followed by the text without a NUL. Bytes 02 00
// 3A 3A give "::"; a length of 5 copies only the first 3 characters, and the cleared fourth byte
// ends the text. A null source leaves an empty separator.
void CopySeparator(char* target, const uint8_t* counted) {
  std::memset(target, 0, 4);
  if (counted == nullptr) return;
  size_t n = static_cast<size_t>(counted[0] | (counted[1] << 8));
  std::memcpy(target, counted + 2, n < 3 ? n : 3);
}

NameSpaceRecord DefaultNameSpace() {
  NameSpaceRecord record = {};
  record.type = -2;
  DB_SetFieldText(record.name, "TSA");
  DB_SetFieldText(record.separator1, "\\");
  DB_SetFieldText(record.separator2, "\\");
  return record;
}

// Walks the service's name spaces, with the sequence variable carrying the position from one scan
// call to the next. On failure the records gathered so far stay in the list beside the error.
Status ListNameSpaces(TargetServiceSession* s, std::vector<NameSpaceRecord>* records) {
  TsaRequester* r = s->connection->requester;
  uint32_t sequence = 0;
  Status status;
  for (;;) {
    int32_t type = 0;
    char name[platform::kTsaNameSpaceNameSize] = {};
    uint32_t rc = NWSMTSScanSupportedNameSpaces(r, &sequence, s->resource, &type, name);
    if (rc == kSmsEndOfNameSpaces) break;
    if (rc != 0) {
      status = OVSM_MapSmsError(r, rc, "NWSMTSScanSupportedNameSpaces");
      char session_name[kLocTextSize];
      OVSM_SessionName(s, session_name, sizeof session_name);
      STATUS_Chain(&status, STATUS_New(kOvsmRequestFailed, nullptr, "%s", session_name));
      break;
    }
    NameSpaceRecord record = {};
    record.type = type;
    DB_SetFieldText(record.name, name);
    uint8_t *s1 = nullptr, *s2 = nullptr;
    rc = NWSMTSGetNameSpaceTypeInfo(r, type, &record.reverse, &s1, &s2);
    CopySeparator(record.separator1, s1);
    CopySeparator(record.separator2, s2);
    // Released before the result is tested, so the failure path does not leak them.
    std::free(s1);
    std::free(s2);
    if (rc != 0) {
      status = OVSM_MapSmsError(r, rc, "NWSMTSGetNameSpaceTypeInfo");
      break;
    }
    records->push_back(record);
  }
  // Guarantees at least one record even after a failure; InitSession takes the front record
  // without testing for an empty list.
  if (records->empty()) records->push_back(DefaultNameSpace());
  return status;
}

// Expects a session of zero bytes. A failure leaves it partly filled, and the caller must pass it
// to OVSM_DeleteSession. The connection and resource are set early because ListNameSpaces reads
// both.
Status InitSession(TargetServiceSession* s, const char* resource, TsaConnection* c) {
  s->release_after_begin = 1;
  s->scan_control = static_cast<uint8_t*>(std::calloc(1, kScanControlSize));
  OVSM_InitScanControl(s->scan_control);
  s->connection = c;
  s->resource = strdup(resource);
  NameSpaceRecord fallback = DefaultNameSpace();
  uint32_t rc = NWSMPutOneName(&s->resource_name, -2, 0, 0, fallback.separator1, fallback.separator2, resource);
  if (rc != 0) return OVSM_MapSmsError(nullptr, rc, "NWSMPutOneName");
  uint16_t block = 0;
  uint32_t total, free_blocks, purgeable, later, m1, m2, m3;
  uint8_t removable;
  // A failure here does not fail the session: the prefix flag and the capabilities just stay 0.
  if (NWSMTSGetTargetResourceInfo(c->requester, resource, &block, &total, &free_blocks, &removable, &purgeable,
                                  &later, &m1, &m2, &m3) == 0) {
    uint32_t backup = 0, restore = 0;
    if (NWSMTSGetUnsupportedOptions(c->requester, &backup, &restore) == 0) {
      // The service reports what it does not support, so each bit is inverted: a backup mask of
      // 0x09 gives capabilities 0, 0 and 1.
      s->capability[0] = (backup & 0x01) == 0;
      s->capability[1] = (backup & 0x08) == 0;
      s->capability[2] = (backup & 0x02) == 0;
    }
    s->prefix = 1;
  }
  std::vector<NameSpaceRecord> records;
  Status status = ListNameSpaces(s, &records);
  s->name_space = records.front();
  // Types 0 to 4 set the flag even when the resource information call failed, so OVSM_PercentFree
  // will ask the service again instead of refusing at once.
  if (s->name_space.type >= 0 && s->name_space.type <= 4) s->prefix = 1;
  if (status.ok() && s->name_space.type == 0) {
    char type[platform::kTsaServiceTextSize] = {}, version[platform::kTsaServiceTextSize] = {};
    // A failed type query is ignored and leaves the capabilities as they were.
    if (OVSM_ServiceType(c, type, version).ok() && EqualNoCase(type, "OS2")) {
      s->capability[0] = 0;
      s->capability[1] = 0;
    }
  }
  return status;
}

}  // namespace

void OVSM_InitScanControl(uint8_t* control) {
  std::memset(control, 0, kScanControlSize);
  control[0] = 68;
  control[2] = 66;
  // Bytes 52 to 59 become 0xFF, which has to follow the clearing of the whole block.
  std::memset(control + 52, 0xFF, 8);
}

Status OVSM_OpenResource(TsaConnection* c, const char* resource, TargetServiceSession** session) {
  if (Status status = CheckConnected(c); !status.ok()) return status;
  if (c->session != nullptr) {
    return STATUS_New(kOvsmSessionOpen, nullptr, "%s%s%s%s", resource, c->tsa_name, c->target_name,
                      c->session->resource);
  }
  std::vector<std::string> names;
  if (Status status = ListResources(c, &names); !status.ok()) return status;
  const std::string* found = nullptr;
  for (const std::string& name : names) {
    // Case is ignored, but the session is built with the service's spelling, not the caller's.
    if (EqualNoCase(name.c_str(), resource)) {
      found = &name;
      break;
    }
  }
  if (found == nullptr) {
    return STATUS_New(kOvsmResourceNotFound, nullptr, "%s%s%s", resource, c->tsa_name, c->target_name);
  }
  auto* s = static_cast<TargetServiceSession*>(std::calloc(1, sizeof(TargetServiceSession)));
  Status status = InitSession(s, found->c_str(), c);
  if (!status.ok()) {
    // Works on a half-built session because calloc left the unset pointers null.
    OVSM_DeleteSession(s);
    return status;
  }
  c->session = s;
  *session = s;
  return Status();
}

void OVSM_DeleteSession(TargetServiceSession* s) {
  if (s == nullptr) return;
  // The scan is ended while the connection and scan buffers still exist; its status is dropped, as
  // there is no one to return it to.
  if (s->scan_active) {
    ScanEntry* entry = s->entry;
    OVSM_ScanEnd(s, &entry).reset();
  }
  if (s->selection_handle != nullptr) SMS_CloseNameHandle(&s->selection_handle);
  std::free(s->selection);
  std::free(s->scan_base);
  std::free(s->scan_control);
  std::free(s->resource_name);
  std::free(s->resource);
  std::free(s->directory_left_out);
  // A session that failed to open was never linked, so the connection's pointer is cleared only if
  // it names this one.
  if (s->connection != nullptr && s->connection->session == s) s->connection->session = nullptr;
  std::free(s);
}

void OVSM_FormatSessionName(const TargetServiceSession* s, NetLocation* location) {
  LOC_Clear(location);
  const TsaConnection* c = s->connection;
  if (c == nullptr) return;
  if (LOC_Build(location, c->tsa_name, c->target_name != nullptr ? c->target_name : "", s->resource, kLocContext) != 0) {
    LOC_Clear(location);
  }
}

void OVSM_SessionName(const TargetServiceSession* s, char* buffer, size_t size) {
  NetLocation location;
  OVSM_FormatSessionName(s, &location);
  LOC_GetText(&location, buffer, size);
}

Status OVSM_ServiceType(TsaConnection* c, char* type, char* version) {
  char target[48] = {};
  if (c->target_name != nullptr) std::strncpy(target, c->target_name, sizeof target - 1);
  uint32_t rc = NWSMTSGetTargetServiceType(c->requester, target, type, version);
  return OVSM_MapSmsError(c->requester, rc, "NWSMTSGetTargetServiceType");
}

// Asks the service afresh and, on a match, makes that record the session's name space; otherwise
// the current one stays.
Status OVSM_CheckNameSpace(TargetServiceSession* s, int32_t type) {
  std::vector<NameSpaceRecord> records;
  Status status = ListNameSpaces(s, &records);
  if (!status.ok()) return status;
  for (const NameSpaceRecord& record : records) {
    if (record.type == type) {
      s->name_space = record;
      return Status();
    }
  }
  char name[kLocTextSize];
  OVSM_SessionName(s, name, sizeof name);
  return STATUS_New(kOvsmNameSpaceUnsupported, nullptr, "%lu%s", static_cast<uint32_t>(type), name);
}

Status OVSM_PercentFree(TargetServiceSession* s, ResourceFigures* figures, float* percentage) {
  *figures = ResourceFigures{};
  *percentage = 0;
  char name[kLocTextSize];
  OVSM_SessionName(s, name, sizeof name);
  if (!s->prefix) {
    std::string text = RSC_Text(kResourceText, kOvsmRequestFailed).value_or("");
    return STATUS_New(kOvsmNoResourceInfo, nullptr, "%s%s", name, text);
  }
  TsaRequester* r = s->connection->requester;
  uint16_t block = 0;
  uint32_t total = 0, free_blocks = 0, purgeable = 0, later = 0, m1, m2, m3;
  uint8_t removable = 0;
  uint32_t rc = NWSMTSGetTargetResourceInfo(r, s->resource, &block, &total, &free_blocks, &removable, &purgeable,
                                            &later, &m1, &m2, &m3);
  if (rc != 0) {
    Status status = OVSM_MapSmsError(r, rc, "NWSMTSGetTargetResourceInfo");
    STATUS_Chain(&status, STATUS_New(kOvsmRequestFailed, nullptr, "%s", name));
    return status;
  }
  // A resource of no blocks has no percentage: refused rather than divided by.
  if (total == 0) return STATUS_New(kOvsmRequestFailed, nullptr, "%s", name);
  if (free_blocks > total) free_blocks = total;
  // Keeps the percentage at 100 or below by ignoring a purgeable count larger than the blocks in
  // use. With 1000 total and 300 free, 200 purgeable gives 50 percent, while 800 exceeds the 700
  // used and gives 30.
  if (total - free_blocks < purgeable) purgeable = 0;
  // The 16-bit block size cannot hold 65536, so 0 is read as that value.
  figures->block_size = block != 0 ? block : 65536;
  figures->total = total;
  figures->free_blocks = free_blocks;
  figures->purgeable = purgeable;
  figures->not_yet_purgeable = later;
  *percentage = static_cast<float>((static_cast<double>(free_blocks) + purgeable) * 100.0 / total);
  return Status();
}

}  // namespace orv
