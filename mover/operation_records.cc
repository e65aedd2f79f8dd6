// Slots 4, 5, 6 and 10 of the operation classes: the history of the data
// sets written and migrated, and the System Control Database's media,
// volume, device and session records at the end of an operation.
#include <cstring>
#include <ctime>

#include "database/control/session_record.h"
#include "database/core/database.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/history/data_set_record.h"
#include "database/history/history_lookup.h"
#include "database/history/version_record.h"
#include "foundation/operation_id.h"
#include "mover/operation_classes.h"
#include "mover/target_client.h"
#include "runtime/byte_order.h"
#include "runtime/status_reporter.h"

namespace orv {
namespace {

// Places in the stored DBVOLUME and DBMEDIA records.
constexpr size_t kVolumeIdentifierAt = 2;
constexpr size_t kVolumeLastHdbAvidAt = 10;
constexpr size_t kVolumeLastOpTimeAt = 12;
constexpr size_t kVolumeLastDirAvidAt = 24;
constexpr size_t kVolumeLastOpAt = 26;
constexpr size_t kMediaUpdatesAt = 4;
constexpr size_t kMediaLastFileSetAt = 6;
constexpr size_t kMediaLastOperationAt = 8;
constexpr size_t kMediaLastUpdateTimeAt = 24;
constexpr size_t kMediaLastAccessTimeAt = 28;
constexpr size_t kMediaTotalSpaceAt = 40;
constexpr size_t kMediaSaveSpaceAt = 48;
constexpr size_t kMediaCkptSpaceAt = 56;
constexpr size_t kMediaFreeSpaceAt = 64;
constexpr size_t kMediaIdentityAt = 116;

// 0 when the operation has no media table; otherwise the first two bytes of the media working
// record.
uint16_t MediumId(const OperationObject* op) {
  return op->media != nullptr ? LoadLe16(op->media->record->buffer) : 0;
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Writes the bits low word first whatever the machine's byte order. 1.0 has the bits
// 0x3FF0000000000000, so four zero bytes come first and the last two bytes are F0 3F.
void StoreDouble(uint8_t* at, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLe32(at, static_cast<uint32_t>(bits));
  StoreLe32(at + 4, static_cast<uint32_t>(bits >> 32));
}

// Finds or adds the data set's record; the working record is cleared first.
Status FindDataSet(OperationObject* op, PathName* path) {
  // A missing table counts as success, so a caller must check op->data_sets itself before it reads
  // the working record.
  if (op->data_sets == nullptr) return nullptr;
  DB_ResetTableRecord(op->data_sets);
  // Without this, a newly added record could carry fields of the data set handled before it.
  std::memset(op->data_sets->record->buffer, 0, op->data_sets->record->max_length);
  return DB_FindOrAddPath(op->data_sets, path);
}

// Writes the record of the operation's session: over the one the session
// already has (the record written before its data sets were recorded), or
// as a new one.
Status PutSessionRecord(OperationObject* op, uint32_t files, double size,
                        const uint8_t* statistics, uint32_t end_time) {
  DbSessionRecord session = {};
  // Session number and medium form the key, the same pair APBU_OpAllocateSession probed as free.
  session.identifier = op->session_number;
  session.media_id = MediumId(op);
  DB_ResetTableRecord(op->sessions);
  DB_PutSession(op->sessions, session);
  Status found = DB_FindRecord(op->sessions, DB_FindKey, nullptr);
  // A missing record is the normal first-time case: the status is dropped and the table reset, so
  // the write below adds a record. When one was found, the table keeps its place and the write
  // replaces that record.
  if (found.code() == kDbNotFound) {
    found.reset();
    DB_ResetTableRecord(op->sessions);
  }
  if (found) return found;
  session.volume_id =
      op->volumes != nullptr
          ? static_cast<int16_t>(LoadLe16(op->volumes->record->buffer + kVolumeIdentifierAt))
          : 0;
  // Nine bytes are copied whatever the name's length, and the tenth ends the text. The longest
  // names built from prefix and number, such as "CP65535", have seven characters and fit.
  std::memcpy(session.label, op->session_name, 9);
  session.label[9] = '\0';
  const StatusReporter* reporter = STATUS_GetReporter();
  // Without a reporter or an operation identifier the field keeps the zeros it was initialised
  // with.
  if (reporter != nullptr && reporter->operation_id != nullptr) {
    ORV_EncodeOperationId(reporter->operation_id,
                          std::span<uint8_t, kOperationIdSize>(session.operation_id));
  }
  session.op_code = op->operation_code;
  session.rotation_bit = op->rotation_mask;
  session.files = files;
  session.size = size;
  session.start_time = static_cast<uint32_t>(op->start_time.time);
  session.end_time = end_time;
  session.tracking_name_space = op->name_space;
  session.is_trapped = 0;
  DB_PutSession(op->sessions, session);
  // With no statistics, these bytes of the record stay as DB_PutSession left them.
  if (statistics != nullptr) {
    std::memcpy(op->sessions->record->buffer + kSessionStatisticsAt, statistics,
                kSessionStatisticsSize);
  }
  return DB_WriteTableRecord(op->sessions);
}

}  // namespace

// Writes the session record while the transfer is still under way. An end time of 0 marks a
// session whose data sets are not recorded yet; a call with recorded set stores the current time.
// APBU_OpFinishRecords later writes the same key again with the final figures.
Status APBU_OpRecordSession(OperationObject* op, uint32_t files, double size,
                            const uint8_t* session_statistics, bool recorded) {
  Database* control = APBU_OpControlDatabase(op);
  if (control == nullptr || op->history_lookup == 0 || op->sessions == nullptr) return nullptr;
  Status status = DB_BeginUpdate(control);
  if (status) return status;
  status = PutSessionRecord(op, files, size, session_statistics, recorded ? Now() : 0);
  STATUS_Chain(&status, DB_EndUpdate(control));
  return status;
}

Status APBU_OpRecordDataSet(OperationObject* op, PathName* path, uint32_t data_size,
                            uint32_t modification_time, uint32_t fallback_open, uint32_t parent) {
  // When parent is set and the target has a prefix or is the "Registry" resource, the entry gets
  // no history and the call succeeds.
  if (parent != 0 && op->target != nullptr &&
      (op->target->prefix != 0 ||
       (op->target->resource != nullptr && std::strcmp(op->target->resource, "Registry") == 0))) {
    return nullptr;
  }
  if (op->data_sets == nullptr || op->versions == nullptr) return nullptr;
  Status status = FindDataSet(op, path);
  if (status) return status;
  DbDataSetRecord record = DB_GetDataSet(op->data_sets);
  // A data set just written to the medium exists and holds its own data again, so earlier marks of
  // deletion or migration no longer apply. APBU_OpMarkMigrated sets them anew if the data-set pass
  // moves it away.
  record.flags &= static_cast<uint16_t>(~(kDataSetDeleted | kDataSetPhantom | kDataSetMigrated));
  record.migrate_day = 0;
  if (op->checkpoint_modified != 0) record.flags &= static_cast<uint16_t>(~kDataSetModified);
  DbVersionRecord version = {};
  version.session_id = op->session_number;
  // The medium's identifier shares this field with the fallback-open flag, so it is masked first
  // to keep its upper bits from being read as a flag.
  version.media_field = static_cast<uint16_t>((MediumId(op) & kVersionMediaIdMask) |
                                              (fallback_open != 0 ? kVersionMoverFlag : 0));
  version.time = modification_time;
  version.value = data_size;
  DB_PutVersion(op->versions, version);
  // The session name, not the operation code, decides which set of versions and times is updated.
  if (std::strncmp(op->session_name, "SV", 2) == 0) {
    DB_PutDataSet(op->data_sets, record);
    return DB_UpdateDataSetForSave(op->data_sets, op->versions, op->rotation_mask);
  }
  if (std::strncmp(op->session_name, "CP", 2) == 0) {
    // A differential leaves what it took changed for the next differential
    // and incremental: it was taken as changed, and its time may be the one
    // recorded before (a change within the time's step).
    if (op->checkpoint_modified == 0 &&
        (op->kind == OperationClass::kBackupChangedNA ||
         record.checkpoint_time != modification_time)) {
      record.flags |= kDataSetModified;
    }
    DB_PutDataSet(op->data_sets, record);
    return DB_UpdateDataSetForCheckpoint(op->data_sets, op->versions);
  }
  // A session name with neither prefix updates no version; at most FindDataSet has added an empty
  // record for the path.
  return nullptr;
}

// Has to follow APBU_OpRecordDataSet for the same path, because that call clears the migrated and
// phantom flags and the migration day set here.
Status APBU_OpMarkMigrated(OperationObject* op, PathName* path) {
  Status status = FindDataSet(op, path);
  // FindDataSet also succeeds without a table, hence the second test before the record is read.
  if (status || op->data_sets == nullptr) return status;
  DbDataSetRecord record = DB_GetDataSet(op->data_sets);
  record.flags &= static_cast<uint16_t>(~kDataSetDeleted);
  record.flags |= kDataSetMigrated;
  if (op->phantom == 1) record.flags |= kDataSetPhantom;
  // The upper half of the 32-bit time counts units of 65,536 seconds, about 18.2 hours, not
  // calendar days. A start time of 1,700,000,000 gives 25,939.
  record.migrate_day = static_cast<uint16_t>(static_cast<uint32_t>(op->start_time.time) >> 16);
  DB_PutDataSet(op->data_sets, record);
  return DB_WriteTableRecord(op->data_sets);
}

// Closes the books of an operation within one control database update. A null failure means the
// request succeeded. Statistics go into the device and media working records first and reach the
// database with the writes at the end, which also happen for a failed request. Errors are chained,
// so one record that cannot be written does not keep the others from being tried.
Status APBU_OpFinishRecords(OperationObject* op, uint32_t files, uint32_t size_low,
                            uint32_t size_high, const uint8_t* session_statistics,
                            const uint8_t* medium_statistics, const uint8_t* device_statistics,
                            const StatusObject* failure) {
  Database* control = APBU_OpControlDatabase(op);
  if (control == nullptr) return nullptr;
  Status status = DB_BeginUpdate(control);
  if (status) return status;
  if (device_statistics != nullptr && op->devices != nullptr) {
    std::memcpy(op->devices->record->buffer + kDeviceStatisticsAt, device_statistics,
                kDeviceStatisticsSize);
  }
  if (medium_statistics != nullptr && op->media != nullptr) {
    std::memcpy(op->media->record->buffer + kMediumStatisticsAt, medium_statistics,
                kMediumStatisticsSize);
  }
  const uint16_t medium = MediumId(op);
  // Taken once, so that the session, volume and media records carry the same time.
  const uint32_t now = Now();
  // Only a session that the medium holds gets a record; a medium found full
  // before the first data set took none. A failed request leaves the record
  // its session got before the recording as it is: the medium holds the
  // session, and the history may name it.
  const bool session_written = failure == nullptr && op->transfer_done == 1;
  if (session_written && op->history_lookup != 0 && op->sessions != nullptr) {
    // The size arrives as two 32-bit halves: high 1 and low 5 give 4,294,967,301 bytes.
    STATUS_Chain(&status,
                 PutSessionRecord(op, files, static_cast<double>(size_high) * 4294967296.0 + size_low,
                                  session_statistics, now));
  }
  if (failure == nullptr && op->history_lookup != 0 && op->volumes != nullptr) {
    uint8_t* volume = op->volumes->record->buffer;
    // The volume record names the medium of its latest catalogue copy, so it changes only when
    // this operation did copy the catalogue. That is separate from the transfer, whose medium is
    // stored below.
    if (op->volume_catalogue_copied == 1) StoreLe16(volume + kVolumeLastHdbAvidAt, medium);
    if (op->transfer_done == 1) {
      StoreLe16(volume + kVolumeLastDirAvidAt, medium);
      StoreLe32(volume + kVolumeLastOpTimeAt, now);
      StoreLe16(volume + kVolumeLastOpAt, op->operation_code);
    }
    STATUS_Chain(&status, DB_WriteTableRecord(op->volumes));
  }
  if (op->media != nullptr) {
    uint8_t* media = op->media->record->buffer;
    if (session_written) {
      StoreLe16(media + kMediaLastOperationAt, op->operation_code);
      // A 16-bit count that goes from 65535 back to 0.
      StoreLe16(media + kMediaUpdatesAt,
                static_cast<uint16_t>(LoadLe16(media + kMediaUpdatesAt) + 1));
      StoreLe32(media + kMediaLastUpdateTimeAt, now);
      StoreLe16(media + kMediaLastFileSetAt, op->session_number);
    }
    // Applies to a successful request even if no session was written, since the medium was still
    // used.
    if (failure == nullptr) StoreLe32(media + kMediaLastAccessTimeAt, now);
    // Written after a failure too, because the medium's statistics were put into this record
    // above.
    STATUS_Chain(&status, DB_WriteTableRecord(op->media));
  }
  if (op->devices != nullptr) STATUS_Chain(&status, DB_WriteTableRecord(op->devices));
  STATUS_Chain(&status, DB_EndUpdate(control));
  return status;
}

// Only changes the working record; APBU_OpFinishRecords writes it to the database. The flag is
// kept even when there is no media table.
Status APBU_OpStoreVolumeStatistics(OperationObject* op, const double figures[4], uint32_t flag,
                                    const uint8_t* identity, uint32_t length) {
  op->volume_statistics_flag = flag;
  if (op->media == nullptr) return nullptr;
  uint8_t* media = op->media->record->buffer;
  // The media driver gives total, checkpoint, save and free space.
  StoreDouble(media + kMediaTotalSpaceAt, figures[0]);
  // The record holds save space at 48 and checkpoint space at 56, the reverse of the order in
  // figures, so the places must not be paired by index.
  StoreDouble(media + kMediaCkptSpaceAt, figures[1]);
  StoreDouble(media + kMediaSaveSpaceAt, figures[2]);
  StoreDouble(media + kMediaFreeSpaceAt, figures[3]);
  if (identity != nullptr) {
    // A longer identity is cut to the field's size; a shorter one leaves the remaining bytes as
    // they were.
    const uint32_t n = length < kMediaIdentityBytes ? length : kMediaIdentityBytes;
    std::memcpy(media + kMediaIdentityAt, identity, n);
  }
  return nullptr;
}

}  // namespace orv
