// One catalogue copy: its media data session, the directories above the
// catalogue and its files.
#include <cstdlib>
#include <cstring>

#include "foundation/exit_handlers.h"
#include "mover/catalogue_copies.h"
#include "mover/frame_stream.h"
#include "mover/session_index.h"
#include "mover/transfer_internal.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

constexpr uint32_t kStatusVolumeCatalogue = 0x210023;
constexpr uint32_t kStatusSetCatalogue = 0x21000A;
constexpr uint32_t kCatalogueOpenMode = 6;

// Releases what the copy holds but not the structure itself, which BS_DeleteCatalogueCopy frees.
void DestroyAtExit(void* copy) { BS_DestroyCatalogueCopy(static_cast<CatalogueCopy*>(copy)); }

// Stops at the 32-bit maximum instead of wrapping: 0xFFFFFFF0 + 0x20 is 0x100000010 in 64 bits and
// gives 0xFFFFFFFF.
uint32_t AddSaturated(uint32_t a, uint64_t b) {
  const uint64_t sum = uint64_t{a} + b;
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

// Writes the data set the scan entry names, like a backed-up one. One that
// changed while it was read (BS-32, reported with its name) leaves a copy
// that is not whole: the catalogue on the medium is no catalogue, and the
// copy fails with it (BS-36: the code alone reaches the job's result).
Status WriteOne(CatalogueCopy* copy, ScanEntry* entry, PathName* path, bool file) {
  bool fallback = false;
  bool changed = false;
  uint32_t bytes = 0;
  Status status = BS_ReadDataSetFromTarget(copy->target, entry, path, copy->framed, copy->scratch,
                                           copy->context, kCatalogueOpenMode, false, &fallback,
                                           &bytes, &changed);
  // Counted before the status is looked at, so the bytes of a data set that failed part way are
  // included.
  copy->written = AddSaturated(copy->written, bytes);
  if (!status && changed) status = STATUS_New(kBsCatalogueChanged, nullptr, "");
  if (status) return status;
  // Directories and files both count as data sets; only files go into the two figures that are
  // displayed.
  copy->data_sets = AddSaturated(copy->data_sets, 1);
  if (file) {
    copy->files = AddSaturated(copy->files, 1);
    copy->bytes = AddSaturated(copy->bytes, LoadLe32(entry->info + kScanValueAt + 12));
  }
  return nullptr;
}

}  // namespace

// A file whose path cannot be turned into a host path, or that cannot be examined, adds nothing,
// and a null database gives 0.
uint64_t BS_DatabaseFilesSize(Database* db) {
  uint64_t total = 0;
  if (db == nullptr || db->files == nullptr) return 0;
  PathName* path = PATH_New(kPathDefaultCapacity);
  for (DatabaseFile** file = db->files; *file != nullptr; ++file) {
    DB_BuildFilePath(*file, path);
    std::string host;
    platform::FileInfo info{};
    if (platform::ToHostPath(PATH_FullText(path), &host) && platform::StatFile(host, &info)) {
      total += info.size;
    }
  }
  PATH_Delete(path);
  return total;
}

void BS_InitCatalogueCopy(CatalogueCopy* copy, TargetServiceSession* target, PathName* path,
                          MdVolume* volume, CatalogueOperation* operation, WorkerDisplay* display,
                          BufferPool* pool, uint32_t kind, BsAbortCheck abort_check,
                          void* abort_argument) {
  // BS_DestroyCatalogueCopy tells from null pointers what was never made, so everything must start
  // as zero.
  std::memset(static_cast<void*>(copy), 0, sizeof(*copy));
  copy->target = target;
  copy->path = path;
  copy->volume = volume;
  copy->operation = operation;
  copy->display = display;
  copy->pool = pool;
  copy->kind = kind;
  // A null check is replaced, so the file loop can call it without testing.
  copy->abort_check = abort_check != nullptr ? abort_check : &BsNoAbort;
  copy->abort_argument = abort_argument;
}

CatalogueCopy* BS_NewCatalogueCopy(TargetServiceSession* target, PathName* path, MdVolume* volume,
                                   CatalogueOperation* operation, WorkerDisplay* display,
                                   BufferPool* pool, uint32_t kind, BsAbortCheck abort_check,
                                   void* abort_argument) {
  auto* copy = static_cast<CatalogueCopy*>(std::calloc(1, sizeof(CatalogueCopy)));
  if (copy == nullptr) return nullptr;
  BS_InitCatalogueCopy(copy, target, path, volume, operation, display, pool, kind, abort_check,
                       abort_argument);
  // If the process exits during a run, the handler still stops the writer and drops the media
  // session.
  EXIT_RegisterHandler(&DestroyAtExit, copy);
  return copy;
}

