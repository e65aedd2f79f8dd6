/*
 * Flushes stdio output first, because std::abort may discard buffered text.
 */
#include "runtime/process_abort.h"

#include <cstdio>
#include <cstdlib>

namespace orv {

void PROC_Abort() {
  std::fflush(nullptr);
  std::abort();
}

}  // namespace orv
