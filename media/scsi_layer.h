// The SCSI layer: device and changer objects over the virtual tape library.
//
// A ScsiDevice is one device on one adapter (target id, LUN) with its
// identification texts and a device type text ("ha" for the drives of one
// kind, "hi" for another). A ScsiChanger is a media changer: every element
// (storage slot, drive, import/export element) has an element address of its
// own. The changer's operations answer a bare code: 0 success, else a code of
// module SD (0x10) or MC (0x12) from media/md_codes.h; the text of the last
// failure is SD_LastErrorText.
//
// Element walks go upwards from the element given and end after the last
// element of the changer; they never wrap round to element 0.
//
// Sides: side 1 is the side that faces up as the medium lies, side 0 the
// other side of a two-sided medium. Labels are stored per element and side
// (at most 47 characters and a kind word) and move with their medium; a label
// not kept (SD_KeepElementLabel) is forgotten when the library is
// power-cycled.
//
// Every operation is one short locked transaction on the library's files, so
// every process sees one library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/md_codes.h"

namespace orv {

struct ScsiAdapter {
  uint32_t number;
};

inline constexpr size_t kScsiVendorSize = 9;    // 8 characters and a NUL
inline constexpr size_t kScsiProductSize = 17;  // 16 characters and a NUL
inline constexpr size_t kScsiRevisionSize = 5;  // 4 characters and a NUL
inline constexpr size_t kScsiTypeSize = 3;      // "ha", "hi"
inline constexpr size_t kScsiLabelSize = 48;    // get-label buffer
inline constexpr size_t kScsiBarCodeSize = 33;  // read-bar-code buffer

// Reports each command the object sends: (context, one trace line).
using ScsiTraceCallback = void (*)(void* context, const char* line);

struct ScsiDevice {
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  uint8_t is_changer;  // 1: a media changer
  uint8_t is_drive;    // 1: a tape or optical drive
  char vendor[kScsiVendorSize];
  char product[kScsiProductSize];
  char revision[kScsiRevisionSize];
  char type[kScsiTypeSize];
  int32_t library_index;  // index of the device in the library's topology
  uint32_t trace_mode;
  ScsiTraceCallback trace;
  void* trace_context;
};

struct ScsiChanger {
  uint8_t target;
  uint8_t lun;
  ScsiAdapter adapter;
  int32_t first_slot;     // element address of slot 0
  int32_t import_export;  // element address of the import/export element (-1 none)
  int32_t first_drive;    // element address of drive 0
  uint32_t slot_count;
  uint32_t has_import_export;
  uint32_t drive_count;
  // Private to the layer.
  uint32_t model;         // ScsiChangerModel
  int32_t library_index;  // index of the changer in the library's topology
  ScsiDevice* drive;      // the drive handed to the constructor, or none (not owned)
  uint32_t trace_mode;
  ScsiTraceCallback trace;
  void* trace_context;
  char last_error[128];  // "" when the last operation succeeded
  // The library's error number behind the last kSdLibraryError (0: none).
  uint32_t library_error;
};

// Plain device objects.
ScsiDevice* SD_NewDevice(uint8_t target, uint8_t lun,
                         uint8_t adapter);  // none when nothing is there
void SD_DeleteDevice(ScsiDevice* device);
// Every device of the library, in its topology's order (the caller owns
// them); *error is the library's error number, 0 when it was read.
std::vector<ScsiDevice*> SD_ScanDevices(uint32_t* error);
bool SD_DeviceIsAt(const ScsiDevice* device, uint8_t target, uint8_t lun, uint8_t adapter);
// True when a media device is to be made for it (a drive).
bool SD_Probe(const ScsiDevice* device);
// The device type text ("ha", "hi", ...).
const char* SD_DeviceType(const ScsiDevice* device);
// Whether the drive asks to be cleaned.
uint32_t SD_RequestsCleaning(const ScsiDevice* device, uint32_t* requests);

// Identification texts into buffers of kScsiVendorSize, kScsiProductSize and
// kScsiRevisionSize bytes (bounded copies, NUL-terminated).
char* SD_VendorId(const ScsiDevice* device, char* buffer);
char* SD_ProductId(const ScsiDevice* device, char* buffer);
char* SD_Revision(const ScsiDevice* device, char* buffer);
char* SD_VendorId(const ScsiChanger* changer, char* buffer);
char* SD_ProductId(const ScsiChanger* changer, char* buffer);
char* SD_Revision(const ScsiChanger* changer, char* buffer);

// How the object reports its commands: mode 0 not at all, 1 to the library's
// trace and, when given, to the callback. `unit` is always 1.
void SD_SetTrace(ScsiDevice* device, uint32_t mode, uint32_t unit, ScsiTraceCallback callback,
                 void* context);
void SD_SetTrace(ScsiChanger* changer, uint32_t mode, uint32_t unit, ScsiTraceCallback callback,
                 void* context);

// One constructor per supported changer model. Each makes a changer object
// for the device at (target, LUN, adapter) only when that device's vendor
// and product identification belong to one of the model's rows of the
// supported-changer table; otherwise (or when the library cannot be read,
// or nothing is there) none. The drive argument, where there is one, is the
// drive's SCSI device; the changer keeps the pointer but does not own it.
ScsiChanger* SD_NewAdicDatChanger(uint8_t target, uint8_t lun, uint8_t adapter, ScsiDevice* drive);
ScsiChanger* SD_NewAdicVlsChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewAiwaChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewArchiveChanger(uint8_t target, uint8_t lun, uint8_t adapter, ScsiDevice* drive);
ScsiChanger* SD_NewAtlChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewExabyte120Changer(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewTzChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewDilogChanger(uint8_t target, uint8_t lun, uint8_t adapter, ScsiDevice* drive);
ScsiChanger* SD_NewExabyte10Changer(uint8_t target, uint8_t lun, uint8_t adapter,
                                    ScsiDevice* drive);
ScsiChanger* SD_NewExabyte210Changer(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewHpC11Changer(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewHpC1553Changer(uint8_t target, uint8_t lun, uint8_t adapter, ScsiDevice* drive);
ScsiChanger* SD_NewIdeChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewLagoChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewNkkChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewSonyOslChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewSpectraChanger(uint8_t target, uint8_t lun, uint8_t adapter);
ScsiChanger* SD_NewTapeworksChanger(uint8_t target, uint8_t lun, uint8_t adapter,
                                    ScsiDevice* drive);
ScsiChanger* SD_NewWangDatChanger(uint8_t target, uint8_t lun, uint8_t adapter);
void SD_DeleteChanger(ScsiChanger* changer);

// Element questions (no library access).
bool SD_IsDriveElement(const ScsiChanger* changer, int32_t element);
bool SD_IsSlotElement(const ScsiChanger* changer, int32_t element);
// True for the import/export element: its unreadable label is cleared.
bool SD_ElementLabelCleared(const ScsiChanger* changer, int32_t element);

// Calls `callback` for every element from *element upwards until it returns
// non-zero; then *element is the stopping element and the result non-zero.
// A walk that reaches the end returns 0 and leaves *element past the last.
using ScsiElementVisit = int (*)(ScsiChanger* changer, int32_t element, void* context);
int SD_WalkElements(ScsiChanger* changer, ScsiElementVisit callback, void* context,
                    int32_t* element);

// Changer operations; each returns 0 or an SD/MC code.
uint32_t SD_ElementUsable(ScsiChanger* changer, int32_t element, uint32_t* usable);
uint32_t SD_IsFull(ScsiChanger* changer, int32_t element, uint32_t* full);
// Label of (element, side): 0, kMcNoLabel (none stored), kMcLabelUnreadable.
uint32_t SD_GetLabel(ScsiChanger* changer, int32_t element, char* buffer48, uint16_t* kind,
                     uint32_t side);
// Stores (text, kind) for (element, side); none clears it.
uint32_t SD_SetLabel(ScsiChanger* changer, int32_t element, const char* text, uint16_t kind,
                     uint32_t side);
uint32_t SD_KeepElementLabel(ScsiChanger* changer, int32_t element);
uint32_t SD_ForgetAllLabels(ScsiChanger* changer);
// Bar code of the medium at the element into 33 bytes ("" when it has none).
uint32_t SD_ReadBarCode(ScsiChanger* changer, int32_t element, char* buffer33);
bool SD_HasBarCodeReader(const ScsiChanger* changer);
// The SCSI target id of the drive at a drive element.
uint32_t SD_DriveAddress(ScsiChanger* changer, int32_t drive_element, uint8_t* target);
// Moves the medium at `source` to `destination`, turned over when `turn`.
uint32_t SD_MoveMedium(ScsiChanger* changer, int32_t destination, int32_t source, uint32_t turn);
// The element the medium in a drive came from.
uint32_t SD_SourceOfDrive(ScsiChanger* changer, int32_t drive_element, int32_t* element);
bool SD_DrivesMustEject(const ScsiChanger* changer);
bool SD_IsTwoSided(const ScsiChanger* changer);
// The text of the last failing operation, or none.
const char* SD_LastErrorText(const ScsiChanger* changer);
// The library's error number (platform/vtl.h) behind the last operation's
// kSdLibraryError, 0 when it answered another code.
uint32_t SD_LastLibraryError(const ScsiChanger* changer);

}  // namespace orv
