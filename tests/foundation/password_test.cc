/*
 * Covers the reversible scrambling of passwords into a fixed-size stored form. Each byte is
 * combined by XOR with a mask that depends on the key and on the stored bytes before it, so both
 * directions must run under the same key and mask. That pair is shared state of the process, set
 * directly or loaded from two environment variables. The tests pin exact bytes, check round trips
 * and length limits, and then change the key.
 */
#include "foundation/password.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv {
namespace {

using Stored = std::vector<uint8_t>;

// Removes both variables and reloads the setting before and after each test, because the key
// outlives the fixture and a test that changes it would affect the next one.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORV_PWD_KEY");
    unsetenv("ORV_PWD_MASK");
    PWD_LoadKeySetting();
  }
  void TearDown() override {
    unsetenv("ORV_PWD_KEY");
    unsetenv("ORV_PWD_MASK");
    PWD_LoadKeySetting();
  }

  // The 0xEE fill makes unwritten bytes visible in comparisons, and the check on the result pins
  // that the output pointer is returned.
  static Stored Scramble(const std::string& text) {
    Stored stored(kPasswordStoredSize, 0xEE);
    EXPECT_EQ(PWD_Scramble(text.c_str(), stored.data()), stored.data());
    return stored;
  }
  // Filled with '#', so the string ends where it should only if the function writes the
  // terminator.
  static std::string Unscramble(const Stored& stored) {
    std::vector<char> clear(kPasswordStoredSize, '#');
    EXPECT_EQ(PWD_Unscramble(stored.data(), clear.data()), clear.data());
    return std::string(clear.data());
  }
};

// "abc" under the default key (K = 0x6C8E9CF5, M = 0x7F). Only the low byte of
// the state matters for the masks, so the arithmetic runs modulo 256 with
// K = 0xF5 = -11:
//   i  s+t (mod 256)      s = (s+t)*K    clear  stored = clear^m  t += stored&0x7F
//   0  245 + 0   = 245    121  0x79      0x61   0x18              24
//   1  121 + 24  = 145    197  0xC5      0x62   0xA7              63
//   2  197 + 63  = 4      212  0xD4      0x63   0xB7              118
//   3  212 + 118 = 74     210  0xD2      0x00   0xD2              200
//   4  210 + 200 = 154    98   0x62      0x00   0x62              42
//   5  98 + 42   = 140    252  0xFC      0x00   0xFC              166
//   6  252 + 166 = 162    10   0x0A      0x00   0x0A              176
//   7  10 + 176  = 186    2    0x02      0x00   0x02              178
TEST_F(PasswordTest, StoredFormOfShortTextWithDefaultKey) {
  const PasswordKey key = PWD_GetKey();
  EXPECT_EQ(key.key, 0x6C8E9CF5u);
  EXPECT_EQ(key.mask, 0x7Fu);
  Stored stored = Scramble("abc");
  // Reaches beyond the three letters because the zeros behind the text are scrambled as well: from
  // index 3 on the clear byte is 0, and the stored byte is the mask itself.
  const uint8_t golden[] = {0x18, 0xA7, 0xB7, 0xD2, 0x62, 0xFC, 0x0A, 0x02};
  EXPECT_EQ(Stored(stored.begin(), stored.begin() + 8), Stored(std::begin(golden), std::end(golden)));
  EXPECT_EQ(Unscramble(stored), "abc");
}

TEST_F(PasswordTest, EmptyPasswordStartsWithFirstMaskByte) {
  Stored stored = Scramble("");
  EXPECT_EQ(stored[0], 0x79);  // m(0) of the table above
  EXPECT_EQ(Unscramble(stored), "");
}

TEST_F(PasswordTest, RoundTripEveryLength) {
  for (size_t length = 0; length <= kPasswordMaxLength; ++length) {
    std::string text;
    // Yields values from 1 to 255, never 0, which would end the text early. It starts 1, 38, 75
    // and also covers bytes above 0x7F.
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(1 + (i * 37) % 255));
    Stored stored = Scramble(text);
    EXPECT_EQ(Unscramble(stored), text) << "length " << length;
  }
}

TEST_F(PasswordTest, SharedPrefixSharesStoredBytesAndScramblingRepeats) {
  const Stored a = Scramble("secret-one");
  const Stored b = Scramble("secret-two");
  EXPECT_EQ(Scramble("secret-one"), a);
  // The first seven bytes agree because equal text gives equal masks. At index 7 the mask is still
  // the same, but 'o' and 't' differ.
  const size_t shared = std::string("secret-").size();
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + shared, b.begin()));
  EXPECT_NE(a[shared], b[shared]);
  // Every later mask depends on the stored bytes before it.
  EXPECT_FALSE(std::equal(a.begin() + shared, a.end(), b.begin() + shared));
}

