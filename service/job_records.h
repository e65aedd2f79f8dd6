// The two records of a running job, JobHeader and JobOptions, that travel
// from the job controller to its workers (copied whole into the volume work
// message), and the installation's defaults loaded into them before a job's
// command file is read.
//
// Both are fixed layouts: the in-memory struct has the stored offsets, and
// JOB_EncodeHeader / JOB_EncodeOptions write the little-endian form that is
// sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "foundation/media_identity.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr size_t kJobHeaderSize = 92;
inline constexpr size_t kJobOptionsSize = 44;
inline constexpr size_t kJobDeviceNameSize = 32;

struct JobHeader {
  uint16_t operation;        // operation code
  uint8_t unattended;        // 1: no operator questions
  uint8_t flag_n;
  uint8_t attach_job_log;    // attach the job log to the job's final status
  uint8_t keep_job_log;
  uint8_t max_processes;     // maximum worker processes
  MediaIdentity identity;    // the medium to use
  char device[kJobDeviceNameSize];  // NUL-terminated, 3 to 22 characters
};
static_assert(std::is_trivially_copyable_v<JobHeader>);
static_assert(sizeof(JobHeader) == kJobHeaderSize);
static_assert(offsetof(JobHeader, unattended) == 2);
static_assert(offsetof(JobHeader, flag_n) == 3);
static_assert(offsetof(JobHeader, attach_job_log) == 4);
static_assert(offsetof(JobHeader, keep_job_log) == 5);
static_assert(offsetof(JobHeader, max_processes) == 6);
static_assert(offsetof(JobHeader, identity) == 7);
static_assert(offsetof(JobHeader, device) == 60);

struct JobOptions {
  uint8_t rotation_job;          // 1 for operation 0x1101
  uint8_t use_compression;
  uint8_t clear_archive_bit;     // /B
  uint8_t pad3;
  uint32_t crc_level;            // 3, 2 or 1 (/V, /VC, /VN)
  uint8_t near_line_sets;
  uint8_t near_line_devices;
  uint8_t separate_archives;
  uint8_t archive_copies;
  uint8_t archive_to_all_sets;
  uint8_t flag13;                // 1 by default
  uint8_t rotation_day;
  uint8_t auto_migration_level;
  uint8_t phantom_file_type;
  uint8_t mm_second;             // /MM=xY
  uint8_t mm_first;              // /MM=Yx
  uint8_t flag_k;                // 1 by default
  uint8_t mn_second;             // /MN=xT
  uint8_t mn_first;              // /MN=Ax
  uint8_t flag_e;                // unload a worker's drive when it ends
  uint8_t flag_pdu;              // 1 = on
  uint8_t flag_d;
  uint8_t pad25[3];
  uint32_t rotation_period;      // seconds
  uint32_t backup_days_kept;
  uint32_t media_set_bit;
  uint8_t mm_form;               // 1: /MM in force, 0: /MN
  uint8_t flag_r;
  uint8_t pad42[2];
};
static_assert(std::is_trivially_copyable_v<JobOptions>);
static_assert(sizeof(JobOptions) == kJobOptionsSize);
static_assert(offsetof(JobOptions, crc_level) == 4);
static_assert(offsetof(JobOptions, near_line_sets) == 8);
static_assert(offsetof(JobOptions, flag13) == 13);
static_assert(offsetof(JobOptions, phantom_file_type) == 16);
static_assert(offsetof(JobOptions, mm_second) == 17);
static_assert(offsetof(JobOptions, flag_k) == 19);
static_assert(offsetof(JobOptions, flag_d) == 24);
static_assert(offsetof(JobOptions, rotation_period) == 28);
static_assert(offsetof(JobOptions, backup_days_kept) == 32);
static_assert(offsetof(JobOptions, media_set_bit) == 36);
static_assert(offsetof(JobOptions, mm_form) == 40);
static_assert(offsetof(JobOptions, flag_r) == 41);

// The sent forms (little-endian) and back.
void JOB_EncodeHeader(const JobHeader& header, std::span<uint8_t, kJobHeaderSize> out);
void JOB_DecodeHeader(std::span<const uint8_t, kJobHeaderSize> in, JobHeader* header);
void JOB_EncodeOptions(const JobOptions& options, std::span<uint8_t, kJobOptionsSize> out);
void JOB_DecodeOptions(std::span<const uint8_t, kJobOptionsSize> in, JobOptions* options);

// A new JobOptions: every byte 0 except offsets 13, 19 and 40, which are 1.
[[nodiscard]] JobOptions* CMD_NewJobOptions();
// Clears all 44 bytes and frees the record (null is ignored).
void CMD_DeleteJobOptions(JobOptions* options);
// A new JobHeader, all 92 bytes 0.
[[nodiscard]] JobHeader* CMD_NewJobHeader();
void CMD_DeleteJobHeader(JobHeader* header);
void CMD_ResetJobOptions(JobOptions* options);

// Header offset 6 := DBSYSTEM "Max. processes".
Status CMD_LoadMaxProcesses(JobHeader* header, Database* db);
// The library settings of DBBACKUP, DBARCHIVE and DBROTATION of the current
// media library (every field of the options but the media set bit). The
// first record that cannot be read ends the load with its status; the
// fields set before it stay. A rotation-day mask with no day gives period 0.
Status CMD_LoadJobOptions(JobOptions* options, Database* db);
// Options offset 36 := 1 << ((Sequence - 1) mod 32) of the media set.
Status CMD_LoadMediaSetBit(JobOptions* options, Database* db, uint16_t set_identifier);

// The values the loads compute, apart for the callers and tests.
uint32_t CMD_CrcLevelOption(uint8_t stored_level);
uint32_t CMD_RotationPeriod(uint32_t rotation_days);
uint32_t CMD_MediaSetBit(int32_t sequence);

// Abbreviates a text for a display field of `width` characters: a text
// shorter than the width is copied whole; otherwise its first h characters,
// "..." and its last h (h = (width - 3) / 2). Below a width of 3 the text is
// cut to the width. `output` holds at least width + 1 bytes; never more than
// width characters are written. Returns `output`.
char* CMD_AbbreviateText(const char* text, char* output, size_t width);

// Objects whose first member is an operation table (slot 3 its destroy).
struct ObjectWithOps {
  void (*const* ops)(void* object);
};
// Calls the object's fourth operation and frees the object.
void OBJ_DeleteBySlot3(void* object);
// Runs the empty destroy and frees the object.
void OBJ_DeletePlain(void* object);
void OBJ_NoOp(void* object);

}  // namespace orv
