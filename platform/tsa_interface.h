// The storage-management target service of this computer.
//
// The data mover reaches data sets through two objects with tables of
// operations: the process's target-services registry (SMTargetGlobal) and a
// requester per connected target-service agent (TSA), made by the registry
// with the factory SMNewTsaServiceRequestor. Each object begins with its
// table; an operation is called with the object as its first argument, and
// the table keeps every operation at its fixed position (the positions the
// callers index are asserted below). Results are 32-bit values: 0 for
// success, else a storage-management result.
//
// Here the target services are directory trees of this computer, listed in
// <installation>/targets.conf (platform/tsa_config.h); there is no server
// program and TSAs of other computers are not listed.
//
// Names: one name space, type 2 "NFS" (case-sensitive, separators ':' and
// '/'); a full name starts with its resource ("DATA:dir/file") and its bytes
// are the file system's. Names resolve beneath the resource's root without
// following symbolic links (a link is a data set of its own); "..", "." and
// empty components are refused.
//
// Scans return a directory, its files (links and other non-directories
// included), then its subdirectories, each level in byte order of the names.
// The scan information of a data set (kScanInfo* offsets):
//   scan value 1  the mode (st_mode)            scan value 2  the owner (uid)
//   scan value 3  the group (gid)               scan value 4  the size, 0xFFFFFFFF above
//   scan value 5  allocated KiB                 flag byte 1   1: modified (no mark, or
//   flag byte 3   1: a directory                              changed since the mark)
//   flag byte 2   1: a migration stub this service wrote (its own mark names it,
//                 platform/tsa_own_files.h); a user's empty file never is one
//   flag byte 4   1: a file of an aside name (platform/tsa_own_files.h): the
//                 user's data, never to be removed or stubbed under that name
//   DOS date-times 1 access, 2 change (ctime), 3 modification, 4 the mark (0: none)
//   further information (52 bytes, little-endian): u64 inode, u64 size,
//   access, change and modification time each as i64 seconds + u32 ns.
// A scan returns the data sets as they are, except for a change the service
// made itself: a file of several names one of which it removed (deleted or
// replaced by a stub) shows the change time it had before, as long as
// nothing else changed it since.
// The service's own temporary files (platform/tsa_own_files.h) are never
// returned; those their writers left behind are removed.
// An aside file (a user's file that a worker killed in the instant it took
// the file's name left under the service's aside name, same header) is
// named before the files of its directory (kTsaScanAsidePutBack,
// kTsaScanAsideLeft) and given its own name back where it may be.
// A data set renamed or removed while the walk runs is passed over with
// kTsaScanPassedOver (its name given), not left out silently. At the end of
// a walk every directory it listed whose entries changed since is named with
// kTsaScanDirectoryChanged: what entered it after its listing is not among
// the data sets the walk returned.
// Scan control: bit 1 of the scan-type word = the base and its direct entries
// only; bit 2 = modified data sets only (option 1, offered; option 14 is not);
// byte 42 = 1: no directories. A selection list entry of selection type 17
// is a pattern ('*', '?') on the last component of the files returned.
//
// Listing TSAs: a name matches a pattern ('*', '?', without regard to case)
// as a whole or, for a pattern without '.', by its part before the first '.'
// (the computer's name), so that a server's name lists its TSAs.
//
// The data stream of a data set is described in platform/tsa_stream.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::platform {

