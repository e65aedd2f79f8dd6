// The media driver layer: sessions, media devices (drives), volumes (the
// medium in a drive) and data sessions (one backup session on a medium),
// over the virtual tape library of platform/vtl.h.
//
// Statuses are chains of module MD (media/md_codes.h). Every drive is a
// device of the library; the library's directory is $ORV_VTL_DIR, else the
// installation directory's vtl/ (MD_SetInstallationDirectory). Without a
// library the scan finds no device.
//
// Volume states (the `state` word of MdVolume), fixed here once:
//   0 not identified yet
//   1 ready: formatted and labelled; a data session may be opened
//   2 blank: nothing was ever written on it
//   3 unformatted (MD_IdentifyVolume adds MD-97)
//   4 in use: found at mount with a data session left open (a writer died
//     or still writes); MD_VolumeStatus reports it, drive choice skips it
//     while its writer may live (MD_VolumeHeldOpen); it counts as blank
//     while it has no label and no closed data session
//
// End of medium: inside the early-warning zone MD_WriteBlock writes the
// block and answers 0x1400A6 (kMdEarlyWarning); at the hard end it writes
// nothing and answers 0x1400A7 (kMdEndOfMedium), never 0x1400A6.
// MD_ReadBlock past the data of the part being read answers 0x14006D
// (kMdNoData).
//
// Positioning (MD_PositionKeeping(volume, keep, context), before a request
// that cleans a medium's checkpoints writes it): checkpoint sessions are
// purged from the end. Every trailing closed data session whose name begins
// with "CP" and that the caller does not keep (by its name, whatever its
// age) no longer counts, together with every closed catalogue copy ("DH",
// "DC") behind it: the caller decides what has expired, not the layer's
// clock. The write position moves back behind the last session that still
// counts, so the trailing sessions that no longer count leave the medium and
// give their room back. Nothing before that position is touched.
//
// Statistics blocks kept up to date by the layer (little-endian, the record
// layouts of DBDEVICE 112..183 and DBMEDIA 168..247):
//   device, 72 bytes: elapsed seconds u32 @0 (seconds with a data session
//     open), bytes written f64 @8, compressed bytes written f64 @16, bytes
//     read f64 @24, last clean time u32 @32, seconds since last clean i32
//     @36, bytes written since clean f64 @40, bytes read since clean f64 @48,
//     cleanings u16 @56, hard errors u16 @58, loads u16 @60.
//   medium, 80 bytes: opens u32 @0 (data sessions opened), passes u32 @4,
//     overwrites u32 @8 (formats), bytes written f64 @16, compressed bytes
//     written f64 @24, bytes read f64 @32, units (blocks) written f64 @40,
//     corrected write errors u32 @48, units read f64 @56, corrected read
//     errors u32 @64, write error limit u16 @68, read error limit u16 @70,
//     hard errors u16 @72, hard errors since overwrite u8 @74.
// Loads and cleanings update the device block when the drive's status is
// refreshed; data sessions update both blocks as bytes move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/date_time.h"
#include "media/md_codes.h"
#include "media/scsi_layer.h"
#include "runtime/dyn_array.h"

