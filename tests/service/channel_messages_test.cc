// Golden bytes of the channel messages, each written out from the layout's
// offsets, and a fuzz run of the message readers.
#include "service/channel_messages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/operation_id.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// A zeroed buffer of the size, with the given bytes written at offsets.
struct Golden {
  // Starts as zeros, so each byte that a test does not name is also checked, as zero, when whole
  // messages are compared.
  Bytes bytes;
  explicit Golden(size_t size) : bytes(size, 0) {}
  Golden& At(size_t offset, std::initializer_list<uint8_t> values) {
    size_t i = offset;
    // The checked access throws when an offset lies outside the stated size, so a wrong layout in
    // a test ends that test and does not write past the buffer.
    for (uint8_t v : values) bytes.at(i++) = v;
    return *this;
  }
  Golden& Text(size_t offset, const char* text) {
    // The terminating NUL is not written; the zeros already in the buffer stand for it.
    for (size_t i = 0; text[i] != '\0'; ++i) bytes.at(offset + i) = static_cast<uint8_t>(text[i]);
    return *this;
  }
};

// Takes the message as the bytes that would be sent. A shorter length serves messages that are
// sent only as far as their text reaches.
template <class M>
Bytes Of(const M& message, size_t length = sizeof(M)) {
  auto span = MSG_Bytes(message, length);
  return Bytes(span.begin(), span.end());
}

// The bytes within the number and within the moment all differ, so a swapped byte order or
// misplaced field shows in the comparison.
OperationId SampleId() {
  OperationId id{};
  id.number = 0x00010203;
  id.moment = 0x0A0B0C0D;
  id.sequence = 3;
  return id;
}

// The header of a message of the sample identifier: version 1, number,
// moment, sequence, type.
Golden HeaderGolden(size_t size, uint8_t type0, uint8_t type1 = 0) {
  Golden g(size);
  // Fields are little-endian: the number 0x00010203 is stored as 03 02 01 00. The sequence starts
  // at 10 and the type at 14.
  g.At(0, {0x01, 0x00})
      .At(2, {0x03, 0x02, 0x01, 0x00})
      .At(6, {0x0D, 0x0C, 0x0B, 0x0A})
      .At(10, {0x03})
      .At(14, {type0, type1});
  return g;
}

TEST(ChannelMessageLayout, HeaderAndRegister) {
  OperationId id = SampleId();
  // The array is left uninitialised on purpose of the comparison below, which covers all 22 bytes
  // and so requires MSG_WriteHeader to set each of them.
  uint8_t header[kMessageHeaderSize];
  MSG_WriteHeader(header, kMsgRegister, &id);
  EXPECT_EQ(Bytes(header, header + 22), HeaderGolden(22, 0x01).bytes);
  uint32_t type = 0;
  ASSERT_TRUE(NETIPC_CheckReplyVersion(header, 22, &type).ok());
  EXPECT_EQ(type, 1u);
}

TEST(ChannelMessageLayout, JobResultIs1051Bytes) {
  OperationId id = SampleId();
  JobResultMessage m;
  MSG_Init(&m, kMsgJobResult, &id);
  MSG_PutU32(m.code, 0x2D0005);
  MSG_PutText(m.command_file, "C:\\JOBS\\A.CMD");
  m.flags[0] = 1;
  Golden g = HeaderGolden(1051, 12);
  // The code takes 22 to 25 and the command file 1024 bytes from 26, which puts the flag at 1050
  // and the size at 1051.
  g.At(22, {0x05, 0x00, 0x2D, 0x00}).Text(26, "C:\\JOBS\\A.CMD").At(1050, {0x01});
  EXPECT_EQ(Of(m), g.bytes);
}

