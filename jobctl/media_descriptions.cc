/*
 * Turns what is known about a tape medium into an identity (a tag and a name) and turns candidates
 * into the texts and fields an operator sees. Identities come from a volume header, from a drive's
 * media information or from a changer element. The text functions render a candidate's parts into
 * caller buffers, drawing wording from the resource texts. MUM_FillPromptItem and
 * MUM_CandidateListLine sit on top: each reads one candidate by its place in the manager's list,
 * skips it when it is not listed, and assembles those parts into a binary prompt item or a
 * formatted line.
 */
#include "jobctl/media_descriptions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "changer/device/media_device_helpers.h"
#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "foundation/status_routing.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

namespace {

constexpr uint16_t kTextType = 1;
constexpr uint32_t kMdModule = 0x14;
// The two line formats must match the argument lists in MUM_CandidateListLine: five strings here,
// six in the changer format, which adds the slot text.
constexpr StatusCode kListLineFormat = 0x4B001D;
constexpr StatusCode kListLineFormatChanger = 0x4B001C;

// A type-1 text; a failure is reported and gives false.
bool FetchText(uint32_t id, std::string* text) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kTextType, id, &data, &length);
  if (status) {
    EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    return false;
  }
  const char* chars = static_cast<const char*>(data);
  // The resource need not end in a zero byte, so the text stops at the first zero or at the given
  // length. It is copied out before the buffer is freed; on failure the caller's string stays as
  // it was.
  text->assign(chars, strnlen(chars, length));
  MEM_Free(data);
  return true;
}

// Cuts the text to fit and fills the rest of the buffer with zeros, so the result is terminated
// whenever size is not 0. With size 4, "Drive" gives n = 3 and is stored as "Dri" plus one zero.
void Copy(char* buffer, size_t size, const std::string& text) {
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, 0, size - n);
}

bool TagIs(const char* tag, const char* wanted) {
  return std::strncmp(tag, wanted, kMediaTagSize - 1) == 0;
}

// True for the tags that describe a condition of the medium. With these the tag alone says what it
// is, so a missing name is no gap to fill.
bool IsKindTag(const char* tag) {
  for (const char* t : {kTagCleaning, kTagBlankLabel, kTagBlank, kTagUnformatted, kTagUnknown}) {
    if (TagIs(tag, t)) return true;
  }
  return false;
}

// Copies a fixed kMediaTagSize - 1 bytes without looking for a terminator, so the tag passed in
// must be at least that long.
void SetTag(MediaIdentity* identity, const char* tag) {
  MUM_ClearIdentity(identity);
  std::memcpy(identity->tag, tag, kMediaTagSize - 1);
}

// Counts from 0; the texts add 1. With first_slot 4, element 6 gives 2 and is shown as 3.
int32_t SlotNumber(const Mald& element) {
  return element.element - element.changer->first_slot;
}

char SideLetter(const Mald& element) { return element.side != 0 ? 'A' : 'B'; }

// True when the candidate was filled in. A manager without a list answers like a place beyond its
// end, so callers need no check of their own.
bool ReadCandidate(MediaManager* manager, uint32_t place, MediaCandidate* candidate,
                   Status* status) {
  if (manager->candidates == nullptr) {
    *status = STATUS_New(kClOutOfRange, nullptr, "");
    return false;
  }
  *status = CL_Get(manager->candidates, place, candidate);
  return status->ok();
}

}  // namespace

// A failed header read still yields an identity: a blank medium is tagged by its volume kind, an
// unformatted one by its own tag, and any other error becomes the unknown tag. The error itself is
// not passed on.
void MUM_IdentityFromTapeHeader(MediaIdentity* identity, MdVolume* volume) {
  char header[kVolumeHeaderSize] = {};
  Status status = MD_ReadVolumeHeader(volume, header);
  MUM_ClearIdentity(identity);
  if (!status) {
    MUM_SetTagFromHeader(identity, header, 0);
  } else if (status.code() == kMdBlank) {
    MUM_SetTagFromKind(identity, MD_VolumeKind(volume));
  } else if (status.code() == kMdUnformatted) {
    SetTag(identity, kTagUnformatted);
  } else {
    SetTag(identity, kTagUnknown);
  }
}

