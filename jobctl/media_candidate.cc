/*
 * Judges one medium for a job in three steps. The medium record and a CandidateFlagInput are
 * turned into a flag word, the flag words are compared to rank media, and a drive entry is turned
 * into a priority for an operation. MUM_MediumFlags does the main work and leans on
 * MUM_UsableSpace, which in turn asks MUM_CheckpointsReclaimable. The functions keep no state and
 * read no database, so the caller must gather the inputs beforehand.
 */
#include "jobctl/media_candidate.h"

#include <cstring>
#include <ctime>

#include "jobctl/media_drives.h"

namespace orv {

namespace {

constexpr uint16_t kJobRotation = 4353;
constexpr int32_t kDaySeconds = 86400;

bool TagIs(const char* tag, const char* wanted) {
  return std::strncmp(tag, wanted, kMediaTagSize) == 0;
}

bool IsForeignTag(const char* tag) {
  return TagIs(tag, kTagForeign) || TagIs(tag, kTagDup) || TagIs(tag, kTagTransport) ||
         TagIs(tag, kTagBlank);
}

bool IsCheckpointLastOperation(uint16_t operation) {
  return (operation >= 4358 && operation <= 4363) || (operation >= 4 && operation <= 7);
}

const MediaCandidate& Candidate(const void* p) { return *static_cast<const MediaCandidate*>(p); }

// The calendar day of a time, counted so that days compare in order.
long CalendarDay(int32_t t) {
  std::time_t value = t;
  std::tm local{};
  localtime_r(&value, &local);
  // Multiplying by 400 leaves room above the largest tm_yday, 365, so days order correctly across
  // a new year: the last day of 2023 gives 809564 and the first of 2024 gives 809600.
  return (local.tm_year + 1900L) * 400L + local.tm_yday;
}

bool BeforeRotationTime(int32_t t, uint8_t hour, uint8_t minute) {
  std::time_t value = t;
  std::tm local{};
  localtime_r(&value, &local);
  return local.tm_hour * 60 + local.tm_min < hour * 60 + minute;
}

}  // namespace

bool MUM_IsArchiveOperation(uint16_t op) {
  return (op >= 4354 && op <= 4357) || op == 4364 || op == 8 || op == 9 || op == 10 ||
         op == 12 || op == 14;
}

bool MUM_IsBackupOperation(uint16_t op) {
  return (op >= 4358 && op <= 4363) || (op >= 4 && op <= 7);
}

// An export medium that is to be overwritten or needs its checkpoints cleaned skips the space,
// last operation and retention tests. In both paths an overwrite_type of 1 rules reclaiming out.
bool MUM_CheckpointsReclaimable(const DbMediaRecord& medium, const CandidateFlagInput& input) {
  const bool write_once = medium.overwrite_type == 1;
  if (TagIs(medium.prefix, kTagExport) && (input.overwrite != 0 || medium.needs_ckpt_cleaned)) {
    return !write_once;
  }
  if (!(medium.ckpt_space > 0)) return false;
  if (!(medium.needs_ckpt_cleaned != 0 ||
        (input.job_operation == kJobRotation && medium.media_set_id != input.state_set))) {
    return false;
  }
  if (!IsCheckpointLastOperation(medium.last_operation)) return false;
  // Summed in 64 bits: days kept near the top of the range must not wrap
  // round to a time in the past.
  const uint64_t kept_until =
      uint64_t{input.rotation.backup_days_kept} + uint64_t{medium.last_update_time};
  // The comparison is strict: checkpoints whose retention ends exactly at the job time are still
  // kept.
  if (!(kept_until < static_cast<uint32_t>(input.job_time))) return false;
  return !write_once;
}

double MUM_UsableSpace(const DbMediaRecord& medium, const CandidateFlagInput& input) {
  double usable = medium.free_space;
  if (MUM_CheckpointsReclaimable(medium, input)) usable += medium.ckpt_space;
  return usable;
}

// Shifts the first time by a day when the two lie on opposite sides of the rotation time, then
// compares calendar days. With rotation at 06:00, Monday 23:00 and Tuesday 05:00 match, because
// Monday moves to Tuesday. Tuesday 05:00 and Tuesday 07:00 differ, because the first moves to
// Monday.
bool MUM_DifferentRotationDays(int32_t first, int32_t second, uint8_t hour, uint8_t minute) {
  int32_t c = first;
  const bool c_before = BeforeRotationTime(first, hour, minute);
  const bool j_before = BeforeRotationTime(second, hour, minute);
  if (c_before && !j_before) c -= kDaySeconds;
  if (!c_before && j_before) c += kDaySeconds;
  return CalendarDay(c) != CalendarDay(second);
}

uint32_t MUM_MediumFlags(const DbMediaRecord& medium, uint16_t media_set,
                         const CandidateFlagInput& input) {
  uint32_t flags = TagIs(medium.prefix, kTagBlankLabel) ? kCandBlankLabel : 0;
  if (input.job_operation == kJobRotation) {
    if (media_set != input.current_set) {
      if (media_set == input.state_set) {
        flags |= kCandStateSet;
      } else if (media_set == input.alternate_set) {
        flags |= kCandAlternateSet;
      } else {
        flags |= kCandOtherRotationSet;
      }
    }
    if (medium.is_retired) flags |= kCandRetiredRotation;
  } else {
    if (media_set != input.current_set) flags |= kCandNotCurrentSet;
    if (medium.is_retired) flags |= kCandRetiredOther;
  }
  if (medium.is_suspect) flags |= kCandSuspect;
  if (IsForeignTag(medium.prefix)) flags |= kCandForeignTag;
  // A placeholder's record has no space or dates filled in, so the tests below would only add
  // false remarks.
  if (!input.from_database) return flags;

  const double usable = MUM_UsableSpace(medium, input);
  if (usable < kCandLittleSpaceBytes) {
    // No usable space on a medium of known size disqualifies it. With a total_space of 0 the size
    // is unknown, and the medium only gets the little-space remark, which still allows it.
    flags |= (usable == 0 && medium.total_space != 0) ? kCandFull : kCandLittleSpace;
  }
  if (MUM_IsArchiveOperation(input.operation)) {
    if (medium.ckpt_space != 0 && !MUM_CheckpointsReclaimable(medium, input)) {
      if (!input.allows_mixed_usage && medium.save_space == 0) {
        flags |= kCandOnlyCheckpoints;
      } else if (input.has_cleanable_checkpoints) {
        flags |= kCandCleanableCheckpoints;
      }
    }
  } else if (MUM_IsBackupOperation(input.operation)) {
    if (!input.allows_mixed_usage && medium.save_space != 0) flags |= kCandHoldsSaves;
  }
  if (input.rotation.change_media_daily != 0 &&
      (input.job_operation != kJobRotation || media_set == input.state_set) &&
      medium.needs_ckpt_cleaned == 0) {
    const int32_t c = static_cast<int32_t>(medium.last_clean_time);
    const int64_t since = int64_t{input.job_time} - c;
    if (since >= kDaySeconds || MUM_DifferentRotationDays(c, input.job_time,
                                                          input.rotation.rotation_hour,
                                                          input.rotation.rotation_minute)) {
      flags |= kCandUsedEarlierDay;
    }
  }
  return flags;
}

// Disqualifying bits lie above the remark bits, so qualified media sort first. The words are
// compared rather than subtracted because a 32-bit unsigned difference may not fit an int.
int MUM_CompareByFlags(const void* a, const void* b) {
  const uint32_t fa = Candidate(a).flags;
  const uint32_t fb = Candidate(b).flags;
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

int MUM_CompareFully(const void* a, const void* b) {
  if (int by_flags = MUM_CompareByFlags(a, b); by_flags != 0) return by_flags;
  const MediaCandidate& ca = Candidate(a);
  const MediaCandidate& cb = Candidate(b);
  if (ca.medium_identifier != cb.medium_identifier) {
    return ca.medium_identifier < cb.medium_identifier ? -1 : 1;
  }
  return std::memcmp(ca.identity.name, cb.identity.name, sizeof ca.identity.name);
}

// For archive operations near-line and ordinary sets use separate drives: restricted drives serve
// the near-line set, the others serve the rest. For backup operations a near-line set may use
// either kind, while an ordinary set is still kept off restricted drives.
uint8_t MUM_DrivePriorityFor(const DriveEntry& entry, uint16_t operation,
                             const NearLineInput& near_line) {
  if ((operation & 0xFF00) == 0x1200) return entry.restore_priority;
  if ((operation & 0xFF00) == 0x1300) return 1;
  if (operation < 4353 || operation > 4366) return 0;
  if (!near_line.archive_readable) return 0;
  const bool restricted = entry.set_restrict != 0;
  if (operation == 4354 || operation == 4355 || operation == 4364) {
    if (!near_line.near_line_devices) return entry.archive_priority;
    if (near_line.near_line_set) return restricted ? entry.archive_priority : 0;
    return restricted ? 0 : entry.archive_priority;
  }
  if (operation >= 4358 && operation <= 4363) {
    if (near_line.near_line_devices && !near_line.near_line_set) {
      return restricted ? 0 : entry.backup_priority;
    }
    return entry.backup_priority;
  }
  return 0;
}

}  // namespace orv