TEST(ChannelMessageLayout, MonitorAddressIs72Bytes) {
  MonitorAddressMessage m;
  MSG_Init(&m, kMsgMonitorAddress, nullptr);
  MSG_PutU16(m.list_length, 44);
  m.list[0] = 'S';
  // The last of the 44 bytes in use is marked, so that both ends of the list are checked. The
  // field itself has 48 bytes: 22 + 2 + 48 = 72.
  m.list[43] = 0x77;
  Golden g(72);
  g.At(0, {1, 0}).At(14, {13}).At(22, {44, 0}).At(24, {'S'}).At(24 + 43, {0x77});
  EXPECT_EQ(Of(m), g.bytes);

  std::span<const uint8_t> list;
  ASSERT_TRUE(MSG_ReadMonitorAddress(MSG_Bytes(m), &list).ok());
  EXPECT_EQ(list.size(), 44u);
  // L beyond 48, or beyond the bytes received, is refused.
  MSG_PutU16(m.list_length, 49);
  // All 72 bytes are present here, so it is the field's size of 48 that refuses a length of 49.
  EXPECT_EQ(MSG_ReadMonitorAddress(MSG_Bytes(m), &list).code(), kNetipcTooLong);
  MSG_PutU16(m.list_length, 44);
  // A length of 44 is valid for the field, but the list would end at 24 + 44 = 68 and only 60
  // bytes were received.
  EXPECT_EQ(MSG_ReadMonitorAddress(MSG_Bytes(m, 60), &list).code(), kNetipcTooLong);
}

TEST(ChannelMessageLayout, VolumeWorkIs1416Bytes) {
  OperationId id = SampleId();
  VolumeWorkMessage m;
  MSG_Init(&m, kMsgVolumeWork, &id);
  m.volume[0] = 0xAA;
  // Only the first and last byte of the volume are marked, at 22 and 209. That fixes the position
  // and the size of 188 without naming what lies between.
  m.volume[187] = 0xAB;
  MSG_PutText(m.command_file, "");
  m.report_skips[0] = 1;
  m.new_medium[0] = 1;
  MSG_PutU16(m.media_set, 0x0102);
  MSG_PutU32(m.start_time, 0x11223344);
  MSG_PutText(m.bar_code, "DRIVE 0");
  MSG_PutText(m.result_text, "OK12");
  m.job_header[0] = 0xC1;
  m.job_options[43] = 0xC2;
  Golden g = HeaderGolden(1416, 30);
  // The empty command file fills 210 to 1233 with zeros. The bar code has 33 bytes from 1242 and
  // the result text 5 from 1275, so the job header starts at 1280.
  g.At(22, {0xAA}).At(209, {0xAB}).At(1234, {1}).At(1235, {1}).At(1236, {0x02, 0x01})
      .At(1238, {0x44, 0x33, 0x22, 0x11}).Text(1242, "DRIVE 0").Text(1275, "OK12")
      .At(1280, {0xC1}).At(1415, {0xC2});
  EXPECT_EQ(Of(m), g.bytes);
}

TEST(ChannelMessageLayout, VolumeResultAndMaintenanceWork) {
  VolumeResultMessage r;
  MSG_Init(&r, kMsgVolumeResult, nullptr);
  MSG_PutU32(r.code, 0x21001F);
  // The field runs from 26 to 30, which leaves room for four characters and the NUL before the
  // medium at 31.
  MSG_PutText(r.result_text, "ABCDEFG");  // cut to 4 characters
  r.medium[0] = 0x5A;
  r.has_medium[0] = 1;
  Golden g(85);
  g.At(0, {1, 0}).At(14, {31}).At(22, {0x1F, 0x00, 0x21, 0x00}).Text(26, "ABCD").At(31, {0x5A})
      .At(84, {1});
  EXPECT_EQ(Of(r), g.bytes);

  // The data mover's trailer behind the 85 bytes: the volume catalogue's
  // failure code first, then the set catalogue's.
  VolumeResultCatalogues c{};
  MSG_PutU32(c.volume_catalogue, 0x11223344);
  MSG_PutU32(c.set_catalogue, 0x55667788);
  EXPECT_EQ(Of(c), Golden(8).At(0, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}).bytes);

  MaintenanceWorkMessage w;
  MSG_Init(&w, kMsgMaintenanceWork, nullptr);
  MSG_PutU16(w.operation, 0x110D);
  w.volume[0] = 0x01;
  w.flag[0] = 1;
  // The operation takes two bytes at 22 and the volume 188 from 24, so the flag is at 212 and the
  // size is 213.
  Golden h(213);
  h.At(0, {1, 0}).At(14, {33}).At(22, {0x0D, 0x11}).At(24, {0x01}).At(212, {1});
  EXPECT_EQ(Of(w), h.bytes);
}