// Results callers test by value.
inline constexpr uint32_t kSmsNoMoreNameSpaces = 0xFFFDFFD0;
inline constexpr uint32_t kSmsNoMoreDataSets = 0xFFFDFFD1;
inline constexpr uint32_t kSmsNothingToScan = 0xFFFDFFF2;  // the scan's base does not exist
inline constexpr uint32_t kSmsAccessDenied = 0xFFFDFFF6;
inline constexpr uint32_t kSmsResourceGone = 0xFFFA0219;
// The registry's own range (0xFFFE....).
inline constexpr uint32_t kSmsTsaNotFound = 0xFFFE0001;
inline constexpr uint32_t kSmsConfigRefused = 0xFFFE0002;
inline constexpr uint32_t kSmsRegistryArgument = 0xFFFE0003;
// The requester's own range; TsaRequesterErrorText gives the texts.
inline constexpr uint32_t kTsaInUse = 0xFFF70001;
inline constexpr uint32_t kTsaChanged = 0xFFF70002;
inline constexpr uint32_t kTsaBadName = 0xFFF70003;
inline constexpr uint32_t kTsaIo = 0xFFF70004;
inline constexpr uint32_t kTsaBadStream = 0xFFF70005;
inline constexpr uint32_t kTsaBadHandle = 0xFFF70006;
inline constexpr uint32_t kTsaLoginRefused = 0xFFF70007;
inline constexpr uint32_t kTsaNoSpace = 0xFFF70008;
inline constexpr uint32_t kTsaBadArgument = 0xFFF70009;
inline constexpr uint32_t kTsaNotConnected = 0xFFF7000A;
inline constexpr uint32_t kTsaUnsupported = 0xFFF7000B;
inline constexpr uint32_t kTsaResourceNotFound = 0xFFF7000C;
// The close of a data set read for backup that changed while it was read
// (it shrank, grew, or was written or its state changed since its open):
// its stream kept the length it announced, completed with zeros where the
// file had become shorter, but it is not the file as it was at any moment.
inline constexpr uint32_t kTsaChangedWhileRead = 0xFFF7000D;
// The close of a data set that was renamed or moved while it was read, its
// data unchanged: the copy is whole, but the name it was opened by no longer
// holds it (the next scan finds it under its new name).
inline constexpr uint32_t kTsaRenamedWhileRead = 0xFFF70011;
// A scan's next data set that the walk had to pass over: a name of a listed
// directory that no longer stats, or a directory returned that no longer
// lists (renamed or removed while the walk ran, or unreadable). The scan
// goes on after it; the sequence, scan information and name list describe
// it as a data set does (its name and flag byte 3, nothing of its state),
// so that the caller can name what the walk left out.
inline constexpr uint32_t kTsaScanPassedOver = 0xFFF7000E;
// A data set that is no longer where the scan or the caller named it
// (renamed or removed since). Not the storage-management result for a data
// set in use (0xFFFDFFF5), which callers report as such.
inline constexpr uint32_t kTsaDataSetGone = 0xFFF7000F;
// A scan's next data set at the end of a walk: a directory the walk listed
// whose entries changed before the walk ended (its change time moved and it
// holds data sets the walk did not take: renamed, moved or made in it after
// its listing; a file changed after its read is not among them). The data
// sets that entered it after its listing are not among those the walk
// returned. As with kTsaScanPassedOver the sequence, scan information and
// name list describe it by name and flag byte 3, and the scan goes on (with
// the next such directory, then its end); the fourth scan value (the size's
// place) counts the data sets left out in it. With the caller's own test
// (TsaSetMissedFilter) only those it would have taken count, and a
// directory that holds none is not named.
inline constexpr uint32_t kTsaScanDirectoryChanged = 0xFFF70010;
// A delete, or a restore over an existing file (a migration stub), refused
// because a process has the file open for writing: what it writes after a
// removal would go into a file that no name reaches
// (platform/tsa_writer_hold.h).
inline constexpr uint32_t kTsaOpenForWriting = 0xFFF70012;
// The same refusal where the service cannot tell whether a process writes
// the file: it may not take a lease on it (neither the file's owner nor
// holding CAP_LEASE), or the file system gives none.
inline constexpr uint32_t kTsaWritersUnknown = 0xFFF70013;
// A mark, or the release that writes the marks, refused because the marks'
// place (<installation>/tsa/<TSA>, platform/tsa_state.h) is not the user's
// own: the data set stays unmarked, and the error text says where and why.
inline constexpr uint32_t kTsaMarksNotStored = 0xFFF70014;
// A change of a data set refused because every name the service drew for
// its file beside it (platform/tsa_own_files.h) was taken.
inline constexpr uint32_t kTsaNamesTaken = 0xFFF70015;
// A scan's next data set that names an aside file the walk met in a
// directory it listed (platform/tsa_own_files.h): one the service set aside
// in the instant it took a data set's name, which its killed worker did not
// give back. The sequence, scan information and name list describe it by
// its aside name, as with kTsaScanPassedOver, and the error text of the
// result says the rest. kTsaScanAsidePutBack: it was given its own name
// back, and the walk returns it under that name. kTsaScanAsideLeft: it was
// left under the aside name (the error text says why), and the walk returns
// it under that name with flag byte 4 set.
inline constexpr uint32_t kTsaScanAsidePutBack = 0xFFF70016;
inline constexpr uint32_t kTsaScanAsideLeft = 0xFFF70017;
// A delete, or a stub over a file, that could not be completed and left the
// file whole under the service's aside name beside its own (a program came
// to write it in the instant of its removal while another file was renamed
// over its name, or the aside name could not be removed): the error text
// says under which name. The file is the user's data, an aside file that
// later walks name.
inline constexpr uint32_t kTsaLeftAside = 0xFFF70018;
// A delete, or a stub over a file, refused because the file system cannot
// trade two names (RENAME_EXCHANGE) or rename one without replacing another
// (RENAME_NOREPLACE), as some FUSE and network file systems cannot: the
// name could only be taken outright, and what a program writes or saves in
// that instant would be lost (platform/tsa_writer_hold.h). Nothing changed.
inline constexpr uint32_t kTsaCannotTrade = 0xFFF70019;
// A stub took a file's place and the file went, but right after the name
// no longer held the stub (a save renamed over it, say): the file is
// removed, and its name holds no stub. The data set counts as deleted, not
// as replaced by a stub.
inline constexpr uint32_t kTsaStubTakenOver = 0xFFF7001A;

