// Status codes of the media driver layer (module MD 0x14), the SCSI layer
// (modules SD 0x10 and MC 0x12) and the device lock (module LOCK 0x80).
//
// The SCSI layer answers with a bare code (0 = success); the media driver
// layer and the device lock answer with status chains whose codes are these.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleSd = 0x10;
inline constexpr uint32_t kModuleMc = 0x12;
inline constexpr uint32_t kModuleMd = 0x14;
inline constexpr uint32_t kModuleLock = 0x80;

// --- MD: the changer driver's and the media driver layer's codes ---------
inline constexpr StatusCode kMdNoMediaDevice = MakeStatusCode(kModuleMd, 5);      // MD-5
inline constexpr StatusCode kMdDrivesNotFound = MakeStatusCode(kModuleMd, 6);     // MD-6
inline constexpr StatusCode kMdAlreadyAttached = MakeStatusCode(kModuleMd, 7);    // MD-7
inline constexpr StatusCode kMdSlotRange = MakeStatusCode(kModuleMd, 32);         // MD-32 "%d"
inline constexpr StatusCode kMdSlotEmpty = MakeStatusCode(kModuleMd, 33);         // MD-33 "%d"
inline constexpr StatusCode kMdNotDriveOfChanger = MakeStatusCode(kModuleMd, 34); // MD-34
inline constexpr StatusCode kMdOtherChanger = MakeStatusCode(kModuleMd, 35);      // MD-35
inline constexpr StatusCode kMdNoVolumeInTime = MakeStatusCode(kModuleMd, 36);    // MD-36
inline constexpr StatusCode kMdNoImportExport = MakeStatusCode(kModuleMd, 38);    // MD-38
inline constexpr StatusCode kMdNoFreeSlot = MakeStatusCode(kModuleMd, 39);        // MD-39
inline constexpr StatusCode kMdNotCleaning = MakeStatusCode(kModuleMd, 41);       // MD-41
inline constexpr StatusCode kMdDeviceTrouble = MakeStatusCode(kModuleMd, 42);     // MD-42
inline constexpr StatusCode kMdNoDrives = MakeStatusCode(kModuleMd, 43);          // MD-43
inline constexpr StatusCode kMdNoDriveToLoad = MakeStatusCode(kModuleMd, 64);     // MD-64
inline constexpr StatusCode kMdNotReserved = MakeStatusCode(kModuleMd, 67);       // MD-67
inline constexpr StatusCode kMdNotReservedHere = MakeStatusCode(kModuleMd, 68);   // MD-68
inline constexpr StatusCode kMdBlank = MakeStatusCode(kModuleMd, 96);             // MD-96
inline constexpr StatusCode kMdUnformatted = MakeStatusCode(kModuleMd, 97);       // MD-97
inline constexpr StatusCode kMdNotTwoSided = MakeStatusCode(kModuleMd, 108);      // MD-108
// MD_ReadBlock past the data of the session part being read: nothing read.
inline constexpr StatusCode kMdNoData = MakeStatusCode(kModuleMd, 109);           // 0x14006D
// MD_WriteBlock inside the early-warning zone: the block WAS written.
inline constexpr StatusCode kMdEarlyWarning = MakeStatusCode(kModuleMd, 166);     // 0x1400A6
// MD_WriteBlock at the hard end of the medium: NOTHING was written.
inline constexpr StatusCode kMdEndOfMedium = MakeStatusCode(kModuleMd, 167);      // 0x1400A7

