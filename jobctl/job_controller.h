// The job controller's application object.
//
// `jobctl` keeps everything it knows about the installation and the running
// job in one JobController on the stack of main: the application context
// part (installation, reporter, databases, stop signal, monitor listener),
// the job channel to the job-queue service, the records of the job being
// run (header, options, targets, rotation schedule, media manager, planner)
// and the workers of the job with their queues and listener.
//
// Ownership: the controller owns every object its pointer fields name; the
// clean-up exit handler frees them. Everything runs on the main thread.
#pragma once

#include <cstdint>

#include "foundation/media_identity.h"
#include "runtime/status.h"
#include "service/app_context.h"

namespace orv {

struct DynArray;
struct HeldBySetCounts;
struct JobHeader;
struct JobOptions;
struct JobStatusDisplay;
struct MdSession;
struct MediaManager;
struct OperationId;
struct OtherJobsWait;
struct PathName;
struct RotationSchedule;
struct TransportManager;
struct VolumePlanner;
struct WorkQueues;

inline constexpr uint32_t kRunRequestBufferSize = 1230;
inline constexpr uint32_t kTargetPathCapacity = 1024;
inline constexpr uint32_t kWorkerListCapacity = 256;
inline constexpr uint32_t kWorkerListBlock = 8;
inline constexpr uint32_t kPendingConnectionCapacity = 16;
inline constexpr uint32_t kPendingConnectionBlock = 4;

struct JobController : AppContext {
  MdSession* media_session;             // owned: the media-driver session
  MediaManager* media_manager;          // the job's media selector, or null
  JobStatusDisplay* status_display;     // owned, made by Initialise
  RotationSchedule* rotation;           // the job's rotation schedule, or null
  JobHeader* job_header;                // owned, 92 bytes
  JobOptions* job_options;              // owned, 44 bytes
  PathName* target_path;                // capacity kTargetPathCapacity, or null
  DynArray* targets;                    // NetLocation records (188 bytes), or null
  OperationId* operation_id;            // the job's id, parsed from argv[2]
  TransportManager* job_channel;        // to the job-queue service (argv[1])
  uint8_t* receive_buffer;              // kRunRequestBufferSize bytes: the run request
  const char* operation_id_text;        // argv[2] as given
  uint16_t work_operation;              // the planner's operation (rotation: of the day)
  WorkQueues* work_queues;              // owned with their items
  // Both lists are record arrays of pointers:
  // CL_NewOfRecords(capacity, block, sizeof(pointer)).
  DynArray* workers;                    // WorkerRecord*, running workers
  DynArray* pending_connections;        // accepted, not registered (worker_scheduler.cc)
  TransportManager* worker_listener;    // while a job's workers run, else null
  uint8_t worker_sequence;              // last sequence given to a worker
  uint32_t test_mode;                   // "#SO": workers are written, not started
  VolumePlanner* planner;               // owned, or null
  uint32_t idle_rounds;                 // rounds since the last registration
  uint32_t may_start_more;              // the last hand-out could start workers
  uint32_t registration_pending;        // a started worker has not registered
  uint32_t planning_complete;           // the planner ran to its end

  // Besides the fields above:
  uint16_t operation;                   // the current job's operation code
  const char* installation_text;        // argv[3] as given: workers get it verbatim
  StatusObject* lost_workers;           // owned chain: APBU-62 of lost workers and
                                        // APBU-33 of volume operations that ended
                                        // with errors, chained into the job's
                                        // final status
  uint32_t items_given_up;              // items dropped after repeated retries
  // Volume operations of the job whose worker wrote them to a medium and
  // answered success (0 or APBU-31): a night that wrote none backed nothing
  // up, whatever its failures were.
  uint32_t operations_written = 0;
  // Owned copy of the job's last reported failure to start a worker, which
  // leads APBU-65 when items are left.
  StatusObject* start_failure = nullptr;
  // The fifth argument asked for the job channel's trace; it starts once
  // the installation's message file can be read, so that its status says
  // what it is.
  uint32_t channel_trace;
  uint32_t data_sets_missing;           // the job's data sets left out, passed over
                                        // or changed while read (workers' results)
  // Per catalogue copy (volume, set): the operations whose latest request
  // did not write it, the failure that kept the latest off and its medium.
  struct CatalogueLeftOff {
    uint32_t operations;
    uint32_t failure;
    char medium[kMediaNameSize];
  } catalogues_left_off[2];
  StatusObject* no_medium;              // owned: why the last worker could not be
                                        // started for want of a medium (MUM-84)
  uint32_t registered;                  // registered on the job channel: jobs may come
  // While the workers are scheduled: the start of a worker waiting for what
  // other jobs hold (a drive, the medium it may write); null otherwise.
  OtherJobsWait* start_wait;
  // Owned, or null: per volume operation, the data sets its worker did not
  // write because the job's media set holds them (held_by_set.h).
  HeldBySetCounts* held_by_set;
};

// Tells every listed worker that has a connection to stop (send failures
// dropped), waits up to 5000 ms for their connections to close, puts their
// items back at the front of their queues, gives their drives back to the
// media manager and deletes the records and the pending connections. The
// two lists stay (empty): the clean-up destroys them. Never fails.
Status APBU_StopWorkers(JobController* controller);

// Closes and deletes every pending connection; the list stays (empty).
void APBU_DropPendingConnections(JobController* controller);

// Clears what the hand-out and the scheduling keep per job: test mode, the
// flags, the idle rounds, the given-up and written counts and the
// lost-worker chain. The worker sequence runs on.
void APBU_ClearSchedulingState(JobController* controller);

}  // namespace orv
