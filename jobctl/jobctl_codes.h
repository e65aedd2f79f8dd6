// Status codes of the job controller (APBU), its media rotation (RM) and the
// media manager (MUM), and the operation codes the controller tests.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleApbu = 0x21;
inline constexpr uint32_t kModuleMum = 0x2D;
inline constexpr uint32_t kModuleRm = 0x41;

// APBU: job controller.
inline constexpr StatusCode kApbuRetireFailed = MakeStatusCode(kModuleApbu, 11);     // "%s" set label
inline constexpr StatusCode kApbuMediaRetired = MakeStatusCode(kModuleApbu, 12);     // "%s" set label
inline constexpr StatusCode kApbuUnknownTarget = MakeStatusCode(kModuleApbu, 18);    // "%s" target
inline constexpr StatusCode kApbuNoNextStep = MakeStatusCode(kModuleApbu, 28);       // "%hu%hu"
inline constexpr StatusCode kApbuNoVolumeNeedsWork = MakeStatusCode(kModuleApbu, 29);
inline constexpr StatusCode kApbuResultNotes = MakeStatusCode(kModuleApbu, 31);
inline constexpr StatusCode kApbuResultAnotherMedium = MakeStatusCode(kModuleApbu, 32);
inline constexpr StatusCode kApbuResultErrors = MakeStatusCode(kModuleApbu, 33);
inline constexpr StatusCode kApbuResultRetry = MakeStatusCode(kModuleApbu, 34);
// APBU-33 of an operation that used no medium ("%s%s": the operation's name,
// the volume).
inline constexpr StatusCode kApbuResultErrorsNoMedium = MakeStatusCode(kModuleApbu, 0x9A);
inline constexpr StatusCode kApbuNotAVolume = MakeStatusCode(kModuleApbu, 39);       // "%s" volume
inline constexpr StatusCode kApbuNoMoreVolumes = MakeStatusCode(kModuleApbu, 67);
inline constexpr StatusCode kApbuNoAdmissibleItem = MakeStatusCode(kModuleApbu, 70);
inline constexpr StatusCode kApbuSetReused = MakeStatusCode(kModuleApbu, 73);        // "%s" set label
inline constexpr StatusCode kApbuFullBackupNeeded = MakeStatusCode(kModuleApbu, 80); // "%s" volume
inline constexpr StatusCode kApbuFullBackupFailedAgain = MakeStatusCode(kModuleApbu, 81);  // "%s"
// The workers of a job.
inline constexpr StatusCode kApbuWorkersRunning = MakeStatusCode(kModuleApbu, 40);
inline constexpr StatusCode kApbuTestModeWorker = MakeStatusCode(kModuleApbu, 60);   // "%s%s%s%s"
inline constexpr StatusCode kApbuWrongMessageType = MakeStatusCode(kModuleApbu, 61); // "%lu%lu"
inline constexpr StatusCode kApbuWorkerLost = MakeStatusCode(kModuleApbu, 62);       // "%s%s%d"
inline constexpr StatusCode kApbuUnknownResult = MakeStatusCode(kModuleApbu, 63);    // "%lu%lu"
inline constexpr StatusCode kApbuUnknownWorker = MakeStatusCode(kModuleApbu, 64);    // "%lu"
inline constexpr StatusCode kApbuWorkLeftQueued = MakeStatusCode(kModuleApbu, 65);
inline constexpr StatusCode kApbuWorkerNotRegistered = MakeStatusCode(kModuleApbu, 75);  // "%lu"
inline constexpr StatusCode kApbuWorkerNotStarted = MakeStatusCode(kModuleApbu, 82);     // "%s"
// The job completed, but data sets were left out, skipped or changed while
// read ("%s%lu%s": the operation's name, their count, the log).
inline constexpr StatusCode kApbuJobDataSetsMissing = MakeStatusCode(kModuleApbu, 128);
// The job completed, but a catalogue copy was not written to a medium
// ("%s%s": the operation's name, the medium); the failure that kept it off
// follows.
inline constexpr StatusCode kApbuJobVolumeCatalogueNotWritten = MakeStatusCode(kModuleApbu, 0x98);
inline constexpr StatusCode kApbuJobSetCatalogueNotWritten = MakeStatusCode(kModuleApbu, 0x99);
// The job completed, but not every status of it could be stored in the
// Status Database (or there was none to store them in): the text log has
// them.
inline constexpr StatusCode kApbuJobStatusesNotStored = MakeStatusCode(kModuleApbu, 0x9C);

