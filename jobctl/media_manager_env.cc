/*
 * Holds the process's single pointer to the bound changer driver; a swap hands back the previous
 * pointer.
 */
#include "jobctl/media_manager_env.h"

#include <utility>

namespace orv {

namespace {
const AldDriverTable* bound_driver = nullptr;
}  // namespace

const AldDriverTable* MUM_SetChangerDriver(const AldDriverTable* driver) {
  return std::exchange(bound_driver, driver);
}

const AldDriverTable* MUM_ChangerDriver() { return bound_driver; }

}  // namespace orv
