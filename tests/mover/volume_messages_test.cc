// The volume operation's messages: a hand-built VolumeWorkMessage read field
// by field, and the VolumeResultMessage for each result class.
#include "mover/volume_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "mover/request_volume.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

void Put(std::array<uint8_t, kVolumeWorkSize>& m, size_t at, const char* text) {
  std::memcpy(m.data() + at, text, std::strlen(text));
}

TEST(VolumeWorkTest, FieldsAreReadFromTheirOffsetsAndBounded) {
  std::array<uint8_t, kVolumeWorkSize> m{};
  m[0] = 1;              // version
  m[14] = 30;            // type
  m[22] = 4;             // notation 4 at 22, case flag at 26, text from 27
  Put(m, 27, "\\\\SRV\\DATA");
  Put(m, 210, "C:\\JOBS\\J1.CMD");
  m[1234] = 1;
  m[1235] = 1;
  m[1236] = 0x34; m[1237] = 0x12;                            // media set 0x1234
  m[1238] = 0x78; m[1239] = 0x56; m[1240] = 0x34; m[1241] = 0x12;
  std::memset(m.data() + 1242, 'B', 33);                     // bar code fills its field
  Put(m, 1275, "X01Z");
  m[1280] = 0x06; m[1281] = 0x11;                            // operation 0x1106
  m[1284] = 1;
  m[1285] = 1;
  Put(m, 1287, "{SIDNA}");
  std::memset(m.data() + 1295, 'N', 45);                     // no terminator in the field
  Put(m, 1340, "DRV0");
  m[1372 + 40] = 1;
  m[1372 + 28] = 0x10;

  VolumeWork work;
  APBU_ReadVolumeWork(m, &work);
  EXPECT_EQ(work.location.notation, 4u);
  EXPECT_STREQ(work.location.text, "\\\\SRV\\DATA");
  EXPECT_STREQ(work.command_file, "C:\\JOBS\\J1.CMD");
  EXPECT_EQ(work.report_skips, 1);
  EXPECT_EQ(work.blank, 1);
  EXPECT_EQ(work.media_set, 0x1234);
  EXPECT_EQ(work.job_start, 0x12345678u);
  EXPECT_EQ(std::string(work.bar_code), std::string(33, 'B'));
  EXPECT_STREQ(work.list_extension, "X01Z");
  EXPECT_EQ(work.operation, 0x1106);
  EXPECT_EQ(work.drive_trace, 1);
  EXPECT_EQ(work.keep_job_log, 1);
  EXPECT_STREQ(work.identity.tag, "{SIDNA}");
  EXPECT_EQ(std::string(work.identity.name), std::string(44, 'N'));  // cut to its field
  EXPECT_STREQ(work.device_name, "DRV0");
  EXPECT_EQ(work.job_options[40], 1);
  EXPECT_EQ(work.job_options[28], 0x10);
}

TEST(VolumeWorkTest, IdentityTextIsTagThenName) {
  MediaIdentity identity{};
  std::memcpy(identity.tag, "{SIDNA}X", 8);       // no terminator in the tag field
  std::memset(identity.name, 'N', sizeof identity.name);
  char text[kIdentityTextSize];
  BS_MediaIdentityText(&identity, text);
  EXPECT_EQ(std::string(text), "{SIDNA}" + std::string(44, 'N'));  // each cut to its field
  std::memset(&identity, 0, sizeof identity);
  BS_MediaIdentityText(&identity, text);
  EXPECT_STREQ(text, "");
}

TEST(VolumeWorkTest, NullDeviceNameCountsAsNone) {
  std::array<uint8_t, kVolumeWorkSize> m{};
  Put(m, 1340, "(NULL)");
  std::memset(m.data() + 1275, 'E', 5);  // an extension without terminator
  VolumeWork work;
  APBU_ReadVolumeWork(m, &work);
  EXPECT_STREQ(work.device_name, "");
  EXPECT_STREQ(work.list_extension, "EEEE");
}

// The result classes as the message resources hold them.
class ResultClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_.Text(10, 0x210001, "BS-6 BS-7");
    messages_.Text(10, 0x210002, "APBU-41 APBU-54 APBU-55 APBU-56 BS-30");
    messages_.Text(10, 0x210003, "BS-3");
  }
  test::TestMessages messages_;
};

