// The media manager of a job: the drives of the job and the candidate media,
// ranked by what speaks against using them. The selection, mount loop and
// changer operations build on these fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/media_identity.h"
#include "runtime/dyn_array.h"

namespace orv {

struct DbTable;
struct MediaCandidate;
struct MdSession;
struct JobStatusDisplay;
struct RotationSchedule;
struct StatusObject;

inline constexpr uint32_t kMaxDriveEntries = 255;
inline constexpr uint32_t kMaxCandidates = 65535;

struct MediaManager;

// The prompt callbacks: show(manager) sends the manager's candidates as a
// media prompt; poll(out answered, out place, out keyed, out key); end().
using MediaPromptShow = void (*)(MediaManager* manager);
using MediaPromptPoll = void (*)(uint32_t* answered, uint16_t* answer, uint32_t* extra1,
                                 uint32_t* extra2);
using MediaPromptEnd = void (*)();

struct MediaManagerOps;

struct MediaPromptState {
  StatusObject* answer;           // the answer's status, owned
  uint32_t done;
  MediaCandidate* chosen;         // the candidate an answer chose, or null
  uint32_t place;                 // its place in the candidate list
};

struct MediaManager {
  const MediaManagerOps* ops;
  MdSession* session;
  JobStatusDisplay* display;
  uint16_t operation_override;    // 0: the schedule's operation of the day
  DynArray* drives;               // 48-byte drive entries, at most kMaxDriveEntries
  DynArray* candidates;           // MediaCandidate records, at most kMaxCandidates
  DbTable* device;                // the job's DBDEVICE record, or null
  DbTable* job_medium;            // DBMEDIA with the job's media identity, or null
  uint32_t drives_refreshed;
  uint32_t label_read_failed;
  uint32_t label_unknown;
  MediaCandidate* chosen;         // owned copy, or null
  int32_t chosen_index;           // -1 for none
  uint32_t trace_device_commands;
  uint32_t changer_present;
  uint32_t single_drive;
  MediaPromptState prompt;
  uint16_t listing_filter;        // bits 1, 2 and 4
  MediaPromptShow prompt_show;
  MediaPromptPoll prompt_poll;
  MediaPromptEnd prompt_end;
  uint32_t accepted_flags;        // flag word of the last chosen candidate
  uint16_t current_set;
  uint16_t alternate_set;
  RotationSchedule* rotation;
  // The job names its medium to be overwritten ("MN=EX", "MN=ET"): the
  // manager reclaims checkpoint media of the set on its own account.
  uint32_t overwrite;
  // Media on which a worker of this job left work for another medium: what
  // is left does not fit there, so they are not offered again to the job
  // (which would otherwise go round its media once more for nothing).
  std::vector<MediaIdentity> full_media;
  // The medium the last preparation would have written but found in a drive
  // another job holds (its display text), empty when there was none: what
  // the job waits for when the preparation asks it to wait (MUM-86).
  std::string awaited_medium;
};

}  // namespace orv
