// Target-service requester calls: one call function per operation of the
// target-services registry (SMTargetGlobal) and of a TSA's requester. Each
// passes its arguments through unchanged and returns the operation's 32-bit
// result; nothing here keeps state, makes a status or retries.
#pragma once

#include <cstdint>

#include "platform/tsa_interface.h"

namespace orv {

using TsaRegistry = platform::TsaRegistry;
using TsaRequester = platform::TsaRequester;
using SmNameList = platform::SmNameList;

// The registry in force: the process's, unless a test installed its own
// (null restores the process's). Returns the one before.
TsaRegistry* TSA_SetRegistry(TsaRegistry* registry);
TsaRegistry* TSA_Registry();

// Registry operations.
uint32_t NWSMConnectToTSA(const char* tsa_name, TsaRequester** handle);
uint32_t NWSMListTSAs(const char* pattern, SmNameList** names);
uint32_t NWSMListSMDRs(const char* pattern, SmNameList** names);
// Nothing for a null handle; the handle is cleared afterwards.
uint32_t NWSMReleaseTSA(TsaRequester** handle);
// Empties the text, then asks the registry (results 0xFFFE0000 to
// 0xFFFEFFFF) or the requester (others; the text stays empty without one).
// `text` holds platform::kTsaErrorTextSize bytes.
uint32_t TSA_ErrorText(TsaRequester* requester, uint32_t result, char* text);

// Requester operations.
uint32_t NWSMTSBuildResourceList(TsaRequester* r);
uint32_t NWSMTSCloseDataSet(TsaRequester* r, uint32_t* data_set);
uint32_t NWSMTSConnectToTargetService(TsaRequester** handle, const char* target, const char* user,
                                      const uint8_t* password);
uint32_t NWSMTSDeleteDataSet(TsaRequester* r, uint32_t sequence);
uint32_t NWSMTSListTSResources(TsaRequester* r, SmNameList** names);
uint32_t NWSMTSGetNameSpaceTypeInfo(TsaRequester* r, int32_t type, uint16_t* reverse,
                                    uint8_t** separator1, uint8_t** separator2);
uint32_t TSA_OpenDataSetForBackup(TsaRequester* r, uint32_t sequence, uint32_t mode,
                                  uint32_t* data_set);
uint32_t NWSMTSOpenDataSetForRestore(TsaRequester* r, uint32_t parent, const uint8_t* name,
                                     uint32_t mode, uint32_t* data_set);
uint32_t NWSMTSReadDataSet(TsaRequester* r, uint32_t data_set, uint32_t wanted, uint32_t* read,
                           uint8_t* buffer);
uint32_t NWSMTSReleaseTargetService(TsaRequester** handle);
uint32_t NWSMTSReturnToParent(TsaRequester* r, uint32_t* sequence);
uint32_t NWSMTSScanDataSetBegin(TsaRequester* r, const uint8_t* base, const uint8_t* control,
                                const uint8_t* selection, uint32_t* sequence, uint8_t** info,
                                uint8_t** names);
uint32_t NWSMTSScanDataSetEnd(TsaRequester* r, uint32_t* sequence, uint8_t** info, uint8_t** names);
uint32_t NWSMTSScanSupportedNameSpaces(TsaRequester* r, uint32_t* sequence, const char* resource,
                                       int32_t* type, char* name);
uint32_t NWSMTSScanNextDataSet(TsaRequester* r, uint32_t* sequence, uint8_t** info, uint8_t** names);
uint32_t TSA_MarkDataSetBackedUp(TsaRequester* r, uint32_t data_set, uint16_t value, uint32_t dos_time);
uint32_t NWSMTSGetTargetResourceInfo(TsaRequester* r, const char* resource, uint16_t* block_size,
                                     uint32_t* total, uint32_t* free_blocks, uint8_t* removable,
                                     uint32_t* purgeable, uint32_t* not_yet_purgeable,
                                     uint32_t* more1, uint32_t* more2, uint32_t* more3);
uint32_t TSA_SetOption(TsaRequester* r, uint32_t position, char* text, uint32_t* value1,
                       uint32_t* value2);
// The caller's test of the data sets a walk misses (platform::TsaSetMissedFilter):
// not an operation of the requester's table.
uint32_t TSA_SetMissedFilter(TsaRequester* r, platform::TsaMissedFilter filter, void* argument);
uint32_t NWSMTSGetTargetServiceType(TsaRequester* r, const char* target, char* type, char* version);
uint32_t NWSMTSGetUnsupportedOptions(TsaRequester* r, uint32_t* backup, uint32_t* restore);
uint32_t NWSMTSWriteDataSet(TsaRequester* r, uint32_t data_set, uint32_t count, const uint8_t* buffer);

}  // namespace orv
