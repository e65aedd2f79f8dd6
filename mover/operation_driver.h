// The operation driver: performs one volume operation once the request's
// medium is mounted and its operation object built. It finds the target
// service of the volume, binds the operation to it and selects the name
// space, applies the migration candidates of the Eligible File Database,
// lets the operation prepare its lists, runs the transfer session, copies
// the catalogues to the medium, stores the statistics, and for archive and
// migration operations runs the data-set pass that deletes the moved data
// sets at the target or replaces them by migration stubs.
//
// The result is the request's chain: failures, or the notes BS-6 and BS-7
// when nothing failed, or else BS-33 when data sets were left out, passed
// over or changed while they were read (reported on its own beside a
// failure or BS-6 and BS-7, which decide the request's result first). The data-set pass runs only after a transfer without
// notes, so data sets left for another medium are never deleted or stubbed.
#pragma once

#include <cstdint>

#include "media/media_driver.h"
#include "mover/eligible_files.h"
#include "mover/operation_classes.h"
#include "runtime/net_location.h"
#include "runtime/status.h"

namespace orv {

struct BufferPool;
struct Database;
struct DatabaseFile;
struct Mover;
struct ScanEntry;
struct TargetServiceConnectionList;
struct TargetServiceSession;
struct WorkerDisplay;

inline constexpr StatusCode kApbuNotFound = MakeStatusCode(0x21, 0x29);       // APBU-41 "%s"
inline constexpr StatusCode kApbuNoDefaultNs = MakeStatusCode(0x21, 0x25);    // APBU-37 "%s"
inline constexpr StatusCode kApbuNsNotSelected = MakeStatusCode(0x21, 0x26);  // APBU-38 "%s"
inline constexpr StatusCode kApbuNsNotOffered = MakeStatusCode(0x21, 0x2C);   // APBU-44 "%s%s"
inline constexpr StatusCode kBsStubFailed = MakeStatusCode(0x2C, 0x10);       // BS-16 "%s%s"
inline constexpr StatusCode kBsDeleteFailed = MakeStatusCode(0x2C, 0x11);     // BS-17 "%s%s"
inline constexpr StatusCode kBsSessionFull = MakeStatusCode(0x2C, 0x06);      // BS-6
inline constexpr StatusCode kBsSomeLeftOver = MakeStatusCode(0x2C, 0x07);     // BS-7
// What a migration's data-set pass did, or why it did not run.
inline constexpr StatusCode kBsPassDone = MakeStatusCode(0x2C, 0x30);         // "%s%lu%lu"
inline constexpr StatusCode kBsPassSpaceFree = MakeStatusCode(0x2C, 0x31);    // "%s%lu%lu"
inline constexpr StatusCode kBsPassNotWhole = MakeStatusCode(0x2C, 0x32);     // "%s"
inline constexpr StatusCode kBsPassSpaceUnread = MakeStatusCode(0x2C, 0x33);  // "%s"
// Data sets the pass failed to delete or stub (each reported): the request
// ends with errors, and another attempt would not mend them.
inline constexpr StatusCode kBsPassFailures = MakeStatusCode(0x2C, 0x34);     // "%s%lu"
// Data sets the pass kept because a program may be writing them: one holds
// it open for writing, or whether one does cannot be told.
inline constexpr StatusCode kApbuKeptBeingWritten = MakeStatusCode(0x21, 0x89);  // "%s%s"
inline constexpr StatusCode kApbuKeptWritersUnknown = MakeStatusCode(0x21, 0x8A); // "%s%s"
// A stub took a migrated file's place, but right after its name held no stub
// any more (a save renamed over it): the file counts as deleted.
inline constexpr StatusCode kApbuStubTakenOver = MakeStatusCode(0x21, 0x8B);  // "%s%s"
inline constexpr StatusCode kDbFileSizeUnread = MakeStatusCode(0x08, 0x14);   // DB-20 "%s%s"
inline constexpr StatusCode kMdEndOfMediumWarning = 0x1400A6;

// Status lines of the driver.
inline constexpr uint32_t kLineRemoving = 0x210007;      // APBU-7
inline constexpr uint32_t kLineCheckEligible = 0x210036; // APBU-54
inline constexpr uint32_t kLineApplyEligible = 0x210038; // APBU-56

inline constexpr double kMinimumCatalogueSize = 1048576.0;

using MoverAbort = Status (*)(void* argument);

// What the driver runs around the operation object. The default steps are
// the data-set locator, the transfer session and the catalogue copies;
// tests put their own in place.
struct MoverSteps {
  Status (*locate)(Mover* mover, TargetServiceSession** session);
  // One transfer session: the files it recorded and their data bytes (what
  // the session record keeps) and the data session's statistics.
  Status (*transfer)(Mover* mover, OperationObject* op, uint32_t catalogue_size,
                     uint8_t* statistics88, uint32_t* data_sets, double* bytes);
  Status (*copy_volume_catalogue)(Mover* mover, OperationObject* op);
  Status (*copy_set_catalogue)(Mover* mover, OperationObject* op);
};

// The process's steps (null: the defaults). Returns the ones before.
const MoverSteps* APBU_SetMoverSteps(const MoverSteps* steps);
const MoverSteps* APBU_DefaultMoverSteps();

struct Mover {
  BufferPool* pool = nullptr;                      // borrowed
  WorkerDisplay* display = nullptr;                // borrowed
  MdVolume* volume = nullptr;                      // borrowed, or null
  uint16_t operation_code = 0;
  NetLocation* location = nullptr;                 // borrowed
  TargetServiceSession* target = nullptr;          // owned: disconnected at the end
  uint32_t verification_level = 1;
  uint8_t compression_option = 0;
  MoverAbort abort_callback = nullptr;
  void* abort_argument = nullptr;
  NetLocation* catalogue_location = nullptr;       // owned
  TargetServiceSession* catalogue_session = nullptr;  // owned
  TargetServiceConnectionList* connections = nullptr;  // borrowed: the process's list
  const MoverSteps* steps = nullptr;
  // Data sets of the request left out, passed over or changed while read
  // (the transfer step adds its session's count).
  uint32_t data_sets_missing = 0;
  // The status code of the failure that kept the volume catalogue's copy
  // ([kCatalogueVolume]) and the set catalogue's ([kCatalogueSet]) off the
  // medium; 0 when it was written or not tried.
  uint32_t catalogue_failures[2] = {0, 0};
};

Mover* APBU_NewMover(BufferPool* pool, WorkerDisplay* display, MdVolume* volume, uint16_t code,
                     NetLocation* location, uint32_t verification_level,
                     uint8_t compression_option, MoverAbort abort_callback, void* argument);
void APBU_InitMover(Mover* mover, BufferPool* pool, WorkerDisplay* display, MdVolume* volume,
                    uint16_t code, NetLocation* location, uint32_t verification_level,
                    uint8_t compression_option, MoverAbort abort_callback, void* argument);
// Disconnects both sessions (statuses dropped) and frees the catalogue
// location.
void APBU_DestroyMover(Mover* mover);
void APBU_DeleteMover(Mover* mover);

Status APBU_PerformRequest(Mover* mover, OperationObject* op);
// The Mover's display label gets "Done\n" for an empty chain, "Notes\n" for
// one in result class 0x210001 or 0x210003, else "Error\n".
void APBU_SetResultLine(Mover* mover, const StatusObject* chain);
Status APBU_PrepareOperation(Mover* mover, OperationObject* op);
// The Eligible File Database object is handed back at once (null when it
// could not be made) so that the caller deletes it.
Status APBU_ApplyMigrationDatabase(Mover* mover, OperationObject* op,
                                   EligibleFileDatabase** eligible);
Status APBU_StoreStatistics(Mover* mover, OperationObject* op, double data_sets, double bytes,
                            const uint8_t* session88, const uint8_t* volume80,
                            const uint8_t* drive72, const StatusObject* chain);

struct DataSetPass {
  TargetServiceSession* target;  // borrowed
  OperationObject* op;           // borrowed
  WorkerDisplay* display;        // borrowed
  uint32_t scanned;              // sum of scan value 5
  uint32_t handled;
  double bytes;                  // sum of scan value 4 of the data sets handled
  MoverAbort abort_callback;
  void* abort_argument;
  uint32_t deleted = 0;          // of `handled`: deleted at the target
  uint32_t stubbed = 0;          // of `handled`: replaced by a stub
  uint32_t failed = 0;           // taken, but neither deleted nor stubbed (errors)
};

DataSetPass* APBU_NewDataSetPass(TargetServiceSession* target, OperationObject* op,
                                 WorkerDisplay* display, MoverAbort abort_callback,
                                 void* argument);
void APBU_InitDataSetPass(DataSetPass* pass, TargetServiceSession* target, OperationObject* op,
                          WorkerDisplay* display, MoverAbort abort_callback, void* argument);
void APBU_ClearDataSetPass(DataSetPass* pass);
void APBU_DeleteDataSetPass(DataSetPass* pass);
Status APBU_RunDataSetPass(DataSetPass* pass);

// The progress estimate of a pass: the used blocks of the resource, less a
// twentieth; 0 when the resource information cannot be had.
uint32_t BS_EstimateTargetSize(TargetServiceSession* target);

// Sizes of a database's files.
Status DB_TotalFileSize(Database* db, double* total);
Status DB_AddTableFileSize(DatabaseFile* file, void* total);
Status DB_TableFileSize(DatabaseFile* file, double* size);

}  // namespace orv
