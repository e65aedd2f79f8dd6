// Shared pieces of the golden-record tests of the System Control Database:
// dump lines, round trips through a record type's codec, and a fixture with
// a database, the operation names and TZ=UTC.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/message_text.h"
#include "runtime/memory.h"
#include "tests/database/control/scd_fixture.h"
#include "tests/helpers/test_messages.h"

namespace orv::test {

// One dump line: newline, two blanks, label padded to the column, colon,
// two blanks, value. Short, as a golden dump chains dozens of them.
inline std::string L(size_t column, const std::string& label, const std::string& value) {
  return "\n  " + label + std::string(column - label.size(), ' ') + ":  " + value;
}

// Decodes the stored bytes and encodes them again (unset output bytes 0xEE).
template <class Record, void (*Decode)(const uint8_t*, Record*),
          void (*Encode)(const Record&, uint8_t*)>
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& bytes) {
  Record record;
  Decode(bytes.data(), &record);
  std::vector<uint8_t> out(sizeof(Record), 0xEE);
  Encode(record, out.data());
  return out;
}

// A constructed database, dumps in UTC, and one operation name as the only
// message text (that of code 0x1101).
class ScdGoldenTest : public ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    messages_.Text(1, 0x210040, "Full backup");
    db_ = MakeScd();
    ASSERT_NE(db_, nullptr);
  }
  TestMessages messages_;
  SystemControlDatabase* db_ = nullptr;
  ScopedTimeZone utc_{"UTC"};
};

}  // namespace orv::test