// The one name space.
inline constexpr int32_t kTsaNameSpaceType = 2;
inline constexpr const char* kTsaNameSpaceName = "NFS";

// A listing's nodes; each node and each text is its own malloc block, freed
// by the caller (NWSMFreeNameList).
struct SmNameList {
  SmNameList* next;
  char* name;
};

// Scan control (68 bytes, the caller's).
inline constexpr size_t kScanControlSize = 68;
inline constexpr size_t kScanControlTypeAt = 4;
inline constexpr size_t kScanControlNoDirectoriesAt = 42;
inline constexpr uint32_t kScanTypeShallow = 0x1;
inline constexpr uint32_t kScanTypeModifiedOnly = 0x2;
inline constexpr uint32_t kSelectionPattern = 17;

// Scan information (the requester's buffer, reused between scan calls).
inline constexpr size_t kScanInfoValueAt = 4;       // scan values 1..5, u32 each
inline constexpr size_t kScanInfoFlagAt = 24;       // flag bytes 1..4
inline constexpr size_t kScanInfoDosTimeAt = 32;    // DOS date-times 1..4, u32 each
inline constexpr size_t kScanInfoFurtherCountAt = 48;
inline constexpr size_t kScanInfoFurtherAt = 50;
inline constexpr size_t kScanInfoFurtherSize = 52;
inline constexpr size_t kScanInfoSize = kScanInfoFurtherAt + kScanInfoFurtherSize;

struct TsaRegistry;
struct TsaRequester;

using TsaRequestorFactory = TsaRequester* (*)(const char* tsa_name);

// Unused positions of a table.
using TsaUnusedOp = void (*)();

struct TsaRegistryOps {
  TsaUnusedOp unused0, unused1, unused2;
  uint32_t (*connect_to_tsa)(TsaRegistry*, const char* tsa_name, const char* kind,
                             const char* version, TsaRequestorFactory factory,
                             TsaRequester** handle);                                   // 3
  uint32_t (*error_text)(TsaRegistry*, uint32_t result, char* text, uint32_t size);  // 4
  TsaUnusedOp unused5, unused6;
  uint32_t (*list_tsas)(TsaRegistry*, const char* pattern, const char* kind, const char* version,
                        SmNameList** names);                                           // 7
  uint32_t (*list_smdrs)(TsaRegistry*, const char* pattern, SmNameList** names);       // 8
  TsaUnusedOp unused9, unused10;
  uint32_t (*release_tsa)(TsaRegistry*, TsaRequester* handle);                         // 11
};

