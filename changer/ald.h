// The changer driver's interface (liborvaldrv.so).
//
// An Ald is one attached media changer with the drives it serves; a Mald is
// one medium at one element and side of such a changer. The library exports
// exactly the 29 functions below, with C linkage, in the order of their
// ordinals; consumers bind them by name (changer/bind/driver_binding.h).
// Statuses cross the interface as status handles (null: success) that the
// caller owns. The layouts of Ald and Mald are shared here so that the attach
// handlers, the media driver session and the device-record context reach
// their fields; the library keeps no global state but its module handle.
//
// Numbers: an element address is the changer's own; a slot number is the
// element address less the first slot's (0 to slots - 1); a drive index is
// the position of a drive's media device in the Ald's drive list, and its
// element is the first drive element plus the index.
//
// All calls for one Ald and its Malds come from one thread of one process;
// between processes a drive is shared through its reservation
// (changer/device/media_device_helpers.h): the moving operations need the
// drive reserved by the calling process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_driver.h"
#include "media/scsi_layer.h"
#include "runtime/dyn_array.h"
#include "runtime/status.h"

#define ORV_ALD_EXPORT extern "C" __attribute__((visibility("default")))

namespace orv {

// Display codes sent around every movement of a medium.
inline constexpr uint32_t kAldDisplayDone = 1;      // the operation is over
inline constexpr uint32_t kAldDisplayWaiting = 34;  // waiting before the next try
inline constexpr uint32_t kAldDisplayLoading = 91;
inline constexpr uint32_t kAldDisplayEjecting = 92;
inline constexpr uint32_t kAldDisplayReturning = 93;
inline constexpr uint32_t kAldDisplayImporting = 94;
inline constexpr uint32_t kAldDisplayExporting = 95;
inline constexpr uint32_t kAldDisplayCleanLoad = 96;
inline constexpr uint32_t kAldDisplayCleanReturn = 97;

// Label texts stored in the changer for media without a volume label.
inline constexpr char kAldBlankLabel[] = "<<<...BLANK MEDIA...>>>";
inline constexpr char kAldUnformattedLabel[] = "<<<...UNFORMATTED MEDIA...>>>";
inline constexpr char kAldCleaningLabel[] = "<<<...CLEANING MEDIA...>>>";

// Media family codes.
inline constexpr uint16_t kFamilyOptical = 0x1500;
inline constexpr uint16_t kFamilyOpticalDisk = 0x1600;
inline constexpr uint16_t kFamily8mm = 0x2300;
inline constexpr uint16_t kFamily8mm2 = 0x2303;
inline constexpr uint16_t kFamily4mm = 0x2400;
inline constexpr uint16_t kFamily4mm2 = 0x2401;
inline constexpr uint16_t kFamilyCartridge = 0x2500;

// ALD_Description, ALD_Location and ALD_Revision write at most this many
// bytes (the NUL included).
inline constexpr size_t kAldTextSize = 33;
inline constexpr size_t kMaldLabelSize = 48;
inline constexpr size_t kMaldBarCodeSize = 33;

// (display user value, display code); the media driver session's callback.
using AldDisplayCallback = MdDisplayCallback;

struct Ald {
  ScsiChanger* changer;        // owned: deleted with the Ald
  DynArray* drives;            // owned: MediaDevice* records in drive-element order
  int32_t remembered_source;   // slot element of the last load's medium; -1 none
  AldDisplayCallback display;  // never null
  void* display_user;
  uint32_t search_start;      // where the unload's free-slot search starts
  uint32_t low_restriction;   // lowest slot for automatic use
  uint32_t high_restriction;  // highest slot for automatic use
  uint16_t family;
  int32_t cleaning_slot;  // -1 none; written by the device-record attach
  uint32_t* restricted;   // owned: one flag per drive
};
// The media driver layer reads the first two fields.
static_assert(offsetof(Ald, changer) == offsetof(AldPrefix, changer));
static_assert(offsetof(Ald, drives) == offsetof(AldPrefix, drives));

struct Mald {
  Ald* ald;
  ScsiChanger* changer;
  int32_t element;
  uint32_t side;  // 1: the side facing up; 0: the other side
  uint32_t label_unknown;
  uint32_t blank;
  uint32_t formatted;
  uint32_t label_read_failed;
  uint32_t cleaning;
  char label[kMaldLabelSize];
  uint32_t kind;
  uint32_t bar_code_read;
  char bar_code[kMaldBarCodeSize];
};

// One row of the supported-changer table: 40 bytes in this 64-bit build.
using AldAttachHandler = ChangerAttachHandler;
struct SupportedChangerRow {
  char vendor[9];    // NUL-padded
  char product[17];  // the product identification or its beginning
  uint8_t zero[6];
  AldAttachHandler handler;  // none in the end row
};
static_assert(sizeof(SupportedChangerRow) == 40);
static_assert(offsetof(SupportedChangerRow, product) == 9);
static_assert(offsetof(SupportedChangerRow, zero) == 26);
static_assert(offsetof(SupportedChangerRow, handler) == 32);
static_assert(sizeof(SupportedChangerRow) == sizeof(SupportedChangerRowView));
inline constexpr char kSupportedChangersEnd[] = "**END**";

// Callbacks of the walks. A Mald handed to a visit belongs to the walk.
using AldVisit = StatusObject* (*)(void* user, Mald* mald);
using AldVisitUntil = StatusObject* (*)(void* user, uint32_t* keep, Mald* mald);
using AldLearnFilter = int (*)(void* user, Mald* mald);  // non-zero: learn it
using AldLoaded = StatusObject* (*)(void* user, uint32_t* keep, MdVolume* volume);

// ---- Exports in ordinal order ----------------------------------------------
// 1: empties the drive, loads the cleaning cartridge and takes it back.
ORV_ALD_EXPORT StatusObject* ALD_CleanDevice(Ald* ald, MediaDevice* device, Mald* cartridge);
// 2
ORV_ALD_EXPORT void ALD_Delete(Ald* ald);
// 3: "vendor product" into at most kAldTextSize bytes.
ORV_ALD_EXPORT char* ALD_Description(Ald* ald, char* buffer);
// 4: the function for every side of every usable full element.
ORV_ALD_EXPORT StatusObject* ALD_Do(Ald* ald, AldVisit function, void* user);
// 5: resumable walk; *resume in: where to go on after, out: the kept Mald.
ORV_ALD_EXPORT StatusObject* ALD_DoUntil(Ald* ald, AldVisitUntil function, uint32_t* stopped,
                                         void* user, Mald** resume);
// 6
ORV_ALD_EXPORT StatusObject* ALD_ExportMedia(Ald* ald, uint32_t slot);
// 7
ORV_ALD_EXPORT StatusObject* ALD_ForgetAll(Ald* ald);
// 8
ORV_ALD_EXPORT uint32_t ALD_HasImportExport(Ald* ald);
// 9: slot -1: the first free slot from the low restriction.
ORV_ALD_EXPORT StatusObject* ALD_ImportMedia(Ald* ald, int32_t slot);
// 10
ORV_ALD_EXPORT StatusObject* ALD_Learn(Ald* ald, MediaDevice* device, Mald** resume,
                                       AldLearnFilter filter, AldLoaded loaded, void* user);
// 11: *device none: the driver chooses; on success it holds the drive used.
ORV_ALD_EXPORT StatusObject* ALD_LoadMedia(Ald* ald, MediaDevice** device, Mald* mald);
// 12: "adapter,target" into at most kAldTextSize bytes.
ORV_ALD_EXPORT char* ALD_Location(Ald* ald, char* buffer);
// 13
ORV_ALD_EXPORT StatusObject* ALD_MediaAtDevice(Ald* ald, uint32_t index, Mald** mald);
// 14
ORV_ALD_EXPORT StatusObject* ALD_MediaInDevice(Ald* ald, MediaDevice* device, Mald** mald);
// 15: takes over the changer object and the drive list.
ORV_ALD_EXPORT Ald* ALD_New(ScsiChanger* changer, DynArray* drives, uint16_t family);
// 16: the revision text into at most kAldTextSize bytes.
ORV_ALD_EXPORT char* ALD_Revision(Ald* ald, char* buffer);
// 17
ORV_ALD_EXPORT void ALD_SetDisplayMethod(Ald* ald, AldDisplayCallback callback, void* user);
// 18
ORV_ALD_EXPORT StatusObject* ALD_SetSlotRestriction(Ald* ald, uint32_t low, uint32_t high);
// 19: *slot -1: the driver chooses; on success it holds the slot used.
ORV_ALD_EXPORT StatusObject* ALD_UnloadDevice(Ald* ald, MediaDevice* device, int32_t* slot);
// 20
ORV_ALD_EXPORT StatusObject* ALD_Update(Ald* ald, MediaDevice* device);
// 21
ORV_ALD_EXPORT StatusObject* ALD_MediaAtSlot(Ald* ald, uint32_t slot, uint32_t side, Mald** mald);
// 22
ORV_ALD_EXPORT StatusObject* ALD_SetDeviceAsRestricted(Ald* ald, MediaDevice* device);
// 23
ORV_ALD_EXPORT StatusObject* ALD_LoadSlot(Ald* ald, MediaDevice** device, uint32_t slot,
                                          uint32_t side);
// 40: the table of supported changers (read-only), ending with "**END**".
ORV_ALD_EXPORT const SupportedChangerRow* VLX_c_SupportedChangers();
// 60
ORV_ALD_EXPORT void MALD_Delete(Mald* mald);
// 61
ORV_ALD_EXPORT MediaDevice* MALD_InDevice(Mald* mald);
// 62: buffer of kMaldBarCodeSize bytes, or none.
ORV_ALD_EXPORT StatusObject* MALD_BarCode(Mald* mald, char* buffer);
// 63
ORV_ALD_EXPORT StatusObject* MALD_OtherSide(Mald* mald, Mald** other);
// 64
ORV_ALD_EXPORT StatusObject* MALD_SetLabel(Mald* mald, const char* label, uint16_t kind,
                                           uint32_t persist);

}  // namespace orv
