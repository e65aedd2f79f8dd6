// The DBSTATUS record, its key, its dump, the argument encoding and the
// serial form of a status, against bytes written down from the layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "foundation/operation_id.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/captured_output.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A status with its identity fields set to known values.
void Stamp(StatusObject* s, uint32_t created, uint32_t address, uint32_t os_error) {
  // The expected bytes and dumps are written out as constants, so these fields must not depend on
  // when or where the test runs.
  s->creation_time = created;
  s->address = address;
  s->os_error = os_error;
}

void GiveSeverity(StatusObject* s, uint32_t kind) {
  // Allocated with MEM_Alloc because the status takes the block over; no test frees it. Of its
  // fields, the record stores only the kind.
  auto* sc = static_cast<SeverityClass*>(MEM_Alloc(sizeof(SeverityClass)));
  *sc = SeverityClass{1, kind, 0, 0, 0};
  s->severity_class = sc;
}

std::string Dump(DbTable* table) {
  return Captured([&](std::FILE* out) { DB_DumpStatusRecord(table, out); });
}

// The tests work on the table's record buffer in memory: DB_FillStatusRecord writes it, Record
// copies it out, and the decoder and the dump read it back.
class StatusRecordTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Status status;
    db_ = DB_NewStatusDatabase(SystemDirectory(dir_), "4.0a", 0, ".OVC", &status);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    // Handed to the base fixture's list, so TearDown here deletes only the table.
    made_.push_back(db_);
    table_ = DB_NewStatusTable(db_);
    // The second field packs date and time. In the high half, 0x2B29 is year 1980 + 21, month 9,
    // day 9. In the low half, 0x0DD4 is hour 1, minute 46 and 20 two-second steps, which the dump
    // prints as 090901:014640.
    id_ = OperationId{123456, 0x2B290DD4, 7, {0, 0, 0}};  // 09/09/01 01:46:40
  }
  void TearDown() override {
    // The table goes before the base class clears away the database it was made from.
    DB_DeleteTable(table_);
    DbTest::TearDown();
  }
  Bytes Record() const {
    // Only the first length bytes count; what lies behind them in the buffer is not compared.
    return Bytes(table_->record->buffer, table_->record->buffer + table_->record->length);
  }

  StatusDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  OperationId id_{};
};