void MUM_IdentityOfDrive(MediaIdentity* identity, MediaDevice* drive) {
  MUM_ClearIdentity(identity);
  // When this gives false, the identity comes from the header of the drive's current volume
  // instead, and stays cleared if there is no such volume.
  if (!MD_RefreshMediaInfo(drive, 0, 0)) {
    if (drive->current_volume != nullptr) {
      MUM_IdentityFromTapeHeader(identity, drive->current_volume);
    }
    return;
  }
  // The order matters: the label is fetched only once the medium is known to be formatted and not
  // blank.
  if (!MD_MediaFormatted(drive)) {
    SetTag(identity, kTagUnformatted);
  } else if (!MD_MediaBlank(drive)) {
    char label[kVolumeLabelSize] = {};
    MD_MediaLabel(drive, label);
    MUM_SetTagFromHeader(identity, label, MD_MediaKind(drive));
  } else {
    MUM_SetTagFromKind(identity, MD_MediaKind(drive));
  }
}

// The first condition that holds decides: cleaning, unformatted, label unknown, then labelled or
// blank. A cleaning medium thus gets its tag whatever its other fields say.
void MUM_IdentityOfElement(MediaIdentity* identity, const Mald* element) {
  MUM_ClearIdentity(identity);
  if (element->cleaning) {
    SetTag(identity, kTagCleaning);
  } else if (!element->formatted) {
    SetTag(identity, kTagUnformatted);
  } else if (element->label_unknown) {
    SetTag(identity, kTagUnknown);
  } else if (!element->blank) {
    // One byte longer than the element's label and zeroed, because a label that fills its field
    // carries no terminator.
    char label[kMaldLabelSize + 1] = {};
    std::memcpy(label, element->label, kMaldLabelSize);
    MUM_SetTagFromHeader(identity, label, 1);
  } else {
    // A blank element counts as blank-label unless its drive can tell more. That needs a nonzero
    // side in a drive element, the changer entry point, a device and a volume; if one of them is
    // missing, this default stands.
    uint32_t kind = kMediaKindBlankLabel;
    if (element->changer != nullptr && element->side != 0 &&
        SD_IsDriveElement(element->changer, element->element)) {
      auto in_device = MUM_ChangerEntry<decltype(&MALD_InDevice)>(kAldOrdMaldInDevice);
      MediaDevice* drive = in_device != nullptr ? in_device(const_cast<Mald*>(element)) : nullptr;
      MdVolume* volume = drive != nullptr ? MD_GetVolume(drive, 1) : nullptr;
      if (volume != nullptr) kind = MD_VolumeKind(volume);
    }
    MUM_SetTagFromKind(identity, kind);
  }
}

// Two media with the same condition tag are equal whatever their names, so two unknown media match
// each other. Otherwise the tags must agree exactly and the names without regard to case: "Week1"
// equals "WEEK1" under the same tag.
bool MUM_SameIdentity(const MediaIdentity& a, const MediaIdentity& b) {
  for (const char* t : {kTagCleaning, kTagBlankLabel, kTagBlank, kTagUnformatted, kTagUnknown}) {
    if (TagIs(a.tag, t) && TagIs(b.tag, t)) return true;
  }
  return std::strncmp(a.tag, b.tag, kMediaTagSize - 1) == 0 &&
         strncasecmp(a.name, b.name, kMediaNameSize - 1) == 0;
}

void MUM_CandidateNameText(const MediaCandidate& candidate, char* buffer, size_t size) {
  const MediaIdentity& id = candidate.identity;
  // A placeholder with neither a name nor a condition tag stands for any medium, and gets the
  // resource text for that. If that text cannot be fetched, the result is empty.
  if (candidate.placeholder != 0 && id.name[0] == '\0' && !IsKindTag(id.tag)) {
    std::string any;
    Copy(buffer, size, FetchText(kMumAnyName, &any) ? any : std::string());
    return;
  }
  Copy(buffer, size, std::string(id.name, strnlen(id.name, sizeof id.name)));
}

void MUM_CandidateText(const MediaCandidate& candidate, char* buffer, size_t size) {
  // The zeroed copy guarantees a terminator for MUM_TagText, whatever the last byte of the
  // candidate's tag field holds.
  char tag[kMediaTagSize] = {};
  std::memcpy(tag, candidate.identity.tag, kMediaTagSize - 1);
  char tag_text[kMediaIdentityTextSize] = {};
  MUM_TagText(tag, tag_text, sizeof tag_text);
  char name[kMediaIdentityTextSize] = {};
  MUM_CandidateNameText(candidate, name, sizeof name);
  Copy(buffer, size, std::string(tag_text) + name);
}

StatusCode MUM_CandidateStateId(const MediaCandidate& candidate) {
  const uint32_t flags = candidate.flags;
  if (MUM_IsClean(flags)) return kMumStateReady;
  if (MUM_IsQualified(flags)) return kMumStateUsable;
  // The masked bits are compared as a whole. A candidate with the no-drive or refused value plus a
  // further bit of the mask matches neither and is reported as not usable.
  const uint32_t high = flags & kCandQualifiedMask;
  if (high == kCandNoDrive) return kMumStateNoDrive;
  if (high == kCandRefused) return kMumStateRefused;
  return kMumStateNotUsable;
}

