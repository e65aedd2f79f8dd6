/*
 * Turns the controller's work message into a VolumeWork and builds the worker's reply to it.
 * Reading goes by fixed offsets, with numbers taken as little-endian and texts cut to their
 * fields, so later code can use them as C strings. The reply is laid out in three consecutive
 * blocks, each written by its own function. Result code and result line both come from matching
 * the status chain against class texts in the message resources.
 */
#include "mover/volume_messages.h"

#include <cstring>

#include "foundation/message_text.h"
#include "foundation/reply_match.h"
#include "runtime/byte_order.h"
#include "service/message_header.h"

namespace orv {

namespace {

constexpr uint16_t kResultClassType = 10;

// A bounded copy of a text field: at most `field` bytes, always terminated
// (`out` holds field + 1 bytes or is cut to its own size).
void TakeText(const uint8_t* field, size_t field_size, char* out, size_t out_size) {
  // The test on n + 1 keeps one byte of `out` free for the terminator; `field` is never read past
  // field_size.
  size_t n = 0;
  while (n < field_size && n + 1 < out_size && field[n] != 0) ++n;
  std::memcpy(out, field, n);
  std::memset(out + n, 0, out_size - n);
}

}  // namespace

void APBU_ReadVolumeWork(std::span<const uint8_t, kVolumeWorkSize> message, VolumeWork* work) {
  std::memset(work, 0, sizeof(*work));
  const uint8_t* m = message.data();
  LOC_Decode(std::span<const uint8_t, kNetLocationSize>(m + kWorkLocation, kNetLocationSize),
             &work->location);
  TakeText(m + kWorkCommandFile, kCommandFileSize, work->command_file, sizeof work->command_file);
  work->report_skips = m[kWorkReportSkips];
  work->blank = m[kWorkBlank];
  work->media_set = LoadLe16(m + kWorkMediaSet);
  work->job_start = LoadLe32(m + kWorkJobStart);
  TakeText(m + kWorkBarCode, kBarCodeSize, work->bar_code, sizeof work->bar_code);
  // Source field and destination are both 5 bytes here, so an extension filling its field loses
  // its fifth character to the terminator.
  TakeText(m + kWorkListExtension, kListExtensionSize, work->list_extension,
           sizeof work->list_extension);
  work->operation = LoadLe16(m + kWorkJobHeader);
  work->drive_trace = m[kWorkDriveTrace];
  work->keep_job_log = m[kWorkKeepJobLog];
  TakeText(m + kWorkIdentityTag, kMediaTagSize, work->identity.tag, sizeof work->identity.tag);
  TakeText(m + kWorkIdentityName, kMediaNameSize, work->identity.name,
           sizeof work->identity.name);
  TakeText(m + kWorkDeviceName, kWorkDeviceNameSize, work->device_name, sizeof work->device_name);
  // Workers without a drive are sent "(NULL)": no device.
  if (std::strcmp(work->device_name, "(NULL)") == 0) work->device_name[0] = '\0';
  // Kept as raw bytes: labelling a blank medium looks at byte 40, and the preparation loads a
  // little-endian word at 4.
  std::memcpy(work->job_options, m + kWorkJobOptions, kJobOptionsSize);
}

void APBU_BuildVolumeResult(const OperationId* id, uint32_t result_code, const char* result_text,
                            const MediaIdentity* identity,
                            std::span<uint8_t, kVolumeResultSize> out, uint32_t missing) {
  uint8_t* m = out.data();
  std::memset(m, 0, kVolumeResultSize);
  MSG_WriteHeader(m, kMsgVolumeResult, id);
  // Must follow MSG_WriteHeader, since this word lies inside the header.
  StoreLe32(m + kResultMissingAt, missing);
  StoreLe32(m + 22, result_code);
  if (result_text != nullptr) {
    // Four characters fill bytes 26 to 29 without a terminator, so "Done\n" goes out as "Done";
    // byte 30 stays zero from the memset.
    for (size_t i = 0; i < 4 && result_text[i] != '\0'; ++i) m[26 + i] = static_cast<uint8_t>(result_text[i]);
  }
  if (identity != nullptr) {
    for (size_t i = 0; i + 1 < kMediaTagSize && identity->tag[i] != '\0'; ++i) {
      m[31 + i] = static_cast<uint8_t>(identity->tag[i]);
    }
    for (size_t i = 0; i + 1 < kMediaNameSize && identity->name[i] != '\0'; ++i) {
      m[31 + 8 + i] = static_cast<uint8_t>(identity->name[i]);
    }
    m[84] = 1;
  }
}

// Touches only the bytes behind the first 85, which APBU_BuildVolumeResult in turn leaves alone.
void APBU_PutCatalogueFailures(std::span<uint8_t, kVolumeResultWithCataloguesSize> reply,
                               const uint32_t (&failures)[2]) {
  VolumeResultCatalogues catalogues{};
  MSG_PutU32(catalogues.volume_catalogue, failures[0]);
  MSG_PutU32(catalogues.set_catalogue, failures[1]);
  std::memcpy(reply.data() + kVolumeResultSize, &catalogues, sizeof catalogues);
}

void APBU_PutRotationSkips(std::span<uint8_t, kVolumeReplySize> reply, uint32_t held_by_set) {
  VolumeResultSkips skips{};
  MSG_PutU32(skips.held_by_set, held_by_set);
  std::memcpy(reply.data() + kVolumeResultWithCataloguesSize, &skips, sizeof skips);
}

uint32_t RSC_TextMatchesEntry(const StatusObject* chain, uint32_t message_id, int flag) {
  const std::optional<std::string> text = RSC_Text(kResultClassType, message_id);
  if (!text) return 0;
  return RSC_MatchReply(chain, text->c_str(), flag) != 0 ? 1 : 0;
}

// The order decides when a chain is in several classes: one in both 0x210003 and 0x210001 gives
// APBU-31, not APBU-32.
uint32_t APBU_ResultCodeOf(const StatusObject* chain) {
  if (chain == nullptr) return 0;
  if (RSC_TextMatchesEntry(chain, kResultClassDone, 0)) return kApbuDoneWithNotes;
  if (RSC_TextMatchesEntry(chain, kResultClassNotes, 0)) return kApbuRequeue;
  if (RSC_TextMatchesEntry(chain, kResultClassRetry, 0)) return kApbuFinished;
  return kApbuFailed;
}

// A chain only in kResultClassRetry reads "Error\n" here, although APBU_ResultCodeOf gives it
// kApbuFinished.
const char* APBU_ResultLine(const StatusObject* chain) {
  if (chain == nullptr) return "Done\n";
  if (RSC_TextMatchesEntry(chain, kResultClassNotes, 0) ||
      RSC_TextMatchesEntry(chain, kResultClassDone, 0)) {
    return "Notes\n";
  }
  return "Error\n";
}

}  // namespace orv
