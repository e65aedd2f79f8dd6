// DBDEVICE: one storage device of the installation (a tape or optical
// drive): its SCSI address, its drive letter, the media changer (loader)
// that serves it and the changer slots the installation may use, its job
// priorities and its wear statistics.
//
// 184 bytes in data file 1 of the System Control Database, found by key 14:
// the logical name, 32 bytes (bounded copy; a name that fills the key has
// no NUL).
//
// The attach operations hand the working record's device to the media
// driver session through a DeviceDriverContext; the driver layer fills in
// its operations. Their failures are never lost: the caller either gets the
// chain or it has been reported through the process's status reporter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr int16_t kDeviceKey = 14;
inline constexpr uint16_t kDeviceKeyLength = 32;
inline constexpr uint16_t kDeviceRecordLength = 184;
inline constexpr size_t kDeviceLogicalNameSize = 32;
inline constexpr int8_t kDeviceNoDriveLetter = -1;      // Drive Mapping 0xFF
inline constexpr uint16_t kDeviceNoCleaningSlot = 0xFFFF;
// Longest drive-mapping text compared by DB_DeviceMappingEquals.
inline constexpr size_t kDeviceMappingTextSize = 16;    // 15 characters and a NUL

// A device that could not be attached ("%s%s": logical name, location).
inline constexpr StatusCode kDbDeviceNotAttached = MakeStatusCode(kModuleDb, 5);
// The media driver's answer that a changer is attached already (no failure).
inline constexpr StatusCode kMdChangerKnown = MakeStatusCode(0x14, 7);

struct DbDeviceRecord {
  uint8_t archive_priority;
  uint8_t backup_priority;
  uint8_t reserved2;
  uint8_t restore_priority;
  uint8_t host_adapter;
  uint8_t lun;
  uint8_t id;
  uint8_t pad7;
  int8_t drive_mapping;           // drive letter, or -1 for none
  char location[5];
  char logical_name[kDeviceLogicalNameSize];
  char description[40];           // manufacturer's description
  uint8_t has_loader;
  uint8_t is_sequential;
  uint8_t loader_host_adapter;
  uint8_t loader_lun;
  uint8_t loader_id;
  uint8_t pad91;
  uint16_t starting_slot;
  uint16_t ending_slot;
  uint16_t cleaning_slot;         // kDeviceNoCleaningSlot: none
  uint16_t total_slots;
  uint8_t should_reserve;
  uint8_t is_set_restrict;
  uint8_t reserved102[10];
  uint32_t elapsed_time;          // seconds of use
  uint8_t pad116[4];
  double bytes_written;
  double compressed_bytes_written;
  double bytes_read;
  uint32_t last_clean_time;
  int32_t time_since_last_clean;  // seconds of use
  double bytes_written_since_clean;
  double bytes_read_since_clean;
  uint16_t total_cleanings;
  uint16_t total_hard_errors;
  uint16_t total_loads;
  uint8_t reserved174[10];
};
static_assert(std::is_trivially_copyable_v<DbDeviceRecord>);
static_assert(sizeof(DbDeviceRecord) == kDeviceRecordLength);
static_assert(offsetof(DbDeviceRecord, restore_priority) == 3);
static_assert(offsetof(DbDeviceRecord, host_adapter) == 4);
static_assert(offsetof(DbDeviceRecord, id) == 6);
static_assert(offsetof(DbDeviceRecord, drive_mapping) == 8);
static_assert(offsetof(DbDeviceRecord, location) == 9);
static_assert(offsetof(DbDeviceRecord, logical_name) == 14);
static_assert(offsetof(DbDeviceRecord, description) == 46);
static_assert(offsetof(DbDeviceRecord, has_loader) == 86);
static_assert(offsetof(DbDeviceRecord, is_sequential) == 87);
static_assert(offsetof(DbDeviceRecord, loader_host_adapter) == 88);
static_assert(offsetof(DbDeviceRecord, loader_id) == 90);
static_assert(offsetof(DbDeviceRecord, starting_slot) == 92);
static_assert(offsetof(DbDeviceRecord, ending_slot) == 94);
static_assert(offsetof(DbDeviceRecord, cleaning_slot) == 96);
static_assert(offsetof(DbDeviceRecord, total_slots) == 98);
static_assert(offsetof(DbDeviceRecord, should_reserve) == 100);
static_assert(offsetof(DbDeviceRecord, is_set_restrict) == 101);
static_assert(offsetof(DbDeviceRecord, reserved102) == 102);
static_assert(offsetof(DbDeviceRecord, elapsed_time) == 112);
static_assert(offsetof(DbDeviceRecord, bytes_written) == 120);
static_assert(offsetof(DbDeviceRecord, compressed_bytes_written) == 128);
static_assert(offsetof(DbDeviceRecord, bytes_read) == 136);
static_assert(offsetof(DbDeviceRecord, last_clean_time) == 144);
static_assert(offsetof(DbDeviceRecord, time_since_last_clean) == 148);
static_assert(offsetof(DbDeviceRecord, bytes_written_since_clean) == 152);
static_assert(offsetof(DbDeviceRecord, bytes_read_since_clean) == 160);
static_assert(offsetof(DbDeviceRecord, total_cleanings) == 168);
static_assert(offsetof(DbDeviceRecord, total_hard_errors) == 170);
static_assert(offsetof(DbDeviceRecord, total_loads) == 172);
static_assert(offsetof(DbDeviceRecord, reserved174) == 174);

