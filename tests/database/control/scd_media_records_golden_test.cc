// Golden records of the media, media set, volume, session and job types:
// each record is laid out byte by byte at its documented offsets; the test
// pins every key's bytes (numbers big-endian), the dump text under TZ=UTC,
// and that decoding and encoding keep every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/control/job_record.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/core/record_catalogue.h"
#include "database/control/session_record.h"
#include "database/control/volume_record.h"
#include "foundation/status_routing.h"
#include "tests/database/control/scd_golden.h"

namespace orv {
namespace {

using test::L;
using test::RecordBytes;
using test::RoundTrip;
using Bytes = std::vector<uint8_t>;

// The 8 bytes of an IEEE double, least significant first.
void PutDouble(RecordBytes& r, size_t at, double value) {
  // Copying the bits into an integer lets the shifts below pick the bytes by weight, so the layout
  // does not depend on the byte order of the host.
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 8; ++i) r.bytes.at(at + i) = static_cast<uint8_t>(bits >> (8 * i));
}

// A text key as it is expected in the index: the characters, then zeros up to the full width.
// "TAPE-0001" at width 36 gives 9 characters and 27 zeros. The text must not be longer than the
// width.
Bytes Padded(const char* text, size_t width) {
  Bytes key(width, 0);
  std::memcpy(key.data(), text, std::strlen(text));
  return key;
}

// 2001-02-03 04:05:06 in the MS-DOS packed form.
constexpr uint32_t kPackedMoment =
    (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;

// Everything the test needs to treat the record types alike: how to make the table, the stored
// bytes, the expected bytes per key number, the complete dump and the codec round trip. The
// functions are type-erased because each record type has its own struct and codec.
struct GoldenCase {
  const char* type_name;
  std::function<DbTable*(Database*)> make;
  Bytes record;
  std::vector<std::pair<int16_t, Bytes>> keys;
  std::string dump;
  std::function<Bytes(const Bytes&)> round_trip;
};

// The job decoder also takes the stored length, so it does not fit the shared RoundTrip template.
// The output is likewise filled with 0xEE, which makes a byte the encoder skips show up as a
// difference.
Bytes JobRoundTrip(const Bytes& bytes) {
  DbJobRecord record;
  DB_DecodeJob(bytes.data(), static_cast<uint16_t>(bytes.size()), &record);
  Bytes out(sizeof(record), 0xEE);
  DB_EncodeJob(record, out.data());
  return out;
}

GoldenCase MediaCase() {
  constexpr size_t k = 32;
  // Values are chosen so that mistakes in width, sign and scale show. The 0xFFFD at offset 4 must
  // dump as -3, and the 250 and 5 at offsets 236 and 238 are hundredths, shown as 2.50 and 0.05.
  RecordBytes r(248);
  r.U16(0, 0x0102).U16(2, 5).U16(4, 0xFFFD).U16(6, 7).U16(8, 0x1106).U8(10, 1).U8(11, 0)
      .U8(12, 0).U8(13, 1).U16(14, 3).U32(16, 3).U32(20, 946684800).U32(24, 1000000000)
      .U32(28, 1000003600).U32(32, 0).U32(36, 999999999)
      .Text(72, "{SIDNA}").Text(80, "TAPE-0001").Text(128, "BC000123")
      .U32(168, 11).U32(172, 22).U32(176, 3).U32(216, 6).U32(232, 2).U16(236, 250)
      .U16(238, 5).U16(240, 4).U8(242, 1);
  // The stored order is total, save, checkpoint and free space, which is not the order in which
  // the dump prints them.
  PutDouble(r, 40, 4000000000.0);
  PutDouble(r, 48, 1000.5);
  PutDouble(r, 56, 0.0);
  PutDouble(r, 64, 2500000000.25);
  PutDouble(r, 184, 123456789.0);
  PutDouble(r, 192, 98765432.0);
  PutDouble(r, 200, 5555.0);
  PutDouble(r, 208, 42.0);
  PutDouble(r, 224, 17.0);
  // The 12 bytes 0x4D to 0x58 fill offsets 116 to 127 exactly, from the end of the 36-byte label
  // to the start of the bar code at 128.
  for (int i = 0; i < 12; ++i) r.U8(116 + i, static_cast<uint8_t>(0x4D + i));
  // The usage lines also depend on the database: with this overwrite type and no archive record
  // for the library, mixed usage is allowed, and so are saves and checkpoints.
  std::string dump =
      L(k, "Identifier", "258") + L(k, "Prefix", "{SIDNA}") + L(k, "Label", "TAPE-0001") +
      L(k, "Media Set Id", "5") + L(k, "Media Type", "3") + L(k, "Is Suspect", "TRUE") +
      L(k, "Is Retired", "FALSE") + L(k, "Needs Ckpt Cleaned", "TRUE") +
      L(k, "Needs Labelling", "FALSE") + L(k, "Overwrite Type", "OVERWRITE FOLLOWING") +
      L(k, "Is Write Once", "FALSE") + L(k, "Is Append Only", "FALSE") +
      L(k, "Needs Copying", "TRUE") + L(k, "Allows Mixed Usage", "TRUE") +
      L(k, "Allows Saves", "TRUE") + L(k, "Allows Ckpts", "TRUE") +
      L(k, "Save Space", "1000.500000") + L(k, "Ckpt Space", "0.000000") +
      L(k, "Free Space", "2500000000.250000") + L(k, "Total Space", "4000000000.000000") +
      L(k, "# of Updates", "-3") + L(k, "Last File Set", "7") +
      L(k, "Last Operation", "4358") + L(k, "Last Format Time", "01/01/00 00:00:00") +
      L(k, "Last Update Time", "09/09/01 01:46:40") +
      L(k, "Last Access Time", "09/09/01 02:46:40") +
      L(k, "Last Clean Time", "01/01/70 00:00:00") +
      L(k, "Last Copy Time", "09/09/01 01:46:39") + L(k, "Notes", "") +
      // The notes' address is their offset in the record, 116.
      "Data at 0x74, 12 bytes\n00000070:             4d 4e 4f 50 51 52 53 54 55 56 57 58\n" +
      L(k, "Bar Code", "BC000123") + "\n  Statistics:" + L(k, "Bytes Written", "123456789") +
      L(k, "Compressed Bytes Written", "98765432") + L(k, "Bytes Read", "5555") +
      L(k, "Units Written", "42") + L(k, "Corrected Write Errors", "6") +
      L(k, "Write Error Limit (percent)", "2.50") + L(k, "Units Read", "17") +
      L(k, "Corrected Read Errors", "2") + L(k, "Read Error Limit (percent)", "0.05") +
      L(k, "Hard Errors Since Last Overwrite", "1") + L(k, "Total Hard Errors", "4") +
      L(k, "Total Opens", "11") + L(k, "Total Passes", "22") + L(k, "Total Overwrites", "3");
  // The identifier is stored as 02 01, but its key has the high byte first, 01 02. The two text
  // keys have different widths, 36 and 33, and are zero-filled to the end.
  return {"DBMEDIA",
          [](Database* db) { return DB_NewMediaTable(db, 9); },
          r.bytes,
          {{9, {0x01, 0x02}}, {11, Padded("TAPE-0001", 36)}, {12, Padded("BC000123", 33)}},
          dump,
          RoundTrip<DbMediaRecord, DB_DecodeMedia, DB_EncodeMedia>};
}

GoldenCase MediaSetCase() {
  constexpr size_t k = 19;
  // The first two fields differ in sign: identifier 0x8001 dumps as 32769, while sequence 0xFFFE
  // dumps as -2. Their keys are the plain high-byte-first bytes in both cases.
  return {"DBMEDIA_SET",
          [](Database* db) { return DB_NewMediaSetTable(db, 8); },
          RecordBytes(52).U16(0, 0x8001).U16(2, 0xFFFE).U16(4, 4).U32(8, 946684800)
              .U32(12, 1000000000).Text(16, "WEEKLY-A").bytes,
          {{8, {0x80, 0x01}}, {7, {0xFF, 0xFE}}},
          L(k, "Identifier", "32769") + L(k, "Label", "WEEKLY-A") + L(k, "Sequence", "-2") +
              L(k, "Media Ever In Set", "4") + L(k, "Last Rotation Time", "01/01/00 00:00:00") +
              L(k, "Last Automatic Time", "09/09/01 01:46:40"),
          RoundTrip<DbMediaSetRecord, DB_DecodeMediaSet, DB_EncodeMediaSet>};
}

GoldenCase VolumeCase() {
  constexpr size_t k = 19;
  // The sequence is stored before the identifier, 3 at offset 0 and 0x0203 at offset 2, though the
  // dump prints them the other way round. Byte 18 holds 2, which shows as not monitored; a later
  // case puts 1 there and expects TRUE. The results of the last operations dump as plain decimal
  // numbers, 0x21001F as 2162719.
  RecordBytes r(552);
  r.U16(0, 3).U16(2, 0x0203).U32(4, 0xFFFFFFFF).U8(8, 0x0A).U16(10, 12).U32(12, 1000000000)
      .U8(16, 60).U8(17, 85).U8(18, 2).U8(19, 1).U8(20, 0).U8(21, 1).U8(22, 1)
      .U16(24, 0xFFF9).U16(26, 0x1106).Text(28, "SYS:HDB\\VOL1").U32(376, 7)
      .Text(380, "VOL1").U8(411, 1).U32(412, 42).U8(416, 1).U16(418, 0x1104)
      .U16(420, 0x1106).U16(422, 0).U8(424, 1).U16(432, 0x110D).U32(436, 0)
      .U16(472, 0x1102).U32(476, 0x21001F).U16(512, 0x1106).U32(516, 2)
      .U8(440, 0x77);  // reserved bytes of a block are kept
  // Key 5 is the identifier and key 6 the sequence, so a mix-up of the two leading fields changes
  // both keys.
  return {"DBVOLUME",
          [](Database* db) { return DB_NewVolumeTable(db, 5); },
          r.bytes,
          {{5, {0x02, 0x03}}, {6, {0x00, 0x03}}},
          L(k, "Resource Name", "VOL1") + L(k, "Identifier", "515") + L(k, "Sequence", "3") +
              L(k, "Needs Maintenance", "TRUE") + L(k, "Was Media Cleaned", "TRUE") +
              L(k, "Was Media Forgotten", "TRUE") + L(k, "Was Media Retired", "FALSE") +
              L(k, "Was Media Rotated", "FALSE") + L(k, "Resource Size", "-1") +
              L(k, "Resouce is Volume", "TRUE") + L(k, "Is Resource Active", "TRUE") +
              L(k, "Target Service ID", "42") + L(k, "TrackingNameSpace", "Unknown id 7") +
              L(k, "Case Sensitive TNS", "TRUE") + L(k, "HDB Location", "SYS:HDB\\VOL1") +
              L(k, "Current Backup Op", "4358") + L(k, "Current Auto Op", "4356") +
              L(k, "Resume Backup Op", "0") + L(k, "Last Op", "4358") +
              L(k, "Last Op Time", "09/09/01 01:46:40") + L(k, "Last HDB Avid", "12") +
              L(k, "Last Dir Avid", "-7") + L(k, "Maintenance Done", "TRUE") +
              "\n  HSM Settings:" + L(k, "Uses defaults", "TRUE") +
              L(k, "Is monitored", "FALSE") + L(k, "Is migrate", "TRUE") +
              L(k, "Is demigrate", "FALSE") + L(k, "Low water mark", "60") +
              L(k, "High water mark", "85") + "\n  Last Auto Operation:" +
              L(k, "Maintenance Op", "4365") + L(k, "Maintenance Result", "0") +
              L(k, "Archive Op", "4354") + L(k, "Archive Result", "2162719") +
              L(k, "Backup Op", "4358") + L(k, "Backup Result", "2"),
          RoundTrip<DbVolumeRecord, DB_DecodeVolume, DB_EncodeVolume>};
}

GoldenCase SessionCase() {
  constexpr size_t k = 33;
  // Elapsed times are in seconds and their hours do not wrap at a day: 3725 gives 01:02:05 and
  // 90061 gives 25:01:01. The operation ID joins the job number 1234, the packed date and time as
  // month, day, year and hour, minute, second, and the byte at offset 60 as 002.
  RecordBytes r(192);
  r.U16(0, 0x0304).U16(2, 0x0102).U16(4, 515).Text(6, "Nightly backup of VOL1")
      .U32(52, 1234).U32(56, kPackedMoment).U8(60, 2).U16(64, 0x1101).U32(68, 1)
      .U32(72, 1234).U32(88, 1000000000).U32(92, 1000003600).U32(96, 1).U8(100, 1)
      .U32(104, 3725).U32(108, 4000000000u).U32(112, 3000000000u).U32(116, 0xFFFFFFFF)
      .U16(120, 2).U32(124, 777).U32(128, 59).U32(144, 90061).U32(148, 99).U16(152, 3)
      .U32(156, 8).U16(160, 1).U32(176, 5).U16(180, 6);
  // The size is printed in units of 1048576 bytes, so 20971520 becomes 20.000M.
  PutDouble(r, 80, 20971520.0);
  PutDouble(r, 136, 1555.0);
  PutDouble(r, 168, 16.0);
  // Key 10 reverses the stored order: the medium 0x0102 from offset 2 comes first, then the
  // session 0x0304 from offset 0. That keeps the sessions of a medium together. Key 18 is the
  // session alone.
  return {"DBSESSION",
          [](Database* db) { return DB_NewSessionTable(db, 10); },
          r.bytes,
          {{10, {0x01, 0x02, 0x03, 0x04}}, {18, {0x03, 0x04}}},
          L(k, "Identifier", "772") + L(k, "Media ID", "258") + L(k, "Volume ID", "515") +
              L(k, "Label", "Nightly backup of VOL1") +
              L(k, "Operation ID", "001234:020301:040506:002") +
              L(k, "Op Code", "4353  (Rsc Id = 2162752)  (Full backup)") +
              L(k, "Rotation Bit", "1") + L(k, "Files", "           1,234") +
              L(k, "Size", "         20.000M") + L(k, "StartTime", "09/09/01 01:46:40") +
              L(k, "EndTime", "09/09/01 02:46:40") + L(k, "Tracking NameSpace", "MAC") +
              L(k, "IsTrapped", "TRUE") + "\n  Statistics:" +
              L(k, "Bytes Written", "4000000000") +
              L(k, "Compressed Bytes Written", "3000000000") +
              L(k, "Bytes Read Last Access", "777") + L(k, "Total Bytes Read", "1555") +
              L(k, "Units Written", "99") + L(k, "Corrected Write Errors", "3") +
              L(k, "Units Read Last Access", "8") +
              L(k, "Corrected Read Errors Last Access", "1") + L(k, "Total Units Read", "16") +
              L(k, "Total Corrected Read Errors", "5") + L(k, "Total Hard Errors", "6") +
              L(k, "Read Accesses", "-1") + L(k, "Total Verifies", "2") +
              L(k, "Elapsed Write Time", "01:02:05") +
              L(k, "Elapsed Time Last Read", "00:00:59") +
              L(k, "Total Elapsed Read Time", "25:01:01"),
          RoundTrip<DbSessionRecord, DB_DecodeSession, DB_EncodeSession>};
}

GoldenCase JobCase() {
  // Day masks count from Sunday at bit 0: 0x22 has bits 1 and 5, MON and FRI, and 0x41 has bits 0
  // and 6, SUN and SAT. The Day line prints the first mask again as the number 34. The priority is
  // stored negated, so 0xFFFD, which is -3, shows as 3.
  constexpr size_t k = 13;
  return {"DBJOB",
          [](Database* db) { return test::Made<DB_InitJobTable>(db, 19); },
          RecordBytes(1108).U32(0, 0x01020304).Text(4, "Weekly full").U32(36, 1234)
              .U32(40, kPackedMoment).U32(44, 0).U32(48, 77).U32(52, 946684800)
              .U32(56, 1000000000).U32(60, 86400).U32(64, 1).U32(72, 0).U16(76, 0xFFFD)
              .U16(78, 0x22).U8(80, 1).U8(81, 1).U8(82, 1).U8(83, 0x41)
              .Text(84, "C:\\JOBS\\WEEKLY.CMD").bytes,
          {{19, {0x01, 0x02, 0x03, 0x04}}},
          L(k, "Identifier", "16909060") + L(k, "Label", "Weekly full") +
              L(k, "Previous Job", "0") + L(k, "Next Job", "77") +
              L(k, "Queue Job", "001234:020301:040506") + L(k, "State", "IDLE") +
              L(k, "Period", "TIMED") + L(k, "Days", "MON  FRI  ") +
              L(k, "Bad Days", "SUN  SAT  ") + L(k, "Repeat Times", "0") +
              L(k, "Last Time", "01/01/00 00:00:00") + L(k, "Next Time", "09/09/01 01:46:40") +
              L(k, "Time Interval", "86400 (seconds)") + L(k, "Day", "34") +
              L(k, "Is Automatic", "TRUE") + L(k, "Service Type", "BACKUP") +
              L(k, "Priority", "3  (1=HIGH, 10=LOW)") +
              L(k, "Command File", "C:\\JOBS\\WEEKLY.CMD"),
          JobRoundTrip};
}

class MediaGoldenRecords : public test::ScdGoldenTest {
 protected:
  // Copies the golden bytes straight into the working record, without writing them to the
  // database. The caller must delete the table.
  DbTable* Loaded(const GoldenCase& c) {
    DbTable* table = c.make(db_);
    EXPECT_EQ(table->record->max_length, c.record.size());
    std::memcpy(table->record->buffer, c.record.data(), c.record.size());
    return table;
  }
};

TEST_F(MediaGoldenRecords, KeysDumpAndLayoutOfEveryType) {
  // The cases are built here, one after another, and go through the same steps; the trace names
  // the type in which a step failed.
  for (const GoldenCase& c : {MediaCase(), MediaSetCase(), VolumeCase(), SessionCase(), JobCase()}) {
    SCOPED_TRACE(c.type_name);
    DbTable* table = Loaded(c);
    for (const auto& [number, bytes] : c.keys) {
      SCOPED_TRACE(number);
      DB_SelectKey(table, number);
      DBKEY* key = table->current_key;
      // Goes through the type's own method table, so the key is built from the working record
      // without any write or lookup.
      table->methods->build_key(table, key, table->record);
      // The comparison covers the key's full length, so the zeros behind a text key count as well.
      EXPECT_EQ(Bytes(key->value, key->value + key->key_length), bytes);
    }
    EXPECT_EQ(test::Captured([&](std::FILE* out) { table->methods->print_type_name(table, out); }),
              c.type_name);
    const std::string dump = test::Captured(
        [&](std::FILE* out) { EXPECT_EQ(table->methods->dump_record(table, out), 0); });
    // The whole text is compared: a missing, extra or moved line fails, not only a wrong value.
    EXPECT_EQ(dump, c.dump);
    // This also covers bytes the dump never shows, such as the reserved 0x77 in the volume record.
    EXPECT_EQ(c.round_trip(c.record), c.record);
    DB_DeleteTable(table);
  }
}

TEST_F(MediaGoldenRecords, EnumerationsOutsideTheirNamesShowUnknown) {
  // One variation of a golden record: a few bytes replaced at one offset, and the single dump line
  // that must result. The base is a function, so every case starts from a fresh record.
  struct Case {
    std::function<GoldenCase()> base;
    size_t at;
    std::vector<uint8_t> bytes;  // little-endian value written at `at`
    std::string line;
  };
  // Priorities are valid only from 0 down to -10: 0xFFFF is -1 and shows as 1, and 0xFFF6 is -10
  // and shows as 10. The neighbour 0xFFF5, -11, and the positive 5 are both unknown. The text is
  // two characters wide, so one-digit priorities have an extra blank before the bracket.
  const std::vector<Case> cases = {
      {MediaCase, 16, {1, 0, 0, 0}, L(32, "Overwrite Type", "WRITE ONCE")},
      {MediaCase, 16, {2, 0, 0, 0}, L(32, "Overwrite Type", "APPEND ONLY")},
      {MediaCase, 16, {4, 0, 0, 0}, L(32, "Overwrite Type", "OVERWRITE SELECTIVE")},
      {MediaCase, 16, {9, 0, 0, 0}, L(32, "Overwrite Type", "UNKNOWN")},
      {VolumeCase, 376, {4, 0, 0, 0}, L(19, "TrackingNameSpace", "OS/2")},
      {VolumeCase, 18, {1}, L(19, "Is monitored", "TRUE")},
      {VolumeCase, 8, {0x20}, L(19, "Needs Maintenance", "FALSE")},
      {SessionCase, 96, {9, 0, 0, 0}, L(33, "Tracking NameSpace", "Unknown 9")},
      {SessionCase, 64, {0x34, 0x12}, L(33, "Op Code", "4660  (Rsc Id = 2162716)  (UNKNOWN)")},
      {JobCase, 76, {0xFF, 0xFF}, L(13, "Priority", "1  (1=HIGH, 10=LOW)")},
      {JobCase, 76, {0xF6, 0xFF}, L(13, "Priority", "10 (1=HIGH, 10=LOW)")},
      {JobCase, 76, {0, 0}, L(13, "Priority", "0  (1=HIGH, 10=LOW)")},
      {JobCase, 76, {0xF5, 0xFF}, L(13, "Priority", "UNKNOWN")},
      {JobCase, 76, {5, 0}, L(13, "Priority", "UNKNOWN")},
      {JobCase, 78, {0, 0}, L(13, "Days", "NONE")},
      {JobCase, 78, {0x7F, 0}, L(13, "Days", "SUN  MON  TUE  WED  THR  FRI  SAT  ")},
      {JobCase, 81, {7}, L(13, "State", "UNKNOWN")},
      {JobCase, 82, {4}, L(13, "Period", "YEARLY")},
      {JobCase, 64, {3, 0, 0, 0}, L(13, "Service Type", "UTILITY")},
      {JobCase, 64, {0, 0, 0, 0}, L(13, "Service Type", "UNKNOWN")},
  };
  // Missing operation names are reported, not only shown.
  static int reported = 0;
  // The counter is static so that the captureless router can reach it. It would keep its value if
  // the test were run again in the same process, so it is set back here.
  reported = 0;
  StatusRouter before = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
    ++reported;
    return chain->code;
  });
  for (const Case& c : cases) {
    GoldenCase g = c.base();
    // Only the listed bytes change; the rest of the record stays valid, so a difference in the
    // line comes from them.
    std::copy(c.bytes.begin(), c.bytes.end(), g.record.begin() + static_cast<long>(c.at));
    SCOPED_TRACE(c.line);
    DbTable* table = Loaded(g);
    const std::string dump =
        test::Captured([&](std::FILE* out) { table->methods->dump_record(table, out); });
    // The newline makes sure the value ends where the expected text ends. The last line of a dump
    // has none after it, so a case cannot check that line this way.
    EXPECT_NE(dump.find(c.line + "\n"), std::string::npos) << dump;
    DB_DeleteTable(table);
  }
  // The former router is put back before the count is compared, so later tests report as usual.
  EH_SetStatusRouter(before);
  // Only operation code 0x1234 lacks a name. The other session case keeps 0x1101, which the
  // message source knows, and the remaining cases report nothing.
  EXPECT_EQ(reported, 1);
}

TEST_F(MediaGoldenRecords, ShortJobRecordReadsAsZeroFilled) {
  Bytes stored = JobCase().record;
  // Cuts the record right where the command file begins, at offset 84.
  stored.resize(84);
  Bytes tail_garbage = stored;
  // The buffer is brought back to full size with 0xAB, so a decoder that ignored the stored length
  // would pick up visible garbage instead of zeros.
  tail_garbage.resize(1108, 0xAB);
  DbJobRecord job;
  // The length passed is 84, not the size of the buffer, and only that many bytes count as stored.
  DB_DecodeJob(tail_garbage.data(), 84, &job);
  EXPECT_EQ(job.identifier, 0x01020304u);
  EXPECT_EQ(job.command_file[0], '\0');
  // The first and the last character of the 1024-byte field are checked, so filling only its start
  // would not be enough.
  EXPECT_EQ(job.command_file[1023], '\0');
}

}  // namespace
}  // namespace orv
