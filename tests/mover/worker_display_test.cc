// The worker's display: no operator, and a progress area made once.
#include "mover/worker_display.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(WorkerDisplayTest, HasNoOperatorAndKeepsOneProgressArea) {
  WorkerDisplay* worker = SPUI_NewWorkerDisplay();
  EXPECT_EQ(worker->display->no_operator, 1u);
  EXPECT_EQ(worker->display->state_code, 0u);
  EXPECT_EQ(worker->progress_area, nullptr);
  SPUI_BeginPassDisplay(worker, 1);
  uint8_t* area = worker->progress_area;
  // Asserted rather than expected, since the loop below reads through the pointer.
  ASSERT_NE(area, nullptr);
  for (uint32_t i = 0; i < kProgressAreaSize; ++i) EXPECT_EQ(area[i], 0);
  SPUI_PassProgress(worker, 5);
  SPUI_EndPassDisplay(worker);
  // The area was made by the first pass. Ending that pass must leave it in place, since the second
  // has to find it at the same address.
  SPUI_BeginPassDisplay(worker, 2);
  EXPECT_EQ(worker->progress_area, area);
  SPUI_SessionStartHook(worker);
  SPUI_SessionEndHook(worker);
  SPUI_DeleteWorkerDisplay(worker);
}

}  // namespace
}  // namespace orv
