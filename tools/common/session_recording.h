// Whether the recording of a recorded session went to its end: the one
// decision that the operator tools share (orvqueue's closing line of a job,
// orvshow's session records), so that both call the same session cut short.
//
// A session is recorded before its data sets go into the volume's history
// and gets its end time once they all have. A record without its end time
// was cut short only when the history names fewer of its files than it
// counts: its worker may have ended after its last file was recorded and
// before it wrote the end time, which cut nothing.
#pragma once

#include "database/control/session_record.h"

namespace orv {

struct SystemControlDatabase;

namespace tools {

// Whether the volume's history names every file the session's record counts
// (data sets with a version in the session that are no directory: a
// directory has a path record of its own under its parent). False when the
// history cannot be read. Opens the volume's history: not to be called
// inside a walk of the control database's tables.
bool HistoryNamesEveryFile(SystemControlDatabase* db, const DbSessionRecord& session);

// The session's record has no end time and the history names fewer of its
// files than it counts.
bool RecordingCutShort(SystemControlDatabase* db, const DbSessionRecord& session);

}  // namespace tools
}  // namespace orv