void MUM_CandidateStateText(const MediaCandidate& candidate, char* buffer, size_t size) {
  std::string text;
  Copy(buffer, size, FetchText(MUM_CandidateStateId(candidate), &text) ? text : std::string());
}

// A drive takes precedence over a changer element. An element that is neither a cleared-label,
// drive nor slot element leaves the text empty.
void MUM_LocationText(const MediaCandidate& candidate, char* buffer, size_t size) {
  char text[kLocationTextSize] = {};
  if (MUM_InDrive(candidate)) {
    const Mald& e = candidate.element;
    const bool other_side = MUM_InChanger(candidate) && candidate.has_element &&
                            e.changer != nullptr && SD_IsTwoSided(e.changer) && e.side == 0;
    // Both forms are ten characters wide so that columns line up. For a two-sided changer, angle
    // brackets mark side 0: "TAPE1" becomes "<TAPE1   >".
    std::snprintf(text, sizeof text, other_side ? "<%-8.8s>" : "%-10.10s", candidate.drive_name);
  } else if (MUM_InChanger(candidate) && candidate.has_element &&
             candidate.element.changer != nullptr) {
    const Mald& e = candidate.element;
    std::string place;
    if (SD_ElementLabelCleared(e.changer, e.element)) {
      FetchText(kMumPlaceMailSlot, &place);
    } else if (SD_IsDriveElement(e.changer, e.element)) {
      FetchText(kMumPlaceDrive, &place);
    } else if (SD_IsSlotElement(e.changer, e.element)) {
      std::string slot;
      const bool have = FetchText(kMumPlaceSlot, &slot);
      // The number follows the slot wording directly and appears even if that wording cannot be
      // fetched. Slot number 2 on a nonzero side of a two-sided changer ends in "3A".
      place = (have ? slot : std::string()) + std::to_string(SlotNumber(e) + 1);
      if (SD_IsTwoSided(e.changer)) place += SideLetter(e);
    }
    Copy(text, sizeof text, place);
  }
  Copy(buffer, size, text);
}

// Unlike MUM_LocationText, the wording is returned as a text identifier and the field carries the
// variable part. For a medium in a drive the identifier stays 0 and the field is the drive name.
void MUM_LocationField(MediaManager* manager, const MediaCandidate& candidate, char* buffer,
                       size_t size, StatusCode* identifier) {
  *identifier = 0;
  std::string field;
  if (MUM_InDrive(candidate)) {
    field.assign(candidate.drive_name, strnlen(candidate.drive_name, sizeof candidate.drive_name));
  } else if (MUM_InChanger(candidate) && candidate.has_element &&
             candidate.element.changer != nullptr) {
    const Mald& e = candidate.element;
    if (SD_ElementLabelCleared(e.changer, e.element)) {
      *identifier = kMumPlaceMailSlot;
    } else if (SD_IsDriveElement(e.changer, e.element)) {
      *identifier = kMumPlaceDrive;
    } else if (SD_IsSlotElement(e.changer, e.element)) {
      *identifier = kMumPlaceSlot;
      field = std::to_string(SlotNumber(e) + 1);
      if (SD_IsTwoSided(e.changer)) field += SideLetter(e);
    }
    MdSession* session = manager != nullptr ? manager->session : nullptr;
    Ald* ald = candidate.changer;
    // With more than one changer a slot number alone is ambiguous, so the logical name of the
    // changer's first drive is added: "3A" becomes "3A  (TAPE1)". If that drive has no entry, the
    // field stays without it.
    if (session != nullptr && session->changers->count > 1 && ald->drives != nullptr &&
        ald->drives->count > 0) {
      MediaDevice* first = nullptr;
      DriveEntry entry{};
      if (CL_Get(ald->drives, 0, &first).ok() && MUM_FindDriveEntry(manager, first, &entry)) {
        field += "  (";
        field.append(entry.logical_name, strnlen(entry.logical_name, sizeof entry.logical_name));
        field += ")";
      }
    }
  }
  Copy(buffer, size, field);  // bounded to the field
}

void MUM_MarkText(const MediaCandidate& candidate, char* buffer, size_t size) {
  const bool unknown = MUM_InChanger(candidate) && candidate.has_element &&
                       (candidate.element.label_unknown || candidate.element.label_read_failed);
  Copy(buffer, size, unknown ? "?" : "");
}

void MUM_SlotText(const MediaCandidate& candidate, char* buffer, size_t size) {
  Copy(buffer, size,
       std::string(candidate.slot_text, strnlen(candidate.slot_text, 8)));
}