namespace orv {

struct Ald;         // the changer driver's attached changer
struct DeviceLock;  // the changer driver's device lock
struct MdSession;
struct MediaDevice;
struct MdVolume;
struct MdDataSession;

inline constexpr uint32_t kVolumeNotIdentified = 0;
inline constexpr uint32_t kVolumeReady = 1;
inline constexpr uint32_t kVolumeBlank = 2;
inline constexpr uint32_t kVolumeUnformatted = 3;
inline constexpr uint32_t kVolumeInUse = 4;

inline constexpr uint32_t kDataSessionOpen = 0;  // being written, or left open
inline constexpr uint32_t kDataSessionClosed = 1;
inline constexpr uint32_t kDataSessionDiscarded = 2;  // no longer counts

inline constexpr uint32_t kSessionModeIndex = 1;  // the index part
inline constexpr uint32_t kSessionModeRead = 2;   // the data part, for reading

inline constexpr size_t kDeviceStatisticsSize = 72;
inline constexpr size_t kMediumStatisticsSize = 80;
inline constexpr size_t kSessionStatisticsSize = 88;
inline constexpr size_t kMediaIdentitySize = 12;
inline constexpr size_t kVolumeLabelSize = 46;   // 45 characters and a NUL
inline constexpr size_t kVolumeHeaderSize = 64;  // tag + name, NUL-terminated
inline constexpr size_t kDeviceNameSize = 5;     // at most 4 characters and a NUL
inline constexpr size_t kDeviceMappingSize = 8;  // at most 7 characters and a NUL

// Display callback (context, display code) and report callback (context,
// status handed over).
using MdDisplayCallback = void (*)(void* context, uint32_t display_code);
using MdReportCallback = void (*)(void* context, Status status);
// Device trace callback (context, one line).
using MdTraceCallback = void (*)(void* context, const char* line);

// The media information block (368 bytes, no gaps).
struct MediaInfo {
  uint32_t valid;
  uint32_t identified;
  uint32_t value_a;  // the medium's number in the library
  uint32_t value_b;  // the medium's kind word (read as 16 bits)
  uint32_t value_c;  // the volume state at identification
  uint32_t formatted;
  uint32_t blank;
  char label[46];
  uint16_t kind;
  char bar_code[33];
  uint8_t data[256];  // the medium's header text (tag then name)
  uint8_t pad[3];
};
static_assert(offsetof(MediaInfo, label) == 28);
static_assert(offsetof(MediaInfo, kind) == 74);
static_assert(offsetof(MediaInfo, bar_code) == 76);
static_assert(offsetof(MediaInfo, data) == 109);
static_assert(sizeof(MediaInfo) == 368);

// A session of the layer. Callers walk its arrays; each element is a
// pointer (records of pointer size): MediaDevice*, Ald*, ScsiDevice*,
// ScsiAdapter*.
struct MdSession {
  DynArray* media_devices;
  DynArray* changers;
  DynArray* scsi_devices;
  DynArray* adapters;
  uint32_t adapter_count;
  MdDisplayCallback display;
  void* display_context;
  MdReportCallback report;
  void* report_context;
  uint32_t scanned;
};

// The volume object: the medium in a drive as this process knows it.
using MdVolumeListener = void (*)(MdVolume* volume, void* entry);
struct MdVolume {
  uint32_t state;      // kVolume*
  uint32_t gone;       // the medium left the drive
  uint32_t use_count;  // 0: not in use
  char label[kVolumeLabelSize];
  DynArray* listeners;     // MdVolumeListener records (function pointers)
  uint32_t eject_request;  // the drive asks for the medium to be taken out
                           // (needs cleaning)
  uint32_t has_label;      // with closed_sessions: state 4 is blank when both are 0
  uint32_t closed_sessions;
  uint32_t end_warning;  // a write met the early-warning zone or the hard end
  uint32_t writers;      // data sessions this process has open for writing on it
  MediaDevice* device;
  uint32_t medium;      // the medium's number in the library
  uint32_t load_count;  // the drive's load count when this volume was made
  uint16_t kind;        // the medium's kind word
  uint8_t statistics[kMediumStatisticsSize];
  uint32_t checked;  // MD_CheckVolume found the medium whole
};

struct MediaDevice {
  MdVolume* current_volume;
  MediaInfo* media_info;
  uint32_t volume_changed;
  DynArray* retired_volumes;  // MdVolume* records
  Ald* attached_changer;
  DeviceLock* lock;
  uint32_t reserved;                      // this process holds the device lock
  void (*lock_delete)(DeviceLock* lock);  // frees `lock` when the device is destroyed
  // The layer's own.
  MdSession* session;
  ScsiDevice* scsi_device;  // owned by the session's SCSI list
  int32_t drive;            // the drive's index in the library
  char name[kDeviceNameSize];
  uint32_t seen_load_count;   // the drive's load count at the last status
  uint32_t seen_clean_count;  // the drive's cleaning count at the last status
  uint32_t seen_present;
  const void* third_party;  // SCSI-level reservation holder, none for this host
  MdTraceCallback trace;
  void* trace_context;
  uint8_t statistics[kDeviceStatisticsSize];
};

// ---- Sessions -------------------------------------------------------------
// Where the library lies when $ORV_VTL_DIR is not set (installation/vtl), and
// the device locks when $ORV_LOCKDIR is not set (installation/locks).
void MD_SetInstallationDirectory(const char* installation);
MdSession* MD_NewSession();
// Frees the session with its media devices (their volumes and locks) and
// SCSI objects. The Alds of its changer list are the changer driver's: the
// caller deletes them (ALD_Delete) before.
void MD_CloseSession(MdSession* session);
// Aborts pending work: every device lock the session's devices hold is
// given up.
void MD_EndSession(MdSession* session);
void MD_SetDisplayCallback(MdSession* session, MdDisplayCallback callback, void* context);
void MD_SetReportCallback(MdSession* session, MdReportCallback callback, void* context);
uint32_t MD_ScanDefaults();
// Fills the session's SCSI devices and adapters from the library's topology.
Status MD_ScanScsiBuses(MdSession* session, uint32_t value);
DynArray* MD_ScsiDevices(MdSession* session, uint32_t which);
Status MD_NewMediaDevice(MdSession* session, ScsiDevice* scsi_device, MediaDevice** device);
Status MD_FindScsiDeviceAt(MdSession* session, uint8_t target, uint8_t lun, uint8_t adapter,
                           ScsiDevice** scsi_device);
// Scans when not done yet, finds the SCSI device and makes (or finds) its
// media device.
Status MD_AttachDeviceAt(MdSession* session, uint32_t value, uint8_t target, uint8_t lun,
                         uint8_t adapter, MediaDevice** device);
MediaDevice* MD_DeviceByName(MdSession* session, const char* location);
// The layer reads only the first two fields of the changer driver's Ald,
// in their documented order: its changer object and its drive list (a
// DynArray of MediaDevice* records).
struct AldPrefix {
  ScsiChanger* changer;
  DynArray* drives;
};
// The Ald of the session whose drive list holds the device, or none.
Ald* MD_AutoloaderOfDevice(MdSession* session, const MediaDevice* device);
// True when a device at that address is in the list (SD_DeviceIsAt).
bool MD_FindScsiDevice(DynArray* scsi_devices, uint8_t adapter, uint8_t target, uint8_t lun,
                       ScsiDevice** device);

// Changer attachment through the supported-changer table: each row is
// 9 bytes vendor, 17 bytes product prefix, 6 zero bytes, the handler; the
// end row's vendor is "**END**".
using ChangerAttachHandler = Status (*)(MdSession* session, uint8_t adapter, uint8_t target,
                                        uint8_t lun);
struct SupportedChangerRowView {
  char vendor[9];
  char product[17];
  uint8_t zero[6];
  ChangerAttachHandler handler;
};
static_assert(sizeof(SupportedChangerRowView) == 40);
// Attaches every changer among the SCSI devices by the table.
Status MD_RegisterChangers(MdSession* session, const void* table);
// Finds the table row of the changer at the address (vendor equal, product
// beginning with the row's text) and calls its handler; the new Ald is the
// one the handler appended to the session's changers, and every drive of it
// gets the Ald as its attached changer. MD-7 when a changer at that address
// is attached already (that Ald is still handed out).
Status MD_AttachChanger(MdSession* session, const void* table, uint8_t target, uint8_t lun,
                        uint8_t adapter, Ald** changer);

// ---- Device operations ------------------------------------------------------
Status MD_CreateVolume(MediaDevice* device);
Status MD_EjectMedium(MediaDevice* device, uint32_t eject);
char* MD_DeviceName(const MediaDevice* device, char* buffer, size_t size);
char* MD_DeviceDescription(const MediaDevice* device, char* buffer, size_t size);
// The device's drive-mapping text (its name; at most 7 characters).
char* MD_DeviceMapping(const MediaDevice* device, char* buffer8);
// Whether a medium is present; *changed when it differs from the last look.
bool MD_MediaStatus(MediaDevice* device, uint32_t* changed);
ScsiDevice* MD_DeviceScsi(const MediaDevice* device);
// The changer driver's attached changer of the device (none to detach).
Status MD_AttachDeviceChanger(MediaDevice* device, Ald* changer);
// SCSI-level reservation for a third party (a changer), none for this host.
Status MD_ReserveForThirdParty(MediaDevice* device, const void* third_party);
bool MD_IsRandomAccess(const MediaDevice* device);
void MD_SetDeviceTrace(MediaDevice* device, MdTraceCallback callback, void* context);
// 3 "OVERWRITE FOLLOWING" for the library's drives.
uint32_t MD_DeviceOverwriteType(const MediaDevice* device);
// True when the drive asks to be cleaned.
bool MD_DriveRequestsCleaning(const MediaDevice* device);
// True for a drive that no changer serves: the operator puts media in.
bool MD_OperatorCanSwap(const MediaDevice* device);
// The device's name into a buffer of at least 34 bytes.
char* MD_DriveInfo(const MediaDevice* device, char* buffer);
uint8_t* MD_DeviceStatistics(MediaDevice* device);  // the 72-byte block
void MD_LoadDeviceStatistics(MediaDevice* device, const uint8_t* block72);

// ---- Device helpers ---------------------------------------------------------
// Reservation (the DeviceLock), the status refresh with its retired volumes,
// the media information accessors and the volume label helpers, with the
// layer's ordinals that share their contracts (MD_ReserveDevice,
// MD_ReleaseDevice, MD_GetVolume, MD_RefreshMediaInfo, MD_MediaFormatted,
// MD_DriveValue, MD_MediaBlank, MD_ReadLabel, MD_MediaKind,
// MD_MediaIdentified, MD_IsDeviceLocked), are the changer driver's device
// helpers (changer/device). They work on the fields of MediaDevice, MdVolume
// and MediaInfo above and on these operations of the layer. Whoever makes a
// device's lock sets `lock_delete`, which the layer calls when it destroys
// the device.

// ---- Volumes ----------------------------------------------------------------
// The volume's own operations: identify (reads the medium: state, label,
// kind; the status of a failed read) and destroy (frees the volume object
// and what it holds; the listeners are not called).
Status MD_VolumeIdentify(MdVolume* volume);
void MD_VolumeDestroy(MdVolume* volume);
// The status of a volume in state 4 (MD-161 with the session left open).
Status MD_VolumeStatus(MdVolume* volume);
// The header text (tag then name) into at least kVolumeHeaderSize bytes:
// MD-96 blank, MD-97 unformatted.
Status MD_ReadVolumeHeader(MdVolume* volume, char* buffer);
Status MD_CopyMediaIdentity(MdVolume* volume, uint8_t* buffer, uint32_t length);
// When the medium was formatted.
Status MD_VolumeDateTime(MdVolume* volume, DateTime* date_time);
// Rewinds: the next read starts at the first data session.
Status MD_CloseVolume(MdVolume* volume);
// Holds the medium against what its data sessions recorded: every closed
// session's records must read (their checks), follow one another block by
// block from the session's first block and add up to the blocks and bytes
// its entry counts; an open session other than one a writer left (see
// MD_DiscardLeftOpenSessions) is damage too. A medium cut short or damaged
// answers MD-164 (a record that fails its check) or MD-165 (records that
// break off, or a session state that cannot be), naming the medium, the
// session and the block. A medium found whole is not read
// again by the first data session opened for writing on this volume.
Status MD_CheckVolume(MdVolume* volume);
// True when no data session that counts lies on the medium after the
// current position (a rewound medium without sessions).
bool MD_AtEndOfData(MdVolume* volume);
// Non-zero: the session of that name stays on the medium.
using MdKeepSession = int (*)(const char* name, void* context);
Status MD_PositionKeeping(MdVolume* volume, MdKeepSession keep, void* context);
struct MdVolumeFigures {
  double total_space;       // the capacity
  double checkpoint_space;  // bytes of "CP" sessions that count
  double save_space;        // bytes of the other sessions that count
  double free_space;        // capacity less everything written; 0 once the
                            // medium holds as many data sessions as it can
  uint32_t sessions;        // data sessions that count
};
Status MD_VolumeStatistics(MdVolume* volume, MdVolumeFigures* figures);
uint32_t MD_VolumeState(const MdVolume* volume);
uint16_t MD_VolumeKind(const MdVolume* volume);
double MD_VolumeCapacity(MdVolume* volume);
double MD_VolumeRemaining(MdVolume* volume);  // -1.0 unknown
uint32_t MD_VolumeBlockSize(MdVolume* volume);
// Formats the medium: a new 12-byte identity, no label, no sessions; the
// volume becomes state 3 until a label is written.
Status MD_FormatVolume(MdVolume* volume);
// Writes the header text (tag then name, at most 63 characters): state 1.
Status MD_WriteVolumeLabel(MdVolume* volume, const char* header);
// Ends data writing; the volume's statistics go to the medium's image.
Status MD_FlushVolume(MdVolume* volume);
uint8_t* MD_VolumeStatisticsBlock(MdVolume* volume);  // the 80-byte block

// ---- Data sessions ----------------------------------------------------------
struct MdSessionDescriptor {
  uint32_t field;        // the session's number on the medium
  int32_t created;       // seconds, when it was opened for writing
  uint32_t operation16;  // the last value given to MD_SessionDescriptorOperation16
  uint32_t data_sets;    // the data-set count handed in by the writer
  char source_name[48];  // the target service name
  char os_name[16];      // the service type text
  char os_version[16];   // the service version text
  char tsa_name[48];
  char resource[64];
  char location[64];
};
Status MD_OpenDataSessionForWrite(MdVolume* volume, const char* name, const char* tsa_name,
                                  const char* service_type, const char* version,
                                  const char* target_service, const char* resource,
                                  const char* location, MdDataSession** session);
// The last data session of that name (compared without regard to case)
// that counts; it reads its index part until MD_SetSessionMode(2).
Status MD_OpenDataSessionForRead(MdVolume* volume, const char* name, MdDataSession** session);
Status MD_SetSessionMode(MdDataSession* session, uint32_t mode);
const char* MD_DataSessionName(const MdDataSession* session);
uint32_t MD_DataSessionState(const MdDataSession* session);
// Calls `visit` for each data session on the medium in order; the first
// non-zero answer stops the walk and that session is handed back in *found
// (the caller closes it with MD_CloseDataSession). *found none otherwise.
using MdDataSessionVisit = int (*)(MdDataSession* session, void* argument);
Status MD_ForEachDataSession(MdVolume* volume, MdDataSessionVisit visit, void* argument,
                             MdDataSession** found);
// The session no longer counts (state 2).
Status MD_DiscardDataSession(MdVolume* volume, MdDataSession* session);
// True while a writer that may still live holds the data session that keeps
// a volume in state 4: another process may hold the drive (this process has
// not reserved it), or this process writes on the medium. A writer that died
// gave its drive's lock up, so on a drive reserved here its left-open
// session holds nothing.
bool MD_VolumeHeldOpen(const MdVolume* volume);
// Recovers a volume in state 4 that no living writer holds: the data
// session a writer left open (the medium's last, never closed) is discarded
// (the sessions before it are kept) and the volume is identified again;
// `notice`, when given, gets one MD-169 "%s%s" (session name, medium) for
// it, for the caller to report. An open session followed by others, or one
// with its closed time, is damage that MD_CheckVolume names, never
// discarded. A volume held open is left alone: MD-161.
Status MD_DiscardLeftOpenSessions(MdVolume* volume, Status* notice);
// Frees the handle (a session still being written stays open on the medium).
void MD_CloseDataSession(MdDataSession* session);
// The session's own operations.
Status MD_SessionClose(MdDataSession* session);    // writer: the session is closed on the medium
Status MD_SessionPrepare(MdDataSession* session);  // reader: back to the start of the part
// The 88 bytes in the layout of DBSESSION 104..191 (see md_data_session.cc).
Status MD_SessionStatistics(MdDataSession* session, uint8_t* statistics88);
uint32_t MD_SessionCurrentBlock(MdDataSession* session);
bool MD_SessionAtEnd(MdDataSession* session);
Status MD_SessionSeek(MdDataSession* session, uint32_t block);
MdVolume* MD_SessionVolume(MdDataSession* session);
MdSessionDescriptor* MD_SessionDescriptor(MdDataSession* session);
void MD_SessionDescriptorOperation16(MdDataSession* session, uint32_t value);
// The descriptor's date-time (its operation 32): when the session was opened
// for writing.
void MD_SessionDescriptorDateTime(MdDataSession* session, DateTime* date_time);
// The value the descriptor keeps for the session index's FID 0x8072: the
// session's number on the medium, 0xFFFFFFFF when it has none.
uint32_t MD_SessionDescriptorValue(MdDataSession* session);

// ---- Blocks -----------------------------------------------------------------
void MD_SetStreamMode(MdDataSession* session, uint32_t flag);
// The CRC-32 of the bytes a stream-mode writer is about to put into the
// session (the writer keeps it as its note; the session keeps the last one).
uint32_t MD_NoteWriteBytes(MdDataSession* session, uint32_t length, const void* bytes);
// Checks that the session takes blocks of this room; clears nothing.
Status MD_PrepareWriteBuffer(MdDataSession* session, std::span<uint8_t> buffer);
// Writes one transfer block (short blocks allowed) at the current block.
Status MD_WriteBlock(MdDataSession* session, std::span<const uint8_t> block);
// Writes the blocks in order, each at the block number MD_WriteBlock would
// give it when called for them one after the other, with one state
// transaction, one hold of the image's lock and one write for all; results[i]
// is what MD_WriteBlock would have answered for blocks[i]. `checks`, when
// given, holds MD_BlockCheck of each block, worked out by the caller (so that
// a writer's worker does not).
void MD_WriteBlocks(MdDataSession* session, std::span<const std::span<const uint8_t>> blocks,
                    std::span<const uint32_t> checks, std::span<Status> results);
// The check a block is stored with.
uint32_t MD_BlockCheck(std::span<const uint8_t> block);
// Reads the next transfer block into `room`; *length is the bytes read.
Status MD_ReadBlock(MdDataSession* session, std::span<uint8_t> room, uint32_t* length);

}  // namespace orv
