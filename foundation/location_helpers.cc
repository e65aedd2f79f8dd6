// Completing a location with this computer, and comparing volume names.
#include <cstdint>
#include <string>

#include "foundation/fs_helpers.h"
#include "runtime/net_location.h"
#include "platform/computer_name.h"

namespace orv {
namespace {

// This computer's name as the system reports it, at most 15 characters.
constexpr size_t kComputerNameRoom = 15;

int LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

void OVCLIB_CompleteLocation(NetLocation* location) {
  if (location == nullptr) return;
  if (location->notation != kLocNone && location->notation != kLocVolume) return;
  std::string computer = platform::ComputerName();
  // Without a computer name the location stays as it was given.
  if (computer.empty()) return;
  if (computer.size() > kComputerNameRoom) computer.resize(kComputerNameRoom);
  if (location->notation == kLocNone)
    LOC_Build(location, computer.c_str(), "SYS", nullptr, kLocServerVolume);
  else
    LOC_SetServer(location, computer.c_str());
}

// Returns the difference of the first unequal bytes, zero when the texts are equal. "SYS" against
// "sys" gives 0 when case is folded, but 83 - 115 = -32 when it is exact.
int OVCLIB_CompareVolumeName(const NetLocation* location, const char* text) {
  char volume[kLocTextSize + 1];
  LOC_Volume(location, volume, sizeof volume);
  const bool exact = location->case_flag == kLocCaseSensitive;
  // Unsigned bytes make values above 127 sort after ASCII.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(volume);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
  for (;; ++a, ++b) {
    const int ca = exact ? *a : LowerAscii(*a);
    const int cb = exact ? *b : LowerAscii(*b);
    // A shorter text ends the loop through its NUL differing from the other's byte; equal texts
    // end it when both reach NUL.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

}  // namespace orv
