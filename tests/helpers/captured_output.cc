/*
 * Lets a callback print into a memory stream; fclose must come before `data` and `size` are read.
 */
#include "tests/helpers/captured_output.h"

#include <cstdlib>

namespace orv::test {

std::string Captured(const std::function<void(std::FILE*)>& write) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  write(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

}  // namespace orv::test
