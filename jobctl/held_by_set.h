// What each volume operation of a job left unwritten because the job's
// media set holds it: the data sets the worker's rotation test skipped,
// each of them noted by the worker (APBU-14). The rotation report says so
// beside the operation's result, so that a backup that completed having
// written nothing says why.
//
// The counts live with the controller for one job: the latest request of
// an operation replaces its earlier ones' count (a request that goes on on
// another medium walks the whole volume again).
#pragma once

#include <cstdint>

namespace orv {

struct JobController;
struct NetLocation;

// Sets the count of the operation `operation` on `volume`.
void APBU_NoteHeldBySet(JobController* controller, const NetLocation& volume, uint16_t operation,
                        uint32_t count);

// The count of the operation on the volume whose location text is
// `volume`; 0 when none was noted.
uint32_t APBU_HeldBySet(const JobController* controller, const char* volume, uint16_t operation);

// Forgets every count (the next job starts with none).
void APBU_ForgetHeldBySet(JobController* controller);

}  // namespace orv