TEST(ChannelMessageLayout, PromptRecords) {
  PromptListHeader header;
  MSG_Init(&header, kMsgPromptListHeader, nullptr);
  MSG_PutU32(header.prompt_id, 0x10002);
  header.has_loader[0] = 1;
  EXPECT_EQ(Of(header), Golden(27).At(0, {1, 0}).At(14, {203}).At(22, {2, 0, 1, 0}).At(26, {1}).bytes);

  PromptListItem item;
  // Four single-byte flags start at 22. The one at 23 is not set here and has to come out as zero.
  MSG_Init(&item, kMsgPromptListItemAmount, nullptr);
  item.question[0] = 1;
  item.drive_and_changer[0] = 1;
  item.has_changer[0] = 1;
  MSG_PutU32(item.index, 4);
  MSG_PutU16(item.media_type, 0x0203);
  MSG_PutU32(item.state_text_id, 0x2D0041);
  MSG_PutU32(item.location_text_id, 0x7);
  // 1000 is 0x3E8 and appears as E8 03 00 00 at 40.
  MSG_PutU32(item.first_amount, 1000);
  MSG_PutU32(item.second_amount, 2);
  MSG_PutText(item.description, "TAPE-1");
  MSG_PutText(item.slot, "12");
  MSG_PutText(item.location, "Vault");
  Golden g(166);
  g.At(0, {1, 0}).At(14, {218}).At(22, {1, 0, 1, 1}).At(26, {4, 0, 0, 0}).At(30, {3, 2})
      .At(32, {0x41, 0x00, 0x2D, 0x00}).At(36, {7, 0, 0, 0}).At(40, {0xE8, 0x03, 0, 0})
      .At(44, {2, 0, 0, 0}).Text(48, "TAPE-1").Text(93, "12").Text(126, "Vault");
  EXPECT_EQ(Of(item), g.bytes);

  // 201 holds the u32 prompt id at 22 and is sent as 26 bytes, like 205 and 217.
  PromptEndMessage end;
  MSG_Init(&end, kMsgPromptEnd, nullptr);
  MSG_PutU32(end.prompt_id, 0x12345);
  EXPECT_EQ(Of(end), Golden(26).At(0, {1, 0}).At(14, {201}).At(22, {0x45, 0x23, 0x01, 0}).bytes);

  StatusChainHeader chain;
  MSG_Init(&chain, kMsgStatusChainHeader, nullptr);
  MSG_PutU32(chain.prompt_id, 1);
  MSG_PutU32(chain.argument, 0xD0001);
  // 300 is 0x12C, stored as 2C 01. It needs both bytes, so a field written one byte wide would be
  // noticed.
  MSG_PutU16(chain.largest, 300);
  EXPECT_EQ(Of(chain), Golden(32).At(0, {1, 0}).At(14, {215}).At(22, {1}).At(26, {1, 0, 0x0D, 0})
                           .At(30, {0x2C, 0x01}).bytes);
}

TEST(ChannelMessageLayout, AnswerPromptIdIsTheLow16Bits) {
  // The message is built by hand and decoded, the reverse of the other layout tests. The value at
  // 25 is not on an even offset, so it is read through MSG_GetU16 and not as an integer in place.
  Golden g(30);
  g.At(0, {1, 0}).At(14, {200}).At(22, {0x02, 0x00}).At(24, {1}).At(25, {0x05, 0x00}).At(27, {1})
      .At(28, {0x0A, 0x00});
  OperatorAnswerMessage m;
  MSG_Decode(g.bytes, &m);
  EXPECT_EQ(MSG_GetU16(m.prompt_id), 2);
  EXPECT_EQ(m.chosen[0], 1);
  EXPECT_EQ(MSG_GetU16(m.value), 5);
  EXPECT_EQ(m.key_given[0], 1);
  EXPECT_EQ(MSG_GetU16(m.key_code), 10);
  // Only the low half of the prompt id is compared: 0x00010002 ends in 0x0002 and matches 2. Ids
  // that differ by a multiple of 65536 cannot be told apart by an answer.
  EXPECT_TRUE(MSG_AnswerIsFor(2, 0x00010002));
  EXPECT_FALSE(MSG_AnswerIsFor(2, 3));
}

