// The changer models the SCSI layer knows: one per changer constructor, with
// the identification texts of the supported-changer table's rows it accepts
// and where the model's attach handler looks for the drives (what the
// operator tool needs to set a library up that attaches).
#pragma once

#include <cstdint>
#include <span>

namespace orv {

enum class ScsiChangerModel : uint32_t {
  kAdicDat,
  kAdicVls,
  kAiwa,
  kArchive,
  kAtl,
  kExabyte120,
  kTz,
  kDilog,
  kExabyte10,
  kExabyte210,
  kHpC11,
  kHpC1553,
  kIde,
  kLago,
  kNkk,
  kSonyOsl,
  kSpectra,
  kTapeworks,
  kWangDat,
};
inline constexpr uint32_t kScsiChangerModelCount = 19;

// Where the handler of a row finds the drives.
enum class DrivePlacement : uint8_t {
  kTargetOffset,        // one drive at target + offset (LUN 0)
  kTargetsAbove,        // drives at target + 1 .. target + n
  kReported,            // the changer reports the drives' target ids
  kReportedAnyAdapter,  // reported target ids, searched over the adapters
  kByType,              // devices of a type text above the changer on its adapter
  kOnlyOfType,          // the only device of type "ha", else target + 1
};

struct ScsiModelRow {
  const char* vendor;
  const char* product;  // the row's product text (a prefix)
  ScsiChangerModel model;
  DrivePlacement placement;
  int8_t offset;      // kTargetOffset: the offset
  const char* type;   // kByType: the type text
  uint8_t one_drive;  // 1: the model serves exactly one drive
};

// The 64 rows in the supported-changer table's order.
std::span<const ScsiModelRow> ScsiModelRows();
// True when the identification belongs to a row of the model (vendor equal,
// product beginning with the row's text).
bool ScsiModelAccepts(ScsiChangerModel model, const char* vendor, const char* product);

}  // namespace orv
