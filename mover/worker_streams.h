// The worker's block streams and the target client: a target result met by
// a stream becomes a status with the client's texts.
#pragma once

namespace orv {

// Installs the mapping of the streams' target results (FDM_SetSmsMapper):
// OVSM_MapSmsError, the result's code in the SMS space with the operation's
// name and the result's text.
void FDM_UseTargetClientTexts();

}  // namespace orv
