// Target-service client: the process's list of TSA connections with the
// stored login pairs, connecting a TSA and its target service, the session
// on one resource with its name spaces and capabilities, scanning, names of
// data sets as paths, deletes, the migration stub, the free space of a
// resource, and every storage-management result as a status (module OVSM).
//
// Storage-management results become statuses whose code is the result, in
// the SMS code space, with "%s%s" (the operation's name and the result's
// text); the client's own codes are appended to them.
//
// Logins: the stored pairs (directory-service account, then service account)
// are offered only to a target service that the installation names (the
// list's `is_named` callback: a DBTS record with that TSA and target-service
// name); a target found by enumeration gets only a login given for it. A
// failed login is tried again with an empty credential only when the list
// allows it (setting ORV_TSA_EMPTY_CREDENTIAL_RETRY=1; off by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/date_time.h"
#include "mover/data_set_change.h"
#include "mover/sm_utils.h"
#include "mover/tsa_calls.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/status.h"

namespace orv {

struct DynArray;

inline constexpr uint32_t kModuleOvsm = 0x26;
inline constexpr StatusCode kOvsmRequestFailed = MakeStatusCode(kModuleOvsm, 0x01);
inline constexpr StatusCode kOvsmNoResourceInfo = MakeStatusCode(kModuleOvsm, 0x02);
inline constexpr StatusCode kOvsmNoDataSet = MakeStatusCode(kModuleOvsm, 0x03);
inline constexpr StatusCode kOvsmNotScanning = MakeStatusCode(kModuleOvsm, 0x04);
inline constexpr StatusCode kOvsmScanActive = MakeStatusCode(kModuleOvsm, 0x05);
inline constexpr StatusCode kOvsmWrongEntry = MakeStatusCode(kModuleOvsm, 0x06);
inline constexpr StatusCode kOvsmNameSpaceUnsupported = MakeStatusCode(kModuleOvsm, 0x07);
inline constexpr StatusCode kOvsmLongDirectoryName = MakeStatusCode(kModuleOvsm, 0x08);
inline constexpr StatusCode kOvsmLongDataSetName = MakeStatusCode(kModuleOvsm, 0x09);
// "%s%s": a directory the walk listed changed before it ended (entry name,
// session name); what entered it after its listing is not in the transfer.
inline constexpr StatusCode kOvsmDirectoryChanged = MakeStatusCode(kModuleOvsm, 0x0A);
// A file the target service set aside in the instant it took a data set's
// name, whose worker ended there, met by a walk: "%s%s%s" (session name, its
// aside name, its own name) given back; "%s%s%s%s" (the same and why) left.
inline constexpr StatusCode kOvsmAsidePutBack = MakeStatusCode(kModuleOvsm, 0x0B);
inline constexpr StatusCode kOvsmAsideLeft = MakeStatusCode(kModuleOvsm, 0x0C);
// An aside file whose name carries no name of its own: named with its directory.
inline constexpr StatusCode kOvsmAsideNoOwnName = MakeStatusCode(kModuleOvsm, 0x0D);
inline constexpr StatusCode kOvsmUnknownSession = MakeStatusCode(kModuleOvsm, 0x32);
inline constexpr StatusCode kOvsmBadLocation = MakeStatusCode(kModuleOvsm, 0x33);
inline constexpr StatusCode kOvsmNoTsa = MakeStatusCode(kModuleOvsm, 0x35);
inline constexpr StatusCode kOvsmNoSmdr = MakeStatusCode(kModuleOvsm, 0x36);
inline constexpr StatusCode kOvsmListOrReleaseFailed = MakeStatusCode(kModuleOvsm, 0x64);
inline constexpr StatusCode kOvsmTsaNotConnected = MakeStatusCode(kModuleOvsm, 0x65);
inline constexpr StatusCode kOvsmNoTargetService = MakeStatusCode(kModuleOvsm, 0x66);
inline constexpr StatusCode kOvsmTargetConnected = MakeStatusCode(kModuleOvsm, 0x67);
inline constexpr StatusCode kOvsmTsaConnected = MakeStatusCode(kModuleOvsm, 0x68);
inline constexpr StatusCode kOvsmSessionOpen = MakeStatusCode(kModuleOvsm, 0x6A);
inline constexpr StatusCode kOvsmResourceNotFound = MakeStatusCode(kModuleOvsm, 0x6B);
inline constexpr StatusCode kOvsmNoResources = MakeStatusCode(kModuleOvsm, 0x6D);
inline constexpr StatusCode kOvsmLoginFailed = MakeStatusCode(kModuleOvsm, 0x6E);
inline constexpr StatusCode kOvsmDeleteFailed = MakeStatusCode(kModuleOvsm, 0x96);
inline constexpr StatusCode kPathNameDoesNotFit = MakeStatusCode(kModulePath, 0x02);
inline constexpr StatusCode kPathNoNameInNameSpace = MakeStatusCode(kModulePath, 0x03);

// Results tested by value.
inline constexpr uint32_t kSmsEndOfNameSpaces = 0xFFFDFFD0;
inline constexpr uint32_t kSmsEndOfDataSets = 0xFFFDFFD1;
inline constexpr uint32_t kSmsNothingFoundE4 = 0xFFFDFFE4;
inline constexpr uint32_t kSmsNothingFoundF2 = 0xFFFDFFF2;
inline constexpr uint32_t kSmsNothingFoundDC = 0xFFFDFFDC;

inline constexpr uint32_t kLoginPatternTextId = 0x60005;  // AV-5
inline constexpr size_t kMaxNameText = 1054;
inline constexpr size_t kMaxComponentLength = 256;
inline constexpr uint32_t kPhantomSize = 512;

// One entry of a session's name-space list (64 bytes).
struct NameSpaceRecord {
  int32_t type;
  char name[48];
  uint16_t reverse;
  char separator1[4];
  char separator2[4];
  uint8_t zero[2];
};
static_assert(sizeof(NameSpaceRecord) == 64);
static_assert(offsetof(NameSpaceRecord, reverse) == 52);
static_assert(offsetof(NameSpaceRecord, separator1) == 54);
static_assert(offsetof(NameSpaceRecord, separator2) == 58);
static_assert(std::is_trivially_copyable_v<NameSpaceRecord>);

// Scan control (68 bytes, the storage-management interface's layout).
inline constexpr size_t kScanControlSize = 68;
inline constexpr size_t kScanControlTypeAt = 4;
inline constexpr size_t kScanControlNoDirectoriesAt = 42;

// Members of the scan information that the client reads.
inline constexpr size_t kScanValueAt = 4;       // scan values 1..5
inline constexpr size_t kScanFlagAt = 24;       // flag bytes 1..3
// Flag byte 2: the target service of this computer sets it on a migration
// stub it wrote itself (its own mark is on the file).
inline constexpr size_t kScanOwnStubAt = kScanFlagAt + 1;
// Flag byte 4: the same service sets it on a file of its aside name (the
// user's data, which a worker killed while it was aside left there): never
// removed or stubbed under that name.
inline constexpr size_t kScanAsideAt = kScanFlagAt + 3;
inline constexpr size_t kScanDosTimeAt = 32;    // DOS date-times 1..4

// A stored login pair (the password only in memory, plain).
struct StoredLogin {
  char* password;  // NUL-terminated heap copy
  char user[256];
};

// A login pair of a connection: the password as a counted string.
struct ConnectionLogin {
  uint8_t* password;  // u16 length, text, NUL
  char user[256];
};

struct TargetServiceSession;
struct ScanEntry;

// Whether the caller would have taken a data set that a walk missed (one
// that entered a directory after the walk had listed it); `entry` describes
// it as a scan entry does, for the call only, and is the session's current
// entry meanwhile.
using OvsmMissedFilter = bool (*)(void* argument, ScanEntry* entry);

// Whether the installation names the target service (TSA, target): only
// then are the stored pairs offered to it.
using NamedTargetCheck = bool (*)(void* context, const char* tsa, const char* target);

struct TargetServiceConnectionList {
  DynArray* connections;  // TsaConnection* records
  DynArray* logins;       // StoredLogin records
  NamedTargetCheck is_named;
  void* is_named_context;
  bool empty_credential_retry;
};

struct TsaConnection {
  TargetServiceSession* session;
  char* tsa_name;
  char* target_name;
  DynArray* logins;  // ConnectionLogin records
  TsaRequester* requester;
  bool tsa_connected;
  bool target_connected;
  bool empty_credential_retry;
};

struct TargetServiceSession {
  char* resource;
  uint8_t* resource_name;  // name buffer, name space -2
  uint8_t skip_base;
  uint8_t prefix;
  uint8_t capability[3];
  NameSpaceRecord name_space;
  uint8_t release_after_begin;
  uint8_t* scan_base;
  uint8_t* scan_control;  // kScanControlSize bytes
  uint8_t* selection;
  SmsNameHandle* selection_handle;
  ScanEntry* entry;
  uint8_t scan_active;
  uint8_t report_long_names;
  TsaConnection* connection;
  uint32_t names_skipped;  // OVSM-8 and OVSM-9 reported since the count was cleared
  // A directory counted as left out because it could not be opened (its
  // name, heap text, or null): the walk that then cannot list it leaves out
  // nothing more, so that is reported but not counted again.
  char* directory_left_out;
  // The caller's test of the data sets the walk missed (OVSM_SetMissedFilter).
  OvsmMissedFilter missed_filter;
  void* missed_argument;
  // BS-35 (the "backed up" marks were not stored) has been reported.
  uint8_t marks_refusal_told;
};

inline constexpr uint32_t kEntryFid116Converted = 0x01;
inline constexpr uint32_t kEntryFid68Converted = 0x04;
inline constexpr uint32_t kEntryChangedConverted = 0x08;

struct ScanEntry {
  SmsNameHandle* name_handle;
  uint8_t* names;  // the requester's
  uint8_t* info;   // the requester's
  uint32_t sequence;
  TargetServiceSession* session;
  uint32_t converted;
  DateTime times[4];  // [0] DOS date-time 3 (FID 116), [1] DOS date-time 1 (FID 68),
                      // [2] DOS date-time 2 (the change time)
};

struct ResourceFigures {
  uint32_t block_size;
  uint32_t total;
  uint32_t free_blocks;
  uint32_t purgeable;
  uint32_t not_yet_purgeable;
};

// The context of a notation-6 location ("[context]server/volume"); empty
// for other notations.
std::string OVSM_LocationContext(const NetLocation* location);

// Results as statuses.
Status OVSM_MapSmsError(TsaRequester* requester, uint32_t result, const char* operation);
// True when the chain holds that storage-management result.
bool OVSM_HasSmsResult(const StatusObject* chain, uint32_t result);

// Connection list.
TargetServiceConnectionList* OVSM_NewConnectionList(Status* status);
void OVSM_AddLogin(TargetServiceConnectionList* list, const char* user, const char* password);
void OVSM_DeleteConnectionList(TargetServiceConnectionList* list);
Status OVSM_OpenDataSet(TargetServiceConnectionList* list, NetLocation* location, const char* user,
                        const char* password, TargetServiceSession** session);
Status OVSM_Disconnect(TargetServiceConnectionList* list, TargetServiceSession* session);
// Sorted arrays of 64-byte (SMDR) or 100-byte (TSA) name records.
Status OVSM_ListSmdrs(TargetServiceConnectionList* list, const char* pattern, DynArray** names);
Status OVSM_ListTsas(TargetServiceConnectionList* list, const char* pattern, DynArray** names);

// Connection and session.
TsaConnection* OVSM_NewConnection(const char* tsa_name);
void OVSM_DeleteConnection(TsaConnection* connection);
Status OVSM_AddConnectionLogin(TsaConnection* connection, const char* user, const char* password);
Status OVSM_Connect(TsaConnection* connection);
Status OVSM_ConnectTargetService(TsaConnection* connection, const char* target, const char* user,
                                 const char* password);
Status OVSM_OpenResource(TsaConnection* connection, const char* resource, TargetServiceSession** session);
Status OVSM_Release(TsaConnection* connection);
void OVSM_DeleteSession(TargetServiceSession* session);
void OVSM_FormatSessionName(const TargetServiceSession* session, NetLocation* location);
// The display name as text (empty when a part is too long).
void OVSM_SessionName(const TargetServiceSession* session, char* buffer, size_t size);
Status OVSM_ServiceType(TsaConnection* connection, char* type, char* version);
Status OVSM_CheckNameSpace(TargetServiceSession* session, int32_t type);
Status OVSM_PercentFree(TargetServiceSession* session, ResourceFigures* figures, float* percentage);

// Scanning.
Status OVSM_ScanBegin(TargetServiceSession* session, ScanEntry** entry);
Status OVSM_ScanBeginShallow(TargetServiceSession* session, ScanEntry** entry);
Status OVSM_ScanBeginAt(TargetServiceSession* session, PathName* path, ScanEntry** entry);
// A data set the target service passed over (renamed or removed while the
// walk ran) is never handed out: OVSM-8 (a directory) or OVSM-9 names it
// with the target service's reason, reported and counted in names_skipped
// while report_long_names is set, and the scan goes on. So is a directory
// the walk listed that changed before the walk ended (OVSM-10): what
// entered it after its listing is not among the data sets handed out.
Status OVSM_ScanNext(TargetServiceSession* session, ScanEntry** entry);
Status OVSM_ScanNextShallow(TargetServiceSession* session, ScanEntry** entry);
Status OVSM_ScanEnd(TargetServiceSession* session, ScanEntry** entry);
Status OVSM_SetScanBase(TargetServiceSession* session, PathName* path, uint8_t skip_base);
Status OVSM_BuildScanName(TargetServiceSession* session, PathName* path, uint32_t selection);
Status OVSM_ReturnToParent(TargetServiceSession* session, ScanEntry* entry, Status warning);
// Notes that the directory of `entry` is counted as left out (see
// TargetServiceSession::directory_left_out).
void OVSM_NoteDirectoryLeftOut(TargetServiceSession* session, ScanEntry* entry);
// Until it is set again (null: no test), a directory named at the end of a
// walk (OVSM-10) counts only the data sets missed in it that `filter` says
// the caller would have taken, and one that holds none is not named. A
// target service that cannot apply the test names every data set missed.
void OVSM_SetMissedFilter(TargetServiceSession* session, OvsmMissedFilter filter, void* argument);
void OVSM_InitScanControl(uint8_t* control);

// Entries and names.
Status OVSM_EntryName(ScanEntry* entry, int32_t name_space, PathName** path);
Status OVSM_EntryNameLength(ScanEntry* entry, uint32_t* length);
bool OVSM_EntryDateTimeFid68(ScanEntry* entry, DateTime* out);
bool OVSM_EntryDateTimeFid116(ScanEntry* entry, DateTime* out);
// DOS date-time 2: when the data set last changed (data or attributes).
bool OVSM_EntryDateTimeChanged(ScanEntry* entry, DateTime* out);
// Whether the target service says the data set is a migration stub it wrote
// (and not a user's file that happens to look like one).
bool OVSM_EntryIsOwnStub(const ScanEntry* entry);
// The size of the data set that scan information `info` describes. Scan
// value 4 holds it up to 0xFFFFFFFF bytes; a larger one is read from the
// further information (after the inode number), when the target service gives
// it there, else it stays 0xFFFFFFFF.
uint64_t OVSM_ScanInfoSize(const uint8_t* info);
// The exact state of the data set that scan information `info` describes,
// from its further information; an empty state (file 0) when the target
// service gives none.
DataSetState OVSM_ScanInfoState(const uint8_t* info);
void OVSM_SetEntrySource(ScanEntry* entry, uint8_t* names);
void OVSM_CloseEntryNameHandle(ScanEntry* entry);
Status OVSM_BuildName(TargetServiceSession* session, PathName* path, uint8_t prefix, uint8_t** buffer);
// The name text of a path; 0x270002 when it would exceed 1,054 bytes.
Status OVSM_PathToNameText(TargetServiceSession* session, PathName* path, uint8_t prefix, char* text,
                           size_t size);

// Changes at the target.
Status OVSM_DeleteDataSet(ScanEntry* entry);
Status OVSM_WritePhantom(TargetServiceSession* session, PathName* path, const DateTime* stamp);
// The stub's bytes (what OVSM_WritePhantom writes); 0x270002 when its fields
// do not fit 512 bytes.
Status OVSM_BuildPhantom(const uint8_t* names, const DateTime* stamp, uint8_t* out, uint32_t* length);

}  // namespace orv
