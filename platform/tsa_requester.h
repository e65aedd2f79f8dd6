// The requester of one TSA of this computer (internal to the target service;
// callers use the operation table of platform/tsa_interface.h).
#pragma once

#include <string>

#include "platform/tsa_config.h"
#include "platform/tsa_interface.h"

namespace orv::platform {

// A new requester for the TSA, keeping its marks under `state_directory`.
TsaRequester* TsaNewRequester(const TsaDefinition& tsa, const std::string& state_directory,
                              TsaPasswordReader reader);
// Writes the marks that changed and frees the requester.
void TsaDeleteRequester(TsaRequester* requester);

// The text of a requester result (own range and the known ones); empty when
// unknown.
const char* TsaResultText(uint32_t result);

// Case-insensitive match of '*' and '?' (`nocase` false: byte for byte).
bool TsaWildcardMatch(const char* name, const char* pattern, bool nocase);

}  // namespace orv::platform
