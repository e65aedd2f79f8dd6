/*
 * Finds the medium a job will use: it lists candidates from the media database, looks for them in
 * drives and changers, and mounts the best one. MUM_PrepareMedia sets the order: prepare the
 * drives, build the list, refresh it with what the hardware holds, run the mount loop, then give
 * back the drives not chosen. The steps are called through the manager's ops table, so each kind
 * of job can bring its own list builder. They share the candidate list, whose entries carry remark
 * flags and a drive priority, and the chosen candidate, a heap copy that outlives the list.
 */
#include "jobctl/media_selector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_key.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "foundation/operation_codes.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate_list.h"
#include "jobctl/media_changer_ops.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_prompts.h"
#include "jobctl/rotation_recording.h"
#include "jobctl/rotation_schedule.h"
#include "media/scsi_layer.h"
#include "platform/test_failpoint.h"
#include "service/job_status_display.h"
#include "service/reporter.h"

namespace orv {

namespace {

constexpr StatusCode kApbuUnknownMedium = MakeStatusCode(kModuleApbu, 17);  // "%s"
constexpr StatusCode kMumBuilding = MakeStatusCode(kModuleMum, 2);
constexpr StatusCode kMumSearchingDrives = MakeStatusCode(kModuleMum, 4);
constexpr StatusCode kMumSelecting = MakeStatusCode(kModuleMum, 5);
constexpr StatusCode kMumChangerUnreadable = MakeStatusCode(kModuleMum, 9);
constexpr StatusCode kMumNoChosen = MakeStatusCode(kModuleMum, 13);
constexpr StatusCode kMumChosenNotInDrive = MakeStatusCode(kModuleMum, 14);
constexpr StatusCode kMumUnusableNamedTag = MakeStatusCode(kModuleMum, 75);  // "%s"
constexpr StatusCode kMdChangerUnreadable = MakeStatusCode(0x14, 42);
constexpr StatusCode kMcNoBarCode = 0x12000A;
constexpr StatusCode kMcBarCodeUnreadable = 0x12000C;
constexpr size_t kDeviceStatisticsOffset = 112;  // "Elapsed Time" to the end of the record
static_assert(kDeviceStatisticsOffset + kDeviceStatisticsSize == kDeviceRecordLength);
// These remarks come from where a medium was found, not from what it is. They are cleared whenever
// a candidate loses its location, or an old busy or no-drive remark would follow the medium to its
// next place.
constexpr uint32_t kLocationBits =
    kCandRefused | kCandNoDrive | kCandOtherSide | kCandForeignTag | kCandDriveBusy;

// The base must stay the first member, because managers are handed out as MediaManager pointers
// and cast back to this type. MUM_DeleteMediaManager frees each manager as a MediaSelector, so the
// lister is allocated as one too.
struct MediaSelector {
  MediaManager base;
  DbTable* table;
  uint8_t variant;  // 1: rotation media, 0: a named medium
};

void Show(MediaManager* manager, StatusCode code) {
  if (manager->display != nullptr) SPUI_SetStatusMessage(manager->display, code, 0);
}

// Compares the tag's characters without its last byte, so a tag field that lacks a terminator
// still matches.
bool TagIs(const char* tag, const char* wanted) {
  return std::strncmp(tag, wanted, kMediaTagSize - 1) == 0;
}

// Takes away drive, changer, element and priority but leaves the flags and the slot text; callers
// clear kLocationBits themselves.
void ClearLocation(MediaCandidate* c) {
  c->drive = nullptr;
  c->load_drive = nullptr;
  std::memset(c->drive_name, 0, sizeof c->drive_name);
  std::memset(c->load_drive_name, 0, sizeof c->load_drive_name);
  c->volume = nullptr;
  c->changer = nullptr;
  MUM_SetElement(c, nullptr);
  c->drive_priority = 0;
}

// The caller owns the table and must delete it on every path.
DbTable* MediaTable(int16_t key) {
  return DB_NewMediaTable(DB_GetProcessControlDatabase(), key);
}

// The DBMEDIA record named by `label` into the table's working record.
bool FindMediumByLabel(DbTable* media, const char* label) {
  // The search key is the table's working record, so it starts zeroed and takes at most the
  // field's size; a label that fills the field has no terminator.
  DbMediaRecord record{};
  std::memcpy(record.label, label, strnlen(label, sizeof record.label));
  DB_PutMedia(media, record);
  return DB_FindRecord(media, DB_FindKey, nullptr).ok();
}

// The display text of a medium record's identity (its tag and label).
std::string IdentityText(const DbMediaRecord& record) {
  MediaIdentity identity{};
  std::memcpy(identity.tag, record.prefix, strnlen(record.prefix, sizeof identity.tag - 1));
  // The two name fields may differ in size. The copy is bounded by the smaller, keeping one byte
  // of the zeroed identity as terminator.
  std::memcpy(identity.name, record.label,
              strnlen(record.label, std::min(sizeof record.label, sizeof identity.name - 1)));
  char text[kMediaIdentityTextSize];
  MUM_FormatIdentity(&identity, text, sizeof text);
  return text;
}

// The next new-medium label of the set, from the schedule.
std::string NewMediumLabel(MediaManager* manager, uint16_t set) {
  // The schedule writes the label into the working record of a scratch table, from which it is
  // read back. Without a schedule, or when labelling fails, the result is an empty string and the
  // placeholder is still made.
  DbTable* media = MediaTable(kMediaIdKey);
  DbMediaRecord record{};
  record.media_set_id = set;
  DB_PutMedia(media, record);
  std::string label;
  if (manager->rotation != nullptr && MUM_LabelNewMedium(manager->rotation, media).ok()) {
    const DbMediaRecord named = DB_GetMedia(media);
    label.assign(named.label, strnlen(named.label, sizeof named.label));
  }
  DB_DeleteTable(media);
  return label;
}

bool AnyClean(MediaManager* manager) {
  for (uint32_t i = 0; i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    if (CL_Get(manager->candidates, i, &c).ok() && MUM_IsClean(c.flags)) return true;
  }
  return false;
}

Status InsertNewMediumPlaceholder(MediaManager* manager) {
  MediaCandidate placeholder{};
  const std::string label = NewMediumLabel(manager, manager->current_set);
  MUM_FillPlaceholder(manager, manager->current_set, label.c_str(), &placeholder);
  // With one drive, no changer and a clean candidate already listed, the new medium gets an extra
  // remark. AnyClean looks at the list as it stands, so this has to run after the walk of the
  // database.
  if (manager->single_drive != 0 && manager->changer_present == 0 && AnyClean(manager)) {
    placeholder.flags |= kCandExtraNewMedium;
  }
  return MUM_InsertCandidate(manager, placeholder);
}

Status WalkMediaIntoCandidates(MediaManager* manager, DbTable* media) {
  return DB_ForEachRecord(media, 0, nullptr, [&](DbTable* table, uint32_t*) {
    MediaCandidate candidate{};
    MUM_CandidateFromMedium(manager, table, &candidate);
    // A medium that cannot be inserted is left out and the callback still reports success, so one
    // bad entry does not end the walk.
    Status dropped = MUM_InsertCandidate(manager, candidate);
    return Status();
  });
}

// Candidates from the walk of `media` (deleted here), then, when the walk
// went well, the placeholder for the set's next new medium.
Status WalkThenNewMedium(MediaManager* manager, DbTable* media) {
  Status walk = WalkMediaIntoCandidates(manager, media);
  // The table is deleted before the walk's result is looked at, so the failure path frees it as
  // well.
  DB_DeleteTable(media);
  if (walk) return walk;
  Status dropped = InsertNewMediumPlaceholder(manager);
  return Status();
}

uint32_t FlagsOfFoundMedium(MediaManager* manager, const MediaIdentity& identity) {
  // The starting remark depends on whether the job names its medium. A cleaning medium drops it
  // and carries the cleaning flag alone; a medium with the named tag whose label has no database
  // record carries the unknown flag on top.
  uint32_t flags = manager->job_medium != nullptr ? kCandNotNamedMedium : kCandNotCandidate;
  if (TagIs(identity.tag, kTagCleaning)) return kCandCleaning;
  if (TagIs(identity.tag, kTagNamed)) {
    DbTable* media = MediaTable(kMediaLabelKey);
    if (!FindMediumByLabel(media, identity.name)) flags |= kCandUnknownNamed;
    DB_DeleteTable(media);
  }
  return flags;
}

// The drive's entry name and priority for the candidate.
bool DriveOfCandidate(MediaManager* manager, MediaCandidate* c) {
  // Priority 0 means that no drive serves the candidate; among the others the lowest number is
  // best. Name and priority are reset here because the candidate may still carry those of an
  // earlier look.
  if (c->drive == nullptr) {
    std::memset(c->drive_name, 0, sizeof c->drive_name);
    c->drive_priority = 0;
    return false;
  }
  DriveEntry entry{};
  if (MUM_FindDriveEntry(manager, c->drive, &entry)) {
    std::memcpy(c->drive_name, entry.logical_name, sizeof c->drive_name);
    c->drive_priority = MUM_DrivePriority(manager, entry, *c);
  } else {
    // A drive the job has not listed goes by the logical name of its device
    // record.
    std::memset(c->drive_name, 0, sizeof c->drive_name);
    // The database may be absent, in which case no table is made and the name falls back to the
    // fixed text.
    Database* db = DB_GetProcessControlDatabase();
    DbTable* devices = db != nullptr ? DB_NewDeviceTable(db, kDeviceKey) : nullptr;
    if (devices != nullptr && MUM_FindDeviceOfDrive(devices, c->drive)) {
      const DbDeviceRecord record = DB_GetDevice(devices);
      static_assert(sizeof record.logical_name == sizeof c->drive_name);
      std::memcpy(c->drive_name, record.logical_name, sizeof c->drive_name);
    } else {
      // Copies seven characters without a terminator and relies on the memset above for the zero
      // that ends the name.
      std::memcpy(c->drive_name, "Unknown", 7);
    }
    if (devices != nullptr) DB_DeleteTable(devices);
    // The drive can be named to the operator, but priority 0 keeps this job from selecting the
    // medium through it.
    c->drive_priority = 0;
  }
  return c->drive_priority != 0;
}

bool BestDriveInChanger(MediaManager* manager, MediaCandidate* c) {
  // The drive the medium already lies in sets the mark to beat, and load_drive is filled only by a
  // strictly better one. From a drive of priority 2, a free drive of priority 1 becomes the load
  // drive, while another of priority 2 leaves the medium where it is.
  DriveOfCandidate(manager, c);
  Ald* ald = c->changer;
  for (uint32_t i = 0; ald != nullptr && i < ald->drives->count; ++i) {
    MediaDevice* drive = nullptr;
    if (!CL_Get(ald->drives, i, &drive).ok()) continue;
    DriveEntry entry{};
    // A drive that is unlisted, held for a worker or not reserved by this job cannot be the target
    // of a load, however good its priority.
    if (!MUM_FindDriveEntry(manager, drive, &entry) || entry.held != 0 || drive->reserved == 0) {
      continue;
    }
    const uint8_t priority = MUM_DrivePriority(manager, entry, *c);
    if (priority != 0 && (c->drive_priority == 0 || priority < c->drive_priority)) {
      c->drive_priority = priority;
      c->load_drive = drive;
      std::memcpy(c->load_drive_name, entry.logical_name, sizeof c->load_drive_name);
    }
  }
  // A medium already side up in a ready drive needs no load.
  const bool side_up_in_ready_drive =
      c->drive != nullptr && c->has_element != 0 && c->element.changer != nullptr &&
      SD_IsDriveElement(c->element.changer, c->element.element) && c->element.side != 0 &&
      MD_RefreshMediaInfo(c->drive, 1, 0) && MD_MediaIdentified(c->drive) != 0;
  // With no better drive found, the medium's own drive becomes the load drive, which makes
  // LoadCandidate mount it again. This covers a medium that lies in a drive but is not yet
  // identified there. One that is ready keeps load_drive null and is used without a mount.
  if (c->drive_priority != 0 && c->load_drive == nullptr && c->drive != nullptr &&
      !side_up_in_ready_drive) {
    c->load_drive = c->drive;
    std::memcpy(c->load_drive_name, c->drive_name, sizeof c->load_drive_name);
  }
  return c->drive_priority != 0;
}

// A drive this job cannot use now: held for one of its workers, or not
// reserved by it. The preparation tried to reserve every usable drive just
// before, so one it does not hold is another job's (its controller's, or
// its worker's after a hand-over that leaves the lock free for a moment); a
// look at the lock now could meet it free and take that job's medium.
bool DriveBusy(MediaManager* manager, MediaDevice* drive) {
  DriveEntry entry{};
  const bool held = MUM_FindDriveEntry(manager, drive, &entry) && entry.held != 0;
  return held || drive->reserved == 0;
}

}  // namespace

// True for a blank in a two-sided changer when its reverse side carries a readable label that the
// database does not know or that belongs to another set. Using such a blank would touch a medium
// that is not this set's, so the callers add the kCandOtherSide remark. The operation must lie
// between 4353 and 4366 (0x1101 to 0x110E).
bool MUM_OtherSideForeign(MediaManager* manager, const MediaCandidate& c) {
  if (c.operation < 4353 || c.operation > 4366 || !TagIs(c.identity.tag, kTagBlankLabel) ||
      c.has_element == 0 || c.element.changer == nullptr || !SD_IsTwoSided(c.element.changer)) {
    return false;
  }
  auto other_side = MUM_ChangerEntry<decltype(&MALD_OtherSide)>(kAldOrdMaldOtherSide);
  auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
  // Both entries are needed before the call: the element that other_side returns has to be given
  // back through the driver's own delete.
  if (other_side == nullptr || mald_delete == nullptr) return false;
  Mald element = c.element;
  Mald* other = nullptr;
  const Status read(other_side(&element, &other));
  bool foreign = false;
  // Only a formatted, labelled side with a known label counts.
  if (!read && other != nullptr && other->formatted != 0 && other->blank == 0 &&
      other->label_unknown == 0 && other->label_read_failed == 0) {
    MediaIdentity identity{};
    MUM_IdentityOfElement(&identity, other);
    DbTable* media = MediaTable(kMediaLabelKey);
    // The set is compared only when the label was found; otherwise the working record would hold
    // just the search key.
    foreign = !FindMediumByLabel(media, identity.name) ||
              DB_GetMedia(media).media_set_id != manager->current_set;
    DB_DeleteTable(media);
  }
  // Outside the status check, so that an element returned along with a failure is given back too.
  if (other != nullptr) mald_delete(other);
  return foreign;
}

namespace {

// The candidate a found medium updates (true, at *place), or a new one.
bool FoundCandidate(MediaManager* manager, const MediaIdentity& identity, MediaCandidate* c,
                    uint32_t* place) {
  // A match may have inserted a copy into the list, so the place is the one to overwrite, and
  // StoreFound must run before the list changes again.
  if (MUM_MatchCandidate(manager, identity, c, place)) return true;
  *c = MediaCandidate{};
  // Present marks the entry as made by a refresh, which lets ResetFoundCandidates remove it before
  // the next one.
  c->owner = manager;
  c->present = 1;
  c->identity = identity;
  // A medium the job did not list would take the job's operation: the drive
  // priorities and the statuses about it name that operation.
  c->operation = MUM_FlagInputOf(manager, nullptr, manager->current_set, false).operation;
  c->flags = FlagsOfFoundMedium(manager, identity);
  return false;
}

// A matched candidate replaces its place (0x40000 when no drive serves it);
// a new one is inserted in order.
void StoreFound(MediaManager* manager, MediaCandidate& c, bool matched, bool served,
                uint32_t place) {
  // A matched entry is written back to the place MUM_MatchCandidate gave. A new one gets no
  // kCandNoDrive, since FlagsOfFoundMedium has already given it a remark and its priority of 0
  // keeps it from being chosen.
  if (matched) {
    if (!served) c.flags |= kCandNoDrive;
    Status replaced = CL_Replace(manager->candidates, place, &c);
  } else {
    Status dropped = MUM_InsertCandidate(manager, c);
  }
}

// Callback of the changer walk, handling one element. It tries to complete an unread label from
// the bar code, matches the identity to the list, fills in the location and priority, and stores
// the result. It returns null in every case, so trouble with one medium is not handed to the
// driver as a failure of the walk.
StatusObject* AddChangerMedium(void* user, Mald* mald) {
  auto* manager = static_cast<MediaManager*>(user);
  if (mald->label_unknown || mald->label_read_failed) {
    char bar_code[kMaldBarCodeSize] = {};
    Status status(MUM_ChangerEntry<decltype(&MALD_BarCode)>(kAldOrdMaldBarCode)(mald, bar_code));
    // A medium without a bar code, or with one that cannot be read, is an ordinary case and goes
    // unreported; other failures are shown to the operator and the medium is still listed.
    if (status && status.code() != kMcNoBarCode && status.code() != kMcBarCodeUnreadable) {
      EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    } else if (!status && bar_code[0] != '\0') {
      DbTable* media = MediaTable(kMediaBarCodeKey);
      DbMediaRecord key{};
      std::memcpy(key.bar_code, bar_code, strnlen(bar_code, sizeof key.bar_code - 1));
      DB_PutMedia(media, key);
      if (DB_FindRecord(media, DB_FindKey, nullptr).ok()) {
        const DbMediaRecord record = DB_GetMedia(media);
        // The changer takes tag and label as one string, so the record's prefix and label are
        // joined. This must happen before the identity is taken from the element below.
        std::string label(record.prefix, strnlen(record.prefix, sizeof record.prefix));
        label.append(record.label, strnlen(record.label, sizeof record.label));
        Status dropped(MUM_ChangerEntry<decltype(&MALD_SetLabel)>(kAldOrdMaldSetLabel)(
            mald, label.c_str(), 1, 0));
      }
      DB_DeleteTable(media);
    }
  }
  // Tested again after the bar-code attempt and noted on the manager for the whole refresh;
  // MUM_RefreshDrives clears both notes at its start.
  if (mald->label_unknown) {
    manager->label_unknown = 1;
  } else if (mald->label_read_failed) {
    manager->label_read_failed = 1;
  }
  MediaIdentity identity{};
  MUM_IdentityOfElement(&identity, mald);
  MediaDevice* in_drive = nullptr;
  if (SD_IsDriveElement(mald->changer, mald->element)) {
    in_drive = MUM_ChangerEntry<decltype(&MALD_InDevice)>(kAldOrdMaldInDevice)(mald);
  }
  MediaCandidate c{};
  uint32_t place = 0;
  const bool matched = FoundCandidate(manager, identity, &c, &place);
  c.changer = mald->ald;
  MUM_SetElement(&c, mald);
  std::memset(c.slot_text, 0, sizeof c.slot_text);
  std::memcpy(c.slot_text, mald->bar_code, strnlen(mald->bar_code, sizeof c.slot_text - 1));
  // The changer's family is the first guess at the media type; a drive that holds the medium and
  // can be read gives the real kind instead.
  c.media_type = mald->ald->family;
  if (in_drive != nullptr) {
    c.drive = in_drive;
    if (MD_RefreshMediaInfo(in_drive, 0, 0)) c.media_type = MD_MediaKind(in_drive);
    if (matched && DriveBusy(manager, in_drive)) c.flags |= kCandDriveBusy;
  }
  // Needs the identity, the operation and the element set above, as the check of the other side
  // reads all three. The drive priority follows, worked out on the filled candidate.
  if (matched && MUM_OtherSideForeign(manager, c)) c.flags |= kCandOtherSide;
  const bool served = BestDriveInChanger(manager, &c);
  StoreFound(manager, c, matched, served, place);
  return nullptr;
}

void AddDriveMedium(MediaManager* manager, MediaDevice* drive) {
  // An empty drive, or one whose medium cannot be identified, adds nothing to the list.
  if (!MD_RefreshMediaInfo(drive, 1, 0) || !MD_MediaIdentified(drive)) return;
  MediaIdentity identity{};
  MUM_IdentityOfDrive(&identity, drive);
  MediaCandidate c{};
  uint32_t place = 0;
  const bool matched = FoundCandidate(manager, identity, &c, &place);
  c.drive = drive;
  c.media_type = static_cast<uint16_t>(MD_DriveValue(drive));
  if (DriveBusy(manager, drive)) c.flags |= kCandDriveBusy;
  if (matched && MUM_OtherSideForeign(manager, c)) c.flags |= kCandOtherSide;
  const bool served = DriveOfCandidate(manager, &c);
  StoreFound(manager, c, matched, served, place);
}

// The label a changer stores for a medium is a copy of the medium's own,
// kept by whoever last moved or labelled it: a worker that labelled a blank
// and died before its result came leaves the copy saying "blank". The media
// in the drives this job holds are read before the changers are walked, so
// that the walk (which refreshes a drive's stored label from what the drive
// knows) takes their labels from the media themselves, and a labelled
// medium is never taken for a blank nor asked for while it lies in a drive.
// A drive that is not the job's keeps its medium unread: its holder may be
// writing it.
void ReadMediaInOwnDrives(MediaManager* manager) {
  // Entries without ownership are skipped before any device call, so another job's drive is not
  // disturbed.
  for (uint32_t i = 0; i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(manager->drives, i, &entry).ok() || !MUM_DriveOwned(manager, entry.device)) {
      continue;
    }
    (void)MD_RefreshMediaInfo(entry.device, 1, 0);
  }
}

// Brings a list that was refreshed before back to what the builder made, so that the next refresh
// starts without old locations. Entries added by a refresh go; those from the database and the
// placeholders stay.
void ResetFoundCandidates(MediaManager* manager) {
  DynArray* list = manager->candidates;
  for (uint32_t i = 0; i < list->count;) {
    MediaCandidate c{};
    if (!CL_Get(list, i, &c).ok()) break;
    if (c.present != 0) {
      Status removed = CL_RemoveAt(list, i, &c);
      // The index stays put because the removal moves the next entry into this place. With A, B
      // and C listed and A removed at 0, B is then looked at as entry 0.
      continue;
    }
    ClearLocation(&c);
    c.flags &= ~kLocationBits;
    // MUM_MatchCandidate gives such a placeholder the name of the medium it met. That name is
    // wiped so the placeholder can match a different medium next time; blanks and named media keep
    // theirs, since it came from the builder.
    if (c.placeholder != 0 && !TagIs(c.identity.tag, kTagBlankLabel) &&
        !TagIs(c.identity.tag, kTagNamed) && std::strcmp(c.identity.name, "FOREIGN") != 0) {
      std::memset(c.identity.name, 0, sizeof c.identity.name);
    }
    Status replaced = CL_Replace(list, i, &c);
    ++i;
  }
}

// Among the candidates that `admit` lets in, the best by the loop's rule.
template <class Admit>
bool Pass(MediaManager* manager, Admit&& admit, bool by_flags, MediaCandidate* best,
          uint32_t* place) {
  // The first admitted candidate is taken even with priority 0, so a true result does not yet mean
  // that a drive serves it; callers check the priority. Later candidates with priority 0 are
  // passed over, and any served one replaces an unserved best.
  bool found = false;
  for (uint32_t i = 0; i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    if (!CL_Get(manager->candidates, i, &c).ok() || !admit(c)) continue;
    if (!found) {
      *best = c;
      *place = i;
      found = true;
      continue;
    }
    if (c.drive_priority == 0) continue;
    // In this mode fewer or lower remark bits count before the drive: flags 2 with priority 3
    // beats flags 4 with priority 1. Priority decides only between equal flags.
    if (by_flags && c.flags != best->flags) {
      if (c.flags < best->flags || best->drive_priority == 0) {
        *best = c;
        *place = i;
      }
      continue;
    }
    // A strictly lower number is needed, so list order settles ties. Priorities 0, 3, 2, 2 yield
    // the third entry, unless the rule below prefers the fourth for lying in a drive.
    bool better = best->drive_priority == 0 || c.drive_priority < best->drive_priority;
    if (!better && c.drive_priority == best->drive_priority && c.drive != nullptr &&
        best->drive == nullptr) {
      const uint16_t op = c.operation;
      const bool same_medium =
          std::memcmp(c.identity.tag, best->identity.tag, sizeof c.identity.tag) == 0 &&
          std::memcmp(c.identity.name, best->identity.name, sizeof c.identity.name) == 0;
      // On equal priority a medium in a drive goes ahead of one that is not. Operations such as
      // 0x1201, whose high byte is 0x12, allow this between different media; those from 4353 to
      // 4366 allow it only between two places of the same medium, as the list's order of media
      // must hold there.
      better = (op >> 8) == 0x12 || (op >> 8) == 0x13 || (op >= 4353 && op <= 4366 && same_medium);
    }
    if (better) {
      *best = c;
      *place = i;
    }
  }
  return found;
}

Status LoadCandidate(MediaManager* manager, MediaCandidate* candidate, uint32_t* state) {
  Status status;
  // A mount is needed when a load drive was picked or when another medium is chosen now. With
  // neither, the medium is ready where it lies, nothing is moved, and the caller's state stands.
  const bool mount = candidate->load_drive != nullptr ||
                     (manager->chosen != nullptr && !MUM_SameLocation(*candidate, *manager->chosen));
  // The candidate is the medium chosen earlier and still ready, so it is neither released nor
  // mounted again.
  if (candidate->load_drive == nullptr && manager->chosen != nullptr &&
      MUM_SameLocation(*candidate, *manager->chosen)) {
    *state = kStateKeepChosen;
    return Status();
  }
  if (mount) {
    if (manager->chosen != nullptr) {
      Show(manager, MakeStatusCode(kModuleMum, 12));
      // The earlier choice is let go before the mount, since it may occupy the drive wanted now. A
      // failure here is dropped; the mount itself shows whether the drive can be used.
      Status dropped = MUM_ReleaseChoice(manager);
    }
    *state = kStateUse;
    if (candidate->has_element != 0) {
      platform::FailpointPauseAt("mount-candidate",
                                 static_cast<uint64_t>(candidate->element.element));
    }
    status = MUM_MountCandidate(candidate);
    // The medium left its place since the refresh (another job took it):
    // the drives and changers are looked at again.
    if (MUM_ChangerMovedMeanwhile(status)) {
      *state = kStateDrivesChanged;
      return Status();
    }
  }
  if (!status && mount) {
    // Where a person can change the medium by hand it must be confirmed after the mount, and that
    // may change the state. Elsewhere the remarks are just reported.
    if (candidate->drive != nullptr && MD_OperatorCanSwap(candidate->drive)) {
      status = MUM_ConfirmMedium(manager, candidate, state);
    } else {
      MUM_ReportRemarks(*candidate);
    }
  }
  if (!status && manager->display != nullptr) {
    SPUI_SetDriveField(manager->display, candidate->drive_name);
  }
  // This one failure becomes a question, whose answer is the loop's next state. Returning the
  // status itself would end the loop; without a reporter the loop tries again.
  if (STATUS_HasCode(status.get(), MakeStatusCode(kModuleMum, 32))) {
    StatusReporter* reporter = STATUS_GetReporter();
    *state = reporter != nullptr
                 ? EHMGR_Report(reporter, status.get(), MakeStatusCode(kModuleMum, 104))
                 : kStateTryAgain;
    return Status();
  }
  return status;
}

void Choose(MediaManager* manager, const MediaCandidate& candidate, bool accept) {
  // Frees the old choice first, so the candidate passed in must not be the chosen one itself. The
  // new copy stays valid when the candidate list is cleared.
  delete manager->chosen;
  manager->chosen = new MediaCandidate(candidate);
  if (manager->display != nullptr) {
    char text[kCandidateTextSize];
    MUM_CandidateText(candidate, text, sizeof text);
    SPUI_SetMediaName(manager->display, text);
  }
  // MUM_CheckCandidate lets later candidates through without a prompt if their flags lie within
  // these. With 5 accepted, flags 4 pass (4 | 5 is 5) but flags 2 do not (2 | 5 is 7). Keeping an
  // earlier choice leaves the accepted set as it was.
  if (accept) manager->accepted_flags = candidate.flags;
}

// The drive's wear statistics from its device record; a drive without a
// record starts from none.
void LoadDriveStatistics(MediaDevice* drive) {
  DbTable* devices = DB_NewDeviceTable(DB_GetProcessControlDatabase(), kDeviceKey);
  uint8_t block[kDeviceStatisticsSize] = {};
  if (MUM_FindDeviceOfDrive(devices, drive)) {
    uint8_t bytes[kDeviceRecordLength];
    // The statistics offset counts bytes of the encoded record, so the record is encoded first and
    // not read through the struct's own layout.
    DB_EncodeDevice(DB_GetDevice(devices), bytes);
    std::memcpy(block, bytes + kDeviceStatisticsOffset, sizeof block);
  }
  DB_DeleteTable(devices);
  MD_LoadDeviceStatistics(drive, block);
}

// Releases what the manager owns but not the object itself; MUM_DeleteMediaManager frees that
// afterwards.
void DestroySelector(MediaManager* manager) {
  auto* selector = reinterpret_cast<MediaSelector*>(manager);
  DB_DeleteTable(selector->table);
  selector->table = nullptr;
  MUM_DestroyManager(manager);
}

// The lister's only building step: the set's media and the placeholder for its next new medium,
// with no drive looked at. Unlike InsertNewMediumPlaceholder it never adds the extra-medium
// remark.
Status ListSet(MediaManager* manager) {
  MUM_StartCandidateList(manager);
  DbTable* media = MediaTable(kMediaIdKey);
  DB_FilterMediaBySet(media, manager->current_set);
  Status walk = WalkMediaIntoCandidates(manager, media);
  DB_DeleteTable(media);
  MediaCandidate placeholder{};
  const std::string label = NewMediumLabel(manager, manager->current_set);
  MUM_FillPlaceholder(manager, manager->current_set, label.c_str(), &placeholder);
  Status dropped = MUM_InsertCandidate(manager, placeholder);
  return Status();
}

// The initialisers go by position, so their order must follow the members of MediaManagerOps.
const MediaManagerOps kSelectorOps = {
    MUM_PrepareDrives, MUM_BuildRotationCandidates, DestroySelector, MUM_ReleaseChoice,
    MUM_RefreshDrives, MUM_CloseChosenVolume,       MUM_MountLoop,
};

// The variant of a job that names its medium differs in slot 1 only.
const MediaManagerOps kNamedSelectorOps = {
    MUM_PrepareDrives, MUM_BuildNamedCandidates, DestroySelector, MUM_ReleaseChoice,
    MUM_RefreshDrives, MUM_CloseChosenVolume,    MUM_MountLoop,
};

// A lister can only build its list and be destroyed. The null steps mean it must not be given to
// MUM_PrepareMedia, which calls prepare_drives first.
const MediaManagerOps kListerOps = {
    nullptr, ListSet, MUM_DestroyManager, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

MediaManager* MUM_NewMediaSelector(MdSession* session, JobStatusDisplay* display,
                                   RotationSchedule* schedule, bool rotation_media) {
  auto* selector = new MediaSelector{};
  MUM_InitManager(&selector->base, rotation_media ? &kSelectorOps : &kNamedSelectorOps, session,
                  display);
  selector->base.rotation = schedule;
  selector->variant = rotation_media ? 1 : 0;
  return &selector->base;
}

MediaManager* MUM_NewMediaSetLister(RotationSchedule* schedule) {
  auto* lister = new MediaSelector{};
  // Session and display are null, so status messages are skipped.
  MUM_InitManager(&lister->base, &kListerOps, nullptr, nullptr);
  lister->base.rotation = schedule;
  return &lister->base;
}

void MUM_DeleteMediaManager(MediaManager* manager) {
  if (manager == nullptr) return;
  // The destroy step has to run first, as it still reads the object that the delete gives back.
  manager->ops->destroy(manager);
  delete reinterpret_cast<MediaSelector*>(manager);
}

Status MUM_BuildRotationCandidates(MediaManager* manager) {
  Show(manager, kMumBuilding);
  // Tells the next refresh that the list is new, so it skips ResetFoundCandidates.
  manager->drives_refreshed = 0;
  MUM_StartCandidateList(manager);
  if (manager->job_medium == nullptr) {
    DbTable* media = MediaTable(kMediaIdKey);
    DB_FilterMediaSidnaTag(media);
    DB_FilterMediaLabelled(media);
    RotationSchedule* schedule = manager->rotation;
    // Once the schedule resumes the current set, or has recorded, only that set's media may be
    // listed. Otherwise labelled media of other sets stay in the list as well.
    if (schedule != nullptr &&
        (APBU_RotationResumesSet(schedule, manager->current_set) || schedule->recorded != 0)) {
      DB_FilterMediaBySet(media, manager->current_set);
    }
    return WalkThenNewMedium(manager, media);
  }
  // A job that names its medium gets exactly one candidate: a placeholder for a blank, or the
  // database record for a named medium. An unknown label and any other tag each end the build with
  // their own status.
  const DbMediaRecord named = DB_GetMedia(manager->job_medium);
  MediaCandidate c{};
  if (TagIs(named.prefix, kTagBlankLabel)) {
    const std::string label = NewMediumLabel(manager, manager->current_set);
    MUM_FillPlaceholder(manager, manager->current_set, label.c_str(), &c);
  } else if (TagIs(named.prefix, kTagNamed)) {
    DbTable* media = MediaTable(kMediaLabelKey);
    // One byte longer than the field, so that a label filling it completely still ends in zero.
    char label[sizeof named.label + 1] = {};
    std::memcpy(label, named.label, sizeof named.label);
    const bool found = FindMediumByLabel(media, label);
    if (found) MUM_CandidateFromMedium(manager, media, &c);
    DB_DeleteTable(media);
    if (!found) return STATUS_New(kApbuUnknownMedium, nullptr, "%s", IdentityText(named).c_str());
  } else {
    return STATUS_New(kMumUnusableNamedTag, nullptr, "%s", IdentityText(named).c_str());
  }
  return CL_Append(manager->candidates, &c);
}

Status MUM_BuildNamedCandidates(MediaManager* manager) {
  Show(manager, kMumBuilding);
  manager->drives_refreshed = 0;
  MUM_StartCandidateList(manager);
  // An existing set is listed from the database like a rotation, narrowed to its own media; set 0
  // falls through to the blank that will start it.
  if (manager->current_set != 0) {
    DbTable* media = MediaTable(kMediaIdKey);
    DB_FilterMediaLabelled(media);
    DB_FilterMediaSidxpTag(media);
    DB_FilterMediaBySet(media, manager->current_set);
    return WalkThenNewMedium(manager, media);
  }
  // The named set does not exist yet: only a blank medium can start it.
  if (manager->job_medium == nullptr) return STATUS_New(kApbuUnknownMedium, nullptr, "%s", "");
  DbMediaRecord named = DB_GetMedia(manager->job_medium);
  if (!TagIs(named.prefix, kTagBlankLabel)) {
    return STATUS_New(kApbuUnknownMedium, nullptr, "%s", IdentityText(named).c_str());
  }
  MediaCandidate c{};
  c.owner = manager;
  c.placeholder = 1;
  std::memcpy(c.identity.tag, kTagBlankLabel, sizeof c.identity.tag - 1);
  if (manager->rotation != nullptr) {
    // The set number is cleared and the record put back because the schedule labels the working
    // record in place. This alters the job medium's own working record, not a scratch copy. If
    // labelling fails, the candidate is still added, with an empty name.
    named.media_set_id = 0;
    DB_PutMedia(manager->job_medium, named);
    if (MUM_LabelNewMedium(manager->rotation, manager->job_medium).ok()) {
      named = DB_GetMedia(manager->job_medium);
      std::memcpy(c.identity.name, named.label, strnlen(named.label, sizeof named.label));
    }
  }
  c.operation = MUM_FlagInputOf(manager, nullptr, 0, false).operation;
  return CL_Append(manager->candidates, &c);
}

bool MUM_BestCleanCandidate(MediaManager* manager, MediaCandidate* best, uint32_t* place) {
  if (manager->candidates == nullptr) return false;
  const bool found = Pass(manager, [](const MediaCandidate& c) { return MUM_IsClean(c.flags); },
                          false, best, place);
  // When this is false, best and place may already have been overwritten by a clean candidate that
  // no drive serves, so callers must reset or ignore them.
  return found && best->drive_priority != 0;
}

// Finds the first list entry that the found identity fits. It either returns that entry for the
// caller to complete and store, or inserts a copy ahead of it when the entry must survive as it
// is. Only the copy changes the list here.
bool MUM_MatchCandidate(MediaManager* manager, const MediaIdentity& identity,
                        MediaCandidate* candidate, uint32_t* place) {
  DynArray* list = manager->candidates;
  for (uint32_t i = 0; i < list->count; ++i) {
    MediaCandidate c{};
    if (!CL_Get(list, i, &c).ok() || !MUM_IdentityMatches(c, identity)) continue;
    const bool located = c.drive != nullptr || c.changer != nullptr;
    const bool any = std::memcmp(c.identity.tag, "  ANY  ", 7) == 0;
    const bool copy_as_duplicate = TagIs(c.identity.tag, kTagNamed) &&
                                   TagIs(identity.tag, kTagDuplicate);
    // A copy is made when the entry already has a place, when it is the any-medium placeholder, or
    // when a duplicate turns up for a named entry. If a blank placeholder at place 3 is already
    // located and a second blank is found, the copy goes in at 3 and the first moves to 4.
    if ((c.placeholder != 0 && (located || any)) || (c.placeholder == 0 && located) ||
        copy_as_duplicate) {
      // A copy with the new location goes ahead of the one found before.
      MediaCandidate copy = c;
      // The copy stands for a real medium and is marked present, so the next reset removes it and
      // leaves the original entry.
      copy.placeholder = 0;
      copy.present = 1;
      ClearLocation(&copy);
      copy.flags &= ~kLocationBits;
      std::memset(copy.slot_text, 0, sizeof copy.slot_text);
      if (any) std::memcpy(copy.identity.tag, identity.tag, sizeof copy.identity.tag);
      // The copied flags described what the job wanted; a cleaning medium cannot serve that, so it
      // keeps the cleaning remark alone.
      if (any && TagIs(identity.tag, kTagCleaning)) copy.flags = kCandCleaning;
      if (copy_as_duplicate) std::memcpy(copy.identity.tag, kTagDuplicate, 7);
      if (c.placeholder != 0 && !TagIs(copy.identity.tag, kTagBlankLabel)) {
        std::memcpy(copy.identity.name, identity.name, sizeof copy.identity.name);
      }
      if (CL_InsertAt(list, i, &copy).ok()) {
        *candidate = copy;
        *place = i;
        return true;
      }
      // The caller then treats the medium as one the job did not list.
      return false;
    }
    // The placeholder takes on the name of the medium found. A blank keeps the label planned for
    // it, because its own name says nothing about the label it will get.
    if (c.placeholder != 0 && !TagIs(c.identity.tag, kTagBlankLabel)) {
      std::memcpy(c.identity.name, identity.name, sizeof c.identity.name);
    }
    *candidate = c;
    *place = i;
    return true;
  }
  return false;
}

Status MUM_RefreshDrives(MediaManager* manager) {
  Show(manager, kMumSearchingDrives);
  manager->label_unknown = 0;
  manager->label_read_failed = 0;
  if (manager->display != nullptr) {
    // Looked at before any device is touched, since reading drives and walking changers can take
    // long.
    Status cancel = SPUI_CheckCancel(manager->display);
    if (cancel) return cancel;
  }
  MUM_EnsureCandidateList(manager);
  if (manager->drives_refreshed != 0) ResetFoundCandidates(manager);
  manager->drives_refreshed = 1;
  // While this comparison is set, found media are inserted in the order of their flags.
  CL_SetCompare(manager->candidates, MUM_CompareByFlags);
  ReadMediaInOwnDrives(manager);
  std::vector<Ald*> walked;
  // Null when no changer driver is bound or it lacks the walk; each drive is then looked at by
  // itself.
  auto do_walk = MUM_ChangerEntry<decltype(&ALD_Do)>(kAldOrdDo);
  for (uint32_t i = 0; i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(manager->drives, i, &entry).ok() || entry.device == nullptr) continue;
    Ald* ald = MD_AutoloaderOfDevice(manager->session, entry.device);
    bool with_changer = ald != nullptr && do_walk != nullptr;
    // Several drives can belong to one changer, and a second walk would list its media twice. The
    // later drives do nothing here, since the walk has already covered the media in them.
    if (with_changer && std::find(walked.begin(), walked.end(), ald) == walked.end()) {
      walked.push_back(ald);
      Status status(do_walk(ald, AddChangerMedium, manager));
      // An unreadable changer is reported and the medium in this drive is read directly, so the
      // job may still go on. Any other failure of the walk ends the refresh.
      if (status.code() == kMdChangerUnreadable) {
        char name[kDeviceNameSize + 1] = {};
        MD_DeviceName(entry.device, name, sizeof name);
        STATUS_Append(status.get(), STATUS_New(kMumChangerUnreadable, nullptr, "%s", name));
        EH_ReportStatus(STATUS_GetReporter(), std::move(status));
        with_changer = false;
      } else if (status) {
        return status;
      }
    }
    if (!with_changer) AddDriveMedium(manager, entry.device);
  }
  // Until a qualified candidate is added again the list keeps no order.
  CL_SetCompare(manager->candidates, nullptr);
  return Status();
}

Status MUM_ReleaseChoice(MediaManager* manager) {
  if (manager->chosen == nullptr) return Status();
  // The choice is forgotten even if the release fails, so the manager does not keep a candidate in
  // an uncertain state; the failure goes to the caller.
  Status status = MUM_ReleaseCandidate(manager->chosen);
  delete manager->chosen;
  manager->chosen = nullptr;
  return status;
}

Status MUM_CloseChosenVolume(MediaManager* manager) {
  MediaCandidate* chosen = manager->chosen;
  if (chosen == nullptr) return STATUS_NewWithFile(kMumNoChosen, nullptr, "");
  if (chosen->drive == nullptr) return STATUS_NewWithFile(kMumChosenNotInDrive, nullptr, "");
  MdVolume* volume = nullptr;
  Status status = MUM_VolumeOfCandidate(chosen, &volume);
  // A volume in use is left open, and a candidate without a volume has nothing to close; both
  // return the status of the lookup, which may be success.
  if (status || volume == nullptr || volume->state == kVolumeInUse) return status;
  Show(manager, kMumChosenNotInDrive);
  DbTable* media = MediaTable(kMediaLabelKey);
  if (FindMediumByLabel(media, chosen->identity.name)) {
    DbMediaRecord record = DB_GetMedia(media);
    Status dropped = MD_CopyMediaIdentity(volume, record.notes, kMediaIdentitySize);
    // The offset counts into the in-memory record, so a change to the layout of DbMediaRecord
    // needs this number changed with it. Both copies must reach the volume before it is closed
    // below.
    std::memcpy(MD_VolumeStatisticsBlock(volume),
                reinterpret_cast<const uint8_t*>(&record) + 168, kMediumStatisticsSize);
  }
  DB_DeleteTable(media);
  return MD_CloseVolume(volume);
}

Status MUM_CheckDrivesFor(MediaManager* manager, const MediaCandidate& candidate) {
  bool busy = false, usable = false, available = false;
  for (uint32_t i = 0; i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(manager->drives, i, &entry).ok()) continue;
    // A held drive counts as busy without asking whether it could serve the candidate.
    if (entry.held != 0) {
      busy = true;
      continue;
    }
    if (entry.device == nullptr || MUM_DrivePriority(manager, entry, candidate) == 0) continue;
    usable = true;
    if (entry.device->reserved != 0) available = true;
  }
  // One serving drive that is reserved is enough, whatever the others are. Failing that, busy is
  // named first: with one drive held and another fit but not reserved, the job hears that its
  // workers hold drives, not that none could be reserved.
  if (available) return Status();
  if (busy) return STATUS_New(kMumDrivesHeldByWorkers, nullptr, "");
  if (!usable) {
    return STATUS_New(kMumNoDriveForOperation, nullptr, "%s",
                      OPCODE_Name(candidate.operation).c_str());
  }
  return STATUS_New(kMumNoDriveReserved, nullptr, "");
}