// Works on a half-built copy and after a finished run, since released members are set to null. The
// writer goes before the data session because its worker writes blocks to that session until it is
// stopped.
void BS_DestroyCatalogueCopy(CatalogueCopy* copy) {
  if (copy == nullptr) return;
  delete copy->framed;
  copy->framed = nullptr;
  if (copy->writer != nullptr) {
    FDM_DeleteWriter(copy->writer);
    copy->writer = nullptr;
  }
  BsDropDataSession(copy->volume, &copy->data_session, false);
  std::free(copy->scratch);
  copy->scratch = nullptr;
  if (copy->context != nullptr) {
    SI_DeleteContext(copy->context);
    copy->context = nullptr;
  }
}

// The handler is withdrawn first, so that it cannot run on freed memory.
void BS_DeleteCatalogueCopy(CatalogueCopy* copy) {
  if (copy == nullptr) return;
  (void)EXIT_UnregisterHandler(&DestroyAtExit, copy);
  BS_DestroyCatalogueCopy(copy);
  std::free(copy);
}

Status BS_CheckCatalogueSpace(CatalogueCopy* copy) {
  double remaining = MD_VolumeRemaining(copy->volume);
  // At -1.0 the free space from the volume's statistics is used instead.
  if (remaining == -1.0) {
    MdVolumeFigures figures{};
    Status status = MD_VolumeStatistics(copy->volume, &figures);
    if (status) return status;
    remaining = figures.free_space;
  }
  const uint64_t size = BS_DatabaseFilesSize(copy->operation->history);
  // Only the stored size is capped. For files of 5 GiB it becomes 0xFFFFFFFF, while the comparison
  // below uses the full 5368709120; a size equal to the remaining space still fits.
  copy->catalogue_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  if (remaining < static_cast<double>(size)) return STATUS_New(kBsNoRoomForCatalogue, nullptr, "");
  return nullptr;
}

// Makes the session, the writer and the framing together. BS_RunCatalogueCopy takes a data session
// that is set to mean that the writer exists too.
Status BS_OpenCatalogueMediaSession(CatalogueCopy* copy) {
  CatalogueOperation* op = copy->operation;
  const char* name = copy->kind == kCatalogueVolume ? op->volume_session_name : op->set_session_name;
  const std::string location = copy->kind == kCatalogueVolume ? BsDisplayName(op->own_target) : "";
  Status status =
      BsOpenWriteSession(copy->volume, name, copy->target, location.c_str(), &copy->data_session);
  if (status) return status;
  // With the early warning tolerated, the writer's task turns that answer into success, so the
  // catalogue can still be written near the end of the medium.
  copy->writer =
      FDM_NewWriter(copy->data_session, copy->pool, kFdmStreamMode | kFdmTolerateEarlyWarning, 0);
  FDM_SetAbortCheck(&copy->writer->common, copy->abort_check, copy->abort_argument);
  copy->framed = new FramedBlockWriter(copy->writer, true);
  return nullptr;
}

Status BS_ResolveCatalogueDirectory(CatalogueCopy* copy) {
  PathName* path = copy->path;
  // The pattern and every directory come off; each level is put back in turn.
  const int components = PATH_PopAll(path);
  Status status;
  // For directories A and B and a pattern, three components come off. The passes write the root, A
  // and A/B; the last pass puts nothing back, so the pattern is never scanned as a directory.
  for (int level = 0; level < components && !status; ++level) {
    ScanEntry* entry = nullptr;
    status = OVSM_ScanBeginAt(copy->target, path, &entry);
    if (!status) {
      BsShowPath(copy->display, path, false);
      status = WriteOne(copy, entry, path, false);
      // The entry is released whether or not it was written, and the result is dropped so that the
      // write's status survives.
      Status ended = OVSM_ScanEnd(copy->target, &entry);
      ended.reset();
    }
    if (!status && level + 1 < components) (void)PATH_RedoOne(path);
  }
  // The path names the directory and the pattern again.
  PATH_Redo(path, components);
  return status;
}

