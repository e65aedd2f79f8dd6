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

namespace orv::test {

// One dump line: newline, two blanks, label padded to the column, colon,
// two blanks, value. Short, as a golden dump chains dozens of them.
inline std::string L(size_t column, const std::string& label, const std::string& value) {
  return "\n  " + label + std::string(column - label.size(), ' ') + ":  " + value;
}

// Message texts for the operation names: only the one of code 0x1101.
inline Status OneOperationName(uint16_t type, uint32_t id, void** data, uint32_t* length) {
  if (type != 1 || id != 0x210040) return STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
  static const char kText[] = "Full backup";
  *data = MEM_Alloc(sizeof(kText));
  std::memcpy(*data, kText, sizeof(kText));
  *length = sizeof(kText);
  return nullptr;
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

// A constructed database, the operation names above as the message source
// and dumps in UTC.
class ScdGoldenTest : public ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    previous_ = RSC_SetMessageSource(OneOperationName);
    db_ = MakeScd();
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    RSC_SetMessageSource(previous_);
    ScdTest::TearDown();
  }
  MessageSource previous_ = nullptr;
  SystemControlDatabase* db_ = nullptr;
  ScopedTimeZone utc_{"UTC"};
};

}  // namespace orv::test
