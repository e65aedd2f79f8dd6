// Short deterministic mutation runs over the location and path texts the
// administration program reads: no crash, no read or write past a field.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "adminlib/location_additions.h"
#include "adminlib/path_additions.h"
#include "runtime/location_ops.h"
#include "runtime/path.h"

namespace orv {
namespace {

// Feeds randomly edited location and path texts to the parsing, formatting and comparing functions
// and checks that the results stay terminated inside their fields. Mutate derives a text from a
// valid seed, and the two tests pass it through a chain of calls on the same objects, so later
// calls also meet what earlier ones left. Fixed generator seeds make a failing round repeatable.
constexpr int kRounds = 20000;

std::string Mutate(std::mt19937& rng, std::string text) {
  static const char kAlphabet[] = "[]\\/:,.AZaz09fF ";
  // Between one and four edits are made, so many texts stay close enough to valid to get past the
  // first checks.
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    // The position may equal the length, which lets insertions append; the erase and overwrite
    // cases test for it and then do nothing.
    const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 4) {
      case 0:
        text.insert(at, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:
        // The value runs from 1 to 255. A zero byte would end the text early once it is passed on
        // as a C string.
        if (at < text.size()) text[at] = static_cast<char>(1 + rng() % 255);
        break;
      default:
        // A run of up to 119 characters is enough to pass length limits such as the 99 characters
        // of a context.
        text.insert(at, std::string(rng() % 120, 'X'));
        break;
    }
  }
  return text;
}

TEST(LocationFuzzTest, SplitAndContextStayInTheirFields) {
  std::mt19937 rng(16);
  const char* seeds[] = {"SRV/VOL:\\DIR", "[CTX]SRV/VOL:\\D", "\\\\SRV\\SHARE\\D", "SRV/VOL:,4\\D",
                         "VOL:\\D", "C:\\D"};
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = Mutate(rng, seeds[round % std::size(seeds)]);
    NetLocation location;
    LOC_Clear(&location);
    const uint32_t notation = LOC_Split(&location, text.c_str());
    ASSERT_LE(notation, kLocContext);
    // A length equal to the field size would mean that no terminator was found inside the field.
    ASSERT_LT(strnlen(location.text, kLocTextSize), kLocTextSize) << text;
    char out[kLocTextSize];
    LOC_DisplayText(&location, out, sizeof(out));
    LOC_GetContext(&location, out, sizeof(out));
    LOC_SetContext(&location, text.c_str());
    ASSERT_LT(strnlen(location.text, kLocTextSize), kLocTextSize) << text;
    LOC_FormatDrive(&location, text.empty() ? 'C' : text[0], text.c_str());
    LOC_DisplayText(&location, out, sizeof(out));
  }
}

TEST(LocationFuzzTest, PathTextsAndContainment) {
  std::mt19937 rng(9110);
  PathName* outer = PATH_New(kPathDefaultCapacity);
  PathName* inner = PATH_New(kPathDefaultCapacity);
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = Mutate(rng, "\\A\\B\\C");
    const std::string b = Mutate(rng, "B\\C");
    // A refused text is a valid outcome, so the round is skipped instead of failed.
    if (PATH_Set(outer, a.c_str()) != 0 || PATH_Set(inner, b.c_str()) != 0) continue;
    (void)PATH_Contains(outer, inner, (round & 1) != 0);
    uint8_t list[64];
    PATH_ToComponentList(outer, list, sizeof(list));
    PATH_SetFromLocationText(outer, b.c_str());
    char prefix[82];
    // The buffer holds the longest prefix, 81 characters, plus the terminator, so this call has no
    // reason to fail.
    ASSERT_EQ(PATH_GetPrefix(outer, prefix, sizeof(prefix)), 0);
  }
  PATH_Delete(outer);
  PATH_Delete(inner);
}

}  // namespace
}  // namespace orv
