/*
 * Wraps a job status display for a process with nobody at the console. The wrapper owns both the
 * display and a progress area that stays null until the first pass begins, and deleting the
 * wrapper frees all three.
 */
#include "mover/worker_display.h"

#include <cstring>

#include "runtime/memory.h"

namespace orv {

void SPUI_InitWorkerDisplay(WorkerDisplay* worker) {
  worker->display->no_operator = 1;
  worker->display->state_code = 0;
}

WorkerDisplay* SPUI_NewWorkerDisplay() {
  auto* worker = static_cast<WorkerDisplay*>(MEM_Alloc(sizeof(WorkerDisplay)));
  worker->display = SPUI_NewDisplay();
  // Must be null from the start: SPUI_BeginPassDisplay tests it and SPUI_DeleteWorkerDisplay frees
  // it.
  worker->progress_area = nullptr;
  SPUI_InitWorkerDisplay(worker);
  return worker;
}

void SPUI_DeleteWorkerDisplay(WorkerDisplay* worker) {
  if (worker == nullptr) return;
  SPUI_DeleteDisplay(worker->display);
  MEM_Free(worker->progress_area);
  MEM_Free(worker);
}

uint8_t* SPUI_NewProgressArea(uint32_t /*row*/, uint32_t /*column*/, uint32_t /*width*/) {
  auto* area = static_cast<uint8_t*>(MEM_Alloc(kProgressAreaSize));
  SPUI_ClearProgressArea(area);
  return area;
}

void SPUI_ClearProgressArea(uint8_t* area) { std::memset(area, 0, kProgressAreaSize); }

void SPUI_BeginPassDisplay(WorkerDisplay* worker, uint32_t /*kind*/) {
  // A later pass keeps the existing area and does not clear it again.
  if (worker->progress_area == nullptr) worker->progress_area = SPUI_NewProgressArea(21, 58, 20);
}

void SPUI_PassProgress(WorkerDisplay*, uint32_t) {}
void SPUI_EndPassDisplay(WorkerDisplay*) {}
void SPUI_SessionStartHook(WorkerDisplay*) {}
void SPUI_SessionEndHook(WorkerDisplay*) {}

}  // namespace orv