TEST_F(ResultClassTest, ResultMessageForEachClassInOrder) {
  struct Case { std::vector<StatusCode> chain; uint32_t code; const char* line; };
  const Case cases[] = {
      {{}, 0, "Done\n"},
      {{0x2C0003, 0x2C0006}, 0x21001F, "Notes\n"},  // class 0x210003 is tested first
      {{0x170001, 0x2C0007}, 0x210020, "Notes\n"},
      {{0x210038}, 0x210021, "Error\n"},
      {{0x140043}, 0x210022, "Error\n"},
  };
  OperationId id{};
  id.number = 0x0102;
  id.moment = 0x0A0B0C0D;
  id.sequence = 3;
  MediaIdentity identity{};
  std::strcpy(identity.tag, "{SIDXP}");
  std::strcpy(identity.name, "SET:5");
  for (const Case& c : cases) {
    Status chain;
    for (StatusCode code : c.chain) STATUS_Chain(&chain, STATUS_New(code, nullptr, ""));
    const uint32_t code = APBU_ResultCodeOf(chain.get());
    EXPECT_EQ(code, c.code);
    EXPECT_STREQ(APBU_ResultLine(chain.get()), c.line);

    std::array<uint8_t, kVolumeResultSize> out;
    APBU_BuildVolumeResult(&id, code, ".OVC", &identity, out);
    std::array<uint8_t, kVolumeResultSize> expected{};
    expected[0] = 1;                                   // version
    expected[2] = 0x02; expected[3] = 0x01;            // operation id: number
    expected[6] = 0x0D; expected[7] = 0x0C; expected[8] = 0x0B; expected[9] = 0x0A;  // moment
    expected[10] = 3;                                  // sequence
    expected[14] = 31;                                 // type
    expected[22] = c.code & 0xFF;
    expected[23] = (c.code >> 8) & 0xFF;
    expected[24] = (c.code >> 16) & 0xFF;
    std::memcpy(expected.data() + 26, ".OVC", 4);      // result text, NUL at 30
    std::memcpy(expected.data() + 31, "{SIDXP}", 7);   // tag at 31
    std::memcpy(expected.data() + 39, "SET:5", 5);     // name at 39
    expected[84] = 1;
    EXPECT_EQ(out, expected) << std::hex << c.code;
  }
  // Without a new medium and a text, 26 to 84 stay zero.
  std::array<uint8_t, kVolumeResultSize> plain;
  APBU_BuildVolumeResult(&id, 0, "", nullptr, plain);
  for (size_t i = 26; i < kVolumeResultSize; ++i) EXPECT_EQ(plain[i], 0) << i;
  for (size_t i = 18; i < 22; ++i) EXPECT_EQ(plain[i], 0) << i;
  // The data sets left out, passed over or changed: the header's reserved
  // word, little-endian.
  std::array<uint8_t, kVolumeResultSize> missing;
  APBU_BuildVolumeResult(&id, 0x21001F, "", nullptr, missing, 0x01020304);
  EXPECT_EQ(missing[18], 0x04);
  EXPECT_EQ(missing[19], 0x03);
  EXPECT_EQ(missing[20], 0x02);
  EXPECT_EQ(missing[21], 0x01);
  EXPECT_EQ(missing[22], 0x1F);
  EXPECT_EQ(missing[24], 0x21);
}

// The catalogue-copy failures ride behind the 85 bytes, the volume
// catalogue's code at 85 and the set catalogue's at 89, and leave the result
// before them as it was built.
TEST(VolumeResultCataloguesTest, FailureCodesFollowTheResult) {
  OperationId id{};
  id.number = 0x0102;
  static_assert(kVolumeResultWithCataloguesSize == 93);
  std::array<uint8_t, kVolumeResultWithCataloguesSize> reply;
  reply.fill(0xEE);
  APBU_BuildVolumeResult(&id, 0x21001F, "", nullptr,
                         std::span<uint8_t, kVolumeResultSize>(reply.data(), kVolumeResultSize));
  const std::vector<uint8_t> result(reply.begin(), reply.begin() + kVolumeResultSize);
  APBU_PutCatalogueFailures(reply, {0x11223344, 0x55667788});
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + kVolumeResultSize), result);
  const std::vector<uint8_t> trailer(reply.begin() + kVolumeResultSize, reply.end());
  EXPECT_EQ(trailer, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
}

// The data sets the rotation test skipped ride behind the catalogue codes,
// little-endian at 93, and leave all before them as it was.
TEST(VolumeResultCataloguesTest, RotationSkipsFollowTheCatalogueCodes) {
  static_assert(kVolumeReplySize == 97);
  std::array<uint8_t, kVolumeReplySize> reply;
  reply.fill(0xEE);
  APBU_PutRotationSkips(reply, 0x0A0B0C0D);
  const std::vector<uint8_t> before(reply.begin(), reply.begin() + kVolumeResultWithCataloguesSize);
  EXPECT_EQ(before, std::vector<uint8_t>(kVolumeResultWithCataloguesSize, 0xEE));
  const std::vector<uint8_t> trailer(reply.begin() + kVolumeResultWithCataloguesSize, reply.end());
  EXPECT_EQ(trailer, (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(ResultClassMissingTest, AClassThatCannotBeHadAnswersNo) {
  test::TestMessages none;
  Status chain = STATUS_New(0x2C0003, nullptr, "");
  EXPECT_EQ(RSC_TextMatchesEntry(chain.get(), 0x210003, 0), 0u);
  EXPECT_EQ(APBU_ResultCodeOf(chain.get()), 0x210022u);
}

}  // namespace
}  // namespace orv