struct TsaRegistry {
  const TsaRegistryOps* ops;
};

struct TsaRequesterOps {
  TsaUnusedOp unused0, unused1;
  uint32_t (*build_resource_list)(TsaRequester*);                                      // 2
  TsaUnusedOp unused3;
  uint32_t (*close_data_set)(TsaRequester*, uint32_t* data_set);                       // 4
  uint32_t (*connect_to_target_service)(TsaRequester** handle, const char* target,
                                        const char* user, const uint8_t* password);    // 5
  uint32_t (*error_text)(TsaRequester*, uint32_t result, char* text);                  // 6
  uint32_t (*delete_data_set)(TsaRequester*, uint32_t sequence);                       // 7
  TsaUnusedOp unused8, unused9;
  uint32_t (*list_resources)(TsaRequester*, SmNameList** names);                       // 10
  TsaUnusedOp unused11;
  uint32_t (*name_space_type_info)(TsaRequester*, int32_t type, uint16_t* reverse,
                                   uint8_t** separator1, uint8_t** separator2);        // 12
  uint32_t (*open_for_backup)(TsaRequester*, uint32_t sequence, uint32_t mode,
                              uint32_t* data_set);                                     // 13
  uint32_t (*open_for_restore)(TsaRequester*, uint32_t parent, const uint8_t* name,
                               uint32_t mode, uint32_t* data_set);                     // 14
  TsaUnusedOp unused15, unused16;
  uint32_t (*read_data_set)(TsaRequester*, uint32_t data_set, uint32_t wanted, uint32_t* read,
                            uint8_t* buffer);                                          // 17
  uint32_t (*release_target_service)(TsaRequester** handle);                           // 18
  TsaUnusedOp unused19;
  uint32_t (*return_to_parent)(TsaRequester*, uint32_t* sequence);                     // 20
  uint32_t (*scan_begin)(TsaRequester*, const uint8_t* base, const uint8_t* control,
                         const uint8_t* selection, uint32_t* sequence, uint8_t** info,
                         uint8_t** names);                                             // 21
  uint32_t (*scan_end)(TsaRequester*, uint32_t* sequence, uint8_t** info, uint8_t** names);  // 22
  uint32_t (*scan_name_spaces)(TsaRequester*, uint32_t* sequence, const char* resource,
                               int32_t* type, char* name);                             // 23
  uint32_t (*scan_next)(TsaRequester*, uint32_t* sequence, uint8_t** info, uint8_t** names);  // 24
  TsaUnusedOp unused25, unused26, unused27;
  // Bit 0 of `value` marks the data set backed up (the mark keeps its
  // state); refused with kTsaChanged when the data set changed since its
  // open or while it was read, and, when its stream was not read through,
  // when it is not as the scan that returned it found it.
  uint32_t (*mark_backed_up)(TsaRequester*, uint32_t data_set, uint16_t value,
                             uint32_t dos_time);                                       // 28
  TsaUnusedOp unused29, unused30;
  uint32_t (*resource_info)(TsaRequester*, const char* resource, uint16_t* block_size,
                            uint32_t* total, uint32_t* free_blocks, uint8_t* removable,
                            uint32_t* purgeable, uint32_t* not_yet_purgeable, uint32_t* more1,
                            uint32_t* more2, uint32_t* more3);                         // 31
  uint32_t (*set_option)(TsaRequester*, uint32_t position, char* text, uint32_t* value1,
                         uint32_t* value2);                                            // 32
  TsaUnusedOp unused33;
  uint32_t (*service_type)(TsaRequester*, const char* target, char* type, char* version);  // 34
  uint32_t (*unsupported_options)(TsaRequester*, uint32_t* backup, uint32_t* restore);      // 35
  TsaUnusedOp unused36;
  uint32_t (*write_data_set)(TsaRequester*, uint32_t data_set, uint32_t count,
                             const uint8_t* buffer);                                   // 37
};

struct TsaRequester {
  const TsaRequesterOps* ops;
};