// "%s%lu" with "abc" and 7: f = 5, a = 2 + 3 + 1 + 4 = 10, length 111.
TEST_F(StatusRecordTest, GoldenRecordKeyAndDump) {
  Status s = STATUS_New(0x170009, nullptr, "%s%lu", "abc", 7);
  Stamp(s.get(), 1000000000, 0x12345678, 2);
  GiveSeverity(s.get(), 4);
  DB_FillStatusRecord(table_, s.get(), "JOBCTL", &id_);
  // Five seconds after the creation time, so that the two time fields cannot be mistaken for each
  // other.
  DB_SetStatusChainPosition(table_, 1000000005, 1, 0);

  // Numbers are stored low byte first: 1000000005 is 0x3B9ACA05, written 05 CA 9A 3B. The size is
  // 93 fixed bytes, 5 of format, a zero, 10 of data and two zeros, 111 in all.
  const Bytes golden = {
      0x05, 0xCA, 0x9A, 0x3B,                          // 0 chain time 1000000005
      0x01, 0x00,                                      // 4 chain id 1
      0x00,                                            // 6 link 0
      0x05,                                            // 7 f
      0x0A, 0x00,                                      // 8 a
      'J', 'O', 'B', 'C', 'T', 'L', 0, 0, 0, 0, 0, 0, 0,  // 10 application id
      0x00,                                            // 23
      0x40, 0xE2, 0x01, 0x00, 0xD4, 0x0D, 0x29, 0x2B,  // 24 operation id: number, moment
      0x07, 0x00, 0x00, 0x00,                          //    sequence, zero
      0x09, 0x00, 0x17, 0x00,                          // 36 code 0x170009
      0x00, 0x00,                                      // 40 code space
      0x02, 0x00,                                      // 42 OS status
      0x00, 0xCA, 0x9A, 0x3B,                          // 44 time created 1000000000
      0x78, 0x56, 0x34, 0x12,                          // 48 address
      0x04, 0x00,                                      // 52 severity BIGERROR
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // 54 memory dump file
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // 67 stack file
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // 80 attached file
      '%', 's', '%', 'l', 'u',                         // 93 format
      0x00,                                            // 98
      0x03, 0x00, 'a', 'b', 'c', 0x00,                 // 99 "abc"
      0x07, 0x00, 0x00, 0x00,                          // 105 7
      0x00, 0x00};                                     // 109
  ASSERT_EQ(golden.size(), 111u);
  EXPECT_EQ(Record(), golden);

  DBKEY* key = table_->keys[0];
  // The key turns the record's byte order round: time and chain id go in high byte first, so that
  // comparing bytes sorts by time and then by id. The last byte is 0xFF less the link, so link 0
  // gives FF and link 2 gives FD.
  DB_BuildStatusKey(table_, key, table_->record);
  EXPECT_EQ(Bytes(key->value, key->value + 7), (Bytes{0x3B, 0x9A, 0xCA, 0x05, 0x00, 0x01, 0xFF}));
  DB_SetStatusChainPosition(table_, 0x01020304, 0x0102, 2);
  DB_BuildStatusKey(table_, key, table_->record);
  EXPECT_EQ(Bytes(key->value, key->value + 7), (Bytes{0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0xFD}));

  // Puts back the position the key test changed, because the dump prints it.
  DB_SetStatusChainPosition(table_, 1000000005, 1, 0);
  // The clock times in the expected text hold only in UTC.
  ScopedTimeZone utc("UTC");
  // The dump prints code and address in decimal: 1507337 is 0x170009 and 305419896 is 0x12345678.
  // Unset file names leave their lines empty.
  EXPECT_EQ(Dump(table_),
            "\n\n  Chain ID         :  1"
            "\n  Chain Time       :  01:46:45 09/09/01 (1000000005)"
            "\n  Link Value       :  0"
            "\n  Application ID   :  JOBCTL"
            "\n  Operation ID     :  123456:090901:014640:007"
            "\n  Status code:     :  1507337 (AP-9)"
            "\n  Type of status   :  0"
            "\n  OS status        :  2"
            "\n  Time created     :  01:46:40 09/09/01 (1000000000)"
            "\n  Address          :  305419896"
            "\n  Severity         :  4 (BIGERROR)"
            "\n  Memory Dump File :  "
            "\n  Stack File       :  "
            "\n  Attached File    :  "
            "\n  Arg. String  Len :  5"
            "\n  Arg. Data Len    :  10"
            "\n  Arguments:"
            "\n     String(003):  abc"
            "\n        Long Int:  7");
}

TEST_F(StatusRecordTest, EveryLetterEncodesDecodesAndDumps) {
  // One argument for each letter. The h value has its top bit set in 16 bits and the l value in
  // 32, so wrong sign handling would show.
  Status s = STATUS_New(0x170009, nullptr, "%c%d%g%hu%lu%s", 'Z', -2, 2.5, 0xBEEF, 0xDEADBEEFu,
                        "xy");
  DB_FillStatusRecord(table_, s.get(), "", nullptr);
  const Bytes data = {'Z',                                      // c: low byte
                      0xFE, 0xFF,                               // d: low 16 bits
                      0, 0, 0, 0, 0, 0, 0x04, 0x40,             // g: 2.5
                      0xEF, 0xBE,                               // h: low 16 bits
                      0xEF, 0xBE, 0xAD, 0xDE,                   // l
                      0x02, 0x00, 'x', 'y', 0x00};              // s
  const Bytes record = Record();
  ASSERT_EQ(record.size(), 96u + 14 + data.size());
  EXPECT_EQ(record[7], 14);
  // The data starts after the 93 fixed bytes, the 14 of the format and its zero byte, at 94 + 14 =
  // 108.
  EXPECT_EQ(Bytes(record.begin() + 94 + 14, record.begin() + 94 + 14 + data.size()), data);

  std::vector<DbStatusArgument> args;
  ASSERT_TRUE(DB_DecodeStatusArguments("%c%d%g%hu%lu%s", data, &args));
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0].value, uint32_t{'Z'});
  // d keeps only 16 bits, FE FF, and decoding extends the sign to give -2 again. The h value comes
  // back without a sign, as 0xBEEF.
  EXPECT_EQ(static_cast<int32_t>(args[1].value), -2);
  EXPECT_EQ(args[2].real, 2.5);
  EXPECT_EQ(args[3].value, 0xBEEFu);
  EXPECT_EQ(args[4].value, 0xDEADBEEFu);
  EXPECT_EQ(args[5].text, "xy");

  std::string dump = Dump(table_);
  // The dump reads h and l as signed numbers although they were passed with u: 0xBEEF is 48879 -
  // 65536 = -16657, and 0xDEADBEEF likewise gives -559038737.
  EXPECT_NE(dump.find("\n  Arguments:"
                      "\n       Character:  Z"
                      "\n      Normal Int:  -2"
                      "\n          Double:  2.500000"
                      "\n       Short Int:  -16657"
                      "\n        Long Int:  -559038737"
                      "\n     String(002):  xy"),
            std::string::npos)
      << dump;
}

