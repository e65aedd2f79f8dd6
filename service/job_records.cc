/*
 * Converts job headers and options between their structs and the sent bytes, creates and frees
 * them, and fills them from database tables. Each loader opens a table, places a key in its record
 * where one is needed, finds the record and copies fields out; a null Status means success.
 * CMD_LoadJobOptions leaves media_set_bit alone, so that field needs its own call to
 * CMD_LoadMediaSetBit. The remaining functions shorten display text and destroy heap objects.
 */
#include "service/job_records.h"

#include <bit>
#include <cstring>
#include <memory>

#include "database/core/db_data_file.h"
#include "database/core/db_table.h"
#include "database/core/db_key.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_set_record.h"
#include "database/core/record_catalogue.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// Two weeks: the rotation period spreads it over the days of the mask.
constexpr uint32_t kRotationSpan = 1209600;

// Finds the record of the current media library in a library-settings table.
Status FindLibraryRecord(DbTable* table, Database* db) {
  DB_ResetTableRecord(table);
  // The whole buffer is zeroed first, so no bytes of an earlier record stay around the library
  // name used as the key. With a database of another type the key remains all zero.
  std::memset(table->record->buffer, 0, table->record->max_length);
  auto* scd = dynamic_cast<SystemControlDatabase*>(db);
  if (scd != nullptr) {
    std::memcpy(table->record->buffer, scd->current_library, kScdLibraryNameSize);
  }
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

}  // namespace

// Copies the struct whole, then overwrites operation in little-endian order, so the result does
// not depend on the host's byte order.
void JOB_EncodeHeader(const JobHeader& header, std::span<uint8_t, kJobHeaderSize> out) {
  std::memcpy(out.data(), &header, kJobHeaderSize);
  StoreLe16(out.data(), header.operation);
}

void JOB_DecodeHeader(std::span<const uint8_t, kJobHeaderSize> in, JobHeader* header) {
  std::memcpy(header, in.data(), kJobHeaderSize);
  header->operation = LoadLe16(in.data());
  // Received bytes need not contain a NUL, so each text field is terminated here before anyone
  // reads it as a string.
  header->identity.tag[kMediaTagSize - 1] = 0;
  header->identity.name[kMediaNameSize - 1] = 0;
  header->device[kJobDeviceNameSize - 1] = 0;
}

void JOB_EncodeOptions(const JobOptions& options, std::span<uint8_t, kJobOptionsSize> out) {
  std::memcpy(out.data(), &options, kJobOptionsSize);
  // The four 32-bit fields are stored again over the raw copy; the other fields are single bytes
  // and need no conversion.
  StoreLe32(out.data() + offsetof(JobOptions, crc_level), options.crc_level);
  StoreLe32(out.data() + offsetof(JobOptions, rotation_period), options.rotation_period);
  StoreLe32(out.data() + offsetof(JobOptions, backup_days_kept), options.backup_days_kept);
  StoreLe32(out.data() + offsetof(JobOptions, media_set_bit), options.media_set_bit);
}

void JOB_DecodeOptions(std::span<const uint8_t, kJobOptionsSize> in, JobOptions* options) {
  std::memcpy(options, in.data(), kJobOptionsSize);
  options->crc_level = LoadLe32(in.data() + offsetof(JobOptions, crc_level));
  options->rotation_period = LoadLe32(in.data() + offsetof(JobOptions, rotation_period));
  options->backup_days_kept = LoadLe32(in.data() + offsetof(JobOptions, backup_days_kept));
  options->media_set_bit = LoadLe32(in.data() + offsetof(JobOptions, media_set_bit));
}

void CMD_ResetJobOptions(JobOptions* options) {
  std::memset(options, 0, sizeof(*options));
  options->flag13 = 1;
  options->flag_k = 1;
  // Selects the /MM form; with both of its letters still zero, WriteJobPart would print /MM=NN.
  options->mm_form = 1;
}

JobOptions* CMD_NewJobOptions() {
  auto* options = static_cast<JobOptions*>(MEM_Alloc(sizeof(JobOptions)));
  CMD_ResetJobOptions(options);
  return options;
}

void CMD_DeleteJobOptions(JobOptions* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof(*options));
  MEM_Free(options);
}

JobHeader* CMD_NewJobHeader() {
  auto* header = static_cast<JobHeader*>(MEM_Alloc(sizeof(JobHeader)));
  std::memset(header, 0, sizeof(*header));
  return header;
}

void CMD_DeleteJobHeader(JobHeader* header) {
  if (header == nullptr) return;
  std::memset(header, 0, sizeof(*header));
  MEM_Free(header);
}

// Shifts stored levels 0, 1 and 2 to 1, 2 and 3, which WriteJobPart prints as /VN, /VC and /V. A
// larger stored value gives 0.
uint32_t CMD_CrcLevelOption(uint8_t stored_level) {
  return stored_level <= 2 ? uint32_t{stored_level} + 1 : 0;
}

