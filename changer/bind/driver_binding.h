// Binding the changer driver library at start-up.
//
// The job controller and the data mover load liborvaldrv.so from their own
// directory (never along the library search path), resolving every symbol at
// once, and look its functions up by name into a table indexed by the
// driver's ordinals, the numbers their calls are known by. A missing library
// fails with WIN32-126 (0x88007E), a missing name with WIN32-127 (0x88007F).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/status.h"

namespace orv {

inline constexpr char kChangerDriverFile[] = "liborvaldrv.so";
inline constexpr uint16_t kAldHighestOrdinal = 64;

inline constexpr StatusCode kWin32ModuleNotFound = MakeStatusCode(kModuleWin32, 126);
inline constexpr StatusCode kWin32ProcNotFound = MakeStatusCode(kModuleWin32, 127);

// The job controller's 19 entry points and the data mover's one.
inline constexpr uint16_t kJobControllerOrdinals[] = {1,  4,  5,  6,  7,  9,  10, 11, 14, 18,
                                                      19, 21, 22, 40, 60, 61, 62, 63, 64};
inline constexpr uint16_t kDataMoverOrdinals[] = {61};

// The exported name of an ordinal; null when the driver has none.
const char* ALD_ExportName(uint16_t ordinal);

struct AldDriverTable {
  void* library = nullptr;
  void* entry[kAldHighestOrdinal + 1] = {};  // by ordinal; null when not bound
};

// Loads the driver from `directory` (empty: the program's own directory) and
// binds the ordinals. On failure nothing stays loaded and the table is empty.
Status ALD_BindDriver(const std::string& directory, std::span<const uint16_t> ordinals,
                      AldDriverTable* table);

// Unloads the driver; the table is emptied.
void ALD_UnbindDriver(AldDriverTable* table);

// The bound function of an ordinal as its own type, e.g.
// AldEntry<decltype(&ALD_LoadMedia)>(table, 11).
template <class Function>
Function AldEntry(const AldDriverTable& table, uint16_t ordinal) {
  return ordinal <= kAldHighestOrdinal ? reinterpret_cast<Function>(table.entry[ordinal]) : nullptr;
}

}  // namespace orv