// Formats and their kept lengths (f, a) and record length.
TEST_F(StatusRecordTest, FormatAndDataLengths) {
  const std::string long600(600, 'q');
  struct Case {
    const char* name;
    Status status;
    uint8_t f;
    uint16_t a;
  };
  // An empty string takes 2 bytes, its length word alone, while "abc" takes 2 + 3 + 1 with a
  // terminator. In the last case the number 9 is dropped too, though 4 more bytes would fit, and
  // the format is kept whole.
  Case cases[] = {
      {"string and number", STATUS_New(1, nullptr, "%s%lu", "abc", 7), 5, 10},
      {"format without values", STATUS_New(1, nullptr, "%s%lu"), 0, 0},
      {"no format", STATUS_New(1, nullptr, nullptr), 0, 0},
      {"rejected format", STATUS_New(1, nullptr, "%x", 5), 0, 0},
      {"empty string", STATUS_New(1, nullptr, "%s", ""), 2, 2},
      // 7 + 603 fits; a second 603 would pass 1024 and ends the encoding.
      {"stops at the limit", STATUS_New(1, nullptr, "%s%s%lu", long600, long600, 9), 7, 603},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    DB_FillStatusRecord(table_, c.status.get(), "A", nullptr);
    const Bytes record = Record();
    EXPECT_EQ(record[7], c.f);
    EXPECT_EQ(record[8] | (record[9] << 8), c.a);
    // The 96 bytes are the fixed part and the three zero bytes around format and data. The longest
    // case gives 96 + 7 + 603 = 706.
    EXPECT_EQ(record.size(), 96u + c.f + c.a);
    DbStatusRecord parsed;
    // The last case also decodes, so data may end before the format has run out of letters.
    EXPECT_TRUE(DB_DecodeStatusRecord(table_, &parsed).ok());
  }
}

