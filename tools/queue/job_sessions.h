// What a job wrote: the sessions the System Control Database recorded for
// the run's operation (jobctl or one of its workers), the files and bytes
// of each counted once, for the job that wrote them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "foundation/operation_id.h"

namespace orv::tools {

struct WrittenSessions {
  uint32_t sessions = 0;
  double files = 0;
  double bytes = 0;
  bool readable = true;  // false: the database could not be read
  // Of the sessions, those whose recording in the history was cut short:
  // their record has no end time and the history names fewer of their
  // files than they count (a worker may end after its last file was
  // recorded and before the end time).
  uint32_t cut_short = 0;
  // Sessions closed on a medium of the library since the last look that
  // have no record (the worker ended before it recorded them): the history
  // names none of their files. Not among the sessions counted above.
  uint32_t not_recorded = 0;
};

// What the migrations of a job removed: the data sets their passes deleted
// and replaced by stubs.
struct MigrationCounts {
  uint32_t passes = 0;  // passes that ran
  uint32_t deleted = 0;
  uint32_t stubbed = 0;
};

// What the jobs of a run already counted: sessions by identifier, the
// statuses of migrations by chain time and chain id.
struct CountedSoFar {
  std::set<uint16_t> sessions;
  // The sessions seen on the library's media: the medium, the session's
  // place on it, its name and the time it was made (a medium written again
  // from its start holds other sessions at the same places).
  std::set<std::tuple<uint32_t, uint32_t, std::string, int32_t>> medium_sessions;
  std::set<std::pair<uint32_t, uint16_t>> migrations;
  std::set<std::pair<uint32_t, uint16_t>> volume_chains;  // stored chains looked at for advice
  std::set<std::pair<uint32_t, uint16_t>> not_kept;       // stored chains shown as not kept
};

// Notes every session already recorded, before the run's first job (a
// run started in the same second as an earlier one has its operation id),
// and every session already on the media of the installation's library.
// The media are read without waiting for a job that writes one (their
// heads are read until two reads agree), so that nothing here waits
// silently for another job.
void NoteSessionsBeforeRun(const std::string& host_installation, CountedSoFar* counted);

// The sessions of run `run` not yet in `counted` (the ones earlier jobs of
// the run wrote), added to it; with the sessions closed on the library's
// media since that have no record, when the job may have written them
// (`on_media`). A job whose workers all worked without a medium (a
// verification, a maintenance, a migration) wrote none: what closed on the
// media meanwhile is another job's (a night's backup being read back,
// say), noted as seen and not counted.
WrittenSessions NewSessionsOfRun(const std::string& host_installation, const OperationId& run,
                                 CountedSoFar* counted, bool on_media = true);

// "Job F wrote 3 files, 123,456 bytes in 1 session.", and when a migration
// ran, "...; its migration deleted 12 data sets and replaced 0 with stubs.";
// a session whose recording was cut short, and one on a medium without a
// record, are said after the counts.
std::string WrittenLine(const std::string& command_file, const WrittenSessions& written,
                        const MigrationCounts& migrations = {});

}  // namespace orv::tools