void MUM_MediaTypeText(const MediaCandidate& candidate, char* buffer, size_t size) {
  if (candidate.media_type == 0) {
    Copy(buffer, size, "Unknown");
    return;
  }
  std::string text;
  // Media types share their numbers with message texts of this module. A type without a text, say
  // 37, falls back to "Unknown(ID = 37)", after FetchText has reported the failure.
  if (FetchText(MakeStatusCode(kMdModule, candidate.media_type), &text)) {
    Copy(buffer, size, text);
    return;
  }
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "Unknown(ID = %d)", candidate.media_type);
  Copy(buffer, size, fallback);
}

// Hides a candidate that is marked present but is in neither a drive nor a changer. One that is
// not present is listed wherever it is.
bool MUM_IsListed(const MediaManager*, const MediaCandidate& candidate) {
  return !(candidate.present != 0 && !MUM_InDrive(candidate) && !MUM_InChanger(candidate));
}

// An unlisted candidate returns success with *listed 0 and the item untouched, so callers must
// test *listed before using the item.
Status MUM_FillPromptItem(MediaManager* manager, uint32_t place, PromptListItem* item,
                          uint32_t* listed) {
  *listed = 0;
  MediaCandidate candidate{};
  Status status;
  if (!ReadCandidate(manager, place, &candidate, &status)) return status;
  if (!MUM_IsListed(manager, candidate)) return Status();
  *listed = 1;
  char mark[4] = {};
  MUM_MarkText(candidate, mark, sizeof mark);
  item->question[0] = mark[0] != '\0' ? 1 : 0;
  item->zero[0] = 0;
  item->drive_and_changer[0] = MUM_InDrive(candidate) && MUM_InChanger(candidate) ? 1 : 0;
  item->has_changer[0] = MUM_InChanger(candidate) ? 1 : 0;
  // This is the place in the candidate list, not the row shown, so skipped candidates do not shift
  // it. Numbers are stored as little-endian bytes.
  StoreLe32(item->index, place);
  StoreLe16(item->media_type, candidate.media_type);
  StoreLe32(item->state_text_id, MUM_CandidateStateId(candidate));
  StatusCode location_id = 0;
  char location[kPromptLocationSize] = {};
  MUM_LocationField(manager, candidate, location, sizeof location, &location_id);
  StoreLe32(item->location_text_id, location_id);
  StoreLe32(item->first_amount, 0);
  StoreLe32(item->second_amount, 0);
  char text[kPromptTextSize] = {};
  MUM_CandidateText(candidate, text, sizeof text);
  // Copies the whole fixed field, so the local buffer must be at least as large as the field; the
  // zero fill keeps stray bytes out of the item.
  std::memcpy(item->description, text, sizeof item->description);
  char slot[kPromptSlotSize] = {};
  if (manager->changer_present != 0) MUM_SlotText(candidate, slot, sizeof slot);
  std::memcpy(item->slot, slot, sizeof item->slot);
  std::memcpy(item->location, location, sizeof item->location);
  return Status();
}

// The line is emptied first. An unlisted candidate, or a format text that cannot be fetched,
// therefore gives success with an empty line.
Status MUM_CandidateListLine(MediaManager* manager, uint32_t place, char* line, size_t size) {
  Copy(line, size, "");
  MediaCandidate candidate{};
  Status status;
  if (!ReadCandidate(manager, place, &candidate, &status)) return status;
  if (!MUM_IsListed(manager, candidate)) return Status();
  const bool changer = manager->changer_present != 0;
  std::string format;
  if (!FetchText(changer ? kListLineFormatChanger : kListLineFormat, &format)) return Status();
  char mark[4], text[kCandidateTextSize], state[64], slot[16], type[64], location[kLocationTextSize];
  MUM_MarkText(candidate, mark, sizeof mark);
  MUM_CandidateText(candidate, text, sizeof text);
  MUM_CandidateStateText(candidate, state, sizeof state);
  MUM_SlotText(candidate, slot, sizeof slot);
  MUM_MediaTypeText(candidate, type, sizeof type);
  MUM_LocationText(candidate, location, sizeof location);
  // The arguments travel in a status so that the checked formatter applies
  // the text: a text from the file never becomes a printf format.
  Status arguments = changer ? STATUS_New(0, nullptr, "%s%s%s%s%s%s", mark, text, state, slot,
                                          type, location)
                             : STATUS_New(0, nullptr, "%s%s%s%s%s", mark, text, state, type,
                                          location);
  EH_FormatWithArguments(arguments.get(), format.c_str(), line, size);
  return Status();
}

}  // namespace orv