bool MUM_MediumHeldElsewhere(MediaManager* manager, MediaCandidate* held) {
  for (uint32_t i = 0; manager->candidates != nullptr && i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    if (!CL_Get(manager->candidates, i, &c).ok()) continue;
    // The busy bit is masked before the test, so this finds media that would qualify if their
    // drive were not taken; one with a further disqualifying remark is not worth waiting for.
    if ((c.flags & kCandDriveBusy) == 0 || !MUM_IsQualified(c.flags & ~kCandDriveBusy) ||
        c.drive == nullptr) {
      continue;
    }
    // A drive held for one of this job's own workers is not given back
    // before the job's work is done.
    DriveEntry entry{};
    if (MUM_FindDriveEntry(manager, c.drive, &entry) && entry.held != 0) continue;
    if (held != nullptr) *held = c;
    return true;
  }
  return false;
}

// An otherwise empty candidate that carries the job's set and operation, for use where no
// particular medium is meant.
MediaCandidate MUM_JobCandidate(MediaManager* manager) {
  MediaCandidate c{};
  c.owner = manager;
  c.media_set = manager->current_set;
  c.operation = MUM_FlagInputOf(manager, nullptr, manager->current_set, false).operation;
  return c;
}

bool MUM_BestCandidate(MediaManager* manager, MediaCandidate* best, uint32_t* place) {
  if (manager->candidates == nullptr) return false;
  bool found = Pass(manager, [](const MediaCandidate& c) { return MUM_IsClean(c.flags); }, false,
                    best, place);
  if (!found || best->drive_priority == 0) {
    // Reached when no clean candidate is served by a drive. Media with remarks are then compared
    // by their flags first, so the least objectionable wins even over one with a better drive.
    // Unserved ones are not admitted at all.
    found = Pass(manager,
                 [](const MediaCandidate& c) {
                   return MUM_IsQualified(c.flags) && c.drive_priority != 0;
                 },
                 true, best, place);
  }
  return found && best->drive_priority != 0;
}

