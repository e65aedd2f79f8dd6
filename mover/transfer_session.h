// Data-set transfer session: the data sets of one target-service resource
// moved onto the mounted volume as one media data session.
//
// The session scans the resource, lets the operation choose each data set,
// keeps room on the medium for the session index and the catalogue copy that
// follows, reads each data set from the target into SIDF frames through a
// writer stream, closes the media data session with its index, reads it back
// when asked, records the data sets in the history (and in the Backup List
// when some were left over) and only then marks them backed up at the target.
// Before the first data set goes into the history, the session's record is
// written: a history never names a session that has no record, however the
// recording ends (a killed worker, a controller gone).
//
// What is marked: each entry that is not marked failed and was not opened in
// the fallback mode, found again at its path in exactly the state the scan
// gave it when it was read (the same file, size, modification and change
// time; data_set_change.h). A data set whose copy failed stays in the index
// marked failed (mark 1) and is never recorded, listed or marked. A session
// that did not close with its index records, lists and marks nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/date_time.h"
#include "media/media_driver.h"
#include "mover/block_stream.h"
#include "mover/buffer_pool.h"
#include "mover/target_client.h"
#include "mover/transfer_context.h"
#include "runtime/path.h"
#include "runtime/status.h"

namespace orv {

struct AppContext;
struct WorkerDisplay;
class FramedBlockWriter;

inline constexpr uint32_t kModuleBs = 0x2C;
inline constexpr StatusCode kBsReadBackStart = MakeStatusCode(kModuleBs, 0x02);    // "%s"
inline constexpr StatusCode kBsReadBackDone = MakeStatusCode(kModuleBs, 0x03);     // "%s%s%s"
inline constexpr StatusCode kBsReadBackFailed = MakeStatusCode(kModuleBs, 0x04);   // "%s%s"
inline constexpr StatusCode kBsTargetFailed = MakeStatusCode(kModuleBs, 0x05);     // "%s"
inline constexpr StatusCode kBsMediumFull = MakeStatusCode(kModuleBs, 0x06);       // "%s%s"
inline constexpr StatusCode kBsFilesSkipped = MakeStatusCode(kModuleBs, 0x07);     // none
// Not one data set fitted: nothing was written on the medium (BS-6 or BS-7
// follows it in the chain).
inline constexpr StatusCode kBsMediumIsFull = MakeStatusCode(kModuleBs, 0x1A);    // BS-26
inline constexpr StatusCode kBsLargerThanMedium = MakeStatusCode(kModuleBs, 0x09); // "%s%s%g%g"
inline constexpr StatusCode kBsFileDoesNotFit = MakeStatusCode(kModuleBs, 0x0C);   // "%s%s%g%g%g"
inline constexpr StatusCode kBsFallbackOpen = MakeStatusCode(kModuleBs, 0x14);     // "%s%s"
inline constexpr StatusCode kBsInUse = MakeStatusCode(kModuleBs, 0x15);            // "%s%s"
inline constexpr StatusCode kBsAccessDenied = MakeStatusCode(kModuleBs, 0x16);     // "%s%s"
inline constexpr StatusCode kBsOpenFailed = MakeStatusCode(kModuleBs, 0x17);       // "%s%s%lu%s"
inline constexpr StatusCode kBsNoRoomForCatalogue = MakeStatusCode(kModuleBs, 0x18);
inline constexpr StatusCode kBsNotReadBack = MakeStatusCode(kModuleBs, 0x19);      // "%s%s"
inline constexpr StatusCode kBsVolumeNotReady = MakeStatusCode(kModuleBs, 0x1B);   // "%s%d%d"
inline constexpr StatusCode kBsReadFailed = MakeStatusCode(kModuleBs, 0x1C);       // "%s%s"
inline constexpr StatusCode kBsIndexFailed = MakeStatusCode(kModuleBs, 0x1D);      // "%s"
inline constexpr StatusCode kBsOpenRefused = MakeStatusCode(kModuleBs, 0x1E);      // "%s%s"
inline constexpr StatusCode kBsSystemInUse = MakeStatusCode(kModuleBs, 0x1F);      // "%s%s%s%s"
// A data set that changed while it was read: its copy is not whole, it is
// not recorded or marked backed up (its index entry is marked failed).
inline constexpr StatusCode kBsChangedWhileRead = MakeStatusCode(kModuleBs, 0x20);  // "%s%s"
inline constexpr StatusCode kBsRenamedWhileRead = MakeStatusCode(kModuleBs, 0x22);  // "%s%s"
// The target service could not keep the "backed up" marks (its place is not
// the user's own): the volume and the service's reason. Reported once a
// target session; the data sets stay unmarked.
inline constexpr StatusCode kBsMarksNotStored = MakeStatusCode(kModuleBs, 0x23);  // "%s%s"
// A catalogue file changed while its copy read it (BS-32 names it): the
// catalogue's copy is not whole, and the copy fails with this.
inline constexpr StatusCode kBsCatalogueChanged = MakeStatusCode(kModuleBs, 0x24);  // none
// How many data sets of the volume were left out, passed over or changed
// while they were read (the statuses before it name them).
inline constexpr StatusCode kBsDataSetsMissing = MakeStatusCode(kModuleBs, 0x21);   // "%s%lu"

// Results of the target service that the open tells apart.
inline constexpr uint32_t kSmsDataSetInUse = 0xFFFDFFF5;
inline constexpr uint32_t kSmsAccessDenied = 0xFFFDFFF6;
inline constexpr uint32_t kSmsResourceGone = 0xFFFA0219;
inline constexpr uint32_t kSmsResourceGone2 = 0xFFFA021A;
inline constexpr uint32_t kSmsSystemInUse = 0xFFFA0801;

inline constexpr uint32_t kBsScratchSize = 10240;
inline constexpr double kBsDataSetOverhead = 150.0;
inline constexpr double kBsMinimumRefreshStep = 2097152.0;
inline constexpr uint32_t kBsEntryFailed = 1;  // TransferEntry::mark

// What the session asks of the request's operation object (its class
// decides the switches; the driver fills this from it). A null callback
// does nothing and succeeds.
struct TransferOperation {
  void* object = nullptr;
  const char* session_name = "";  // "SV<n>" or "CP<n>"
  uint8_t directories_reported = 0;  // the transfer context's first session flag
  uint8_t first_changed = 0;         // scan only data sets changed since their mark
  uint8_t backup_option = 0;         // open mode 7 instead of 6
  uint8_t history_lookup = 0;        // record the data sets in the history
  int32_t name_space = 0;            // of the history's paths
  // Whether to take a data set: path, size (scan value 4), modified,
  // FID-116 and FID-68 date-times, has children, take out.
  Status (*select_for_transfer)(void* object, PathName* path, uint32_t size, bool modified,
                                const DateTime* fid116, const DateTime* fid68, bool children,
                                bool* take) = nullptr;
  // The same question, once the walk has ended, for a data set it missed
  // (one that entered a directory after the walk had listed it).
  Status (*select_missed)(void* object, PathName* path, uint32_t size, bool modified,
                          const DateTime* fid116, const DateTime* fid68, bool children,
                          bool* take) = nullptr;
  Status (*open_rules)(void* object) = nullptr;
  Status (*close_rules)(void* object) = nullptr;
  // The record of the session the medium now holds whole, written before
  // any of its data sets is recorded in the history: the files it holds,
  // their bytes and the session's statistics (88 bytes); written again
  // once every data set is recorded (`recorded`): only then does it get
  // its end time.
  Status (*record_session)(void* object, uint32_t files, double bytes,
                           const uint8_t* statistics88, bool recorded) = nullptr;
  // One data set written: path, size, its DOS date-time 3, fallback, children.
  Status (*record_data_set)(void* object, PathName* path, uint32_t size, const DateTime* time,
                            bool fallback, bool children) = nullptr;
  Status (*activate_history)(void* object) = nullptr;
  Status (*close_history)(void* object) = nullptr;
  Status (*open_backup_list)(void* object) = nullptr;
  Status (*add_backup_list_record)(void* object, PathName* path, uint32_t size,
                                   bool children) = nullptr;
};

using BsAbortCheck = Status (*)(void* argument);

// A directory that fitted while no media data session was open yet: its
// data set is held open at the target until a file fits (the directories
// held are then written first, in their order) or the scan ends, so that a
// medium that cannot take the next file gets no session at all.
struct BsHeldDirectory {
  uint32_t handle = 0;
  std::vector<uint8_t> info;   // copies of the scan entry's buffers
  std::vector<uint8_t> names;
  PathName* path = nullptr;    // owned
};
// Beyond this many, the session is opened for the next directory.
inline constexpr size_t kBsMostHeldDirectories = 32;

struct TransferSession {
  TargetServiceSession* target;
  MdVolume* volume;
  MdDataSession* data_session;
  uint32_t data_session_writing;  // the data session is being written
  BlockWriter* writer;
  FramedBlockWriter* framed;  // the frame layer over the writer
  BlockReader* reader;
  uint32_t catalogue_size;
  TransferOperation* operation;
  WorkerDisplay* display;
  BufferPool* pool;
  uint8_t* scratch;
  uint32_t checked_writing;
  uint32_t read_back;
  uint8_t compression_option;
  uint32_t data_sets;
  uint32_t files;
  uint32_t skipped_bytes;
  double bytes_moved;  // the sizes of the data sets moved, every byte
  double written;
  double refresh_point;
  double limit;
  TransferContext* context;
  BsAbortCheck abort_check;
  void* abort_argument;
  AppContext* application;  // its job log gets the scheduled totals; may be none
  uint32_t open_mode;
  uint32_t read_back_failures;  // entries the read-back could not read
  uint32_t elapsed_seconds;     // of the scan and copy
  // Data sets that this session was to take but that are not on the medium
  // whole: larger than a medium (BS-9), not opened or read (BS-21, -22,
  // -23, -28, -31), changed while read (BS-32), or skipped by the scan for
  // their name or because they were renamed or removed while the walk ran
  // (OVSM-8, OVSM-9), and directories read that took in data sets before
  // the walk ended (OVSM-10).
  uint32_t missing;
  // What the recording kept of the session: the files recorded and the
  // sum of their sizes, every byte (OVSM_ScanInfoSize). Directories, and
  // data sets marked failed (changed while read, not read back), are not
  // among them: these are the session record's Files and Size.
  uint32_t files_recorded;
  double bytes_recorded;
  std::vector<BsHeldDirectory>* held;  // owned, or null
  double held_need;                    // room the held directories will take
};

[[nodiscard]] TransferSession* BS_NewSession(TargetServiceSession* target, MdVolume* volume,
                                             uint32_t catalogue_size, TransferOperation* operation,
                                             WorkerDisplay* display, BufferPool* pool,
                                             uint32_t verification_level,
                                             uint8_t compression_option, BsAbortCheck abort_check,
                                             void* abort_argument);
void BS_InitSession(TransferSession* session, TargetServiceSession* target, MdVolume* volume,
                    uint32_t catalogue_size, TransferOperation* operation, WorkerDisplay* display,
                    BufferPool* pool, uint32_t verification_level, uint8_t compression_option,
                    BsAbortCheck abort_check, void* abort_argument);
void BS_DeleteSession(TransferSession* session);
// Releases what the session holds: streams, the data session (discarded),
// the transfer context and the scratch buffer.
void BS_DestroySession(TransferSession* session);

// The whole transfer; statistics88 receives the data session's statistics.
Status BS_RunSession(TransferSession* session, uint8_t* statistics88);
// The data-set count by the counting rule.
uint32_t BS_SessionCounters(const TransferSession* session);

// Steps.
Status BS_WriteSessionToMedia(TransferSession* session, uint8_t* statistics88);
Status BS_TransferDataSets(TransferSession* session);
// Weighs the bytes the data set's stream carries (its data regions and
// their framing, not its holes) against the room left: BS-9 (an error for
// that data set) when no medium could take it, BS-6 for a directory, BS-12
// for a file left for another medium.
Status BS_CheckDataSetFits(TransferSession* session, ScanEntry* entry, PathName* path, bool* fits);
Status BS_RefreshCapacity(TransferSession* session);
// `opened`: the data set's handle when it was opened before (a held
// directory), which the copy closes; 0 opens it now.
Status BS_CopyDataSet(TransferSession* session, ScanEntry* entry, PathName* path,
                      uint32_t opened = 0);
// Closes what the session holds of directories not written.
void BS_DropHeldDirectories(TransferSession* session);
Status BS_SetTargetOption(TargetServiceSession* target, uint32_t option, uint32_t bit);
// A read-back that reads every data set back also gives the session's
// statistics with its reading figures into `statistics88` (when given); the
// elapsed write seconds there are kept.
Status BS_ReadBackSession(TransferSession* session, uint8_t* statistics88 = nullptr);
Status BS_RecordCatalogue(TransferSession* session, bool record_history, bool record_list);
// Marks the recorded entries backed up at the target when their open mode
// asks it to clear the archive bit (the others were marked as they were
// read).
void BS_MarkDataSets(TransferSession* session);
// Whether marks with this open mode wait until the session is safe: bit 0,
// the operation's backup option, has the target clear the archive bit.
constexpr bool BsMarkWaitsForSession(uint32_t open_mode) { return (open_mode & 1) != 0; }

// One data set from the target into the writer and the transfer context:
// opened (mode 0, else the fallback mode 3), its frame, characteristics and
// data written, its entry appended (marked failed when the copy failed, or
// when the target service says at its close that the data set changed while
// it was read: then BS-32 is reported and *changed set).
// Passed over before its frame when its characteristics, its index entry or
// its name list would not fit (BS-23 with 0xFFFBFFFA). A data set read
// whole, not in the fallback mode, is marked backed up at once unless its
// mark waits for the session (BsMarkWaitsForSession).
Status BS_ReadDataSetFromTarget(TargetServiceSession* target, ScanEntry* entry, PathName* path,
                                FramedBlockWriter* writer, uint8_t* scratch,
                                TransferContext* context, uint32_t open_mode, bool report_fallback,
                                bool* fallback, uint32_t* bytes, bool* changed = nullptr,
                                uint32_t opened = 0);
Status BS_OpenDataSetForBackup(TargetServiceSession* target, ScanEntry* entry, PathName* path,
                               bool report_fallback, bool* fallback, uint32_t* handle);
// A 32-bit DOS date and time of the local time; years before 1980 give 0.
uint32_t BS_TimeToDosDateTime(const DateTime* time);

// "Scheduled Files: %s Bytes: %s" in the job log when it is open.
void MUM_ReportScheduledTotals(AppContext* application, uint32_t data_sets, double bytes);

}  // namespace orv