TEST_F(PasswordTest, FullLengthTextEndsInLastByte) {
  Stored stored = Scramble(std::string(kPasswordMaxLength, 'x'));
  stored[128] ^= 0x5A;  // the 129th stored byte is never read back
  std::vector<char> clear(kPasswordStoredSize, '#');
  PWD_Unscramble(stored.data(), clear.data());
  EXPECT_EQ(std::string(clear.data(), 128), std::string(128, 'x'));
  EXPECT_EQ(clear[128], '\0');

  // A longer text keeps its first 129 bytes and reads back as its first 128.
  std::string long_text(200, 'y');
  // A different letter at index 128, so it would be noticed if the 129th byte came back.
  long_text[128] = 'z';
  EXPECT_EQ(Unscramble(Scramble(long_text)), std::string(128, 'y'));
}

TEST_F(PasswordTest, ChangedStoredByteChangesThatAndLaterBytes) {
  const std::string text = "correct horse battery";
  Stored stored = Scramble(text);
  // The mask at index 3 depends on earlier bytes only, so exactly the flipped bit changes in the
  // clear text there. The running sum differs by one from then on, which alters the masks that
  // follow.
  stored[3] ^= 0x01;  // changes stored&M too, so the running sum moves
  std::vector<char> clear(kPasswordStoredSize, 0);
  PWD_Unscramble(stored.data(), clear.data());
  EXPECT_EQ(std::string(clear.data(), 3), text.substr(0, 3));
  EXPECT_EQ(clear[3], static_cast<char>(text[3] ^ 0x01));
  int later_changed = 0;
  // Stops after a decoded zero, since that ends the text and the bytes behind it say nothing. One
  // changed byte is enough, as single bytes may still agree by chance.
  for (size_t i = 4; i < text.size() && clear[i - 1] != '\0'; ++i)
    later_changed += clear[i] != text[i];
  EXPECT_GT(later_changed, 0);
}

TEST_F(PasswordTest, NullBuffersDoNothing) {
  Stored stored = Scramble("abc");
  char clear[kPasswordStoredSize];
  std::memset(clear, '#', sizeof clear);
  // If either pointer is null the result is null, and the other buffer keeps its contents.
  EXPECT_EQ(PWD_Unscramble(nullptr, clear), nullptr);
  EXPECT_EQ(clear[0], '#');
  EXPECT_EQ(PWD_Unscramble(stored.data(), nullptr), nullptr);
  Stored untouched(kPasswordStoredSize, 0xEE);
  EXPECT_EQ(PWD_Scramble(nullptr, untouched.data()), nullptr);
  EXPECT_EQ(untouched, Stored(kPasswordStoredSize, 0xEE));
  EXPECT_EQ(PWD_Scramble("abc", nullptr), nullptr);
}

TEST_F(PasswordTest, OtherKeyGivesOtherBytesAndStillRoundTrips) {
  const Stored with_default = Scramble("secret");
  ASSERT_TRUE(PWD_SetKey(0x12345679, 0x3F));
  const Stored with_other = Scramble("secret");
  EXPECT_NE(with_other, with_default);
  EXPECT_EQ(Unscramble(with_other), "secret");
  EXPECT_NE(Unscramble(with_default), "secret");

  // A key of 0, a mask of 0 and a mask above 0xFF are refused, and the key set before stays in
  // force.
  EXPECT_FALSE(PWD_SetKey(0, 0x7F));
  EXPECT_FALSE(PWD_SetKey(5, 0));
  EXPECT_FALSE(PWD_SetKey(5, 0x100));
  EXPECT_EQ(PWD_GetKey().key, 0x12345679u);
}

TEST_F(PasswordTest, EnvironmentSettingParsedStrictly) {
  struct Case {
    const char* key;
    const char* mask;
    uint32_t want_key;
    uint32_t want_mask;
  };
  // The whole string must be a decimal number or hex with 0x or 0X; signs, blanks and trailing
  // letters are refused. The key must lie in 1 to 0xFFFFFFFF and the mask in 1 to 0xFF, otherwise
  // the defaults apply.
  const Case cases[] = {
      {"0x12345679", "63", 0x12345679, 63},
      {"305419897", "0x3f", 305419897, 0x3F},
      {"0XFFFFFFFF", "0xFF", 0xFFFFFFFF, 0xFF},
      {"4294967296", "256", kPasswordDefaultKey, kPasswordDefaultMask},  // too large
      {"12abc", "0x", kPasswordDefaultKey, kPasswordDefaultMask},
      {"-5", " 7", kPasswordDefaultKey, kPasswordDefaultMask},
      {"", "0", kPasswordDefaultKey, kPasswordDefaultMask},
      {"0", "7 ", kPasswordDefaultKey, kPasswordDefaultMask},
  };
  for (const Case& c : cases) {
    setenv("ORV_PWD_KEY", c.key, 1);
    setenv("ORV_PWD_MASK", c.mask, 1);
    // Changing the variables has no effect until the setting is loaded again.
    PWD_LoadKeySetting();
    EXPECT_EQ(PWD_GetKey().key, c.want_key) << c.key;
    EXPECT_EQ(PWD_GetKey().mask, c.want_mask) << c.mask;
  }
  setenv("ORV_PWD_KEY", "0x12345679", 1);
  setenv("ORV_PWD_MASK", "0x3F", 1);
  PWD_LoadKeySetting();
  EXPECT_EQ(Unscramble(Scramble("from env")), "from env");
}

}  // namespace
}  // namespace orv
