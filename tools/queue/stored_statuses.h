// What a run of orvqueue reads back from the statuses its jobs stored in the
// installation's Status Database: the statuses with their arguments, which
// the job result (a bare code) does not carry.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "database/status/status_db.h"
#include "foundation/operation_id.h"
#include "runtime/status.h"
#include "tools/queue/job_sessions.h"

namespace orv::tools {

// Walks every stored record in key order (oldest chain first, each chain
// from its first status to its last), handing the table placed on it and
// the record decoded; damaged records are passed over. False when the
// database cannot be opened.
bool ForEachStoredStatus(const std::string& host_installation,
                         const std::function<void(DbTable*, const DbStatusRecord&)>& visit);

// Whether a stored record was made by the run `run` itself (jobctl: the
// whole identifier), or by it or one of its workers (`with_workers`: the
// number and moment, any sequence).
bool StoredByRun(const DbStatusRecord& record, const OperationId& run, bool with_workers);

// The chain jobctl reported when it ended the run's latest job (its last
// status APBU-66, "the job has ended"), without that last status, first
// status first: the job's failure with its arguments. Null when the
// database holds none or its first status does not have `result_code`.
Status JobEndChain(const std::string& host_installation, const OperationId& run,
                   uint32_t result_code);

// Adds `what` to `advice` unless it is empty or there already: a job's
// end says each recommendation once.
void AddAdvice(std::vector<std::string>* advice, std::string what);

// The recommendations (each once, as the job's result shows them) of the
// statuses of each volume operation of run `run` that ended with errors
// (the chain a worker stored ending with APBU-33: the volume's failure
// after its causes, a refused login say), of the chains not yet in
// `counted`, added to it.
std::vector<std::string> NewVolumeFailureAdvice(const std::string& host_installation,
                                                const OperationId& run, CountedSoFar* counted);

// What a job of run `run` (or one of its workers) could not keep although
// it went on: the stored chains not yet in `counted` (added to it) that
// end with one of `codes` (DB-76, a status stored without its
// attachment, say). Each chain's statuses as lines, its last status first,
// then its causes, then what to do.
std::vector<std::string> NewNotKeptLines(const std::string& host_installation,
                                         const OperationId& run, CountedSoFar* counted,
                                         std::span<const StatusCode> codes);

// What the migrations of a run removed, from the statuses each data-set
// pass stored at its end: the counts of the passes of run `run` (or its workers) whose statuses are
// not yet in `counted`, added to it.
MigrationCounts NewMigrationsOfRun(const std::string& host_installation, const OperationId& run,
                                   CountedSoFar* counted);

}  // namespace orv::tools