// Records whose stated lengths do not fit give a status; nothing is read
// beyond the record (the parse runs on an exactly sized copy).
TEST_F(StatusRecordTest, DamagedRecordsGiveAStatus) {
  Status s = STATUS_New(0x170009, nullptr, "%s%lu", "abc", 7);
  DB_FillStatusRecord(table_, s.get(), "JOBCTL", &id_);
  const Bytes good = Record();
  struct Case {
    const char* name;
    size_t length;
    int at;          // byte to change, -1 none
    uint8_t value;
  };
  // The sound record has f = 5 and a = 10 in 111 bytes. Setting byte 9 to 4 makes a 0x040A, or
  // 1034, over the limit of 1024. Byte 99 is the string's length word, which then claims 64
  // characters within 10 bytes of data.
  const Case cases[] = {
      {"shorter than 96", 95, -1, 0},
      {"format beyond the record", good.size(), 7, 200},
      {"data beyond the record", good.size(), 8, 0xF0},
      {"data over the limit", good.size(), 9, 0x04},
      {"string beyond the data", good.size(), 99, 0x40},
      {"cut record", good.size() - 3, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad(good.begin(), good.begin() + std::min(c.length, good.size()));
    if (c.at >= 0) bad[c.at] = c.value;
    auto* exact = static_cast<uint8_t*>(MEM_Alloc(static_cast<uint32_t>(bad.size())));
    std::memcpy(exact, bad.data(), bad.size());
    DbStatusRecord parsed;
    std::vector<DbStatusArgument> args;
    // The arguments are decoded only if the record itself parsed, and a refusal by either call
    // counts.
    const bool ok = DB_ParseStatusRecord(std::span<const uint8_t>(exact, bad.size()), &parsed) &&
                    DB_DecodeStatusArguments(parsed.format, parsed.data, &args);
    EXPECT_FALSE(ok);
    MEM_Free(exact);

    // The same bytes now go through the table's own buffer. There every kind of damage must come
    // back as one code, and no status may be made from it.
    std::memcpy(table_->record->buffer, bad.data(), bad.size());
    table_->record->length = static_cast<uint16_t>(bad.size());
    Status decoded = DB_DecodeStatusRecord(table_, &parsed);
    EXPECT_EQ(decoded.code(), kDbRecordReadFailed);
    Status made;
    EXPECT_EQ(DB_StatusFromRecord(table_, &made).code(), kDbRecordReadFailed);
    EXPECT_FALSE(made);
    // The dump must cope with a damaged record as well and still get as far as its argument
    // heading.
    EXPECT_NE(Dump(table_).find("\n  Arguments:"), std::string::npos);
  }
}

TEST_F(StatusRecordTest, SerialFormGolden) {
  Status s = STATUS_New(0x80015, nullptr, "%c%d%g%h%l%s", 'A', -2, 2.5, 0x1234, 0x89ABCDEFu, "xy");
  Stamp(s.get(), 0x01020304, 0x0A0B0C0D, 13);
  // Three characters and the terminator, in a block from MEM_Alloc that the status holds from here
  // on.
  s->application_name = static_cast<char*>(MEM_Alloc(4));
  std::memcpy(s->application_name, "JOB", 4);
  s->operation_id = ORV_NewOperationId();
  *s->operation_id = OperationId{1, 2, 3, {0, 0, 0}};
  // Name and format each have a length word that leaves out the terminator, then the text and a
  // zero. The argument data follows without a length of its own. The first 34 bytes run to the end
  // of the address, and the whole form is 71 bytes.
  const Bytes golden = {
      0x03, 0x00, 'J', 'O', 'B', 0x00,                    // application name
      0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0,        // operation id
      0x15, 0x00, 0x08, 0x00,                             // code
      0x00, 0x00,                                         // code space
      0x0D, 0x00,                                         // OS error
      0x04, 0x03, 0x02, 0x01,                             // creation time
      0x0D, 0x0C, 0x0B, 0x0A,                             // address
      0x0C, 0x00, '%', 'c', '%', 'd', '%', 'g', '%', 'h', '%', 'l', '%', 's', 0x00,
      'A', 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0x04, 0x40, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,
      0x02, 0x00, 'x', 'y', 0x00};
  ASSERT_EQ(DB_SerialisedStatusSize(s.get()), golden.size());
  // Four spare bytes of 0xEE show whether the writer goes past the size it reported.
  Bytes out(golden.size() + 4, 0xEE);
  EXPECT_EQ(DB_SerialiseStatus(s.get(), out), golden.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + golden.size()), golden);
  EXPECT_EQ(out[golden.size()], 0xEE);
  // One byte too few: the writer returns 0 and leaves the buffer as it was, with no partial form
  // in it.
  Bytes small(golden.size() - 1, 0xEE);
  EXPECT_EQ(DB_SerialiseStatus(s.get(), small), 0u);
  EXPECT_EQ(small, Bytes(golden.size() - 1, 0xEE));

  // No name, no identifier, no format: lengths 0 alone, zero identifier.
  Status bare = STATUS_New(5, nullptr, nullptr);
  Stamp(bare.get(), 1, 2, 0);
  // Two bytes of name length, 12 of identifier, 16 of fixed fields and two of format length make
  // 32. An absent text has no terminator either.
  const Bytes bare_golden = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,
                             0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  Bytes bare_out(DB_SerialisedStatusSize(bare.get()));
  EXPECT_EQ(DB_SerialiseStatus(bare.get(), bare_out), bare_golden.size());
  EXPECT_EQ(bare_out, bare_golden);
}