void DB_DecodeDevice(const uint8_t* bytes, DbDeviceRecord* record);
void DB_EncodeDevice(const DbDeviceRecord& record, uint8_t* bytes);
DbDeviceRecord DB_GetDevice(const DbTable* table);
void DB_PutDevice(DbTable* table, const DbDeviceRecord& record);

DbTable* DB_NewDeviceTable(Database* db, int16_t key_number);
void DB_InitDeviceTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildDeviceKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateDeviceKey(DbTable* table, DBKEY* key);
int DB_PrintDeviceRecord(DbTable* table, std::FILE* out);
int DB_PrintDeviceTypeName(DbTable* table, std::FILE* out);

// The drive-mapping text of a record: its Location when it has no drive
// letter, else the letter and ':' (at most 15 characters).
void DB_DeviceMappingText(const DbDeviceRecord& record, char (&text)[kDeviceMappingTextSize]);

// Walk callback (DB_ForEachRecord with a stop flag; context: the media
// device's mapping text, at most 7 characters): sets *stop to 1 at the
// record whose mapping text equals it (case-sensitive). Returns 0.
Status DB_DeviceMappingEquals(DbTable* table, uint32_t* stop, void* device_mapping);

// The media driver session the attach operations work on. The driver layer
// supplies the operations; `session` is passed back to them.
struct Ald;
struct DeviceDriverContext {
  void* session;
  // Attaches a supported changer at the SCSI address (target id, LUN, host
  // adapter); MD-7 when it is attached already (*changer is still set).
  Status (*attach_changer)(void* session, uint8_t id, uint8_t lun, uint8_t host_adapter,
                           Ald** changer);
  // Limits the changer's automatic slot use to first..last.
  Status (*set_slot_restriction)(Ald* changer, uint16_t first, uint16_t last);
  // The changer's cleaning slot, -1 for none.
  void (*set_cleaning_slot)(Ald* changer, int32_t slot);
  // Attaches the sequential device at the SCSI address with the driver's
  // default scan value.
  Status (*attach_device_at)(void* session, uint8_t id, uint8_t lun, uint8_t host_adapter);
  // Finds the SCSI device at the address and makes a media device of it.
  Status (*find_scsi_device_at)(void* session, uint8_t id, uint8_t lun, uint8_t host_adapter,
                                void** scsi_device);
  Status (*new_media_device)(void* session, void* scsi_device);
};

// Attach the changer (when the record has a loader) or the drive of the
// working record. *keep_failures 0: a failure (with DB-5 appended) is
// reported at once with the reporter's display switched off and 0 is
// returned; otherwise the failure is returned.
Status DB_AttachDeviceChanger(DbTable* table, DeviceDriverContext* driver,
                              const uint32_t* keep_failures);
Status DB_AttachDeviceDrive(DbTable* table, DeviceDriverContext* driver,
                            const uint32_t* keep_failures);

// Records a cleaning of the working record's drive inside an update bracket:
// reads the record again by the current key, sets Last Clean Time to now,
// zeroes the since-last-clean values, counts the cleaning and writes it.
Status DB_RecordDeviceCleaning(DbTable* table);

}  // namespace orv
