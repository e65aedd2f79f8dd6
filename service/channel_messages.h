// Layouts of every channel message.
//
// Each message is a trivially copyable struct of byte fields (alignment 1, so
// the struct is the wire layout) starting with the 22-byte JobMessageHeader.
// Numbers are written and read little-endian through MSG_Put*/MSG_Get*;
// texts go in with a bounded copy that zero-fills and keeps a NUL within the
// field, and come out bounded by the field and the bytes received.
//
// A message is built in a zeroed struct (MSG_Init) and sent as its size (or
// the length its builder gives); a received message is copied into a zeroed
// struct (MSG_Decode), so bytes that did not arrive read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/byte_order.h"
#include "runtime/status.h"
#include "service/message_header.h"

namespace orv {

// Message types.
enum : uint32_t {
  kMsgRegister = 1,
  kMsgStopWorker = 2,
  kMsgRunJob = 11,
  kMsgJobResult = 12,
  kMsgMonitorAddress = 13,
  kMsgPromptPending = 16,
  kMsgConfigurationChanged = 20,
  kMsgConfigurationChangedReply = 22,
  kMsgInstallationPathRequest = 23,
  kMsgInstallationPathReply = 24,
  kMsgVolumeWork = 30,
  kMsgVolumeResult = 31,
  kMsgMaintenanceWork = 33,
  kMsgMaintenanceResult = 34,
  kMsgOperatorAnswer = 200,
  kMsgPromptEnd = 201,
  kMsgPromptListHeader = 203,
  kMsgPromptListItem = 204,
  kMsgPromptListTrailer = 205,
  kMsgJobStatusRecord = 206,
  kMsgCurrentFile = 207,
  kMsgCurrentDirectory = 208,
  kMsgAmounts = 209,
  kMsgAmounts2 = 210,
  kMsgAbortRequest = 211,
  kMsgUptime = 212,
  kMsgWorkerGone = 213,
  kMsgWorkerStarted = 214,
  kMsgStatusChainHeader = 215,
  kMsgStatusChainItem = 216,
  kMsgStatusChainEnd = 217,
  kMsgPromptListItemAmount = 218,
  kMsgClose = 999,
};

// Header-only messages (1, 2, 20, 23, 211, 213, 999) are a JobMessageHeader.

struct RunJobMessage {  // 11, received into 1230 bytes
  JobMessageHeader header;
  uint8_t command_file[1024];
  uint8_t unused1[167];
  uint8_t unattended[1];
  uint8_t unused2[16];
};

struct JobResultMessage {  // 12
  JobMessageHeader header;
  uint8_t code[4];
  uint8_t command_file[1024];
  uint8_t flags[1];
};

inline constexpr size_t kMonitorAddressListSize = 48;
struct MonitorAddressMessage {  // 13
  JobMessageHeader header;
  uint8_t list_length[2];
  uint8_t list[kMonitorAddressListSize];
};

struct PromptPendingMessage {  // 16
  JobMessageHeader header;
  uint8_t pending[1];
};

struct ConfigurationChangedReply {  // 22, read in 45 bytes
  JobMessageHeader header;
  uint8_t unused[23];
};

struct InstallationPathReply {  // 24
  JobMessageHeader header;
  uint8_t path[1025];
};

struct VolumeWorkMessage {  // 30
  JobMessageHeader header;
  uint8_t volume[188];  // NetLocation
  uint8_t command_file[1024];
  uint8_t report_skips[1];  // 1: the worker notes each data set the rotation test skips
  uint8_t new_medium[1];
  uint8_t media_set[2];
  uint8_t start_time[4];
  uint8_t bar_code[33];  // of the medium in the worker's drive, "" when unknown
  uint8_t result_text[5];
  uint8_t job_header[92];   // JobHeader
  uint8_t job_options[44];  // JobOptions
};

struct VolumeResultMessage {  // 31
  JobMessageHeader header;
  uint8_t code[4];
  uint8_t result_text[5];
  uint8_t medium[53];  // MediaIdentity
  uint8_t has_medium[1];
};

// What this system's data mover sends behind the 85 bytes of its
// VolumeResultMessage: the status code of the failure that kept each
// catalogue copy of the request off the medium (0: written, or not tried).
// A controller that reads the 85 bytes alone misses only these; one that
// receives only the 85 reads them as 0.
struct VolumeResultCatalogues {
  uint8_t volume_catalogue[4];
  uint8_t set_catalogue[4];
};

// Behind those: how many data sets the request did not write because the
// job's media set holds each unchanged since its save (the rotation test,
// each noted by the worker). The rotation report says so beside a volume
// operation that completed; a reply without it reads as 0.
struct VolumeResultSkips {
  uint8_t held_by_set[4];
};

struct MaintenanceWorkMessage {  // 33
  JobMessageHeader header;
  uint8_t operation[2];
  uint8_t volume[188];
  uint8_t flag[1];
};

struct MaintenanceResultMessage {  // 34, its code read as in 31
  JobMessageHeader header;
  uint8_t code[4];
};

struct OperatorAnswerMessage {  // 200, read in 30 bytes
  JobMessageHeader header;
  uint8_t prompt_id[2];
  uint8_t chosen[1];
  uint8_t value[2];
  uint8_t key_given[1];
  uint8_t key_code[2];
};

// 201 sent as 26 bytes, like 205 and 217.
struct PromptIdMessage {  // 201, 205, 217
  JobMessageHeader header;
  uint8_t prompt_id[4];
};
using PromptEndMessage = PromptIdMessage;
using PromptListTrailer = PromptIdMessage;
using StatusChainEnd = PromptIdMessage;

struct PromptListHeader {  // 203
  JobMessageHeader header;
  uint8_t prompt_id[4];
  uint8_t has_loader[1];
};

struct PromptListItem {  // 204 and 218
  JobMessageHeader header;
  uint8_t question[1];
  uint8_t zero[1];
  uint8_t drive_and_changer[1];
  uint8_t has_changer[1];
  uint8_t index[4];
  uint8_t media_type[2];
  uint8_t state_text_id[4];
  uint8_t location_text_id[4];
  uint8_t first_amount[4];
  uint8_t second_amount[4];
  uint8_t description[45];
  uint8_t slot[33];
  uint8_t location[40];
};

struct JobStatusRecord {  // 206
  JobMessageHeader header;
  uint8_t object_status_id[4];
  uint8_t status_id[4];
  uint8_t driver_code[4];
  uint8_t first_amount[15];
  uint8_t second_amount[20];
  uint8_t media_name[45];
  uint8_t drive[40];
  uint8_t free_text[45];
  uint8_t object_text[181];
  uint8_t start_time[4];
};

inline constexpr size_t kPathMessageText = 1024;
struct PathMessage {  // 207 and 208: text length + 23 bytes are sent
  JobMessageHeader header;
  uint8_t text[kPathMessageText];
};

struct AmountsMessage {  // 209 and 210
  JobMessageHeader header;
  uint8_t first[15];
  uint8_t second[20];
};

struct UptimeMessage {  // 212
  JobMessageHeader header;
  uint8_t seconds[4];
};

struct WorkerStartedMessage {  // 214
  JobMessageHeader header;
  uint8_t display_name_id[4];
  uint8_t medium[45];
  uint8_t drive[40];
  uint8_t location[181];
};

struct StatusChainHeader {  // 215
  JobMessageHeader header;
  uint8_t prompt_id[4];
  uint8_t argument[4];
  uint8_t largest[2];
};

// 216: the header, then one status in its serial form (22 + its size).

#define ORV_MESSAGE_LAYOUT(type, size)                 \
  static_assert(std::is_trivially_copyable_v<type>);   \
  static_assert(alignof(type) == 1);                   \
  static_assert(sizeof(type) == (size))

ORV_MESSAGE_LAYOUT(RunJobMessage, 1230);
static_assert(offsetof(RunJobMessage, command_file) == 22);
static_assert(offsetof(RunJobMessage, unattended) == 1213);
ORV_MESSAGE_LAYOUT(JobResultMessage, 1051);
static_assert(offsetof(JobResultMessage, code) == 22);
static_assert(offsetof(JobResultMessage, command_file) == 26);
static_assert(offsetof(JobResultMessage, flags) == 1050);
ORV_MESSAGE_LAYOUT(MonitorAddressMessage, 72);
static_assert(offsetof(MonitorAddressMessage, list_length) == 22);
static_assert(offsetof(MonitorAddressMessage, list) == 24);
ORV_MESSAGE_LAYOUT(PromptPendingMessage, 23);
ORV_MESSAGE_LAYOUT(ConfigurationChangedReply, 45);
ORV_MESSAGE_LAYOUT(InstallationPathReply, 1047);
ORV_MESSAGE_LAYOUT(VolumeWorkMessage, 1416);
static_assert(offsetof(VolumeWorkMessage, volume) == 22);
static_assert(offsetof(VolumeWorkMessage, command_file) == 210);
static_assert(offsetof(VolumeWorkMessage, report_skips) == 1234);
static_assert(offsetof(VolumeWorkMessage, new_medium) == 1235);
static_assert(offsetof(VolumeWorkMessage, media_set) == 1236);
static_assert(offsetof(VolumeWorkMessage, start_time) == 1238);
static_assert(offsetof(VolumeWorkMessage, bar_code) == 1242);
static_assert(offsetof(VolumeWorkMessage, result_text) == 1275);
static_assert(offsetof(VolumeWorkMessage, job_header) == 1280);
static_assert(offsetof(VolumeWorkMessage, job_options) == 1372);
ORV_MESSAGE_LAYOUT(VolumeResultMessage, 85);
static_assert(offsetof(VolumeResultMessage, result_text) == 26);
static_assert(offsetof(VolumeResultMessage, medium) == 31);
static_assert(offsetof(VolumeResultMessage, has_medium) == 84);
ORV_MESSAGE_LAYOUT(VolumeResultCatalogues, 8);
static_assert(offsetof(VolumeResultCatalogues, set_catalogue) == 4);
ORV_MESSAGE_LAYOUT(VolumeResultSkips, 4);
ORV_MESSAGE_LAYOUT(MaintenanceWorkMessage, 213);
static_assert(offsetof(MaintenanceWorkMessage, volume) == 24);
static_assert(offsetof(MaintenanceWorkMessage, flag) == 212);
ORV_MESSAGE_LAYOUT(MaintenanceResultMessage, 26);
ORV_MESSAGE_LAYOUT(OperatorAnswerMessage, 30);
static_assert(offsetof(OperatorAnswerMessage, chosen) == 24);
static_assert(offsetof(OperatorAnswerMessage, value) == 25);
static_assert(offsetof(OperatorAnswerMessage, key_given) == 27);
static_assert(offsetof(OperatorAnswerMessage, key_code) == 28);
ORV_MESSAGE_LAYOUT(PromptIdMessage, 26);
ORV_MESSAGE_LAYOUT(PromptListHeader, 27);
ORV_MESSAGE_LAYOUT(PromptListItem, 166);
static_assert(offsetof(PromptListItem, index) == 26);
static_assert(offsetof(PromptListItem, media_type) == 30);
static_assert(offsetof(PromptListItem, state_text_id) == 32);
static_assert(offsetof(PromptListItem, location_text_id) == 36);
static_assert(offsetof(PromptListItem, first_amount) == 40);
static_assert(offsetof(PromptListItem, second_amount) == 44);
static_assert(offsetof(PromptListItem, description) == 48);
static_assert(offsetof(PromptListItem, slot) == 93);
static_assert(offsetof(PromptListItem, location) == 126);
ORV_MESSAGE_LAYOUT(JobStatusRecord, 384);
static_assert(offsetof(JobStatusRecord, status_id) == 26);
static_assert(offsetof(JobStatusRecord, driver_code) == 30);
static_assert(offsetof(JobStatusRecord, first_amount) == 34);
static_assert(offsetof(JobStatusRecord, second_amount) == 49);
static_assert(offsetof(JobStatusRecord, media_name) == 69);
static_assert(offsetof(JobStatusRecord, drive) == 114);
static_assert(offsetof(JobStatusRecord, free_text) == 154);
static_assert(offsetof(JobStatusRecord, object_text) == 199);
static_assert(offsetof(JobStatusRecord, start_time) == 380);
ORV_MESSAGE_LAYOUT(PathMessage, 1046);
ORV_MESSAGE_LAYOUT(AmountsMessage, 57);
static_assert(offsetof(AmountsMessage, second) == 37);
ORV_MESSAGE_LAYOUT(UptimeMessage, 26);
ORV_MESSAGE_LAYOUT(WorkerStartedMessage, 292);
static_assert(offsetof(WorkerStartedMessage, medium) == 26);
static_assert(offsetof(WorkerStartedMessage, drive) == 71);
static_assert(offsetof(WorkerStartedMessage, location) == 111);
ORV_MESSAGE_LAYOUT(StatusChainHeader, 32);
static_assert(offsetof(StatusChainHeader, argument) == 26);
static_assert(offsetof(StatusChainHeader, largest) == 30);
#undef ORV_MESSAGE_LAYOUT

// Little-endian fields.
template <size_t N>
void MSG_PutU16(uint8_t (&field)[N], uint16_t value) {
  static_assert(N == 2);
  StoreLe16(field, value);
}
template <size_t N>
void MSG_PutU32(uint8_t (&field)[N], uint32_t value) {
  static_assert(N == 4);
  StoreLe32(field, value);
}
template <size_t N>
uint16_t MSG_GetU16(const uint8_t (&field)[N]) {
  static_assert(N == 2);
  return LoadLe16(field);
}
template <size_t N>
uint32_t MSG_GetU32(const uint8_t (&field)[N]) {
  static_assert(N == 4);
  return LoadLe32(field);
}

// Bounded text copies: at most field size - 1 characters, the rest zero.
void MSG_PutText(std::span<uint8_t> field, std::string_view text);
// The text up to its NUL, at most field size - 1 characters.
std::string MSG_GetText(std::span<const uint8_t> field);

// A zeroed message with its header.
template <class M>
void MSG_Init(M* message, uint32_t type, const OperationId* id) {
  std::memset(message, 0, sizeof(M));
  MSG_WriteHeader(reinterpret_cast<uint8_t*>(message), type, id);
}

// Copies what was received into a zeroed message: bytes beyond `bytes` read
// as zero, bytes beyond the struct are ignored.
template <class M>
void MSG_Decode(std::span<const uint8_t> bytes, M* message) {
  std::memset(message, 0, sizeof(M));
  if (bytes.empty()) return;
  std::memcpy(message, bytes.data(), bytes.size() < sizeof(M) ? bytes.size() : sizeof(M));
}

template <class M>
std::span<const uint8_t> MSG_Bytes(const M& message, size_t length = sizeof(M)) {
  return {reinterpret_cast<const uint8_t*>(&message), length};
}

// 207 or 208 with the text (at most 1023 characters); gives the length to
// send: the text's length + 23.
uint16_t MSG_BuildPathMessage(PathMessage* message, uint32_t type, std::string_view text);

// The binary address list of a received 13. L beyond 48 bytes or beyond the
// bytes received is refused: NETIPC-18 "%d%s".
Status MSG_ReadMonitorAddress(std::span<const uint8_t> bytes, std::span<const uint8_t>* list);

// An answer's u16 prompt id names the prompt whose u32 id has those low 16 bits.
inline bool MSG_AnswerIsFor(uint16_t answer_prompt_id, uint32_t prompt_id) {
  return answer_prompt_id == static_cast<uint16_t>(prompt_id);
}

}  // namespace orv