TEST(ChannelMessageLayout, StatusRecordIs384Bytes) {
  JobStatusRecord m;
  MSG_Init(&m, kMsgJobStatusRecord, nullptr);
  MSG_PutU32(m.object_status_id, 0x2D0001);
  MSG_PutU32(m.status_id, 0x2D0002);
  MSG_PutU32(m.driver_code, 9);
  MSG_PutText(m.first_amount, "1,234");
  MSG_PutText(m.second_amount, "12.500M");
  MSG_PutText(m.media_name, "MEDIA");
  MSG_PutText(m.drive, "DRIVE");
  MSG_PutText(m.free_text, "FREE");
  // The field has 181 bytes, 199 to 379, so 180 characters and the NUL fit and the start time
  // follows at 380.
  MSG_PutText(m.object_text, std::string(300, 'x'));  // cut to 180
  MSG_PutU32(m.start_time, 0x01020304);
  Golden g(384);
  g.At(0, {1, 0}).At(14, {206}).At(22, {1, 0, 0x2D, 0}).At(26, {2, 0, 0x2D, 0}).At(30, {9})
      .Text(34, "1,234").Text(49, "12.500M").Text(69, "MEDIA").Text(114, "DRIVE")
      .Text(154, "FREE").Text(199, std::string(180, 'x').c_str()).At(380, {4, 3, 2, 1});
  EXPECT_EQ(Of(m), g.bytes);
}

TEST(ChannelMessageLayout, PathAmountsUptimeWorker) {
  PathMessage file;
  uint16_t length = MSG_BuildPathMessage(&file, kMsgCurrentFile, "A.TXT");
  // The length covers the header, the text and its NUL: 22 + 5 + 1 = 28. The rest of the text
  // field is not sent.
  EXPECT_EQ(length, 28);
  EXPECT_EQ(Of(file, length), Golden(28).At(0, {1, 0}).At(14, {207}).Text(22, "A.TXT").bytes);
  // 1023 characters at most, NUL-terminated within the field.
  EXPECT_EQ(MSG_BuildPathMessage(&file, kMsgCurrentDirectory, std::string(2000, 'd')), 1046);
  // The longest message is 22 + 1024 = 1046 bytes, and the last byte of the field is kept for the
  // NUL.
  EXPECT_EQ(file.text[1023], 0);

  AmountsMessage amounts;
  MSG_Init(&amounts, kMsgAmounts2, nullptr);
  MSG_PutText(amounts.first, "1");
  MSG_PutText(amounts.second, "2");
  EXPECT_EQ(Of(amounts), Golden(57).At(0, {1, 0}).At(14, {210}).Text(22, "1").Text(37, "2").bytes);

  UptimeMessage uptime;
  MSG_Init(&uptime, kMsgUptime, nullptr);
  MSG_PutU32(uptime.seconds, 3600);
  // 3600 is 0x0E10, stored low byte first.
  EXPECT_EQ(Of(uptime), Golden(26).At(0, {1, 0}).At(14, {212}).At(22, {0x10, 0x0E}).bytes);

  WorkerStartedMessage worker;
  MSG_Init(&worker, kMsgWorkerStarted, nullptr);
  MSG_PutU32(worker.display_name_id, 0x4D0017);
  MSG_PutText(worker.medium, "M");
  MSG_PutText(worker.drive, "D");
  MSG_PutText(worker.location, "L");
  // The texts follow the id at 22 without gaps: 45 bytes from 26, 40 from 71 and 181 from 111,
  // which ends at 292.
  EXPECT_EQ(Of(worker), Golden(292).At(0, {1, 0}).At(14, {214}).At(22, {0x17, 0, 0x4D, 0})
                            .Text(26, "M").Text(71, "D").Text(111, "L").bytes);

  PromptPendingMessage pending;
  MSG_Init(&pending, kMsgPromptPending, nullptr);
  pending.pending[0] = 1;
  EXPECT_EQ(Of(pending), Golden(23).At(0, {1, 0}).At(14, {16}).At(22, {1}).bytes);
}