Status BS_CopyMatchingFiles(CatalogueCopy* copy) {
  TargetServiceSession* target = copy->target;
  PathName* path = copy->path;
  char pattern[kMaxComponentLength + 1] = {};
  // The pattern comes off so that the scan base is the directory alone, and goes back on before
  // the scan name is built from the full path.
  PATH_Pop(path, pattern, sizeof pattern);
  Status status = OVSM_SetScanBase(target, path, 1);
  PATH_RedoOne(path);
  if (!status) status = OVSM_BuildScanName(target, path, 17);
  // No scan has begun yet, so there is none to end.
  if (status) return status;
  StoreLe32(target->scan_control + kScanControlTypeAt, 1);
  // Directories are left out here: those on the way to the files were written by
  // BS_ResolveCatalogueDirectory.
  target->scan_control[kScanControlNoDirectoriesAt] = 1;
  ScanEntry* entry = nullptr;
  status = OVSM_ScanBeginShallow(target, &entry);
  while (!status && entry != nullptr) {
    PathName* name = nullptr;
    status = OVSM_EntryName(entry, target->name_space.type, &name);
    if (!status) {
      BsShowPath(copy->display, name, true);
      status = WriteOne(copy, entry, name, true);
      platform::FailpointReach("mover-catalogue-copy");
    }
    PATH_Delete(name);
    if (status) break;
    BsShowAmounts209(copy->display, copy->files, copy->bytes);
    // Asked between files, so an abort takes effect after the current file has been handed to the
    // writer.
    status = copy->abort_check(copy->abort_argument);
    if (!status) status = OVSM_ScanNextShallow(target, &entry);
  }
  // The scan reports its end through this code, so it is no failure. A directory without matching
  // files therefore gives a successful copy of 0 files.
  if (STATUS_HasCode(status.get(), kOvsmNoDataSet)) status.reset();
  Status ended = OVSM_ScanEnd(target, &entry);
  ended.reset();
  return status;
}

Status BS_CopyCatalogueFiles(CatalogueCopy* copy) {
  Status status = BS_ResolveCatalogueDirectory(copy);
  if (!status) status = BS_CopyMatchingFiles(copy);
  return status;
}

Status BS_RunCatalogueCopy(CatalogueCopy* copy) {
  BsShowStatus(copy->display, copy->kind == kCatalogueVolume ? kStatusVolumeCatalogue
                                                             : kStatusSetCatalogue,
               nullptr);
  BsShowAmounts209(copy->display, 0, 0);
  copy->context = SI_NewContext();
  copy->context->first_session_flag = 1;
  copy->context->second_session_flag = 1;
  copy->scratch = static_cast<uint8_t*>(std::malloc(kBsScratchSize));
  // The context is left for BS_DestroyCatalogueCopy, and the target's name space has not been
  // touched yet.
  if (copy->scratch == nullptr) return STATUS_NewErrno(12);

  TargetServiceSession* target = copy->target;
  // The session may be the request's own, so its name space is remembered here and put back at the
  // end, after a failure too.
  const int32_t kept_name_space = target->name_space.type;
  Status dropped = OVSM_CheckNameSpace(target, 0);
  dropped.reset();
  dropped = BS_SetTargetOption(target, 14, 0x4000);
  dropped.reset();

  Status status;
  // Only the volume copy checks the space, because the size is taken from the history database.
  if (copy->kind == kCatalogueVolume) status = BS_CheckCatalogueSpace(copy);
  if (!status) status = BS_OpenCatalogueMediaSession(copy);
  if (!status) status = BS_CopyCatalogueFiles(copy);
  if (copy->data_session != nullptr) {
    // Counts files only; copy->data_sets would include the directories.
    MD_SessionDescriptor(copy->data_session)->data_sets = copy->files;
    // Runs even after a failed copy, since blocks may still be with the worker. A failed write
    // replaces the earlier status.
    Status finished = FDM_FinishWriter(copy->writer);
    if (finished) status = std::move(finished);
    delete copy->framed;
    copy->framed = nullptr;
    // Deleting the writer stops its worker and gives its buffers back to the pool, which the
    // session index needs next for the same data session.
    FDM_DeleteWriter(copy->writer);
    copy->writer = nullptr;
    // The index is written only when the files and all their blocks succeeded.
    if (!status) {
      status = SI_WriteSessionIndex(copy->context, copy->data_session, copy->pool);
      if (status) {
        STATUS_Chain(&status, STATUS_New(kBsIndexFailed, nullptr, "%s",
                                         MD_DataSessionName(copy->data_session)));
      }
    }
    if (!status) status = MD_SessionClose(copy->data_session);
    // One failure at any step up to here drops the session instead of closing it as complete.
    if (status) {
      BsDropDataSession(copy->volume, &copy->data_session, true);
    } else {
      MD_CloseDataSession(copy->data_session);
      copy->data_session = nullptr;
    }
  }
  // Released and set to null here, so the later destroy finds nothing left to free.
  std::free(copy->scratch);
  copy->scratch = nullptr;
  SI_DeleteContext(copy->context);
  copy->context = nullptr;
  dropped = OVSM_CheckNameSpace(target, kept_name_space);
  dropped.reset();
  return status;
}

}  // namespace orv
