// Golden records of the System Control Database's settings, notification
// and target-service types: each record is laid out byte by byte at its
// documented offsets; the test pins its key bytes (numbers big-endian) and
// its dump text under TZ=UTC, and that decoding and encoding keep the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/core/db_table.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_name_records.h"
#include "foundation/password.h"
#include "tests/database/control/scd_golden.h"

namespace orv {
namespace {

using test::L;
using test::Made;
using test::RecordBytes;
using test::RoundTrip;
using Bytes = std::vector<uint8_t>;

// The 129-byte stored form of a password.
Bytes Scrambled(const char* clear) {
  // Using the real scrambling routine gives the dump a genuine stored form to work from: it must
  // find the length of the clear text to print the right number of asterisks.
  Bytes stored(kPasswordStoredSize);
  PWD_Scramble(clear, stored.data());
  return stored;
}

// One record type's expectations. The table is made by a function and not stored, because it needs
// the open database, which exists only while a test runs.
struct GoldenCase {
  const char* type_name;
  std::function<DbTable*(Database*)> make;
  Bytes record;
  Bytes key;
  std::string dump;
  std::function<Bytes(const Bytes&)> round_trip;  // decode, then encode
};

// Stands in as the round trip of types listed here without a decode and encode pair; for them that
// comparison holds by itself, and only the key and dump checks carry weight.
Bytes Copy(const Bytes& bytes) { return bytes; }

// Type-code key: code big-endian, 17 name bytes, a zero byte.
Bytes TypeCodeKey(uint16_t code, const char* name) {
  // The buffer starts as zeros, so short names are padded and the last byte stays zero. A name may
  // have at most 17 characters: "SEVENTEEN-LETTERS" fills bytes 2 to 18 exactly and leaves byte 19
  // as the closing zero.
  Bytes key(20, 0);
  key[0] = static_cast<uint8_t>(code >> 8);
  key[1] = static_cast<uint8_t>(code);
  for (size_t i = 0; name[i] != '\0'; ++i) key[2 + i] = static_cast<uint8_t>(name[i]);
  return key;
}

// Expected dump of one operations block: a heading with no value, then six flags and the
// operation. The arguments follow the order of the six flag bytes in the record, with the
// operation's 16-bit number after them.
std::string Ops(const char* label, const char* a, const char* m, const char* f, const char* w,
                const char* c, const char* e, const std::string& op) {
  constexpr size_t k = 22;
  return L(k, label, "") + L(k, "Perform archiving", a) + L(k, "Perform migration", m) +
         L(k, "Bkup fully prot", f) + L(k, "Bkup when archived", w) +
         L(k, "Confirm on disk", c) + L(k, "Eject media", e) + L(k, "Operation", op);
}

// Builds the whole list anew at each call, so a test can go through it without sharing state with
// another. In each block k is the width of that dump's longest label, to which the other labels
// are padded; a longer new label would shift every line of its type.
std::vector<GoldenCase> Cases() {
  std::vector<GoldenCase> cases;
  {
    constexpr size_t k = 20;
    // The job id joins a number padded to six digits with a packed DOS date and time. Years count
    // from 1980 and seconds are stored halved, so 21, 2, 3 and 4, 5, 3 read as 02/03/01 and
    // 04:05:06, shown as 020301:040506. A time of 0 is still printed as a date, the start of 1970.
    cases.push_back(
        {"DBMEDIA_LIB", [](Database* db) { return DB_NewMediaLibTable(db, 16); },
         RecordBytes(60)
             .Text(0, "MAINLIB").U8(17, 2).U16(18, 3).U16(20, 9).U16(22, 5).U8(24, 4)
             .U8(25, 1).U32(28, 0x1A2B).U32(32, 946684800).U16(36, 300).U32(40, 1234)
             .U32(44, (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u)
             .U8(48, 1).U8(49, 0).U8(50, 1).U32(52, 1000000000).U32(56, 0)
             .bytes,
         TypeCodeKey(0, "MAINLIB"),
         "\n" + L(k, "Library name", "MAINLIB") + L(k, "Is Active", "TRUE") +
             L(k, "Rotation type", "GFS <Value = 2>") + L(k, "First media set id", "3") +
             L(k, "Last media set id", "9") + L(k, "Active media sets", "4") +
             L(k, "Current rot state", "0x1a2b") + L(k, "Current media set", "5") +
             L(k, "Auto job id", "001234:020301:040506") +
             L(k, "Last auto completed?", "FALSE") + L(k, "Did auto rotate?", "TRUE") +
             L(k, "Last rotation time", "00:00:00 01/01/00 (946684800)") +
             L(k, "Last session id", "300") + L(k, "Last auto failed?", "TRUE") +
             L(k, "Time created", "01:46:40 09/09/01 (1000000000)") +
             L(k, "Time deactivated", "00:00:00 01/01/70 (0)"),
         RoundTrip<DbMediaLibRecord, DB_DecodeMediaLib, DB_EncodeMediaLib>});
  }
  {
    constexpr size_t k = 22;
    // The text expected for a block left all zero: operation 0 has no name, so the dump falls back
    // to the numbers.
    const std::string unknown0 = "Unknown (Op Code = 0, Rsc Id = 2162716)";
    // Sunday's block starts at offset 34. Its first and sixth flags, bytes 34 and 39, are set,
    // which gives archiving and ejecting; 0x1101 at offset 40 is an operation the dump can name.
    std::string blocks =
        Ops("Sunday operations", "TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE",
            "Full backup");
    // These six blocks are not filled in below, so their flags read FALSE and their operation is
    // unknown.
    for (const char* day : {"Monday operations", "Tuesday operations", "Wednesday operations",
                            "Thursday operations", "Friday operations", "Saturday operations"}) {
      blocks += Ops(day, "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", unknown0);
    }
    // The eighth block starts at offset 90. Byte 92 is its third flag, and 0x1102 at offset 96 is
    // 4354, an operation without a name.
    blocks += Ops("Rotation operations", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE", "FALSE",
                  "Unknown (Op Code = 4354, Rsc Id = 2162753)");
    // The day byte 0x85 has bits 0, 2 and 7 set. Bits 0 and 2 print as Sunday and Tuesday; bit 7
    // belongs to no weekday and shows only in the hex value. 1209600 seconds are 14 days of 86400.
    // The four retire flags at 110 to 113 are not printed in the order they are stored, so follow
    // the expected text and not the offsets when changing them.
    cases.push_back(
        {"DBROTATION", [](Database* db) { return DB_NewRotationTable(db, 16); },
         RecordBytes(116)
             .Text(0, "LIB2").U8(17, 3).U8(18, 5).U32(20, 7200).U32(24, 1209600).U8(28, 1)
             .U8(29, 0x85).U8(30, 13).U8(31, 5).U16(32, 90)
             .U8(34, 1).U8(39, 1).U16(40, 0x1101)   // Sunday
             .U8(92, 1).U16(96, 0x1102)             // the rotation's own block
             .U8(98, 4).U8(99, 12).U8(100, 28).U8(102, 3).U8(103, 4).U8(104, 15)
             .U16(106, 365).U8(108, 7).U8(110, 1).U8(111, 0).U8(112, 1).U8(113, 0)
             .bytes,
         TypeCodeKey(1, "LIB2"),
         "\n" + L(k, "Library name", "LIB2") + L(k, "Media sets on site", "3") +
             L(k, "Planned media sets", "5") + L(k, "Vault lead time(sec)", "7200") +
             L(k, "Backup days kept", "1209600 (14 days)") +
             L(k, "Change media daily", "TRUE") + L(k, "Rotation days", "<Value = 0x85>") +
             L(k, "", "Sunday") + L(k, "", "Tuesday") + L(k, "Rotation time", " 1:05 PM") +
             L(k, "Rotation window", "90 (min)") + blocks + L(k, "Number of weeks", "4") +
             L(k, "Retire weekly backups", "FALSE") + L(k, "Number of months", "12") +
             L(k, "Monthly backup day", "28") + L(k, "Retire monthly backups", "TRUE") +
             L(k, "Number of quarters", "4") + L(k, "Quarterly backup month", "3") +
             L(k, "Quarterly backup day", "15") + L(k, "Retire quarter backups", "TRUE") +
             L(k, "Number of years", "7") + L(k, "Yearly backup day", "365") +
             L(k, "Retire yearly backups", "FALSE"),
         RoundTrip<DbRotationRecord, DB_DecodeRotation, DB_EncodeRotation>});
  }
  {
    constexpr size_t k = 22;
    // The level is printed as its name with the stored number, so both the lookup and the raw
    // value are pinned.
    cases.push_back({"DBBACKUP", [](Database* db) { return DB_NewBackupTable(db, 16); },
                     RecordBytes(20).Text(0, "LIB3").U8(17, 1).U8(18, 0).U8(19, 2).bytes,
                     TypeCodeKey(2, "LIB3"),
                     "\n" + L(k, "Library name", "LIB3") + L(k, "Use compression", "TRUE") +
                         L(k, "Clear archive bit", "FALSE") +
                         L(k, "CRC verification level", "Verify (2)"),
                     RoundTrip<DbBackupRecord, DB_DecodeBackup, DB_EncodeBackup>});
  }
  {
    constexpr size_t k = 27;
    // The record has one byte for each setting after the name, and each gets a different value
    // where it is a number, so two swapped counts would show.
    cases.push_back(
        {"DBARCHIVE", [](Database* db) { return DB_NewArchiveTable(db, 16); },
         RecordBytes(24).Text(0, "LIB4").U8(17, 2).U8(18, 3).U8(19, 1).U8(20, 0).U8(21, 2)
             .U8(22, 85).U8(23, 1).bytes,
         TypeCodeKey(3, "LIB4"),
         "\n" + L(k, "Library name", "LIB4") + L(k, "Number of near line sets", "2") +
             L(k, "Number of near line devices", "3") + L(k, "Separate archives", "TRUE") +
             L(k, "Archive to all sets", "FALSE") + L(k, "Archive copies", "2") +
             L(k, "Auto migration level", "85 %") +
             L(k, "Phantom file type", "Zero byte <Value = 1>"),
         RoundTrip<DbArchiveRecord, DB_DecodeArchive, DB_EncodeArchive>});
  }
  {
    constexpr size_t k = 20;
    // Level 3 is printed by name, while the byte before it is a plain flag.
    cases.push_back({"DBRESTORE", [](Database* db) { return DB_NewRestoreTable(db, 16); },
                     RecordBytes(19).Text(0, "LIB5").U8(17, 1).U8(18, 3).bytes,
                     TypeCodeKey(4, "LIB5"),
                     "\n" + L(k, "Library name", "LIB5") + L(k, "Use crc verification", "TRUE") +
                         L(k, "Overwrite level", "Prompt (3)"),
                     RoundTrip<DbRestoreRecord, DB_DecodeRestore, DB_EncodeRestore>});
  }
  {
    // Report style 9 has no name and pins the fallback text, next to sort order 2, which has one.
    // The throttles at bytes 25 and 26 are printed ahead of the flags at 20 to 22, so the dump
    // does not follow the layout here either.
    constexpr size_t k = 23;
    // A name of 17 bytes fills the field and the key without a NUL.
    cases.push_back(
        {"DBHSM", [](Database* db) { return DB_NewHsmTable(db, 16); },
         RecordBytes(38).Text(0, "SEVENTEEN-LETTERS").U16(18, 600).U8(20, 1).U8(21, 0)
             .U8(22, 1).U8(23, 2).U8(24, 9).U8(25, 4).U8(26, 2).U8(32, 70).U8(33, 90)
             .U8(34, 1).U8(35, 0).U8(36, 1).bytes,
         TypeCodeKey(5, "SEVENTEEN-LETTERS"),
         "\n" + L(k, "Library name", "SEVENTEEN-LETTERS") + L(k, "Sleep Time", "600") +
             L(k, "Volume Throttle", "4") + L(k, "Recall Throttle", "2") +
             L(k, "Monitoring enabled", "TRUE") + L(k, "Auto migrate enabled", "FALSE") +
             L(k, "Demigrate enabled", "TRUE") +
             L(k, "Sort order", "Length of eligibility (2)") +
             L(k, "Report style", "Unknown (9)") + L(k, "Default low water mark", "70 %") +
             L(k, "Default high water mark", "90 %") + L(k, "Default monitor", "TRUE") +
             L(k, "Default auto migrate", "FALSE") + L(k, "Default demigrate", "TRUE"),
         RoundTrip<DbHsmRecord, DB_DecodeHsm, DB_EncodeHsm>});
  }
  {
    // Two passwords of different length, 6 and 2 characters, show that the dump prints one
    // asterisk for each clear character and does not mix up the two fields.
    constexpr size_t k = 22;
    const Bytes password = Scrambled("secret");
    const Bytes nds_password = Scrambled("ab");
    // The key is the fixed number 8 and takes nothing from the record. This dump begins without
    // the empty line that the type-code records print first. The spelling "quene" is part of the
    // pinned output.
    cases.push_back(
        {"DBSYSTEM", [](Database* db) { return OVCLIB_NewSystemTable(db, 13); },
         RecordBytes(928).Text(4, "svcuser").Raw(261, password.data(), 129).U8(390, 8)
             .U8(391, 1).U8(392, 30).U8(393, 2).U16(394, 14).U16(396, 5000).U32(400, 3600)
             .U32(404, 7200).U32(408, 600).U8(412, 1).Text(414, "ndsuser")
             .Raw(671, nds_password.data(), 129).Text(800, "Main office queue").bytes,
         {0x00, 0x08},
         L(k, "User name", "svcuser") + L(k, "Password", "******") +
             L(k, "Max. processes", "8") + L(k, "Distribute new HDBs", "TRUE") +
             L(k, "Exception DB lock time", "30") + L(k, "Max. controllers", "2") +
             L(k, "Max. exception age", "14") + L(k, "Max. exceptions in DB", "5000") +
             L(k, "Backup timeout (sec)", "3600") + L(k, "Restore timeout (sec)", "7200") +
             L(k, "Utility timeout (sec)", "600") + L(k, "Disable Text Error Log", "TRUE") +
             L(k, "NDS user name", "ndsuser") + L(k, "NDS password", "**") +
             L(k, "Job quene description", "Main office queue"),
         RoundTrip<DbSystemRecord, DB_DecodeSystem, DB_EncodeSystem>});
  }
  // The key is the fixed number 6. The dump shows just the name at offset 0 of the 181 bytes.
  cases.push_back({"DBCENTRAL",
                   [](Database* db) { return Made<DB_InitCentralTable>(db, 13); },
                   RecordBytes(181).Text(0, "CENTRAL_VOL").bytes,
                   {0x00, 0x06},
                   L(11, "Volume Name", "CENTRAL_VOL"),
                   Copy});
  {
    // A full name of 1024 bytes has no NUL; the dump stops at the field's end.
    RecordBytes bytes(1024);
    // Every byte is a letter, so a dump that looked for a terminator would run past the record.
    // The repeating alphabet also makes a lost or shifted character visible.
    for (size_t i = 0; i < 1024; ++i) bytes.U8(i, static_cast<uint8_t>('a' + i % 26));
    std::string shown;
    for (size_t i = 0; i < 1024; ++i) shown.push_back(static_cast<char>('a' + i % 26));
    cases.push_back({"DBMAIL_VOLUME", [](Database* db) { return DB_NewMailVolumeTable(db, 13); },
                     bytes.bytes, {0x00, 0x07}, L(11, "Volume path", shown), Copy});
  }
  {
    constexpr size_t k = 27;
    // The stored 111 is the key, 0x6F, but the dump takes off the 100 and shows 11. The mask 0x05
    // has two bits set and prints two lines, the second with an empty label; a mask of 0 prints
    // "None".
    cases.push_back(
        {"DBNOTIFY", [](Database* db) { return Made<DB_InitNotifyTable>(db, 13); },
         RecordBytes(396).Text(0, "jsmith").Text(257, "SRV1").Text(306, "jsmith@example.org")
             .U16(382, 111).U8(384, 2).U16(386, 0x05).U16(388, 0).bytes,
         {0x00, 0x6F},
         "\n" + L(k, "Identifier", "11") + L(k, "User Name", "jsmith") +
             L(k, "Server Name", "SRV1") + L(k, "E-mail Name", "jsmith@example.org") +
             L(k, "User type", "Operator") + L(k, "Notify by SEND messages on:", "Note") +
             L(k, "", "Error") + L(k, "Notify by E-mail on:", "None"),
         RoundTrip<DbNotifyRecord, DB_DecodeNotify, DB_EncodeNotify>});
  }
  {
    constexpr size_t k = 20;
    const Bytes password = Scrambled("pw1234567");
    // The key holds the identifier with its high byte first, while the dump prints it in decimal:
    // 0x01020304 is 16909060. The login name at offset 153 has no line in the expected dump,
    // although the record holds one.
    cases.push_back(
        {"DBTS", [](Database* db) { return DB_NewTsTable(db, 15); },
         RecordBytes(544).U32(0, 0x01020304).Text(4, "TSA for Workstation").Text(104, "TS-ONE")
             .Text(153, "loginuser").Raw(410, password.data(), 129).U8(539, 1).U8(540, 0)
             .bytes,
         {0x01, 0x02, 0x03, 0x04},
         L(k, "Identifier", "16909060") + L(k, "TSA Name", "TSA for Workstation") +
             L(k, "TS Name", "TS-ONE") + L(k, "Password", "*********") +
             L(k, "Restrict Concurrency", "TRUE") + L(k, "Use Default Login", "FALSE"),
         RoundTrip<DbTsRecord, DB_DecodeTs, DB_EncodeTs>});
  }
  return cases;
}

using GoldenRecords = test::ScdGoldenTest;

TEST_F(GoldenRecords, KeyDumpAndLayoutOfEveryType) {
  // Pins the number of types, so that a case dropped from the list does not pass unnoticed.
  ASSERT_EQ(Cases().size(), 11u);
  for (const GoldenCase& c : Cases()) {
    SCOPED_TRACE(c.type_name);
    DbTable* table = c.make(db_);
    // Must hold before the copy below, which would otherwise overrun the buffer or leave its end
    // unset.
    ASSERT_EQ(table->record->max_length, c.record.size());
    std::memcpy(table->record->buffer, c.record.data(), c.record.size());

    DBKEY* key = table->current_key;
    // The key is built from the buffer just filled, with no record stored. Comparing key_length
    // bytes checks the length too: 20 for type-code keys, 2 for the fixed numbers and notify
    // records, 4 for target services.
    table->methods->build_key(table, key, table->record);
    EXPECT_EQ(Bytes(key->value, key->value + key->key_length), c.key);

    EXPECT_EQ(test::Captured([&](std::FILE* out) { table->methods->print_type_name(table, out); }),
              c.type_name);
    // The dump has to report 0 as well as print the right text; the result is checked inside the
    // capture because only the text comes out of it.
    const std::string dump =
        test::Captured([&](std::FILE* out) { EXPECT_EQ(table->methods->dump_record(table, out), 0); });
    EXPECT_EQ(dump, c.dump);
    // Encoding has to restore every byte, including those between the fields, which are zero in
    // these records.
    EXPECT_EQ(c.round_trip(c.record), c.record);
    DB_DeleteTable(table);
  }
}

TEST_F(GoldenRecords, DumpsNeverShowPasswordsInClearOrScrambled) {
  for (const GoldenCase& c : Cases()) {
    // Of the cases above, these two are the ones that carry a scrambled password.
    if (std::string(c.type_name) != "DBSYSTEM" && std::string(c.type_name) != "DBTS") continue;
    SCOPED_TRACE(c.type_name);
    DbTable* table = c.make(db_);
    std::memcpy(table->record->buffer, c.record.data(), c.record.size());
    const std::string dump =
        test::Captured([&](std::FILE* out) { table->methods->dump_record(table, out); });
    // The login name counts as a secret too: it is stored in the DBTS record but must not be
    // printed.
    for (const char* secret : {"secret", "pw1234567", "loginuser"}) {
      EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    }
    // Where the stored password begins: 410 in a DBTS record, 261 for the first of the two in
    // DBSYSTEM.
    const size_t at = c.type_name == std::string("DBTS") ? 410 : 261;
    // The first three stored bytes are enough to search for, so even a dump that printed part of
    // the field would be caught. Building the string from iterators keeps any zero byte among
    // them.
    const std::string scrambled(c.record.begin() + at, c.record.begin() + at + 3);
    EXPECT_EQ(dump.find(scrambled), std::string::npos);
    DB_DeleteTable(table);
  }
}

// The same zone is 4 hours behind UTC in September and 5 in winter: 1000000000 is 01:46:40 on
// 09/09/01 in UTC and becomes 21:46:40 the day before, while 946684800, midnight of 01/01/00,
// becomes 19:00:00.
TEST(DumpTimes, LocalTimeFollowsTheZoneAndItsDaylightSaving) {
  test::ScopedTimeZone zone("America/New_York");
  struct Case {
    uint32_t seconds;
    const char* format;
    const char* shown;
  } cases[] = {
      {1000000000, kDumpTimeFormat, "09/08/01 21:46:40"},         // EDT
      {946684800, kDumpTimeFormat, "12/31/99 19:00:00"},          // EST
      {1000000000, "%H:%M:%S %m/%d/%y", "21:46:40 09/08/01"},
  };
  for (const Case& c : cases) EXPECT_EQ(DB_TimeText(c.seconds, c.format), c.shown);
  // A duration must ignore the zone: 11045 seconds are 03:04:05 here too, where a conversion to
  // local time would have moved the hours.
  EXPECT_EQ(DB_DurationText(3 * 3600 + 4 * 60 + 5), "03:04:05");
}

}  // namespace
}  // namespace orv
