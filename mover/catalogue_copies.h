// Catalogue copies to media: after the data sets of a request, the files of
// the volume's File History Database ("AV*.OVC", session "DH<n>") and of the
// System Control Database ("AS??.OVC", session "DC<n>") go to the medium,
// each as a media data session of its own, moved through the target service
// that holds their directory exactly like backed-up data sets, every
// directory from the resource's root down to the catalogue directory first.
// A failed copy is reported; it does not fail the request.
#pragma once

#include <cstdint>

#include "database/control/system_control_db.h"
#include "database/core/file_history_db.h"
#include "mover/transfer_session.h"
#include "runtime/net_location.h"

namespace orv {

inline constexpr StatusCode kApbuSetCatalogueTargetMissing = MakeStatusCode(0x21, 0x2A);     // "%s"
inline constexpr StatusCode kApbuVolumeCatalogueTargetMissing = MakeStatusCode(0x21, 0x2B);  // "%s%s"
inline constexpr StatusCode kApbuVolumeCatalogueFailed = MakeStatusCode(0x21, 0x4E);         // "%s%s"
inline constexpr StatusCode kApbuSetCatalogueFailed = MakeStatusCode(0x21, 0x4F);            // "%s"

inline constexpr uint32_t kCatalogueVolume = 0;
inline constexpr uint32_t kCatalogueSet = 1;

// What the copies ask of the request's operation object.
struct CatalogueOperation {
  void* object = nullptr;
  const char* volume_session_name = "";  // "DH<n>"
  const char* set_session_name = "";     // "DC<n>"
  TargetServiceSession* own_target = nullptr;  // the request's target session (display location)
  Database* history = nullptr;                 // the history database whose files are copied
  Status (*close_history)(void* object) = nullptr;     // its files closed for the copy
  Status (*activate_history)(void* object) = nullptr;  // and opened again
  uint8_t volume_catalogue_copied = 0;
  // The code of the failure that kept a copy that was tried off the medium
  // (the first status of its chain); 0 when it was written. The catalogue's
  // files are no data sets of the volume: the job's end names the copy.
  uint32_t failure = 0;
};

struct CatalogueCopy {
  TargetServiceSession* target;
  PathName* path;  // the catalogue directory and the file pattern
  uint32_t catalogue_size;
  MdVolume* volume;
  MdDataSession* data_session;
  BlockWriter* writer;
  FramedBlockWriter* framed;
  TransferContext* context;
  uint8_t* scratch;
  CatalogueOperation* operation;
  WorkerDisplay* display;
  BufferPool* pool;
  uint32_t kind;
  uint32_t data_sets;
  uint32_t files;
  uint32_t bytes;
  uint32_t written;
  BsAbortCheck abort_check;
  void* abort_argument;
};

// The parts of the request the two copies use (the operation driver's).
struct CatalogueMover {
  TargetServiceConnectionList* connections = nullptr;
  NetLocation* request_location = nullptr;
  TargetServiceSession* request_target = nullptr;
  NetLocation* catalogue_location = nullptr;       // made by the volume catalogue copy
  TargetServiceSession* catalogue_target = nullptr;  // found for it; disconnected with the request
  PathName* history_directory = nullptr;           // of the current history database
  SystemControlDatabase* control = nullptr;
  MdVolume* volume = nullptr;
  WorkerDisplay* display = nullptr;
  BufferPool* pool = nullptr;
  BsAbortCheck abort_check = nullptr;
  void* abort_argument = nullptr;
};

Status APBU_CopyVolumeCatalogue(CatalogueMover* mover, CatalogueOperation* operation);
Status APBU_CopySetCatalogue(CatalogueMover* mover, CatalogueOperation* operation);

[[nodiscard]] CatalogueCopy* BS_NewCatalogueCopy(TargetServiceSession* target, PathName* path,
                                                 MdVolume* volume, CatalogueOperation* operation,
                                                 WorkerDisplay* display, BufferPool* pool,
                                                 uint32_t kind, BsAbortCheck abort_check,
                                                 void* abort_argument);
void BS_InitCatalogueCopy(CatalogueCopy* copy, TargetServiceSession* target, PathName* path,
                          MdVolume* volume, CatalogueOperation* operation, WorkerDisplay* display,
                          BufferPool* pool, uint32_t kind, BsAbortCheck abort_check,
                          void* abort_argument);
void BS_DeleteCatalogueCopy(CatalogueCopy* copy);
void BS_DestroyCatalogueCopy(CatalogueCopy* copy);
Status BS_RunCatalogueCopy(CatalogueCopy* copy);

// Steps.
Status BS_CheckCatalogueSpace(CatalogueCopy* copy);
Status BS_OpenCatalogueMediaSession(CatalogueCopy* copy);
Status BS_CopyCatalogueFiles(CatalogueCopy* copy);
Status BS_ResolveCatalogueDirectory(CatalogueCopy* copy);
Status BS_CopyMatchingFiles(CatalogueCopy* copy);

// The bytes of a database's files (those that exist).
uint64_t BS_DatabaseFilesSize(Database* db);

}  // namespace orv