// Each turn picks a candidate or asks for one, which yields a state, and the switch acts on it.
// The loop ends with a status on a stop or lack of medium, or with a choice made; states without a
// case of their own start another turn. Questions feed their answers straight into the state.
Status MUM_MountLoop(MediaManager* manager) {
  uint32_t state = kStateNoMedium;
  Status status;
  bool done = false;
  bool learned = false;
  uint32_t cycles = 0;
  while (!status && !done) {
    // A stop or an abort ends the search, whatever the last answer (a
    // question's default, say) would have it do next.
    if (manager->display != nullptr) {
      status = SPUI_CheckCancel(manager->display);
      if (status) break;
    }
    // Without an operator the default answers could cycle without end.
    if (!MUM_OperatorPresent(manager) && ++cycles > kMaxUnattendedCycles) {
      status = STATUS_New(kMumNoMedium, nullptr, "");
      break;
    }
    MediaCandidate candidate{};
    uint32_t place = 0;
    Show(manager, kMumSelecting);
    if (!learned && MUM_ShouldLearn(manager)) {
      learned = true;  // learning runs at most once per preparation
      // Learning writes the state itself, so the tests further down act on its outcome in the same
      // turn.
      status = MUM_LearnChangers(manager, &state);
    } else if (!MUM_BestCandidate(manager, &candidate, &place) ||
               (candidate.drive == nullptr && candidate.changer == nullptr)) {
      // An operator is asked only when nothing is chosen any more. Otherwise the old choice is
      // released and the drives are looked at again, as that may free a drive or make its medium a
      // candidate.
      if (manager->chosen == nullptr) {
        status = MUM_AskForMedium(manager, &state);
      } else {
        Status dropped = MUM_ReleaseChoice(manager);
        state = kStateDrivesChanged;
      }
    } else if (MUM_IsClean(candidate.flags)) {
      state = kStateUse;
    } else {
      status = MUM_CheckCandidate(manager, candidate, &state);
    }
    // Not an else branch: a prompt that settles on a medium changes the state to use, and the load
    // below follows in the same turn with the new candidate and place.
    if (!status && state == kStateAsk) {
      status = MUM_PromptStep(manager, &candidate, &place, &state);
    }
    if (!status && state == kStateUse) {
      manager->chosen_index = static_cast<int32_t>(place);
      status = LoadCandidate(manager, &candidate, &state);
    }
    if (status) break;
    switch (state) {
      case 1:
        status = STATUS_New(kApOperatorStopped, nullptr, "");
        manager->chosen_index = -1;
        break;
      case kStateNoMedium:
        status = STATUS_New(kMumNoMedium, nullptr, "");
        manager->chosen_index = -1;
        break;
      case kStateUse:
        Choose(manager, candidate, true);
        done = true;
        break;
      case kStateKeepChosen:
        Choose(manager, candidate, false);
        done = true;
        break;
      case kStateDrivesChanged:
        manager->chosen_index = -1;
        // The order matters, because the refresh judges drives by the reservations that the
        // preparation has just tried to make.
        status = manager->ops->prepare_drives(manager);
        if (!status) status = manager->ops->refresh_drives(manager);
        break;
      default:
        // Covers try-again and other answers: nothing is chosen, and the next turn selects anew
        // from the same list.
        manager->chosen_index = -1;
        break;
    }
  }
  // Also runs after a failure if a choice is still held, so its drive has its statistics in either
  // case.
  if (manager->chosen != nullptr && manager->chosen->drive != nullptr) {
    LoadDriveStatistics(manager->chosen->drive);
  }
  if (manager->display != nullptr && manager->display->hooks.refresh != nullptr) {
    manager->display->hooks.refresh(manager->display);
  }
  return status;
}

