// What the media manager takes from its process: the System Control
// Database (the process's, database/core/process_control_db.h) and the
// changer driver bound at start-up. Both are set once by the program before
// a media manager is made and stay for the process's life; main thread only.
#pragma once

#include "changer/bind/driver_binding.h"

namespace orv {

// Makes `driver` (or none) the bound changer driver the media manager
// calls; returns the one before.
const AldDriverTable* MUM_SetChangerDriver(const AldDriverTable* driver);
const AldDriverTable* MUM_ChangerDriver();

// The bound entry of an ordinal as its own type, or null when the driver is
// not bound or lacks it.
template <class Function>
Function MUM_ChangerEntry(uint16_t ordinal) {
  const AldDriverTable* driver = MUM_ChangerDriver();
  return driver == nullptr ? nullptr : AldEntry<Function>(*driver, ordinal);
}

// Ordinals of the changer driver the media manager calls.
inline constexpr uint16_t kAldOrdCleanDevice = 1;
inline constexpr uint16_t kAldOrdDo = 4;
inline constexpr uint16_t kAldOrdDoUntil = 5;
inline constexpr uint16_t kAldOrdExport = 6;
inline constexpr uint16_t kAldOrdForgetAll = 7;
inline constexpr uint16_t kAldOrdImport = 9;
inline constexpr uint16_t kAldOrdLearn = 10;
inline constexpr uint16_t kAldOrdLoadMedia = 11;
inline constexpr uint16_t kAldOrdMediaInDevice = 14;
inline constexpr uint16_t kAldOrdUnload = 19;
inline constexpr uint16_t kAldOrdMediaAtSlot = 21;
inline constexpr uint16_t kAldOrdSetDeviceAsRestricted = 22;
inline constexpr uint16_t kAldOrdSupportedChangers = 40;
inline constexpr uint16_t kAldOrdMaldDelete = 60;
inline constexpr uint16_t kAldOrdMaldInDevice = 61;
inline constexpr uint16_t kAldOrdMaldBarCode = 62;
inline constexpr uint16_t kAldOrdMaldOtherSide = 63;
inline constexpr uint16_t kAldOrdMaldSetLabel = 64;

}  // namespace orv
