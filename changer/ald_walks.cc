// Walks over the full elements of a changer: ALD_Do, the resumable
// ALD_DoUntil, and ALD_Learn, which loads media whose labels are unknown.
#include "changer/ald_internal.h"
#include "changer/device/media_device_helpers.h"

namespace orv {
namespace {

// Whether the element is to be visited; a failing SCSI question is a status.
Status ShouldVisit(Ald* ald, int32_t element, bool* visit) {
  *visit = false;
  // A nullptr return with *visit false means skip and go on, while a non-ok status ends the walk
  // in the callers, so the two outcomes must stay distinct.
  uint32_t usable = 0;
  if (const uint32_t code = SD_ElementUsable(ald->changer, element, &usable); code != 0) {
    return ALD_ScsiStatusToError(ald, code);
  }
  // Unusable and restricted elements are passed over with success, before the changer is asked
  // whether they are full.
  if (usable == 0 || ALD_IsRestricted(ald, element)) return nullptr;
  uint32_t full = 0;
  if (const uint32_t code = SD_IsFull(ald->changer, element, &full); code != 0) {
    return ALD_ScsiStatusToError(ald, code);
  }
  *visit = full != 0;
  return nullptr;
}

// A new Mald for the visit, refreshed from the drive for a drive's side 1.
Mald* VisitMald(Ald* ald, int32_t element, uint32_t side, Status* status) {
  Mald* mald = MALD_New(ald, element, side);
  // For side 0, and for elements that are not drives, *status keeps the caller's default, which
  // counts as ok. The Mald is returned even when the refresh fails, so the caller must delete it
  // on both paths.
  if (side == 1 && SD_IsDriveElement(ald->changer, element)) *status = MALD_RefreshFromDrive(mald);
  return mald;
}

// Passed through the walk's void pointer. The element callback can return only an int, so the
// Status travels back in result.
struct DoWalk {
  Ald* ald;
  AldVisit function;
  void* user;
  Status result;
};

Status DoSide(DoWalk* walk, int32_t element, uint32_t side) {
  Status status;
  Mald* mald = VisitMald(walk->ald, element, side, &status);
  if (status.ok()) status = Status(walk->function(walk->user, mald));
  // Deleted whether the refresh or the function failed or not, so a function given to ALD_Do must
  // not hold on to the Mald.
  MALD_Delete(mald);
  return status;
}

int DoElement(ScsiChanger*, int32_t element, void* context) {
  auto* walk = static_cast<DoWalk*>(context);
  bool visit = false;
  walk->result = ShouldVisit(walk->ald, element, &visit);
  if (!walk->result.ok()) return 1;
  if (!visit) return 0;
  // Side 1 comes first, and side 0 follows only on a two-sided changer and after side 1 succeeded.
  // ALD_DoUntil relies on the same order when it resumes.
  walk->result = DoSide(walk, element, 1);
  if (walk->result.ok() && SD_IsTwoSided(walk->ald->changer)) {
    walk->result = DoSide(walk, element, 0);
  }
  return walk->result.ok() ? 0 : 1;
}

// State of one resumable walk. kept owns the Mald the function held on to until ALD_DoUntil hands
// it over or deletes it.
struct UntilWalk {
  Ald* ald;
  AldVisitUntil function;
  void* user;
  bool only_side_0;  // for the first full element met
  Mald* kept;
  Status result;
};

// One side: *kept when the function kept the Mald.
Status UntilSide(UntilWalk* walk, int32_t element, uint32_t side, bool* kept) {
  *kept = false;
  Status status;
  Mald* mald = VisitMald(walk->ald, element, side, &status);
  if (!status.ok()) {
    MALD_Delete(mald);
    return status;
  }
  uint32_t keep = 0;
  // keep and the status are independent: a function may keep the Mald and also return an error,
  // and both then reach the caller.
  status = Status(walk->function(walk->user, &keep, mald));
  if (keep != 0) {
    walk->kept = mald;
    *kept = true;
  } else {
    MALD_Delete(mald);
  }
  return status;
}

int UntilElement(ScsiChanger*, int32_t element, void* context) {
  auto* walk = static_cast<UntilWalk*>(context);
  bool visit = false;
  walk->result = ShouldVisit(walk->ald, element, &visit);
  if (!walk->result.ok()) return 1;
  if (!visit) return 0;
  // Read and cleared before either side is visited, so it shapes one element only and later ones
  // get both sides.
  const bool only_side_0 = walk->only_side_0;
  walk->only_side_0 = false;
  bool kept = false;
  if (!only_side_0) {
    walk->result = UntilSide(walk, element, 1, &kept);
    if (kept || !walk->result.ok()) return 1;
    if (!SD_IsTwoSided(walk->ald->changer)) return 0;
  }
  walk->result = UntilSide(walk, element, 0, &kept);
  return (kept || !walk->result.ok()) ? 1 : 0;
}

struct LearnVisit {
  Ald* ald;
  MediaDevice* device;
  AldLearnFilter filter;
  AldLoaded loaded;
  void* user;
};

// Runs as the visit function of ALD_DoUntil. Setting *keep is left to the loaded callback, so
// media that are filtered out or already labelled never stop the walk.
StatusObject* LearnOne(void* context, uint32_t* keep, Mald* mald) {
  auto* learn = static_cast<LearnVisit*>(context);
  *keep = 0;
  if (ALD_IsRestricted(learn->ald, mald->element)) return nullptr;
  if (mald->label_unknown == 0 && mald->label_read_failed == 0) return nullptr;
  if (learn->filter != nullptr && learn->filter(learn->user, mald) == 0) return nullptr;
  // A local copy, because ALD_LoadMedia takes the pointer's address. The next medium starts again
  // from the device the caller gave.
  MediaDevice* drive = learn->device;
  if (Status status(ALD_LoadMedia(learn->ald, &drive, mald)); !status.ok()) {
    return ToHandle(std::move(status));
  }
  if (learn->loaded == nullptr) return nullptr;
  return learn->loaded(learn->user, keep, MD_RefreshDeviceStatus(drive, 1));
}

}  // namespace

StatusObject* ALD_Do(Ald* ald, AldVisit function, void* user) {
  DoWalk walk{ald, function, user, nullptr};
  int32_t element = 0;
  SD_WalkElements(ald->changer, DoElement, &walk, &element);
  return ToHandle(std::move(walk.result));
}

StatusObject* ALD_DoUntil(Ald* ald, AldVisitUntil function, uint32_t* stopped, void* user,
                          Mald** resume) {
  UntilWalk walk{ald, function, user, false, nullptr, nullptr};
  int32_t element = 0;
  if (resume != nullptr && *resume != nullptr) {
    Mald* from = *resume;
    // On a two-sided changer, a Mald kept at element 7, side 1, resumes with side 0 of element 7;
    // one kept at side 0 resumes at element 8. A one-sided changer goes straight to element 8.
    if (SD_IsTwoSided(ald->changer) && from->side == 1) {
      element = from->element;
      walk.only_side_0 = true;
    } else {
      element = from->element + 1;
    }
    MALD_Delete(from);
    *resume = nullptr;
  }
  const int stop = SD_WalkElements(ald->changer, UntilElement, &walk, &element);
  // Set for an error as well as for a kept Mald, since both make the callback return 1. The
  // returned status tells them apart.
  if (stopped != nullptr) *stopped = stop != 0 ? 1 : 0;
  if (walk.kept != nullptr) {
    // Ownership of the kept Mald passes to the caller, who gives it back through resume to go on.
    // Without a place to put it, it is deleted here.
    if (resume != nullptr) {
      *resume = walk.kept;
    } else {
      MALD_Delete(walk.kept);
    }
  }
  return ToHandle(std::move(walk.result));
}

StatusObject* ALD_Learn(Ald* ald, MediaDevice* device, Mald** resume, AldLearnFilter filter,
                        AldLoaded loaded, void* user) {
  LearnVisit learn{ald, device, filter, loaded, user};
  // Not passed on: a caller of ALD_Learn sees a kept medium by *resume being set.
  uint32_t stopped = 0;
  return ALD_DoUntil(ald, LearnOne, &stopped, &learn, resume);
}

}  // namespace orv
