// Candidate media of the media manager: the record of one medium that a job
// could write, the flag word that says what speaks against it, the ranking
// of the candidate list and the drive priority of a drive for a candidate.
#pragma once

#include <cstdint>

#include "changer/ald.h"
#include "database/control/media_record.h"
#include "database/control/rotation_record.h"
#include "foundation/media_identity.h"
#include "media/media_driver.h"

namespace orv {

struct DriveEntry;
struct MediaManager;

inline constexpr size_t kCandidateDriveNameSize = 32;
inline constexpr size_t kCandidateSlotTextSize = 33;

struct MediaCandidate {
  MediaManager* owner;
  MediaIdentity identity;
  uint32_t placeholder;     // a medium still to be found
  uint16_t media_type;
  uint16_t operation;
  uint32_t flags;           // kCand* bits
  uint16_t medium_identifier;
  uint16_t media_set;
  uint32_t last_update;
  double usable_space;
  MediaDevice* drive;
  char drive_name[kCandidateDriveNameSize];
  MediaDevice* load_drive;
  char load_drive_name[kCandidateDriveNameSize];
  MdVolume* volume;
  Ald* changer;
  uint32_t has_element;
  Mald element;             // a copy of the changer's medium record
  uint32_t present;
  char slot_text[kCandidateSlotTextSize];
  uint8_t drive_priority;   // 0: no drive can serve it; lower non-zero is better
};

// Flag bits. Bits 0 to 16 are remarks that still allow the medium.
inline constexpr uint32_t kCandBlankLabel = 0x1;
inline constexpr uint32_t kCandExtraNewMedium = 0x2;
inline constexpr uint32_t kCandUsedEarlierDay = 0x8;
inline constexpr uint32_t kCandLittleSpace = 0x10;
inline constexpr uint32_t kCandCleanableCheckpoints = 0x20;
inline constexpr uint32_t kCandStateSet = 0x40;
inline constexpr uint32_t kCandAlternateSet = 0x80;
inline constexpr uint32_t kCandOtherRotationSet = 0x100;
inline constexpr uint32_t kCandNotCurrentSet = 0x200;
inline constexpr uint32_t kCandRetiredOther = 0x400;
inline constexpr uint32_t kCandRefused = 0x20000;
inline constexpr uint32_t kCandNoDrive = 0x40000;
inline constexpr uint32_t kCandHoldsSaves = 0x80000;
inline constexpr uint32_t kCandOnlyCheckpoints = 0x100000;
inline constexpr uint32_t kCandSuspect = 0x200000;
inline constexpr uint32_t kCandRetiredRotation = 0x400000;
inline constexpr uint32_t kCandFull = 0x800000;
inline constexpr uint32_t kCandNotNamedMedium = 0x1000000;
inline constexpr uint32_t kCandNotCandidate = 0x4000000;
inline constexpr uint32_t kCandUnknownNamed = 0x8000000;
inline constexpr uint32_t kCandCleaning = 0x10000000;
inline constexpr uint32_t kCandOtherSide = 0x20000000;
inline constexpr uint32_t kCandForeignTag = 0x40000000;
inline constexpr uint32_t kCandDriveBusy = 0x80000000;

inline constexpr uint32_t kCandQualifiedMask = ~0x1FFFFu;  // bits 17 and up
inline constexpr double kCandLittleSpaceBytes = 1048576.0;

inline bool MUM_IsQualified(uint32_t flags) { return (flags & kCandQualifiedMask) == 0; }
inline bool MUM_IsClean(uint32_t flags) { return (flags & ~kCandBlankLabel) == 0; }

// Operation classes.
bool MUM_IsArchiveOperation(uint16_t operation);  // 4354..4357, 4364, 8, 9, 10, 12, 14
bool MUM_IsBackupOperation(uint16_t operation);   // 4358..4363, 4..7

// Everything the flags of a medium record depend on besides the record.
struct CandidateFlagInput {
  uint16_t job_operation;    // the job's operation (4353: the rotation job)
  uint16_t operation;        // the operation the medium would take
  uint16_t current_set;
  uint16_t alternate_set;
  uint16_t state_set;
  int32_t job_time;          // seconds
  DbRotationRecord rotation;
  uint32_t overwrite;        // the job names its medium to be overwritten
  bool from_database;        // false for a placeholder
  bool allows_mixed_usage;   // DB_MediumAllowsMixedUsage of the record
  bool has_cleanable_checkpoints;  // DB_MediumHasCleanableCheckpoints of the record
};

// Whether the record's checkpoints may be reclaimed for the job.
bool MUM_CheckpointsReclaimable(const DbMediaRecord& medium, const CandidateFlagInput& input);
// The flag word of a candidate with its medium record.
uint32_t MUM_MediumFlags(const DbMediaRecord& medium, uint16_t media_set,
                         const CandidateFlagInput& input);
// Usable space: free space, plus the checkpoint space when reclaimable.
double MUM_UsableSpace(const DbMediaRecord& medium, const CandidateFlagInput& input);
// True when the two times fall on different rotation days (a time before the
// rotation time of day belongs to the day before).
bool MUM_DifferentRotationDays(int32_t first, int32_t second, uint8_t hour, uint8_t minute);

// Ranking: the flag order (a smaller flag word first), and once a qualified
// candidate was added the full order (flags, identifier, name bytes).
int MUM_CompareByFlags(const void* a, const void* b);
int MUM_CompareFully(const void* a, const void* b);

// Near-line knowledge for the drive priority: whether the library has
// near-line devices and whether the candidate's set is a near-line set.
struct NearLineInput {
  bool archive_readable;     // the DBARCHIVE record could be read
  bool near_line_devices;
  bool near_line_set;
};
uint8_t MUM_DrivePriorityFor(const DriveEntry& entry, uint16_t operation,
                             const NearLineInput& near_line);

}  // namespace orv