// Sizes of the callers' text buffers.
inline constexpr size_t kTsaErrorTextSize = 256;   // error texts, at most 255 characters
inline constexpr size_t kTsaNameSpaceNameSize = 48;
inline constexpr size_t kTsaServiceTextSize = 48;  // type and version texts
inline constexpr size_t kTsaOptionTextSize = 80;

#define ORV_TSA_POSITION(type, field, position) \
  static_assert(offsetof(type, field) == (position) * sizeof(void*))
ORV_TSA_POSITION(TsaRegistryOps, connect_to_tsa, 3);
ORV_TSA_POSITION(TsaRegistryOps, error_text, 4);
ORV_TSA_POSITION(TsaRegistryOps, list_tsas, 7);
ORV_TSA_POSITION(TsaRegistryOps, list_smdrs, 8);
ORV_TSA_POSITION(TsaRegistryOps, release_tsa, 11);
ORV_TSA_POSITION(TsaRequesterOps, build_resource_list, 2);
ORV_TSA_POSITION(TsaRequesterOps, close_data_set, 4);
ORV_TSA_POSITION(TsaRequesterOps, connect_to_target_service, 5);
ORV_TSA_POSITION(TsaRequesterOps, error_text, 6);
ORV_TSA_POSITION(TsaRequesterOps, delete_data_set, 7);
ORV_TSA_POSITION(TsaRequesterOps, list_resources, 10);
ORV_TSA_POSITION(TsaRequesterOps, name_space_type_info, 12);
ORV_TSA_POSITION(TsaRequesterOps, open_for_backup, 13);
ORV_TSA_POSITION(TsaRequesterOps, open_for_restore, 14);
ORV_TSA_POSITION(TsaRequesterOps, read_data_set, 17);
ORV_TSA_POSITION(TsaRequesterOps, release_target_service, 18);
ORV_TSA_POSITION(TsaRequesterOps, return_to_parent, 20);
ORV_TSA_POSITION(TsaRequesterOps, scan_begin, 21);
ORV_TSA_POSITION(TsaRequesterOps, scan_end, 22);
ORV_TSA_POSITION(TsaRequesterOps, scan_name_spaces, 23);
ORV_TSA_POSITION(TsaRequesterOps, scan_next, 24);
ORV_TSA_POSITION(TsaRequesterOps, mark_backed_up, 28);
ORV_TSA_POSITION(TsaRequesterOps, resource_info, 31);
ORV_TSA_POSITION(TsaRequesterOps, set_option, 32);
ORV_TSA_POSITION(TsaRequesterOps, service_type, 34);
ORV_TSA_POSITION(TsaRequesterOps, unsupported_options, 35);
ORV_TSA_POSITION(TsaRequesterOps, write_data_set, 37);
#undef ORV_TSA_POSITION

// The caller's own test of a data set that a walk missed (see
// kTsaScanDirectoryChanged): `info` and `names` are the scan information and
// name list a scan entry of that data set would have (the requester's, good
// for the call only; the caller may write into the scan information). True
// when the caller would have taken the data set.
using TsaMissedFilter = bool (*)(void* argument, uint8_t* info, uint8_t* names);
// From now on the end of each walk of the requester names a directory only
// for the data sets missed in it that `filter` would have taken, and counts
// only those; null: every data set missed counts. Not an operation of the
// table: kTsaUnsupported for a requester that is not one of this target
// service's (which then names every data set missed).
uint32_t TsaSetMissedFilter(TsaRequester* requester, TsaMissedFilter filter, void* argument);

// The process's registry.
TsaRegistry* SMTargetGlobal();
// The factory the registry's connect operation takes.
TsaRequester* SMNewTsaServiceRequestor(const char* tsa_name);

// The installation directory (host path) whose targets.conf and tsa/ state
// the registry uses; the configuration is read again at the next use.
void TsaSetInstallation(const std::string& host_directory);

// Turns a stored 129-byte scrambled password back into text (the password
// module of the foundation installs it; without it stored logins never match).
using TsaPasswordReader = char* (*)(const uint8_t* stored, char* clear);
void TsaSetPasswordReader(TsaPasswordReader reader);

}  // namespace orv::platform
