// The messages of one volume operation: the VolumeWorkMessage (type 30,
// 1,416 bytes) the controller sends, read field by field with every text
// bounded by its field, and the VolumeResultMessage (type 31, 85 bytes) the
// worker answers with; and the result code chosen by the request's chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/media_identity.h"
#include "foundation/operation_id.h"
#include "runtime/net_location.h"
#include "runtime/status.h"
#include "service/channel_messages.h"

namespace orv {

inline constexpr size_t kVolumeWorkSize = 1416;
inline constexpr size_t kVolumeResultSize = 85;
// The reply of this system's data mover: the 85 bytes and what follows them
// (VolumeResultCatalogues).
inline constexpr size_t kVolumeResultWithCataloguesSize =
    kVolumeResultSize + sizeof(VolumeResultCatalogues);
// ... and behind those the data sets the media set held (VolumeResultSkips):
// the whole reply.
inline constexpr size_t kVolumeReplySize = kVolumeResultWithCataloguesSize + sizeof(VolumeResultSkips);
inline constexpr size_t kJobOptionsSize = 44;
inline constexpr size_t kResultMissingAt = 18;

// Offsets in the VolumeWorkMessage, from its first byte.
inline constexpr size_t kWorkLocation = 22;
inline constexpr size_t kWorkCommandFile = 210;
inline constexpr size_t kWorkReportSkips = 1234;
inline constexpr size_t kWorkBlank = 1235;
inline constexpr size_t kWorkMediaSet = 1236;
inline constexpr size_t kWorkJobStart = 1238;
inline constexpr size_t kWorkBarCode = 1242;
inline constexpr size_t kWorkListExtension = 1275;
inline constexpr size_t kWorkJobHeader = 1280;
inline constexpr size_t kWorkDriveTrace = 1284;
inline constexpr size_t kWorkKeepJobLog = 1285;
inline constexpr size_t kWorkIdentityTag = 1287;
inline constexpr size_t kWorkIdentityName = 1295;
inline constexpr size_t kWorkDeviceName = 1340;
inline constexpr size_t kWorkJobOptions = 1372;

inline constexpr size_t kCommandFileSize = kWorkReportSkips - kWorkCommandFile;     // 1,024
inline constexpr size_t kBarCodeSize = kWorkListExtension - kWorkBarCode;           // 33
inline constexpr size_t kListExtensionSize = kWorkJobHeader - kWorkListExtension;   // 5
inline constexpr size_t kWorkDeviceNameSize = kWorkJobOptions - kWorkDeviceName;    // 32

// The request as the worker uses it; every text is terminated.
struct VolumeWork {
  NetLocation location;
  char command_file[kCommandFileSize + 1];
  uint8_t report_skips;
  uint8_t blank;
  uint16_t media_set;
  uint32_t job_start;
  char bar_code[kBarCodeSize + 1];  // the medium's bar code at 1242, "" for none
  char list_extension[kListExtensionSize];  // at most 4 characters
  uint16_t operation;
  uint8_t drive_trace;
  uint8_t keep_job_log;
  MediaIdentity identity;            // the expected medium
  char device_name[kWorkDeviceNameSize + 1];  // empty for "(NULL)"
  uint8_t job_options[kJobOptionsSize];
};

// Reads the message. A text without terminator in its field is cut at the
// field's end.
void APBU_ReadVolumeWork(std::span<const uint8_t, kVolumeWorkSize> message, VolumeWork* work);

// The 85-byte reply: result code at 22, result text at 26 (at most 4
// characters), and the identity at 31 with byte 84 set when `identity` is
// given. The header's reserved word at 18 carries how many data sets of the
// request were left out, passed over or changed while they were read
// (kResultMissingAt; 0 in every other message), which the controller adds
// up for the job's end (the last request of each operation counting).
void APBU_BuildVolumeResult(const OperationId* id, uint32_t result_code, const char* result_text,
                            const MediaIdentity* identity,
                            std::span<uint8_t, kVolumeResultSize> out, uint32_t missing = 0);

// Behind the 85 bytes: the codes of the failures that kept the request's
// volume catalogue copy (failures[0]) and set catalogue copy (failures[1])
// off the medium, 0 for a copy written or not tried. A controller that reads
// only the 85 bytes misses nothing else.
void APBU_PutCatalogueFailures(std::span<uint8_t, kVolumeResultWithCataloguesSize> reply,
                               const uint32_t (&failures)[2]);
// Behind the catalogue failures: the data sets of the request not written
// because the job's media set holds each unchanged (the rotation test).
void APBU_PutRotationSkips(std::span<uint8_t, kVolumeReplySize> reply, uint32_t held_by_set);

// Result classes (message resources of type 10).
inline constexpr uint32_t kResultClassNotes = 0x210001;
inline constexpr uint32_t kResultClassRetry = 0x210002;
inline constexpr uint32_t kResultClassDone = 0x210003;
inline constexpr StatusCode kApbuDoneWithNotes = 0x21001F;  // APBU-31
inline constexpr StatusCode kApbuRequeue = 0x210020;        // APBU-32
inline constexpr StatusCode kApbuFinished = 0x210021;       // APBU-33
inline constexpr StatusCode kApbuFailed = 0x210022;         // APBU-34
inline constexpr StatusCode kApbuRequestDone = 0x210030;    // APBU-48

// Non-zero when the chain is in the result class `message_id`; a class text
// that cannot be had answers no.
uint32_t RSC_TextMatchesEntry(const StatusObject* chain, uint32_t message_id, int flag);
// 0 for an empty chain, else APBU-31, -32, -33 or -34 by the first class
// the chain is in (0x210003, 0x210001, 0x210002, in that order).
uint32_t APBU_ResultCodeOf(const StatusObject* chain);
// "Done\n", "Notes\n" or "Error\n".
const char* APBU_ResultLine(const StatusObject* chain);

}  // namespace orv