// A monitor reads the serial form back: every field and argument, and no
// status from a form cut short anywhere or with a zero byte in its format.
TEST_F(StatusRecordTest, SerialFormReadsBack) {
  // Written out again and not taken from the writer, so a mistake shared by writer and reader
  // cannot hide.
  const Bytes golden = {
      0x03, 0x00, 'J', 'O', 'B', 0x00,
      0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0,
      0x15, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0D, 0x00,
      0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
      0x0C, 0x00, '%', 'c', '%', 'd', '%', 'g', '%', 'h', '%', 'l', '%', 's', 0x00,
      'A', 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0x04, 0x40, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,
      0x02, 0x00, 'x', 'y', 0x00};
  Status s = DB_ReadSerialisedStatus(golden);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 0x80015u);
  EXPECT_EQ(s->os_error, 13u);
  EXPECT_EQ(s->creation_time, 0x01020304u);
  EXPECT_EQ(s->address, 0x0A0B0C0Du);
  EXPECT_STREQ(s->application_name, "JOB");
  ASSERT_NE(s->operation_id, nullptr);
  EXPECT_EQ(s->operation_id->number, 1u);
  ASSERT_EQ(s->argument_count, 6u);
  EXPECT_EQ(s->arguments[0].value, uint32_t{'A'});
  // Stored as the two bytes FE FF and widened with its sign to 32 bits.
  EXPECT_EQ(s->arguments[1].value, static_cast<uint32_t>(-2));
  EXPECT_EQ(s->arguments[2].real, 2.5);
  EXPECT_EQ(s->arguments[3].value, 0x1234u);
  EXPECT_EQ(s->arguments[4].value, 0x89ABCDEFu);
  EXPECT_STREQ(s->arguments[5].text, "xy");
  // Written again, the same bytes.
  Bytes again(golden.size());
  // Matching bytes also show that the format was recovered, since it is part of the form.
  EXPECT_EQ(DB_SerialiseStatus(s.get(), again), golden.size());
  EXPECT_EQ(again, golden);

  // Cut before the fixed part ends or inside the format: no status. (A cut
  // between two arguments is a form the writer's limit can make.)
  for (size_t length : {size_t{0}, size_t{5}, size_t{6}, size_t{33}, size_t{46}}) {
    EXPECT_FALSE(DB_ReadSerialisedStatus(std::span<const uint8_t>(golden.data(), length)))
        << length;
  }
  // Cut inside the last text argument.
  EXPECT_FALSE(DB_ReadSerialisedStatus(std::span<const uint8_t>(golden.data(), golden.size() - 1)));
  Bytes zero_in_format = golden;
  // The format's text starts at byte 36, so this overwrites the c of the first %c. The length word
  // then claims more characters than the text has before its zero.
  zero_in_format[37] = 0;
  EXPECT_FALSE(DB_ReadSerialisedStatus(zero_in_format));
  // A bare form: no name, no identifier, no format.
  const Bytes bare = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,
                      0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  Status b = DB_ReadSerialisedStatus(bare);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->code, 5u);
  EXPECT_EQ(b->application_name, nullptr);
  // An identifier of twelve zero bytes reads back as none, the reverse of what the writer does for
  // a status without one.
  EXPECT_EQ(b->operation_id, nullptr);
  EXPECT_EQ(b->argument_count, 0u);
}

TEST_F(StatusRecordTest, SeverityNames) {
  const char* names[] = {"NONE",     "NOTE",       "WARNING",   "AV_ERROR",    "BIGERROR",
                         "LOG_ERR",  "SCREEN_ERR", "NOLOG_ERR", "INTERNAL_ERR"};
  // The severity number is the index into the list: 4 is BIGERROR, as in the dump above. The names
  // end at 8, and the next number gives null.
  for (uint16_t i = 0; i < 9; ++i) EXPECT_STREQ(DB_SeverityName(i), names[i]);
  EXPECT_EQ(DB_SeverityName(9), nullptr);
}

}  // namespace
}  // namespace orv::test
