/*
 * Copies the variable's text, so a later setenv cannot change the result; an empty variable still
 * counts as set.
 */
#include "platform/env_var.h"

#include <cstdlib>

namespace orv::platform {

std::optional<std::string> GetEnvironment(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace orv::platform