// Divides the span by the number of days set in the low 16 bits; higher bits are ignored. Mask
// 0x001F has five days, giving 1209600 / 5 = 241920 seconds. The zero test prevents a division by
// zero.
uint32_t CMD_RotationPeriod(uint32_t rotation_days) {
  const int days = std::popcount(rotation_days & 0xFFFF);
  return days == 0 ? 0 : kRotationSpan / static_cast<uint32_t>(days);
}

uint32_t CMD_MediaSetBit(int32_t sequence) {
  // The unsigned remainder keeps the shift within 0 to 31, as a 32-bit shift requires. Sequence 1
  // gives bit 0, 32 gives bit 31, and 33 wraps to bit 0, so sets 32 apart share a bit. Sequence 0
  // also lands on bit 31.
  const uint32_t shift = static_cast<uint32_t>(sequence - 1) % 32;
  return uint32_t{1} << shift;
}

Status CMD_LoadMaxProcesses(JobHeader* header, Database* db) {
  DbTablePtr table(OVCLIB_NewSystemTable(db, kScdSingletonKey));
  DB_ResetTableRecord(table.get());
  Status status = DB_FindRecord(table.get(), DB_FindKey, nullptr);
  // The header is changed only when the record was found; otherwise the previous maximum stays.
  if (!status) header->max_processes = DB_GetSystem(table.get()).max_processes;
  return status;
}

Status CMD_LoadJobOptions(JobOptions* options, Database* db) {
  {
    // The inner blocks release each table before the next one is opened.
    DbTablePtr table(DB_NewBackupTable(db, kScdTypeCodeKey));
    Status status = FindLibraryRecord(table.get(), db);
    if (status) return status;
    DbBackupRecord backup;
    DB_DecodeBackup(table->record->buffer, &backup);
    options->use_compression = backup.use_compression;
    options->clear_archive_bit = backup.clear_archive_bit;
    options->crc_level = CMD_CrcLevelOption(backup.crc_level);
  }
  {
    DbTablePtr table(DB_NewArchiveTable(db, kScdTypeCodeKey));
    Status status = FindLibraryRecord(table.get(), db);
    if (status) return status;
    DbArchiveRecord archive;
    DB_DecodeArchive(table->record->buffer, &archive);
    // Any nonzero value becomes 1 for these two fields, while the ones below are copied as stored.
    options->near_line_sets = archive.near_line_sets != 0 ? 1 : 0;
    options->near_line_devices = archive.near_line_devices != 0 ? 1 : 0;
    options->separate_archives = archive.separate_archives;
    options->archive_copies = archive.archive_copies;
    options->archive_to_all_sets = archive.archive_to_all_sets;
    options->auto_migration_level = archive.auto_migration_level;
    options->phantom_file_type = archive.phantom_file_type;
  }
  DbTablePtr table(DB_NewRotationTable(db, kScdTypeCodeKey));
  Status status = FindLibraryRecord(table.get(), db);
  if (status) return status;
  const DbRotationRecord rotation = DB_GetRotation(table.get());
  options->rotation_period = CMD_RotationPeriod(rotation.rotation_days);
  options->backup_days_kept = rotation.backup_days_kept;
  return nullptr;
}

Status CMD_LoadMediaSetBit(JobOptions* options, Database* db, uint16_t set_identifier) {
  DbTablePtr table(DB_NewMediaSetTable(db, kMediaSetIdKey));
  DB_ResetTableRecord(table.get());
  // The search key is a record that is zero except for its identifier, put into the table before
  // the find.
  DbMediaSetRecord wanted{};
  wanted.identifier = set_identifier;
  DB_PutMediaSet(table.get(), wanted);
  Status status = DB_FindRecord(table.get(), DB_FindKey, nullptr);
  if (!status) options->media_set_bit = CMD_MediaSetBit(DB_GetMediaSet(table.get()).sequence);
  return status;
}

char* CMD_AbbreviateText(const char* text, char* output, size_t width) {
  const size_t length = std::strlen(text);
  // A text exactly as long as the width is shortened too, because the test is strict.
  if (length < width) {
    std::memcpy(output, text, length + 1);
    return output;
  }
  // The length is at least the width here, so copying width bytes stays inside the text.
  if (width < 3) {
    std::memcpy(output, text, width);
    output[width] = 0;
    return output;
  }
  // Width 10 gives h = 3, so "ABCDEFGHIJKL" becomes "ABC...JKL". That is 9 characters: an even
  // width leaves one unused because both ends get the same share.
  const size_t h = (width - 3) / 2;
  std::memcpy(output, text, h);
  std::memcpy(output + h, "...", 3);
  std::memcpy(output + h + 3, text + length - h, h);
  output[2 * h + 3] = 0;
  return output;
}

void OBJ_NoOp(void*) {}

void OBJ_DeleteBySlot3(void* object) {
  if (object == nullptr) return;
  // The operation must leave the object's own memory allocated, since MEM_Free releases it next.
  // The table needs at least four entries, with a callable one in slot 3.
  static_cast<ObjectWithOps*>(object)->ops[3](object);
  MEM_Free(object);
}

void OBJ_DeletePlain(void* object) {
  if (object == nullptr) return;
  OBJ_NoOp(object);
  MEM_Free(object);
}

}  // namespace orv