TEST(ChannelMessageLayout, RunJobReadsBoundedTexts) {
  Golden g(1230);
  g.At(0, {1, 0}).At(14, {11}).At(1213, {1});
  // Fills all 1024 bytes of the field, so a reader that looked for a NUL would run on into the
  // bytes behind it. MSG_GetText has to stop at 1023.
  for (size_t i = 22; i < 1046; ++i) g.bytes[i] = 'p';  // no NUL within the field
  RunJobMessage m;
  MSG_Decode(g.bytes, &m);
  EXPECT_EQ(MSG_GetText(m.command_file).size(), 1023u);
  EXPECT_EQ(m.unattended[0], 1);
  // Bytes that did not arrive read as zero.
  MSG_Decode(std::span<const uint8_t>(g.bytes.data(), 30), &m);
  // Of the 30 bytes given, 22 are header and 8 are text. The same object was full of text before,
  // so MSG_Decode must also clear what the shorter message does not cover.
  EXPECT_EQ(MSG_GetText(m.command_file), std::string(8, 'p'));
  EXPECT_EQ(m.unattended[0], 0);
}

TEST(ChannelMessageLayout, VersionTwoIsRefused) {
  Golden g = HeaderGolden(22, 12);
  g.At(0, {2, 0});
  uint32_t type = 0;
  Status status = NETIPC_CheckReplyVersion(g.bytes.data(), 22, &type);
  ASSERT_EQ(status.code(), kNetipcVersion);
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_EQ(status->arguments[0].value, 2u);
  EXPECT_EQ(status->arguments[1].value, 1u);
  // A refused version leaves the type at 0, so a caller cannot act on a message whose layout it
  // does not know.
  EXPECT_EQ(type, 0u);
}

// Random messages of random lengths through every reader: nothing may read
// outside the bytes given, and every text stays within its field.
TEST(ChannelMessageFuzz, ReadersStayInBounds) {
  // The fixed seed gives the same messages in each run, so a failure can be repeated.
  std::mt19937 random(8);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 1499, which includes the empty message, those cut short in a header
    // and some longer than the largest layout of 1416 bytes.
    Bytes bytes(random() % 1500);
    // At least a quarter of the bytes are zero, so that texts often end inside their field as well
    // as run through it.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
    // Byte 22 is the low byte of the monitor address length. Values from 0 to 59 fall on both
    // sides of the limit of 48; without this most lengths would be refused and the accepted path
    // hardly tried.
    if (bytes.size() >= 24 && random() % 2) bytes[22] = static_cast<uint8_t>(random() % 60);
    std::span<const uint8_t> list;
    if (MSG_ReadMonitorAddress(bytes, &list).ok()) {
      // An accepted list is a view into the received bytes, so its end must not pass theirs.
      ASSERT_LE(list.data() + list.size(), bytes.data() + bytes.size());
    }
    uint32_t type = 0;
    (void)NETIPC_CheckReplyVersion(bytes.data(), static_cast<uint16_t>(bytes.size()), &type);
    RunJobMessage run;
    MSG_Decode(bytes, &run);
    // Strictly less than the field, because one byte is always left for the NUL.
    ASSERT_LT(MSG_GetText(run.command_file).size(), sizeof(run.command_file));
    JobStatusRecord record;
    MSG_Decode(bytes, &record);
    ASSERT_LT(MSG_GetText(record.object_text).size(), sizeof(record.object_text));
    OperatorAnswerMessage answer;
    MSG_Decode(bytes, &answer);
  }
}

}  // namespace
}  // namespace orv
