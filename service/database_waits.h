// Waiting for a database of the installation that another process holds.
//
// A process that begins an update of a database while another job or
// program is inside one waits for it as long as it takes; waiting for what
// another holds is no fault. What it waits for is said: on the process's
// job status display when it has one (the line it had comes back once the
// wait ends), else on its standard output (a program that has not yet
// connected to whoever started it). A stop signal or a monitor's abort ends
// the wait with AP-15.
#pragma once

#include <cstdint>

namespace orv {

struct Database;

// Makes `db`'s busy callback say the wait with the text `text_id` (a text of
// the message file) followed by the database's directory.
void AP_SayDatabaseWaits(Database* db, uint32_t text_id);

// The texts of the waits for the installation's own databases.
inline constexpr uint32_t kApWaitControlDatabase = 0x170034;
inline constexpr uint32_t kApWaitStatusDatabase = 0x170035;
// The text of the wait for a volume's File History Database.
inline constexpr uint32_t kApWaitHistoryDatabase = 0x210090;

}  // namespace orv
