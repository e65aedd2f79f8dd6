// The job queue's state word of an installation, read as the administration
// program reads it: the bit that says whether a program holds the queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "adminlib/job_queue.h"
#include "engine/ct_engine.h"

namespace orv::test {

// The state word of the installation at `location` (0xFFFF when it cannot
// be read).
inline uint16_t JobQueueStateOf(const char* location) {
  if (CT_NodeSize() == 0) {
    EXPECT_EQ(CT_Init(3, 132, 4), 0);
  }
  JobQueueApi api;
  JOBQ_Init(&api);
  uint16_t state = 0xFFFF;
  if (JOBQ_Open(&api, location).ok()) (void)JOBQ_GetQueueState(&api, &state);
  JOBQ_Close(&api);
  return state;
}

}  // namespace orv::test
