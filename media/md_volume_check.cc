// Holding a medium against what its data sessions recorded: every closed
// session's records must read back, in one chain of consecutive blocks from
// its first block, and add up to the blocks and bytes its entry counts; only
// the last session may be open, and only without a closed time. A medium cut
// short or damaged between jobs is found here before anything is appended
// behind the damage.
#include <string>
#include <vector>

#include "foundation/media_identity.h"
#include "media/md_internal.h"
#include "media/vtl_access.h"

namespace orv {
namespace {

// The medium as the job's other statuses name it: the name of its label,
// without the label's tag; else its number in the library.
std::string MediumName(const MdVolume* volume) {
  if (volume->label[0] == '\0') return std::to_string(volume->medium);
  MediaIdentity identity{};
  MUM_SetTagFromHeader(&identity, volume->label, 0);
  identity.name[sizeof identity.name - 1] = '\0';
  return identity.name[0] != '\0' ? identity.name : volume->label;
}

Status CheckSession(const MdVolume* volume, platform::VtlImageFile* file,
                    const platform::VtlImage& image, uint32_t index) {
  const platform::VtlSession& entry = image.sessions[index];
  const uint64_t limit = MdSessionLimit(image, index);
  const uint32_t block_size = image.header.block_size;
  uint32_t expected = entry.first_block;
  uint64_t blocks[2] = {0, 0};
  uint64_t bytes[2] = {0, 0};
  std::vector<uint8_t> record;
  for (uint64_t at = entry.first_record; at < limit;) {
    uint32_t block = 0;
    uint16_t number = 0;
    uint16_t part = 0;
    uint64_t next = 0;
    uint32_t error = file->ReadRecord(at, limit, &block, &number, &part, &record, &next);
    const bool in_chain = number == static_cast<uint16_t>(entry.number) && part <= 1 &&
                          block == expected;
    if (error == platform::kVtlBadCheck && in_chain) {
      return MdRecordDamage(volume, entry.name, error, block);
    }
    if (error != 0 || !in_chain) {
      // Cut short, a damaged header, or not the record that comes next.
      const uint32_t why =
          error == 0 || error == platform::kVtlBadCheck ? platform::kVtlDamaged : error;
      return MdRecordDamage(volume, entry.name, why, expected);
    }
    const uint32_t units = MdRecordBlocks(record.size(), block_size);
    blocks[part] += units;
    bytes[part] += record.size();
    expected += units;
    at = next;
  }
  if (blocks[0] != entry.data_blocks || blocks[1] != entry.index_blocks ||
      bytes[0] != entry.data_bytes || bytes[1] != entry.index_bytes) {
    return MdRecordDamage(volume, entry.name, platform::kVtlDamaged, expected);
  }
  return nullptr;
}

}  // namespace

bool MdLeftOpenByWriter(const platform::VtlImage& image, uint32_t index) {
  return index < image.sessions.size() &&
         image.sessions[index].state == platform::kVtlSessionOpen &&
         index + 1 == image.sessions.size() && image.sessions[index].closed == 0;
}

uint64_t MdSessionLimit(const platform::VtlImage& image, uint32_t index) {
  if (index + 1 < image.sessions.size()) return image.sessions[index + 1].first_record;
  return image.header.data_end;
}

uint32_t MdRecordBlocks(uint64_t length, uint32_t block_size) {
  const uint64_t blocks = (length + block_size - 1) / block_size;
  return blocks == 0 ? 1 : static_cast<uint32_t>(blocks);
}

Status MdRecordDamage(const MdVolume* volume, const std::string& session, uint32_t error,
                      uint32_t block) {
  if (error == platform::kVtlBadCheck) {
    return STATUS_New(kMdRecordFailsCheck, nullptr, "%s%lu%s", MediumName(volume),
                      block, session);
  }
  if (error == platform::kVtlDamaged) {
    return STATUS_New(kMdRecordsBreakOff, nullptr, "%s%s%lu", MediumName(volume), session,
                      block);
  }
  return VtlErrorStatus(error);
}

Status MD_CheckVolume(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  for (uint32_t i = 0; i < image.sessions.size(); ++i) {
    const platform::VtlSession& entry = image.sessions[i];
    // An open session that no writer can have left (others follow it, or
    // it was closed) is a closed one whose state word changed: damage,
    // named at its first block unless its records break off earlier.
    const bool state_damaged =
        entry.state == platform::kVtlSessionOpen && !MdLeftOpenByWriter(image, i);
    if (entry.state != platform::kVtlSessionClosed && !state_damaged) continue;
    Status status = CheckSession(volume, &file, image, i);
    if (status.ok() && state_damaged) {
      status = MdRecordDamage(volume, entry.name, platform::kVtlDamaged, entry.first_block);
    }
    if (!status.ok()) {
      VtlTrace(std::string("drive ") + volume->device->name + " medium " +
               std::to_string(volume->medium) + " damaged in session \"" + image.sessions[i].name +
               "\"");
      return status;
    }
  }
  volume->checked = 1;
  return nullptr;
}

}  // namespace orv
