// Data-set selection: whether the transfer writes a scanned data set (slot
// 11) and whether the data-set pass after it migrates one (slot 12). Both
// keep the history's path records and the rule stacks in step with the
// scan's directories, ask the Backup List, find the data set's backup rule
// and then ask the class's own rule (slots 17 and 18).
//
// Rule ages are signed seconds with sentinels: kAgeNever never,
// kAgeAlways always, kAgeSwitch decided by a switch or a fixed answer; other
// negative ages count from the first save or checkpoint (transfer) or from
// the migrate day (pass) instead of from the data set's own date.
#pragma once

#include <cstdint>

#include "foundation/date_time.h"
#include "mover/operation_classes.h"
#include "runtime/status.h"

namespace orv {

struct ParentStack;

inline constexpr int32_t kAgeNever = 0x7FFFFFFD;
inline constexpr int32_t kAgeSwitch = 0x7FFFFFFF;
inline constexpr int32_t kAgeAlways = -1;  // 0xFFFFFFFF

Status APBU_OpSelectForTransfer(OperationObject* op, PathName* path, uint32_t size,
                                uint32_t modified, const DateTime* date_time3,
                                const DateTime* date_time1, uint32_t parent, uint32_t* take);
// The transfer's decision for a data set that its walk missed (one that
// entered a directory after the walk had listed it), asked once the walk has
// ended: as APBU_OpSelectForTransfer, with the rule stacks built from the
// data set's whole path (the walk's own directory order is over) and
// without the notes the rules give of a data set they skip. A directory is
// taken, as every directory the transfer meets, and changes nothing in the
// history.
Status APBU_OpSelectMissed(OperationObject* op, PathName* path, uint32_t size, uint32_t modified,
                           const DateTime* date_time3, const DateTime* date_time1, uint32_t parent,
                           uint32_t* take);
Status APBU_OpSelectForPass(OperationObject* op, PathName* path, uint32_t size,
                            const DateTime* date_time3, const DateTime* date_time1,
                            uint32_t parent, uint32_t* take);

// The class rules (slots 17 and 18). They expect the data-set table's
// working record keyed (path index, name) and the backup rule found.
Status APBU_OpSelectForArchiveA(OperationObject* op, PathName* path, uint32_t size,
                                const DateTime* date_time3, const DateTime* date_time1,
                                uint32_t modified, uint32_t* take);
Status APBU_OpSelectForArchiveL(OperationObject* op, PathName* path, uint32_t size,
                                const DateTime* date_time3, const DateTime* date_time1,
                                uint32_t modified, uint32_t* take);
Status APBU_OpSelectForBackupChanged(OperationObject* op, PathName* path, uint32_t size,
                                     const DateTime* date_time3, const DateTime* date_time1,
                                     uint32_t modified, uint32_t* take);
Status APBU_OpSelectForBackupFull(OperationObject* op, PathName* path, uint32_t size,
                                  const DateTime* date_time3, const DateTime* date_time1,
                                  uint32_t modified, uint32_t* take);
Status APBU_OpSelectForBackupChangedNA(OperationObject* op, PathName* path, uint32_t size,
                                       const DateTime* date_time3, const DateTime* date_time1,
                                       uint32_t modified, uint32_t* take);
Status APBU_OpSelectForBackupFullNA(OperationObject* op, PathName* path, uint32_t size,
                                    const DateTime* date_time3, const DateTime* date_time1,
                                    uint32_t modified, uint32_t* take);
Status APBU_OpSelectForPassA(OperationObject* op, PathName* path, uint32_t size,
                             const DateTime* date_time3, const DateTime* date_time1,
                             uint32_t* take);
Status APBU_OpSelectForPassL(OperationObject* op, PathName* path, uint32_t size,
                             const DateTime* date_time3, const DateTime* date_time1,
                             uint32_t* take);
// The backup classes never migrate.
Status APBU_OpPassNothingA(OperationObject* op, PathName* path, uint32_t size,
                           const DateTime* date_time3, const DateTime* date_time1,
                           uint32_t* take);
Status APBU_OpPassNothingB(OperationObject* op, PathName* path, uint32_t size,
                           const DateTime* date_time3, const DateTime* date_time1,
                           uint32_t* take);

// Directory tracking.
Status APBU_OpEnterDirectory(OperationObject* op, PathName* path);
Status APBU_OpEnterPathLevel(OperationObject* op, ParentStack* stack, uint32_t path_index,
                             int32_t depth_change);
// The Backup List's answer: list-only gives 0 by default, else 1; a list
// rule that applies gives its Included byte.
Status APBU_OpInBackupList(OperationObject* op, uint32_t* take);
// The rotation mask shares a bit with Save rot bits and the data set (of
// `size` bytes, modified at date-time 3) is still what its newest save
// holds; reports kApbuSkippedInRotation when report-skips is 1.
bool APBU_OpCheckRotation(OperationObject* op, const DateTime* date_time3, uint32_t size,
                          PathName* path);
bool APBU_OpIsMigrationCandidate(OperationObject* op, uint32_t size, const DateTime* date_time3,
                                 const DateTime* date_time1, bool history_present);
uint32_t OVCLIB_CountBits32(uint32_t value);

}  // namespace orv