Status MUM_PrepareMedia(MediaManager* manager) {
  // MUM_AskForMedium fills this while the job waits for another job's drive; the text of an
  // earlier attempt must not remain.
  manager->awaited_medium.clear();
  Status status = manager->ops->prepare_drives(manager);
  if (!status) {
    status = manager->ops->build_candidates(manager);
    if (!status) status = manager->ops->refresh_drives(manager);
    if (!status) status = manager->ops->mount_loop(manager);
    // After a failure with nothing chosen this is null, so every usable drive is given back and
    // other jobs can reserve it.
    MediaDevice* keep = manager->chosen != nullptr ? manager->chosen->drive : nullptr;
    for (uint32_t i = 0; i < manager->drives->count; ++i) {
      DriveEntry entry{};
      if (!CL_Get(manager->drives, i, &entry).ok() || !MUM_DriveUsable(entry)) continue;
      if (entry.device != keep) MD_ReleaseDevice(entry.device);
    }
  }
  manager->chosen_index = -1;
  // The list serves one preparation only. The chosen candidate is a separate copy and stays.
  if (manager->candidates != nullptr) CL_Clear(manager->candidates);
  return status;
}

Status MUM_PrepareFor(MediaManager* manager, uint16_t operation) {
  manager->operation_override = operation;
  Status status = MUM_PrepareMedia(manager);
  // Remarks accepted for this operation must not let a medium pass unasked in the next one. The
  // operation override, by contrast, stays set after the return.
  if (!status) manager->accepted_flags = 0;
  return status;
}

}  // namespace orv
