/*
 * Routes target-service calls to one of two function tables: the registry's, for finding,
 * connecting and releasing TSAs, and the requester's, for work on one connected TSA. Registry
 * calls fetch the registry through TSA_Registry each time, so an override takes effect from the
 * next call. A connect yields the requester that the later calls take as their first argument,
 * until it is released. Results come back as raw 32-bit codes, with 0 as success, which
 * TSA_ErrorText can turn into text. The override pointer and a one-time password hook are the only
 * state kept here.
 */
#include "mover/tsa_calls.h"

#include "foundation/password.h"

namespace orv {
namespace {

// Null means no override, so TSA_Registry falls through to the process's registry. The pointer is
// borrowed: nothing here frees it.
TsaRegistry* g_registry = nullptr;

// The requester of a handle field, for the two calls that take the field.
TsaRequester* Of(TsaRequester** handle) { return handle != nullptr ? *handle : nullptr; }

}  // namespace

// Handing the returned pointer back in a second call restores the previous state, including null
// for no override.
TsaRegistry* TSA_SetRegistry(TsaRegistry* registry) {
  TsaRegistry* before = g_registry;
  g_registry = registry;
  return before;
}

TsaRegistry* TSA_Registry() {
  if (g_registry != nullptr) return g_registry;
  // The initializer of a function-local static runs once, even with concurrent first callers, so
  // the reader is in place before the process's registry is first handed out here. An override
  // returns earlier and does not trigger it.
  static const bool hooked = [] {
    // The target service checks stored logins in their scrambled form.
    platform::TsaSetPasswordReader(&PWD_Unscramble);
    return true;
  }();
  (void)hooked;
  return platform::SMTargetGlobal();
}

uint32_t NWSMConnectToTSA(const char* tsa_name, TsaRequester** handle) {
  TsaRequester* made = nullptr;
  // Cleared before the call, so a failed connect leaves the caller with null and not a stale
  // requester.
  if (handle != nullptr) *handle = nullptr;
  TsaRegistry* reg = TSA_Registry();
  uint32_t rc = reg->ops->connect_to_tsa(reg, tsa_name, "SMA", "1.0", &platform::SMNewTsaServiceRequestor, &made);
  if (rc == 0 && handle != nullptr) *handle = made;
  return rc;
}

uint32_t NWSMListTSAs(const char* pattern, SmNameList** names) {
  TsaRegistry* reg = TSA_Registry();
  return reg->ops->list_tsas(reg, pattern, "SMA", "1.0", names);
}

uint32_t NWSMListSMDRs(const char* pattern, SmNameList** names) {
  TsaRegistry* reg = TSA_Registry();
  return reg->ops->list_smdrs(reg, pattern, names);
}

uint32_t NWSMReleaseTSA(TsaRequester** handle) {
  // A handle already released or not connected counts as success, so releasing twice through the
  // same field is harmless. The field is cleared even when the release reports an error, so it
  // cannot be used to retry.
  if (handle == nullptr || *handle == nullptr) return 0;
  TsaRegistry* reg = TSA_Registry();
  uint32_t rc = reg->ops->release_tsa(reg, *handle);
  *handle = nullptr;
  return rc;
}

uint32_t TSA_ErrorText(TsaRequester* requester, uint32_t result, char* text) {
  if (text == nullptr) return 0;
  text[0] = '\0';
  // The upper 16 bits choose the source: 0xFFFE0003 shifts to 0xFFFE and goes to the registry,
  // which needs no requester, while 0xFFFD0003 goes to the requester.
  if ((result >> 16) == 0xFFFE) {
    TsaRegistry* reg = TSA_Registry();
    uint32_t rc = reg->ops->error_text(reg, result, text, 255);
    // Written whatever the length of the message, so the buffer must reach at least index 255.
    text[255] = '\0';
    return rc;
  }
  if (requester == nullptr) return 0;
  uint32_t rc = requester->ops->error_text(requester, result, text);
  // The requester's operation is given no buffer size, so the last byte is forced to end the text.
  text[platform::kTsaErrorTextSize - 1] = '\0';
  return rc;
}

uint32_t NWSMTSBuildResourceList(TsaRequester* r) { return r->ops->build_resource_list(r); }
uint32_t NWSMTSCloseDataSet(TsaRequester* r, uint32_t* data_set) { return r->ops->close_data_set(r, data_set); }
uint32_t NWSMTSConnectToTargetService(TsaRequester** handle, const char* target, const char* user,
                                      const uint8_t* password) {
  // The operation gets the address of the handle field, not just the requester, so it can change
  // the field. The field must already hold a requester, because the table is reached through it.
  return Of(handle)->ops->connect_to_target_service(handle, target, user, password);
}
uint32_t NWSMTSDeleteDataSet(TsaRequester* r, uint32_t sequence) { return r->ops->delete_data_set(r, sequence); }
uint32_t NWSMTSListTSResources(TsaRequester* r, SmNameList** names) { return r->ops->list_resources(r, names); }
uint32_t NWSMTSGetNameSpaceTypeInfo(TsaRequester* r, int32_t type, uint16_t* reverse, uint8_t** separator1,
                                    uint8_t** separator2) {
  return r->ops->name_space_type_info(r, type, reverse, separator1, separator2);
}
// A result of 0 means data_set holds an open handle, to be given back through NWSMTSCloseDataSet.
// HoldDirectory tries mode 0 and takes any other result as a reason not to hold the directory.
uint32_t TSA_OpenDataSetForBackup(TsaRequester* r, uint32_t sequence, uint32_t mode, uint32_t* data_set) {
  return r->ops->open_for_backup(r, sequence, mode, data_set);
}
uint32_t NWSMTSOpenDataSetForRestore(TsaRequester* r, uint32_t parent, const uint8_t* name, uint32_t mode,
                                     uint32_t* data_set) {
  return r->ops->open_for_restore(r, parent, name, mode, data_set);
}
uint32_t NWSMTSReadDataSet(TsaRequester* r, uint32_t data_set, uint32_t wanted, uint32_t* read, uint8_t* buffer) {
  return r->ops->read_data_set(r, data_set, wanted, read, buffer);
}
uint32_t NWSMTSReleaseTargetService(TsaRequester** handle) {
  // Unlike NWSMReleaseTSA, this needs a non-null requester in the field and leaves any clearing of
  // it to the operation.
  return Of(handle)->ops->release_target_service(handle);
}
uint32_t NWSMTSReturnToParent(TsaRequester* r, uint32_t* sequence) { return r->ops->return_to_parent(r, sequence); }
uint32_t NWSMTSScanDataSetBegin(TsaRequester* r, const uint8_t* base, const uint8_t* control,
                                const uint8_t* selection, uint32_t* sequence, uint8_t** info, uint8_t** names) {
  return r->ops->scan_begin(r, base, control, selection, sequence, info, names);
}
uint32_t NWSMTSScanDataSetEnd(TsaRequester* r, uint32_t* sequence, uint8_t** info, uint8_t** names) {
  return r->ops->scan_end(r, sequence, info, names);
}
uint32_t NWSMTSScanSupportedNameSpaces(TsaRequester* r, uint32_t* sequence, const char* resource, int32_t* type,
                                       char* name) {
  return r->ops->scan_name_spaces(r, sequence, resource, type, name);
}
uint32_t NWSMTSScanNextDataSet(TsaRequester* r, uint32_t* sequence, uint8_t** info, uint8_t** names) {
  return r->ops->scan_next(r, sequence, info, names);
}
uint32_t TSA_MarkDataSetBackedUp(TsaRequester* r, uint32_t data_set, uint16_t value, uint32_t dos_time) {
  return r->ops->mark_backed_up(r, data_set, value, dos_time);
}
uint32_t NWSMTSGetTargetResourceInfo(TsaRequester* r, const char* resource, uint16_t* block_size, uint32_t* total,
                                     uint32_t* free_blocks, uint8_t* removable, uint32_t* purgeable,
                                     uint32_t* not_yet_purgeable, uint32_t* more1, uint32_t* more2,
                                     uint32_t* more3) {
  // Most outputs share the type uint32_t*, so two swapped arguments would still compile; keep the
  // order equal to the table's.
  return r->ops->resource_info(r, resource, block_size, total, free_blocks, removable, purgeable,
                               not_yet_purgeable, more1, more2, more3);
}
// Only the argument pointer is forwarded, so what it points to must outlive the filter's use;
// BS_TransferDataSets takes its filter off again after the walk.
uint32_t TSA_SetMissedFilter(TsaRequester* r, platform::TsaMissedFilter filter, void* argument) {
  return platform::TsaSetMissedFilter(r, filter, argument);
}
uint32_t TSA_SetOption(TsaRequester* r, uint32_t position, char* text, uint32_t* value1, uint32_t* value2) {
  return r->ops->set_option(r, position, text, value1, value2);
}
uint32_t NWSMTSGetTargetServiceType(TsaRequester* r, const char* target, char* type, char* version) {
  return r->ops->service_type(r, target, type, version);
}
uint32_t NWSMTSGetUnsupportedOptions(TsaRequester* r, uint32_t* backup, uint32_t* restore) {
  return r->ops->unsupported_options(r, backup, restore);
}
uint32_t NWSMTSWriteDataSet(TsaRequester* r, uint32_t data_set, uint32_t count, const uint8_t* buffer) {
  return r->ops->write_data_set(r, data_set, count, buffer);
}

}  // namespace orv
