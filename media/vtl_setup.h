// Setting up and operating the virtual tape library: what the operator tool
// orvvtl does, and what tests use to build a library for a changer model.
//
// A library made from a row of the supported-changer table puts the changer
// at (adapter, target, LUN) and its drives where the row's attach handler
// looks for them: at target + n or target - n (a drive at target + 0 puts
// the changer on LUN 1 and the drive on LUN 0), at targets reported by the
// changer, on the next adapter (reported, over adapters), or as devices of
// the row's type text above the changer. Elements are numbered densely: the
// import/export element (when there is one), then the drives, then the
// slots, from `first_element` on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vtl.h"
#include "runtime/status.h"

namespace orv {

struct VtlLibraryOptions {
  int32_t row = -1;     // -1: drives only, no changer
  std::string product;  // product text instead of the row's ("VLS 4mm", "STL-100", ...)
  uint8_t adapter = 0;
  uint8_t target = 4;
  uint32_t slots = 10;
  uint32_t drives = 0;  // 0: the model's own count (1 for one-drive models, else 2)
  bool import_export = true;
  bool two_sided = false;
  bool bar_code_reader = true;
  bool drives_must_eject = false;
  bool drive_on_next_adapter = false;  // reported-over-adapters models: drive 1 on adapter + 1
  int32_t first_element = 0;
  uint32_t block_size = 512;
  uint8_t extra_type_devices = 0;  // more devices of the row's type elsewhere (tests of MD-6)
};

struct VtlMediumOptions {
  uint16_t condition = platform::kVtlBlank;  // blank, unformatted, formatted (labelled), cleaning
  std::string header;                        // labelled: tag then name
  std::string bar_code;
  uint16_t kind = 0x2400;
  uint64_t capacity = 64ull << 20;
  uint64_t early_warning = 1ull << 20;
  uint32_t block_size = 512;
  bool remaining_unknown = false;
  uint32_t medium = 0;  // not 0: put an existing medium back
};

// Where a medium goes or comes from: a changer element, or a drive that no
// changer serves (drive record index).
struct VtlPlace {
  int32_t changer = 0;   // -1: the standalone drive `drive`
  int32_t element = -1;  // -1 with a changer: its import/export element
  int32_t drive = -1;
};

Status VTL_CreateLibrary(const std::string& directory, const VtlLibraryOptions& options);
Status VTL_Insert(const std::string& directory, const VtlPlace& place,
                  const VtlMediumOptions& medium, uint32_t* number);
Status VTL_TakeOut(const std::string& directory, const VtlPlace& place, uint32_t* number);
Status VTL_MarkNeedsCleaning(const std::string& directory, int32_t drive, bool needs);
// Labels not kept are forgotten; drives let go of ejected media.
Status VTL_PowerCycle(const std::string& directory);
Status VTL_AddFault(const std::string& directory, const platform::VtlFault& fault);
// The state as text, one element a line.
Status VTL_Describe(const std::string& directory, std::string* text);

}  // namespace orv
