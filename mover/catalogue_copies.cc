// The two catalogue copies of a request: the volume's history database and
// the System Control Database.
#include "mover/catalogue_copies.h"

#include "database/core/database.h"
#include "mover/locator.h"
#include "mover/transfer_internal.h"
#include "runtime/location_ops.h"

namespace orv {
namespace {

// A null location gives an empty text, so the messages can be built without a test.
std::string LocationText(const NetLocation* location) {
  char text[kLocTextSize] = {};
  if (location != nullptr) LOC_GetText(location, text, sizeof text);
  return text;
}

// Makes, guards, runs and deletes one copy.
Status RunCopy(CatalogueMover* mover, CatalogueOperation* operation, TargetServiceSession* target,
               PathName* path, uint32_t kind) {
  // The copy borrows the path and the target; deleting the copy frees neither, and the callers
  // still use the path in their messages.
  CatalogueCopy* copy = BS_NewCatalogueCopy(target, path, mover->volume, operation, mover->display,
                                            mover->pool, kind, mover->abort_check,
                                            mover->abort_argument);
  if (copy == nullptr) return STATUS_NewErrno(12);
  Status status = BS_RunCatalogueCopy(copy);
  // The code is noted before the callers chain their own status to it. A success leaves the field
  // alone, so a failure of an earlier copy in the same operation stays visible.
  if (status) operation->failure = status.code();
  BS_DeleteCatalogueCopy(copy);
  return status;
}

// The directory as a target location and path with the pattern appended.
Status CataloguePath(PathName* directory, const char* pattern, NetLocation* location,
                     PathName** path) {
  // The path belongs to the caller, which deletes it even when the pattern did not fit.
  Status status = AP_BuildTargetName(directory, location, path);
  if (!status && PATH_Append(*path, pattern) != 0) {
    status = STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", pattern, 0u);
  }
  return status;
}

}  // namespace

// Returns a failure only when the path cannot be built or the history cannot be closed. A missing
// target or a failed copy is reported here, and the result is still success.
Status APBU_CopyVolumeCatalogue(CatalogueMover* mover, CatalogueOperation* operation) {
  // Location and target stay in the mover after this call, so that APBU_CopySetCatalogue can reuse
  // the connection when its directory lies at the same location.
  if (mover->catalogue_location == nullptr) mover->catalogue_location = LOC_New();
  PathName* path = nullptr;
  Status status = CataloguePath(mover->history_directory, "AV*.OVC", mover->catalogue_location, &path);
  if (!status) {
    TargetServiceSession* target = nullptr;
    // A directory at the request's own location is read through the session that is already open;
    // otherwise one is located.
    if (LOC_Compare(mover->catalogue_location, mover->request_location) == 0) {
      target = mover->request_target;
    } else {
      Status found = AP_LocateDataSet(mover->connections, mover->catalogue_location,
                                      &mover->catalogue_target);
      // The target stays null here, which skips the copy without touching the result.
      if (found) {
        STATUS_Chain(&found, STATUS_New(kApbuVolumeCatalogueTargetMissing, nullptr, "%s%s",
                                        LocationText(mover->catalogue_location).c_str(),
                                        LocationText(mover->request_location).c_str()));
        BsReport(std::move(found));
      } else {
        target = mover->catalogue_target;
      }
    }
    if (target != nullptr) {
      // The history's files are closed while they are copied.
      if (operation->close_history != nullptr) status = operation->close_history(operation->object);
      // If closing failed, neither the copy nor the reopening is tried, and the failure goes to
      // the caller.
      if (!status) {
        Status copied = RunCopy(mover, operation, target, path, kCatalogueVolume);
        if (copied) {
          STATUS_Chain(&copied, STATUS_New(kApbuVolumeCatalogueFailed, nullptr, "%s%s",
                                           LocationText(mover->request_location).c_str(),
                                           BsPathText(path).c_str()));
          BsReport(std::move(copied));
        } else {
          operation->volume_catalogue_copied = 1;
        }
        // Runs after a failed copy too, because the files were closed either way. Its own result
        // is dropped.
        if (operation->activate_history != nullptr) {
          Status dropped = operation->activate_history(operation->object);
          dropped.reset();
        }
      }
    }
  }
  PATH_Delete(path);
  if (status) {
    STATUS_Chain(&status, STATUS_New(kApbuVolumeCatalogueFailed, nullptr, "%s%s",
                                     LocationText(mover->request_location).c_str(),
                                     BsPathText(mover->history_directory).c_str()));
  }
  return status;
}

// Fails only without a control database or when the path cannot be built; what goes wrong later is
// reported and the result is success.
Status APBU_CopySetCatalogue(CatalogueMover* mover, CatalogueOperation* operation) {
  Database* control = mover->control;
  NetLocation location;
  LOC_Clear(&location);
  PathName* path = nullptr;
  Status status = control != nullptr
                      ? CataloguePath(control->directory, "AS??.OVC", &location, &path)
                      : STATUS_New(kApbuSetCatalogueFailed, nullptr, "%s", "");
  if (status) {
    PATH_Delete(path);
    // Without a control database the status already carries this code, and there is no directory
    // to name.
    if (control != nullptr) {
      STATUS_Chain(&status, STATUS_New(kApbuSetCatalogueFailed, nullptr, "%s",
                                       BsPathText(control->directory).c_str()));
    }
    return status;
  }
  TargetServiceSession* target = nullptr;
  // Set only for a connection made here, which tells it apart at the end from the sessions
  // borrowed from the mover.
  TargetServiceSession* owned = nullptr;
  // The choice goes from the request's session to the one kept by the volume copy, and only then
  // to a new connection.
  if (LOC_Compare(&location, mover->request_location) == 0) {
    target = mover->request_target;
  } else if (mover->catalogue_target != nullptr && mover->catalogue_location != nullptr &&
             LOC_Compare(&location, mover->catalogue_location) == 0) {
    target = mover->catalogue_target;
  } else {
    Status found = AP_LocateDataSet(mover->connections, &location, &owned);
    if (found) {
      STATUS_Chain(&found, STATUS_New(kApbuSetCatalogueTargetMissing, nullptr, "%s",
                                      LocationText(&location).c_str()));
      BsReport(std::move(found));
    }
    target = owned;
  }
  if (target != nullptr) {
    // The update bracket holds the database's lock for the time of the copy.
    Status copied = DB_BeginUpdate(control);
    if (!copied) {
      copied = RunCopy(mover, operation, target, path, kCatalogueSet);
      // Pairs with the successful begin above, whatever the copy answered; the result is dropped
      // so that the copy's status is the one reported.
      Status ended = DB_EndUpdate(control);
      ended.reset();
    }
    if (copied) {
      STATUS_Chain(&copied, STATUS_New(kApbuSetCatalogueFailed, nullptr, "%s", BsPathText(path).c_str()));
      BsReport(std::move(copied));
    }
  }
  // Borrowed sessions are left connected, since the mover still refers to them.
  if (owned != nullptr) {
    Status dropped = OVSM_Disconnect(mover->connections, owned);
    dropped.reset();
  }
  PATH_Delete(path);
  return nullptr;
}

}  // namespace orv