// RM: media rotation.
inline constexpr StatusCode kRmClockBeforeRotation = MakeStatusCode(kModuleRm, 1);   // "%s%s"
inline constexpr StatusCode kRmNewSetLogCleared = MakeStatusCode(kModuleRm, 4);      // "%s" set label
// The library's rotation schedule has no weekday on which a rotation can
// fall ("%s": the library name).
inline constexpr StatusCode kRmNoRotationDay = MakeStatusCode(kModuleRm, 5);
// The library's "Rotation type" is neither Tower of Hanoi nor GFS ("%s%lu":
// the library name and the type).
inline constexpr StatusCode kRmUnknownRotationType = MakeStatusCode(kModuleRm, 6);
// Every identifier for a media set named by a job is taken ("%s": the name).
inline constexpr StatusCode kRmNoSetIdentifierLeft = MakeStatusCode(kModuleRm, 7);

// MUM: media manager.
inline constexpr StatusCode kMumUseOneDrive = MakeStatusCode(kModuleMum, 1);
inline constexpr StatusCode kMumPreparingDrives = MakeStatusCode(kModuleMum, 3);
inline constexpr StatusCode kMumNoVolume = MakeStatusCode(kModuleMum, 8);            // "%s%s"
inline constexpr StatusCode kMumNoMediaDevice = MakeStatusCode(kModuleMum, 18);
inline constexpr StatusCode kMumCleaningDrive = MakeStatusCode(kModuleMum, 42);
inline constexpr StatusCode kMumDriveCleaned = MakeStatusCode(kModuleMum, 81);       // "%s" drive
inline constexpr StatusCode kMumDriveStillDirty = MakeStatusCode(kModuleMum, 82);    // "%s" drive
inline constexpr StatusCode kMumNoMedium = MakeStatusCode(kModuleMum, 84);
inline constexpr StatusCode kMumNoDriveReserved = MakeStatusCode(kModuleMum, 86);
inline constexpr StatusCode kMumDrivesHeldByWorkers = MakeStatusCode(kModuleMum, 87);
inline constexpr StatusCode kMumNoDriveForOperation = MakeStatusCode(kModuleMum, 89);  // "%s"
// "%s": the operation whose drives are reserved by other processes.
inline constexpr StatusCode kMumDrivesBusyElsewhere = MakeStatusCode(kModuleMum, 90);
// Status display text: the medium the job would write is in a drive another
// job holds (the medium's text follows it).
inline constexpr uint32_t kMumShowMediumHeldElsewhere = MakeStatusCode(kModuleMum, 91);

// AP: application context answers.
inline constexpr StatusCode kApOperatorStopped = MakeStatusCode(0x17, 6);

// Operation codes.
inline constexpr uint16_t kOpRotation101 = 101;
inline constexpr uint16_t kOpRotation103 = 103;
inline constexpr uint16_t kOpRotation105 = 105;
inline constexpr uint16_t kOpRotationJob = 0x1101;      // CC, the automatic rotation job
inline constexpr uint16_t kOpArchiveAll = 0x1102;       // AA
inline constexpr uint16_t kOpArchiveList = 0x1103;      // AL
inline constexpr uint16_t kOpMigrateAll = 0x1104;       // MA
inline constexpr uint16_t kOpMigrateList = 0x1105;      // ML
inline constexpr uint16_t kOpBackupFull = 0x1106;       // BF
inline constexpr uint16_t kOpBackupIncremental = 0x1107;  // BI
inline constexpr uint16_t kOpBackupDifferential = 0x1108; // BD
inline constexpr uint16_t kOpBackupList = 0x1109;       // BL
inline constexpr uint16_t kOpMaintenance = 0x110D;      // DM
inline constexpr uint16_t kOpVerify = 0x110E;           // DV

// 101, 103, 105 and the automatic rotation job.
inline bool APBU_IsRotationOperation(uint16_t code) {
  return code == kOpRotation101 || code == kOpRotation103 || code == kOpRotation105 ||
         code == kOpRotationJob;
}

}  // namespace orv
