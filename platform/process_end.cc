/*
 * Ends the process through _exit, which leaves buffered stdio output unwritten.
 */
#include "platform/process_end.h"

#include <unistd.h>

namespace orv::platform {

void EndProcessNow(int code) { ::_exit(code); }

}  // namespace orv::platform
