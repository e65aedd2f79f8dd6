/*
 * Carries a chosen candidate through its physical handling: matching its identity, wording the
 * questions and remarks about it, mounting, confirming, ejecting and releasing it, and teaching
 * the changers their contents. A candidate's drive, load_drive, volume and element fields record
 * where the medium is, and the functions that move a medium must update them together. Changer
 * calls go through entry points looked up by ordinal in the bound driver. Changes to a candidate
 * copied out of manager->candidates have to be written back to the list. Mounting ends by reading
 * the medium's header, so a wrong medium is noticed before use.
 */
#include "jobctl/media_changer_ops.h"

#include <cstring>
#include <strings.h>

#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_key.h"
#include "database/core/process_control_db.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "media/md_codes.h"
#include "platform/test_failpoint.h"
#include "service/job_status_display.h"
#include "service/reporter.h"

namespace orv {

namespace {


constexpr StatusCode kMumConfirmDrive = MakeStatusCode(kModuleMum, 2);
constexpr StatusCode kMumConfirmChanger = MakeStatusCode(kModuleMum, 3);
constexpr StatusCode kMumNotInDrive = MakeStatusCode(kModuleMum, 13);
constexpr StatusCode kMumWrongMedium = MakeStatusCode(kModuleMum, 32);
constexpr StatusCode kMumEjectFailed = MakeStatusCode(kModuleMum, 36);
constexpr StatusCode kMumEjectDrive = MakeStatusCode(kModuleMum, 46);
constexpr StatusCode kMumEjectChanger = MakeStatusCode(kModuleMum, 47);
constexpr StatusCode kMumLearnQuestion = MakeStatusCode(kModuleMum, 48);
constexpr StatusCode kMumLoadingMedia = MakeStatusCode(kModuleMum, 11);
constexpr StatusCode kMumLearningState = MakeStatusCode(kModuleMum, 49);
constexpr StatusCode kSpuiLearned = MakeStatusCode(0x4B, 16);
constexpr StatusCode kMumChangerFailed = MakeStatusCode(kModuleMum, 71);
constexpr StatusCode kMumMediumRecordFailed = MakeStatusCode(kModuleMum, 88);
constexpr StatusCode kAnswersConfirm = MakeStatusCode(kModuleMum, 77);
constexpr StatusCode kAnswersLearn = MakeStatusCode(kModuleMum, 81);
constexpr StatusCode kAnswersDefault = MakeStatusCode(kModuleMum, 101);
constexpr StatusCode kAnswersNotLocated = MakeStatusCode(kModuleMum, 87);
constexpr StatusCode kAnswersNotQualified = MakeStatusCode(kModuleMum, 83);
constexpr uint16_t kAnswerDrivesChanged = 8;

// Leaves the last byte of the tag field out of the comparison.
bool TagIs(const char* tag, const char* wanted) {
  return std::strncmp(tag, wanted, kMediaTagSize - 1) == 0;
}

// These tags name a kind of medium rather than one particular medium, so MUM_IdentityMatches
// accepts two equal ones without comparing names.
bool SameKindTag(const char* a, const char* b) {
  for (const char* t : {kTagCleaning, kTagBlankLabel, kTagBlank, kTagUnformatted, kTagUnknown}) {
    if (TagIs(a, t) && TagIs(b, t)) return true;
  }
  return false;
}

// The pairs work in both directions but do not chain: a named and an export medium each match a
// duplicate, yet not each other.
bool EquivalentForRestore(const char* a, const char* b) {
  static const char* const kPairs[][2] = {
      {kTagNamed, kTagDuplicate}, {kTagExport, kTagDuplicate}, {kTagForeign, kTagDup}};
  for (const auto& pair : kPairs) {
    if ((TagIs(a, pair[0]) && TagIs(b, pair[1])) || (TagIs(a, pair[1]) && TagIs(b, pair[0]))) {
      return true;
    }
  }
  return false;
}

// True for 4608 to 4863, the operations whose high byte is 0x12.
bool IsRestore(uint16_t operation) { return (operation >> 8) == 0x12; }

std::string Text(const MediaCandidate& candidate) {
  char text[kCandidateTextSize];
  MUM_CandidateText(candidate, text, sizeof text);
  return text;
}

std::string DriveName(const MediaCandidate& c) {
  return std::string(c.drive_name, strnlen(c.drive_name, sizeof c.drive_name));
}

void Chain(Status* chain, Status status) { STATUS_Chain(chain, std::move(status)); }

StatusReporter* Reporter() { return STATUS_GetReporter(); }

// The chain is lent for the question and stays with the caller, which may still extend or return
// it. Without a reporter nobody is asked and the answer is 0.
uint16_t Ask(StatusObject* chain, StatusCode answers) {
  StatusReporter* reporter = Reporter();
  return reporter != nullptr ? EHMGR_Report(reporter, chain, answers) : 0;
}


// The changer unloads the candidate's drive into a slot of its choice; the
// slot's medium record becomes the element copy and the old drive the load
// drive.
Status UnloadToSlot(MediaCandidate* candidate) {
  auto unload = MUM_ChangerEntry<decltype(&ALD_UnloadDevice)>(kAldOrdUnload);
  auto at_slot = MUM_ChangerEntry<decltype(&ALD_MediaAtSlot)>(kAldOrdMediaAtSlot);
  auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
  // Checked before the unload, so that a missing entry point stops the work while the medium is
  // still where the candidate says it is.
  if (unload == nullptr || at_slot == nullptr || mald_delete == nullptr) {
    return STATUS_New(kWin32ProcNotFound, nullptr, "");
  }
  int32_t slot = -1;
  Status status(unload(candidate->changer, candidate->drive, &slot));
  if (status) return status;
  Mald* mald = nullptr;
  status = Status(at_slot(candidate->changer, static_cast<uint32_t>(slot), 1, &mald));
  // MUM_SetElement copies the record, so the driver's record can be deleted at once. If it could
  // not be read, the candidate keeps its former element copy.
  if (!status) {
    MUM_SetElement(candidate, mald);
    mald_delete(mald);
  }
  // Done even when the slot's record could not be read: the unload has succeeded, so the drive no
  // longer holds the medium. Keeping it as the load drive lets a later mount bring the medium back
  // to the same drive.
  candidate->load_drive = candidate->drive;
  std::memcpy(candidate->load_drive_name, candidate->drive_name, sizeof candidate->drive_name);
  candidate->drive = nullptr;
  std::memset(candidate->drive_name, 0, sizeof candidate->drive_name);
  candidate->volume = nullptr;
  return status;
}

}  // namespace

// An empty source or a full destination means the changer's contents no longer agree with what was
// expected. MUM_LearnChangers takes this as the sign to start again rather than as a failure.
bool MUM_ChangerMovedMeanwhile(const Status& status) {
  return STATUS_HasCode(status.get(), kMcSourceEmpty) ||
         STATUS_HasCode(status.get(), kMcDestinationFull);
}

// Without a manager or a display there is nobody to ask, so the run counts as unattended.
bool MUM_OperatorPresent(const MediaManager* manager) {
  return manager != nullptr && manager->display != nullptr && manager->display->no_operator == 0;
}

// The fields start at zero or null. The caller owns the candidate.
MediaCandidate* MUM_NewCandidate() { return new MediaCandidate{}; }

// Stores a copy, so the caller can delete its own record straight afterwards. A null record clears
// the copy along with has_element, so no stale location is left behind.
void MUM_SetElement(MediaCandidate* candidate, const Mald* mald) {
  if (mald != nullptr) {
    candidate->has_element = 1;
    candidate->element = *mald;
  } else {
    candidate->has_element = 0;
    candidate->element = Mald{};
  }
}

// Equal kind tags match first, whatever the names. A real candidate then needs a matching tag and
// the same name, ignoring case, while a placeholder is content with the tag or with the ANY tag.
// For a restore the equivalent tags count as matching too, so a duplicate can stand in for the
// named medium. A candidate whose present field is set matches nothing.
bool MUM_IdentityMatches(const MediaCandidate& candidate, const MediaIdentity& identity) {
  if (candidate.present != 0) return false;
  const char* a = candidate.identity.tag;
  const char* b = identity.tag;
  if (SameKindTag(a, b)) return true;
  const bool restore = IsRestore(candidate.operation);
  if (candidate.placeholder == 0) {
    const bool tags = TagIs(a, b) || (restore && EquivalentForRestore(a, b));
    return tags && strncasecmp(candidate.identity.name, identity.name, kMediaNameSize - 1) == 0;
  }
  return std::memcmp(a, "  ANY  ", 7) == 0 || TagIs(a, b) ||
         (restore && EquivalentForRestore(a, b));
}

// Identity must agree byte for byte before places are compared. A medium in a drive is placed by
// that drive, one in neither a drive nor a changer matches another such medium, and one in a
// changer is placed by its element.
bool MUM_SameLocation(const MediaCandidate& a, const MediaCandidate& b) {
  if (std::memcmp(a.identity.tag, b.identity.tag, sizeof a.identity.tag) != 0 ||
      std::memcmp(a.identity.name, b.identity.name, sizeof a.identity.name) != 0) {
    return false;
  }
  if (MUM_InDrive(a)) return b.drive == a.drive;
  if (!MUM_InChanger(a)) return !MUM_InDrive(b) && !MUM_InChanger(b);
  if (!MUM_InChanger(b) || MUM_InDrive(b) || !a.has_element || !b.has_element) return false;
  const Mald& ea = a.element;
  const Mald& eb = b.element;
  if (ea.changer == nullptr || eb.changer == nullptr) return false;
  // Slots of the same number are one place, whichever changers hold them.
  if (SD_IsSlotElement(ea.changer, ea.element) && SD_IsSlotElement(eb.changer, eb.element)) {
    // Element numbers are turned into slot numbers by taking off the changer's first slot: element
    // 1003 with first slot 1000 and element 23 with first slot 20 are both slot 3.
    return ea.element - ea.changer->first_slot == eb.element - eb.changer->first_slot;
  }
  return SD_ElementLabelCleared(ea.changer, ea.element) &&
         SD_ElementLabelCleared(eb.changer, eb.element);
}

// Returns 0 for a match and 1 otherwise, which suits a search but gives no order, so the list must
// not be sorted or inserted into with it. For blank labels the drive and tag are enough and the
// name is ignored.
int MUM_SameDriveMedium(const void* element, const void* key) {
  const auto& e = *static_cast<const MediaCandidate*>(element);
  const auto& k = *static_cast<const MediaCandidate*>(key);
  if (e.drive != k.drive) return 1;
  if (std::memcmp(e.identity.tag, k.identity.tag, sizeof e.identity.tag) != 0) return 1;
  if (TagIs(e.identity.tag, kTagBlankLabel)) return 0;
  return std::memcmp(e.identity.name, k.identity.name, sizeof e.identity.name) == 0 ? 0 : 1;
}

// Builds one chain with a message for each flag bit found in the tables and picks the answers to
// offer. The blank-label bit has no message, so a located candidate with that flag alone yields an
// empty chain.
Status MUM_CandidateQuestion(const MediaCandidate& candidate, StatusCode* answer_set) {
  *answer_set = kAnswersDefault;
  const std::string text = Text(candidate);
  const uint32_t flags = candidate.flags;
  Status chain;
  struct Remark {
    uint32_t bit;
    uint32_t status;
    uint32_t answers;
  };
  static constexpr Remark kRemarks[] = {
      {0x2, 15, 101},  {0x8, 60, 22},  {0x10, 22, 22},  {0x20, 23, 28},  {0x40, 20, 16},
      {0x80, 21, 19},  {0x100, 24, 34}, {0x200, 31, 94}, {0x400, 63, 97},
  };
  // The messages add up, but the last matching row decides the answers. Flags 0x208 chain messages
  // 60 and 31 and leave answer set 94.
  for (const Remark& r : kRemarks) {
    if ((flags & r.bit) == 0) continue;
    const std::string argument =
        r.bit == 0x2 ? std::string(candidate.identity.name,
                                   strnlen(candidate.identity.name, kMediaNameSize))
                     : text;
    Chain(&chain, STATUS_New(MakeStatusCode(kModuleMum, r.status), nullptr, "%s",
                             argument.c_str()));
    *answer_set = MakeStatusCode(kModuleMum, r.answers);
  }
  const bool located = MUM_InDrive(candidate) || MUM_InChanger(candidate);
  // A usable medium that is in no drive or changer has to be fetched, so this answer set replaces
  // the one chosen by the remarks. A blank is asked for by its intended name where it has one.
  if (MUM_IsQualified(flags) && !located) {
    *answer_set = kAnswersNotLocated;
    if (TagIs(candidate.identity.tag, kTagBlankLabel)) {
      std::string name(candidate.identity.name, strnlen(candidate.identity.name, kMediaNameSize));
      Chain(&chain, STATUS_New(MakeStatusCode(kModuleMum, 16), nullptr, "%s",
                               (name.empty() ? text : name).c_str()));
    } else {
      Chain(&chain, STATUS_New(MakeStatusCode(kModuleMum, 74), nullptr, "%s", text.c_str()));
    }
  }
  // Disqualification outranks the remarks: their messages stay in the chain, but their answers are
  // replaced. The cleaning bit alone puts the default answers back.
  if (!MUM_IsQualified(flags)) {
    *answer_set = kAnswersNotQualified;
    struct High {
      uint32_t bit;
      uint32_t status;
    };
    static constexpr High kHigh[] = {
        {0x20000, 30},    {0x40000, 52},    {0x20000000, 1}, {0x80000, 28},    {0x100000, 27},
        {0x200000, 29},   {0x400000, 25},   {0x800000, 26},  {0x1000000, 53},  {0x4000000, 76},
        {0x8000000, 77},  {0x40000000, 80}, {0x10000000, 79}, {0x80000000, 85},
    };
    for (const High& h : kHigh) {
      if ((flags & h.bit) == 0) continue;
      const StatusCode code = MakeStatusCode(kModuleMum, h.status);
      if (h.bit == 0x20000000) {
        // The question mark stays in the message when the other side's label cannot be looked up,
        // for instance because the medium is not in a two-sided changer.
        std::string other = "?";
        auto other_side = MUM_ChangerEntry<decltype(&MALD_OtherSide)>(kAldOrdMaldOtherSide);
        auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
        if (MUM_InChanger(candidate) && candidate.has_element &&
            candidate.element.changer != nullptr && SD_IsTwoSided(candidate.element.changer) &&
            other_side != nullptr && mald_delete != nullptr) {
          // The driver is given a copy, so the candidate, which is const here, stays unchanged.
          Mald copy = candidate.element;
          Mald* record = nullptr;
          Status dropped(other_side(&copy, &record));
          if (!dropped && record != nullptr) {
            other.assign(record->label, strnlen(record->label, kMaldLabelSize));
          }
          if (record != nullptr) mald_delete(record);
        }
        Chain(&chain, STATUS_New(code, nullptr, "%s%s", text.c_str(), other.c_str()));
      } else if (h.bit == 0x10000000) {
        Chain(&chain, STATUS_New(code, nullptr, ""));
        *answer_set = kAnswersDefault;
      } else {
        Chain(&chain, STATUS_New(code, nullptr, "%s", text.c_str()));
      }
    }
  }
  return chain;
}

// Reports the text of the question without asking it. The display flag is cleared for the call and
// then restored, so later reports are shown as before. A candidate with no flag but the blank
// label is passed over.
void MUM_ReportRemarks(const MediaCandidate& candidate) {
  if (MUM_IsClean(candidate.flags)) return;
  StatusCode answers = 0;
  Status chain = MUM_CandidateQuestion(candidate, &answers);
  if (!chain) return;
  StatusReporter* reporter = Reporter();
  if (reporter == nullptr) return;
  const uint8_t display = reporter->display_flag;
  reporter->display_flag = 0;
  EH_ReportStatus(reporter, std::move(chain));
  reporter->display_flag = display;
}

// Looks the volume up once and keeps it in the candidate. A candidate with neither volume nor
// drive gives success with a null volume, so callers must allow for that.
Status MUM_VolumeOfCandidate(MediaCandidate* candidate, MdVolume** volume) {
  *volume = candidate->volume;
  if (candidate->volume == nullptr && candidate->drive != nullptr) {
    candidate->volume = MD_GetVolume(candidate->drive, 1);
    *volume = candidate->volume;
    if (candidate->volume == nullptr) {
      // Handed to the caller rather than ending the process: the mount
      // fails with it, a release reports it and goes on.
      return STATUS_NewWithFile(kMumNoVolume, nullptr, "%s%s", Text(*candidate).c_str(),
                                DriveName(*candidate).c_str());
    }
  }
  return Status();
}

Status MUM_EjectCandidate(MediaCandidate* candidate) {
  Status status = MD_EjectMedium(candidate->drive, 1);
  if (status) {
    // The driver's own error stays at the head, and the message naming the medium and the drive is
    // appended to it.
    STATUS_Append(status.get(), STATUS_New(kMumEjectFailed, nullptr, "%s%s",
                                           Text(*candidate).c_str(),
                                           DriveName(*candidate).c_str()));
  }
  return status;
}

// Problems with the volume are reported on the way and do not stop the release; the returned
// status comes from the eject alone. The display's medium and drive fields are cleared even when
// the eject failed.
Status MUM_ReleaseCandidate(MediaCandidate* candidate) {
  MdVolume* volume = nullptr;
  Status result;
  Status no_volume = MUM_VolumeOfCandidate(candidate, &volume);
  if (no_volume) EH_ReportStatus(Reporter(), std::move(no_volume));
  const std::string text = Text(*candidate);
  // A session left open by a writer that ended is no news: the medium is
  // recovered when it is next mounted for writing. A living writer's is.
  if (MD_VolumeHeldOpen(volume)) EH_ReportStatus(Reporter(), MD_VolumeStatus(volume));
  if (volume != nullptr && volume->eject_request != 0) {
    Status notice = STATUS_New(MUM_InChanger(*candidate) ? kMumEjectChanger : kMumEjectDrive,
                               nullptr, "%s%s", DriveName(*candidate).c_str(), text.c_str());
    // The eject is tried just for a stand-alone drive with an operator there to take the medium
    // out. The notice goes out in the other cases too, and also after a failed eject.
    if (MUM_OperatorPresent(candidate->owner) && !MUM_InChanger(*candidate)) {
      result = MUM_EjectCandidate(candidate);
    }
    EH_ReportStatus(Reporter(), std::move(notice));
  }
  MediaManager* manager = candidate->owner;
  if (manager != nullptr && manager->display != nullptr) {
    SPUI_SetMediaName(manager->display, "");
    SPUI_SetDriveField(manager->display, "");
  }
  return result;
}

// Clears the load drive for another medium. An empty drive, an unidentified medium or one that is
// not in the candidate list is left alone, and the result is still success.
Status MUM_UnloadLoadDrive(MediaManager* manager, MediaCandidate* candidate) {
  MediaDevice* drive = candidate->load_drive;
  if (drive == nullptr || !MD_RefreshMediaInfo(drive, 1, 1) || !MD_MediaIdentified(drive)) {
    return Status();
  }
  MediaCandidate key{};
  key.drive = drive;
  MUM_IdentityOfDrive(&key.identity, drive);
  if (manager->candidates == nullptr) return Status();
  DynArray* list = manager->candidates;
  const DynArrayCompare before = list->compare;
  // The list's own compare function is the ranking, so it is swapped for the search and put back
  // before any return. Leaving the search function in place would spoil later sorted inserts.
  CL_SetCompare(list, MUM_SameDriveMedium);
  uint32_t index = 0;
  Status found = CL_Find(list, &key, &index);
  CL_SetCompare(list, before);
  if (found) return Status();
  MediaCandidate held{};
  if (CL_Get(list, index, &held)) return Status();
  // CL_Get filled a separate candidate, so the new location reaches the list through CL_Replace.
  // The unload leaves the flags alone, so the entry keeps its rank. After a failed unload the list
  // entry stays as it was.
  Status status = UnloadToSlot(&held);
  if (!status) status = CL_Replace(list, index, &held);
  return status;
}

// A medium outside a changer must already be in a drive. One in a changer is loaded first if a
// load drive is set, then its record is read back from the drive. Both paths end with the header
// check.
Status MUM_MountCandidate(MediaCandidate* candidate) {
  Status status;
  if (!MUM_InChanger(*candidate)) {
    if (candidate->drive == nullptr) return STATUS_New(kMumNotInDrive, nullptr, "");
    candidate->volume = MD_GetVolume(candidate->drive, 1);
  } else {
    if (candidate->load_drive != nullptr) {
      if (candidate->drive != candidate->load_drive) {
        // The result does not stop the mount: the load that follows supplies the status that
        // counts.
        Status dropped = MUM_UnloadLoadDrive(candidate->owner, candidate);
      }
      auto load = MUM_ChangerEntry<decltype(&ALD_LoadMedia)>(kAldOrdLoadMedia);
      if (load == nullptr) return STATUS_New(kWin32ProcNotFound, nullptr, "");
      // The load works on a local pointer, so a failed load leaves the candidate's drive fields
      // untouched.
      MediaDevice* drive = candidate->load_drive;
      status = Status(load(candidate->changer, &drive,
                           candidate->has_element ? &candidate->element : nullptr));
      if (!status) {
        // Moves the drive from planned to actual. A null load_drive afterwards tells a repeated
        // mount that the medium needs no loading.
        candidate->drive = drive;
        std::memcpy(candidate->drive_name, candidate->load_drive_name,
                    sizeof candidate->drive_name);
        candidate->load_drive = nullptr;
        std::memset(candidate->load_drive_name, 0, sizeof candidate->load_drive_name);
      }
    }
    // Reached also when no load was needed. The element copy still describes the place the medium
    // came from, so the record is read again at the drive.
    if (!status) {
      auto in_device = MUM_ChangerEntry<decltype(&ALD_MediaInDevice)>(kAldOrdMediaInDevice);
      auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
      Mald* mald = nullptr;
      status = Status(in_device(candidate->changer, candidate->drive, &mald));
      if (!status) {
        candidate->volume = MD_GetVolume(candidate->drive, 1);
        MUM_SetElement(candidate, mald);
        if (mald != nullptr) mald_delete(mald);
      } else {
        STATUS_Append(status.get(), STATUS_New(kMumMediumRecordFailed, nullptr, "%s%s",
                                               Text(*candidate).c_str(),
                                               DriveName(*candidate).c_str()));
      }
    }
  }
  if (status) return status;
  MdVolume* volume = nullptr;
  status = MUM_VolumeOfCandidate(candidate, &volume);
  if (status) return status;
  // What was loaded is judged by the header on the medium, not by the changer's record. On a
  // mismatch the error names both the wanted and the found medium, and the candidate's drive
  // fields stay set, since the medium is still in that drive.
  MediaIdentity read{};
  MUM_IdentityFromTapeHeader(&read, volume);
  if (!MUM_SameIdentity(read, candidate->identity)) {
    char found[kMediaIdentityTextSize];
    MUM_FormatIdentity(&read, found, sizeof found);
    return STATUS_New(kMumWrongMedium, nullptr, "%s%s", Text(*candidate).c_str(), found);
  }
  return Status();
}

// The answer goes out through state. Use, changed drives and a successful try-again return an
// empty status; any answer not handled here counts as no medium and returns the question itself as
// the error.
Status MUM_ConfirmMedium(MediaManager* manager, MediaCandidate* candidate, uint32_t* state) {
  *state = kStateUse;
  Status question = STATUS_New(MUM_InChanger(*candidate) ? kMumConfirmChanger : kMumConfirmDrive,
                               nullptr, "%s%s", Text(*candidate).c_str(),
                               DriveName(*candidate).c_str());
  const uint16_t answer = Ask(question.get(), kAnswersConfirm);
  *state = answer;
  if (answer == kStateUse) return Status();  // use the medium (the default answer)
  if (answer == kAnswerDrivesChanged) {
    *state = kStateDrivesChanged;
    return Status();
  }
  if (answer == kStateTryAgain) {
    question.reset();
    // The refused bit is a disqualifying one, so the medium no longer counts as qualified when the
    // candidates are looked at again.
    candidate->flags |= kCandRefused;
    Status status;
    if (MUM_InChanger(*candidate)) status = UnloadToSlot(candidate);
    if (manager->candidates != nullptr && manager->chosen_index >= 0) {
      // Written back even when the unload failed, so that the refusal is not lost. The unload's
      // error takes precedence over an error from the replacement.
      Status replaced = CL_Replace(manager->candidates,
                                   static_cast<uint32_t>(manager->chosen_index), candidate);
      if (!status) status = std::move(replaced);
    }
    return status;
  }
  STATUS_Append(question.get(), STATUS_New(kMumNoMedium, nullptr, ""));
  *state = kStateNoMedium;
  return question;
}

// Carries out one key command, in upper or lower case, on the candidate's changer. Without a
// changer nothing is moved, and unknown keys do nothing. Failures are reported here because the
// function returns no status. The candidate's location fields are not updated.
void MUM_ChangerAction(MediaManager* manager, MediaCandidate* candidate, char key) {
  Ald* ald = candidate != nullptr ? candidate->changer : nullptr;
  JobStatusDisplay* display = manager->display;
  auto show = [&](uint32_t code) {
    if (display != nullptr) SPUI_SetStatusMessage(display, MakeStatusCode(kModuleMum, code), 0);
  };
  Status status;
  switch (key) {
    case 'C':
    case 'c':
      show(41);
      if (ald != nullptr) {
        status = Status(MUM_ChangerEntry<decltype(&ALD_ForgetAll)>(kAldOrdForgetAll)(ald));
      }
      break;
    case 'I':
    case 'i':
      show(40);
      if (ald != nullptr) {
        status = Status(MUM_ChangerEntry<decltype(&ALD_ImportMedia)>(kAldOrdImport)(ald, -1));
      }
      break;
    case 'E':
    case 'e': {
      if (ald == nullptr) break;
      auto export_media = MUM_ChangerEntry<decltype(&ALD_ExportMedia)>(kAldOrdExport);
      // An export starts from a slot, so a medium in a drive is unloaded first and the slot the
      // changer chose is passed on. If the unload fails, nothing is exported.
      if (MUM_InDrive(*candidate)) {
        show(15);
        int32_t slot = -1;
        auto unload = MUM_ChangerEntry<decltype(&ALD_UnloadDevice)>(kAldOrdUnload);
        status = Status(unload(ald, candidate->drive, &slot));
        if (!status) {
          show(39);
          status = Status(export_media(ald, static_cast<uint32_t>(slot)));
        }
      } else if (candidate->has_element && candidate->element.changer != nullptr &&
                 SD_IsSlotElement(candidate->element.changer, candidate->element.element)) {
        show(39);
        // The driver wants a slot number, not an element number: element 1003 with first slot 1000
        // is slot 3.
        const int32_t slot = candidate->element.element - candidate->element.changer->first_slot;
        status = Status(export_media(ald, static_cast<uint32_t>(slot)));
      }
      break;
    }
    case 'L':
    case 'l':
      // A cleaning medium is not loaded by this key.
      if (ald != nullptr && !(candidate->has_element && candidate->element.cleaning)) {
        show(11);
        MediaDevice* drive = nullptr;
        status = Status(MUM_ChangerEntry<decltype(&ALD_LoadMedia)>(kAldOrdLoadMedia)(
            ald, &drive, candidate->has_element ? &candidate->element : nullptr));
      }
      break;
    case 'U':
    case 'u':
      if (ald != nullptr && MUM_InDrive(*candidate)) {
        show(15);
        int32_t slot = -1;
        status = Status(
            MUM_ChangerEntry<decltype(&ALD_UnloadDevice)>(kAldOrdUnload)(ald, candidate->drive, &slot));
      }
      break;
    default:
      break;
  }
  if (status) {
    STATUS_Append(status.get(), STATUS_New(kMumChangerFailed, nullptr, ""));
    EH_ReportStatus(Reporter(), std::move(status));
  }
}

// The question is put only when a label is unknown or could not be read; otherwise the answer is
// no without asking.
bool MUM_ShouldLearn(MediaManager* manager) {
  if (manager->label_unknown == 0 && manager->label_read_failed == 0) return false;
  Status question = STATUS_New(kMumLearnQuestion, nullptr, "");
  return Ask(question.get(), kAnswersLearn) == kAnswerLearn;
}

namespace {

// The drive a changer learns with: the first of its drives whose device
// record gives it a non-zero priority and that the job holds now (another
// job may be using the others); none lets the changer choose. `usable` is
// false when the changer has such drives but the job holds none of them:
// then it is not learned now.
MediaDevice* LearningDrive(MediaManager* manager, Ald* ald, bool* usable) {
  DbTable* devices = DB_NewDeviceTable(DB_GetProcessControlDatabase(), kDeviceKey);
  MediaDevice* chosen = nullptr;
  bool any = false;
  // The loop ends through its condition rather than a return, so the device table is deleted on
  // every path.
  for (uint32_t i = 0; chosen == nullptr && ald->drives != nullptr && i < ald->drives->count;
       ++i) {
    MediaDevice* drive = nullptr;
    if (!CL_Get(ald->drives, i, &drive).ok() || drive == nullptr) continue;
    if (!MUM_FindDeviceOfDrive(devices, drive)) continue;
    const DbDeviceRecord record = DB_GetDevice(devices);
    if (record.archive_priority == 0 && record.backup_priority == 0 &&
        record.restore_priority == 0) {
      continue;
    }
    // Set before the ownership test to tell two cases apart. If other jobs hold the drives with a
    // priority, usable becomes false; if no drive has a priority, usable stays true with a null
    // drive.
    any = true;
    if (MUM_DriveOwned(manager, drive)) chosen = drive;
  }
  DB_DeleteTable(devices);
  *usable = chosen != nullptr || !any;
  return chosen;
}

// Learning takes a medium that sits in a drive only from a drive the job
// holds: another job's drive, or its worker's, keeps its medium.
int LearnOutsideOthersDrives(void* user, Mald* mald) {
  auto* manager = static_cast<MediaManager*>(user);
  platform::FailpointPauseAt("learn-medium", static_cast<uint64_t>(mald->element));
  // Returns 1 to let the medium be learned and 0 to pass it over. A medium outside the drives is
  // open to learning, and so is one whose drive cannot be determined.
  if (!SD_IsDriveElement(mald->changer, mald->element)) return 1;
  auto in_device = MUM_ChangerEntry<decltype(&MALD_InDevice)>(kAldOrdMaldInDevice);
  MediaDevice* holder = in_device != nullptr ? in_device(mald) : nullptr;
  return holder == nullptr || MUM_DriveOwned(manager, holder) ? 1 : 0;
}

// Each medium the changer loaded while learning: its name on the display,
// then the cancel check.
StatusObject* LearnedMedium(void* user, uint32_t* keep, MdVolume* volume) {
  auto* manager = static_cast<MediaManager*>(user);
  *keep = 0;
  JobStatusDisplay* display = manager->display;
  // The cancel check works through the display, so without one learning cannot be cancelled here.
  if (display == nullptr) return nullptr;
  if (volume != nullptr) {
    MediaIdentity identity{};
    MUM_IdentityFromTapeHeader(&identity, volume);
    char text[kMediaIdentityTextSize];
    MUM_FormatIdentity(&identity, text, sizeof text);
    SPUI_SetMediaName(display, text);
  }
  // With an operator present a cancel skips just the rest of this changer, so no error is
  // returned. Unattended, the released status passes to the caller, and as an error it also keeps
  // MUM_LearnChangers from going on to the next changer.
  Status cancel = SPUI_CheckCancel(display);
  if (!cancel) return nullptr;
  *keep = 1;  // this changer stops learning
  if (MUM_OperatorPresent(manager)) return nullptr;  // the next one starts
  return cancel.release();                            // unattended: learning ends
}

}  // namespace

// Learns the session's changers one after another and stops at the first failure that is not a
// move by another job. State is set to changed drives even after a failure, since media may have
// been moved by then.
Status MUM_LearnChangers(MediaManager* manager, uint32_t* state) {
  platform::FailpointPause("learn-changers");
  JobStatusDisplay* display = manager->display;
  const uint32_t saved_state = display != nullptr ? display->state_code : 0;
  if (display != nullptr) {
    SPUI_SetStatusMessage(display, kMumLoadingMedia, 0);
    if (MUM_OperatorPresent(manager)) display->state_code = kMumLearningState;
  }
  auto learn = MUM_ChangerEntry<decltype(&ALD_Learn)>(kAldOrdLearn);
  auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
  Status status;
  DynArray* changers = manager->session != nullptr ? manager->session->changers : nullptr;
  // Missing entry points matter only if there is a changer to learn; without changers the result
  // is success.
  if (changers != nullptr && (learn == nullptr || mald_delete == nullptr)) {
    status = STATUS_New(kWin32ProcNotFound, nullptr, "");
  }
  for (uint32_t i = 0; !status && changers != nullptr && i < changers->count; ++i) {
    Ald* ald = nullptr;
    if (!CL_Get(changers, i, &ald).ok() || ald == nullptr) continue;
    bool usable = true;
    MediaDevice* drive = LearningDrive(manager, ald, &usable);
    // A changer whose suitable drives are all held by others is passed over without an error.
    if (!usable) continue;
    // A medium another job moved while this one learned: the changer is
    // learned again from its start, which passes over the labels already
    // learned. Each new start follows a move by another job; the changer's
    // element count bounds them.
    const uint32_t starts = ald->changer->slot_count + ald->changer->drive_count + 1;
    for (uint32_t start = 0; start < starts; ++start) {
      // A fresh null pointer for each start makes the changer begin from the beginning instead of
      // resuming. A record handed back is deleted here.
      Mald* resume = nullptr;
      status = Status(learn(ald, drive, &resume, LearnOutsideOthersDrives, LearnedMedium, manager));
      if (resume != nullptr) mald_delete(resume);
      // Success and other errors end the repeats. If the starts run out, the last moved-medium
      // status remains and ends the outer loop as well.
      if (!MUM_ChangerMovedMeanwhile(status)) break;
    }
  }
  if (display != nullptr) {
    // After a failure the name of the last medium stays on the display.
    if (!status) SPUI_SetMediaName(display, "");
    // The saved state goes back before the hook is called, so the hook finds the display in its
    // former state.
    display->state_code = saved_state;
    display->hooks.state(display, kSpuiLearned);
  }
  *state = kStateDrivesChanged;
  return status;
}

}  // namespace orv
