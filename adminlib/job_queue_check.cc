#include "adminlib/job_queue_check.h"

#include "adminlib/job_queue.h"

namespace orv {

namespace {

// Both kinds of record share one data file, so neither table sweeps it; a
// queue without entries (or without its queue record, written again by the
// next opening of the queue) is sound.
constexpr DbCheckTableSpec kJobQueueTables[] = {
    {JOBQ_NewQueueTable, {kJobqQueueKey, 0, 0}, true, false, false, nullptr},
    {JOBQ_NewEntryTable, {kJobqIdentifierKey, kJobqEntryTimeKey, 0}, true, false, false, nullptr},
};
constexpr DbCheckTableListSpec kJobQueueList = {
    kJobQueueTables, sizeof(kJobQueueTables) / sizeof(kJobQueueTables[0])};

}  // namespace

DbCheck* JOBQ_NewDatabaseCheck(Database* db) { return DB_NewTableListCheck(db, &kJobQueueList); }

}  // namespace orv
