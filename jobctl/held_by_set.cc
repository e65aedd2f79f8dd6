#include "jobctl/held_by_set.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "jobctl/job_controller.h"
#include "runtime/net_location.h"

namespace orv {

struct HeldBySetCounts {
  std::map<std::pair<std::string, uint16_t>, uint32_t> counts;
};

void APBU_NoteHeldBySet(JobController* controller, const NetLocation& volume, uint16_t operation,
                        uint32_t count) {
  std::pair<std::string, uint16_t> key(std::string(volume.text, strnlen(volume.text, sizeof volume.text)),
                                       operation);
  if (count == 0) {
    if (controller->held_by_set != nullptr) controller->held_by_set->counts.erase(key);
    return;
  }
  if (controller->held_by_set == nullptr) controller->held_by_set = new HeldBySetCounts;
  controller->held_by_set->counts[std::move(key)] = count;
}

uint32_t APBU_HeldBySet(const JobController* controller, const char* volume, uint16_t operation) {
  if (controller->held_by_set == nullptr || volume == nullptr) return 0;
  const auto found = controller->held_by_set->counts.find({volume, operation});
  return found == controller->held_by_set->counts.end() ? 0 : found->second;
}

void APBU_ForgetHeldBySet(JobController* controller) {
  delete controller->held_by_set;
  controller->held_by_set = nullptr;
}

}  // namespace orv