// Codes of our own stand-in (texts in tools/rsc/messages.txt).
inline constexpr StatusCode kMdLibraryUnreadable = MakeStatusCode(kModuleMd, 150); // "%s%d": file, errno
inline constexpr StatusCode kMdLibraryDamaged = MakeStatusCode(kModuleMd, 151);    // "%s": file
inline constexpr StatusCode kMdNoMedium = MakeStatusCode(kModuleMd, 152);          // "%s": drive
inline constexpr StatusCode kMdNoSuchSession = MakeStatusCode(kModuleMd, 153);     // "%s": name
inline constexpr StatusCode kMdWrongSessionUse = MakeStatusCode(kModuleMd, 154);   // "%s": name
inline constexpr StatusCode kMdVolumeNotReady = MakeStatusCode(kModuleMd, 155);    // "%d": state
inline constexpr StatusCode kMdSessionTableFull = MakeStatusCode(kModuleMd, 156);
inline constexpr StatusCode kMdVolumeGone = MakeStatusCode(kModuleMd, 157);
inline constexpr StatusCode kMdNoSuchBlock = MakeStatusCode(kModuleMd, 158);       // "%lu": block
inline constexpr StatusCode kMdNoScsiDevice = MakeStatusCode(kModuleMd, 159);      // "%d%d%d": target, LUN, adapter
inline constexpr StatusCode kMdNoChangerRow = MakeStatusCode(kModuleMd, 160);      // "%s%s": vendor, product
inline constexpr StatusCode kMdSessionLeftOpen = MakeStatusCode(kModuleMd, 161);   // "%s": session name
inline constexpr StatusCode kMdFaultInjected = MakeStatusCode(kModuleMd, 162);     // "%s": scripted text
inline constexpr StatusCode kMdBadArgument = MakeStatusCode(kModuleMd, 163);    // "%s": what
// A medium whose closed data sessions no longer read as their entries say:
// a record whose bytes fail their check, and records that break off (cut
// short, a damaged record header, or not the blocks the entry counts).
inline constexpr StatusCode kMdRecordFailsCheck = MakeStatusCode(kModuleMd, 164);  // "%s%lu%s": medium, block, session
inline constexpr StatusCode kMdRecordsBreakOff = MakeStatusCode(kModuleMd, 165);   // "%s%s%lu": medium, session, block
inline constexpr StatusCode kMdLibraryUnwritable = MakeStatusCode(kModuleMd, 168); // "%s%d": directory, errno
inline constexpr StatusCode kMdLeftOpenDiscarded = MakeStatusCode(kModuleMd, 169); // "%s%s": session, medium
inline constexpr StatusCode kMdLibraryRefused = MakeStatusCode(kModuleMd, 170);   // "%s%s": directory, why
// The changer driver library was not loaded ("%s%s": the library, why).
inline constexpr StatusCode kMdDriverNotLoaded = MakeStatusCode(kModuleMd, 171);
// A file of the virtual tape library that was met as unusable ("%s%s": the
// file, what stands in its place or the system's reason).
inline constexpr StatusCode kMdLibraryFileUnusable = MakeStatusCode(kModuleMd, 172);

// --- SD and MC: the SCSI layer's codes ------------------------------------
inline constexpr StatusCode kSdNotReady = MakeStatusCode(kModuleSd, 2);       // device trouble
inline constexpr StatusCode kSdTimeout = MakeStatusCode(kModuleSd, 3);        // device trouble
inline constexpr StatusCode kSdNoDevice = MakeStatusCode(kModuleSd, 4);       // nothing at the address
inline constexpr StatusCode kSdLibraryError = MakeStatusCode(kModuleSd, 5);   // library files unusable
inline constexpr StatusCode kMcBadElement = MakeStatusCode(kModuleMc, 1);     // no such element
inline constexpr StatusCode kMcSourceEmpty = MakeStatusCode(kModuleMc, 2);    // a cleaning return counts as done
inline constexpr StatusCode kMcDestinationFull = MakeStatusCode(kModuleMc, 3);
inline constexpr StatusCode kMcCannotTurn = MakeStatusCode(kModuleMc, 4);     // turn-over on a one-sided changer
inline constexpr StatusCode kMcNotDrive = MakeStatusCode(kModuleMc, 5);       // not a drive element
inline constexpr StatusCode kMcNoLabel = MakeStatusCode(kModuleMc, 6);        // no label stored
inline constexpr StatusCode kMcMechanism = MakeStatusCode(kModuleMc, 7);      // device trouble
inline constexpr StatusCode kMcNoBarCodeReader = MakeStatusCode(kModuleMc, 10);
inline constexpr StatusCode kMcDriveNotEjected = MakeStatusCode(kModuleMc, 9); // drive holds its medium
inline constexpr StatusCode kMcHardware = MakeStatusCode(kModuleMc, 14);      // device trouble
inline constexpr StatusCode kMcLabelUnreadable = MakeStatusCode(kModuleMc, 19);
inline constexpr StatusCode kMcCleanedAtLoad = MakeStatusCode(kModuleMc, 24); // a cleaning load counts as done

// --- LOCK: the device lock ------------------------------------------------
inline constexpr StatusCode kLockTimedOut = MakeStatusCode(kModuleLock, 1);   // LOCK-1 "%s"
inline constexpr StatusCode kLockNotHeld = MakeStatusCode(kModuleLock, 2);    // LOCK-2 "%s"
inline constexpr StatusCode kLockNotCreated = MakeStatusCode(kModuleLock, 3); // LOCK-3 "%s%s"
// LOCK-4 "%s%s": the lock directory and why it is not used.
inline constexpr StatusCode kLockDirectoryRefused = MakeStatusCode(kModuleLock, 4);
inline constexpr uint32_t kWin32InvalidName = 123;                            // ERROR_INVALID_NAME

}  // namespace orv
