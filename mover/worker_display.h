// The worker's job status display: the job controller's display without an
// operator. Status texts, paths and amounts still go to the monitors; the
// console progress line and the media-session hooks do nothing here.
#pragma once

#include <cstdint>

#include "service/job_status_display.h"

namespace orv {

inline constexpr uint32_t kProgressAreaSize = 40;

struct WorkerDisplay {
  JobStatusDisplay* display;
  uint8_t* progress_area;  // made on the first data-set pass, kept for life
};

// Constructs the display and marks it as having nobody to answer prompts.
[[nodiscard]] WorkerDisplay* SPUI_NewWorkerDisplay();
void SPUI_InitWorkerDisplay(WorkerDisplay* worker);
void SPUI_DeleteWorkerDisplay(WorkerDisplay* worker);

// A data-set pass starts: the progress area is made when there is none.
void SPUI_BeginPassDisplay(WorkerDisplay* worker, uint32_t kind);
uint8_t* SPUI_NewProgressArea(uint32_t row, uint32_t column, uint32_t width);
void SPUI_ClearProgressArea(uint8_t* area);
void SPUI_PassProgress(WorkerDisplay* worker, uint32_t count);
void SPUI_EndPassDisplay(WorkerDisplay* worker);
void SPUI_SessionStartHook(WorkerDisplay* worker);
void SPUI_SessionEndHook(WorkerDisplay* worker);

}  // namespace orv
