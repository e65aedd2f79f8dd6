// The connection list, TSA and target-service connections, logins, and the
// network's name lists.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/fs_helpers.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "mover/target_client.h"
#include "platform/env_var.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// Finds TSAs on the network by name pattern, connects and logs in to them, and keeps the open
// connections in a list that owns them and the stored logins. Opening a data-set location runs in
// a fixed order: list the matching TSA names, make a connection for one, connect to the TSA, log
// in to the target service, open the resource, and only then append the connection to the list.
// The first name that passes these steps ends the search. Release goes the other way: session,
// target service, TSA. Interface result codes pass through one mapper, so callers can find them
// again in a status chain.
constexpr uint32_t kSmdrRecordSize = 64;
// Both sizes include the terminator, so 63 and 99 characters of a name are kept. This one also
// sizes the stack records that either kind of name is copied into, so it must stay the larger of
// the two.
constexpr uint32_t kTsaRecordSize = 100;

// The caller frees the copy. Null comes back for a null text as well as for a failed allocation.
char* HeapCopy(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// Builds the password form the login call takes: a 16-bit length, low byte first, then the
// characters and a zero byte. "abc" becomes 03 00 61 62 63 00, which is n + 3 = 6 bytes. A null
// text gives length 0, and a longer text is cut at 65535 characters, the most the length can hold.
// The caller erases and frees the buffer.
uint8_t* CountedCopy(const char* text) {
  size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n > 0xFFFF) n = 0xFFFF;
  auto* out = static_cast<uint8_t*>(std::malloc(n + 3));
  if (out == nullptr) return nullptr;
  out[0] = static_cast<uint8_t>(n);
  out[1] = static_cast<uint8_t>(n >> 8);
  if (n > 0) std::memcpy(out + 2, text, n);
  out[2 + n] = 0;
  return out;
}

void Wipe(char* text) {
  if (text != nullptr) std::memset(text, 0, std::strlen(text));
}

// Clears the whole target first, so the text is terminated even when it is cut to size - 1
// characters, and a null source leaves it empty.
void BoundedCopy(char* target, size_t size, const char* source) {
  std::memset(target, 0, size);
  if (source != nullptr) std::strncpy(target, source, size - 1);
}

// The login pattern of TSA names (AV-5), fetched once it can be had.
std::optional<std::string>& LoginPattern() {
  static std::optional<std::string> pattern;
  return pattern;
}

const char* TextOr(const char* text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// Collects the names into a sorted array of fixed-size records, which the caller destroys with
// CL_Destroy. On failure *names stays null and nothing is left to free. A null pattern asks for
// all names.
Status ListNames(bool smdrs, const char* pattern, DynArray** names) {
  *names = nullptr;
  const char* used = pattern != nullptr ? pattern : "*";
  SmNameList* list = nullptr;
  uint32_t rc = smdrs ? NWSMListSMDRs(used, &list) : NWSMListTSAs(used, &list);
  if (rc != 0) {
    NWSMFreeNameList(&list);
    return OVSM_MapSmsError(nullptr, rc, smdrs ? "NWSMListSMDRs" : "NWSMListTSAs");
  }
  const uint32_t size = smdrs ? kSmdrRecordSize : kTsaRecordSize;
  DynArray* array = CL_NewLimited(kDynArrayNoLimit, smdrs ? 9 : 6, size, 3);
  Status status;
  for (SmNameList* node = list; node != nullptr && status.ok(); node = node->next) {
    if (node->name == nullptr) continue;
    // A TSA name with a bracket, slash, backslash or colon is passed over without an error; SMDR
    // names are not tested.
    if (!smdrs && std::strpbrk(node->name, "[]\\/:") != nullptr) continue;
    char record[kTsaRecordSize] = {};
    std::strncpy(record, node->name, size - 1);
    status = CL_InsertSorted(array, record);
  }
  NWSMFreeNameList(&list);
  // Finding nothing is a failure, so a caller that gets an array can count on at least one record.
  // This also covers a list whose names were all passed over.
  if (status.ok() && array->count == 0) {
    status = STATUS_New(smdrs ? kOvsmNoSmdr : kOvsmNoTsa, nullptr, "%s", used);
  }
  if (!status.ok()) {
    CL_Destroy(array);
    return status;
  }
  *names = array;
  return Status();
}

void FreeConnectionLogins(DynArray* logins) {
  if (logins == nullptr) return;
  for (uint32_t i = 0; i < logins->count; ++i) {
    ConnectionLogin login;
    if (CL_Get(logins, i, &login).ok() && login.password != nullptr) {
      // The erased range comes from the stored length, not from strlen: two length bytes plus the
      // characters. For 03 00 61 62 63 00 that is 2 + 3 = 5 bytes, and the last one is zero
      // already.
      std::memset(login.password, 0, 2u + (login.password[0] | (login.password[1] << 8)));
      std::free(login.password);
    }
  }
  CL_Destroy(logins);
}

// One login attempt.
Status ConnectOnce(TsaConnection* c, const char* target, const char* user, const uint8_t* password) {
  // The pattern is shared by all connections. While the text cannot be had, each attempt asks
  // again and the user name goes out unchanged.
  if (!LoginPattern().has_value()) {
    if (std::optional<std::string> text = RSC_Text(kResourceText, kLoginPatternTextId)) LoginPattern() = *text;
  }
  std::string login = user != nullptr ? user : "";
  // For a TSA whose name does not match the pattern, the part of the user name up to the first
  // slash or backslash is dropped: "A\bob" is sent as "bob". A match keeps the name whole.
  if (LoginPattern().has_value() && !OVCLIB_WildcardMatch(c->tsa_name, LoginPattern()->c_str())) {
    size_t cut = login.find_first_of("/\\");
    if (cut != std::string::npos) login = login.substr(cut + 1);
  }
  uint32_t rc = NWSMTSConnectToTargetService(&c->requester, target, login.c_str(), password);
  Status status = OVSM_MapSmsError(c->requester, rc, "NWSMTSConnectToTargetService");
  // With the retry switched on, any failure is followed by one more attempt with a zero-length
  // password in counted form. Its result replaces the first one, so the caller sees the second
  // status.
  if (rc != 0 && c->empty_credential_retry) {
    const uint8_t empty[3] = {0, 0, 0};
    rc = NWSMTSConnectToTargetService(&c->requester, target, login.c_str(), empty);
    status = OVSM_MapSmsError(c->requester, rc, "NWSMTSConnectToTargetService");
  }
  if (rc != 0) return status;
  // The target's name without a "(...)" suffix and the blanks before it.
  std::string name = target != nullptr ? target : "";
  // For "FS1  (A)" the parenthesis is at 5; the cut leaves "FS1  " and the loop then takes off the
  // two blanks.
  size_t paren = name.find('(');
  if (paren != std::string::npos) {
    name.resize(paren);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  std::free(c->target_name);
  c->target_name = HeapCopy(name.c_str());
  c->target_connected = true;
  return Status();
}

// Tries the connection's own logins in the order they were added and stops at the first that
// connects. If none does, the status is that of the last attempt; earlier ones are dropped.
Status TryStoredLogins(TsaConnection* c, const char* target) {
  Status last;
  for (uint32_t i = 0; i < c->logins->count; ++i) {
    ConnectionLogin login;
    if (!CL_Get(c->logins, i, &login).ok()) continue;
    // The length is rebuilt from its two bytes, low byte first: 2C 01 is 0x012C, or 300
    // characters. A record without a password counts as length 0.
    size_t n = login.password != nullptr ? static_cast<size_t>(login.password[0] | (login.password[1] << 8)) : 0;
    std::string copy = n > 0 ? std::string(reinterpret_cast<const char*>(login.password + 2), n) : "";
    uint8_t* counted = CountedCopy(copy.c_str());
    last = ConnectOnce(c, target, login.user, counted);
    if (counted != nullptr) {
      std::memset(counted, 0, n + 3);
      std::free(counted);
    }
    if (c->target_connected) return Status();
  }
  return last;
}

}  // namespace

TargetServiceConnectionList* OVSM_NewConnectionList(Status* status) {
  auto* list = static_cast<TargetServiceConnectionList*>(std::calloc(1, sizeof(TargetServiceConnectionList)));
  list->connections = CL_NewOfRecords(20, 4, sizeof(TsaConnection*));
  list->logins = CL_NewOfRecords(20, 4, sizeof(StoredLogin));
  std::optional<std::string> retry = platform::GetEnvironment("ORV_TSA_EMPTY_CREDENTIAL_RETRY");
  // Only the exact value "1" switches the retry on; unset or any other text leaves it off.
  // Connections copy the setting when OVSM_OpenDataSet makes them.
  list->empty_credential_retry = retry.has_value() && *retry == "1";
  if (status != nullptr) status->reset();
  return list;
}

void OVSM_AddLogin(TargetServiceConnectionList* list, const char* user, const char* password) {
  if (list == nullptr) return;
  // A pair with neither user nor password is ignored. One of the two is enough, and a missing
  // password is stored as an empty text.
  if ((user == nullptr || *user == '\0') && (password == nullptr || *password == '\0')) return;
  StoredLogin login = {};
  login.password = HeapCopy(password != nullptr ? password : "");
  BoundedCopy(login.user, sizeof login.user, user);
  // Once appended, the password copy belongs to the list and is erased and freed with it. If the
  // append fails, no record owns the copy, so it is disposed of here.
  if (!CL_Append(list->logins, &login).ok()) {
    Wipe(login.password);
    std::free(login.password);
  }
}

void OVSM_DeleteConnectionList(TargetServiceConnectionList* list) {
  if (list == nullptr) return;
  // Connections go first, since deleting one also releases its session, target service and TSA.
  // Pointers to them or their sessions are dead afterwards.
  for (uint32_t i = 0; i < list->connections->count; ++i) {
    TsaConnection* c = nullptr;
    if (CL_Get(list->connections, i, &c).ok()) OVSM_DeleteConnection(c);
  }
  CL_Destroy(list->connections);
  for (uint32_t i = 0; i < list->logins->count; ++i) {
    StoredLogin login;
    if (CL_Get(list->logins, i, &login).ok()) {
      Wipe(login.password);
      std::free(login.password);
    }
  }
  CL_Destroy(list->logins);
  std::free(list);
}

TsaConnection* OVSM_NewConnection(const char* tsa_name) {
  auto* c = static_cast<TsaConnection*>(std::calloc(1, sizeof(TsaConnection)));
  c->tsa_name = HeapCopy(tsa_name != nullptr ? tsa_name : "");
  c->logins = CL_NewOfRecords(20, 4, sizeof(ConnectionLogin));
  return c;
}

void OVSM_DeleteConnection(TsaConnection* c) {
  if (c == nullptr) return;
  // Release must run while the names and the requester still exist. Its status is dropped, because
  // a deletion has no way to report it.
  if (c->tsa_connected || c->session != nullptr) OVSM_Release(c).reset();
  std::free(c->tsa_name);
  std::free(c->target_name);
  FreeConnectionLogins(c->logins);
  std::free(c);
}

// Stores the password in counted form, unlike the plain text kept in the connection list, because
// ConnectOnce hands it to the interface that way.
Status OVSM_AddConnectionLogin(TsaConnection* c, const char* user, const char* password) {
  ConnectionLogin login = {};
  login.password = CountedCopy(password);
  BoundedCopy(login.user, sizeof login.user, user);
  Status status = CL_Append(c->logins, &login);
  if (!status.ok()) std::free(login.password);
  return status;
}

Status OVSM_Connect(TsaConnection* c) {
  if (c->tsa_connected) return STATUS_New(kOvsmTsaConnected, nullptr, "%s", c->tsa_name);
  // A name without a dot is looked up on the network and replaced by the first name listed for it.
  // If the lookup fails or finds nothing, the connection is tried with the name as given.
  if (std::strchr(c->tsa_name, '.') == nullptr) {
    SmNameList* list = nullptr;
    if (NWSMListTSAs(c->tsa_name, &list) == 0 && list != nullptr && list->name != nullptr) {
      std::free(c->tsa_name);
      c->tsa_name = HeapCopy(list->name);
    }
    NWSMFreeNameList(&list);
  }
  uint32_t rc = NWSMConnectToTSA(c->tsa_name, &c->requester);
  if (rc != 0) {
    Status status = OVSM_MapSmsError(nullptr, rc, "NWSMConnectToTSA");
    STATUS_Chain(&status, STATUS_New(kOvsmTsaNotConnected, nullptr, "%s", c->tsa_name));
    return status;
  }
  c->tsa_connected = true;
  return Status();
}

Status OVSM_ConnectTargetService(TsaConnection* c, const char* target, const char* user, const char* password) {
  if (!c->tsa_connected) return STATUS_New(kOvsmTsaNotConnected, nullptr, "%s", c->tsa_name);
  if (c->target_connected) {
    return STATUS_New(kOvsmTargetConnected, nullptr, "%s%s%s", target, c->tsa_name, c->target_name);
  }
  Status status;
  if (user != nullptr && password != nullptr) {
    uint8_t* counted = CountedCopy(password);
    status = ConnectOnce(c, target, user, counted);
    if (counted != nullptr) {
      // Erases exactly what CountedCopy allocated, with the same cut at 65535: an 8-character
      // password takes 11 bytes, a 70000-character one 65538.
      std::memset(counted, 0, std::strlen(password) + 3 > 0xFFFF + 3 ? 0xFFFF + 3 : std::strlen(password) + 3);
      std::free(counted);
    }
  }
  // The stored logins are the fallback when the given pair failed or was incomplete. The first
  // failure is cleared, so the result tells of the stored logins alone.
  if (!c->target_connected && c->logins->count > 0) {
    status.reset();
    status = TryStoredLogins(c, target);
  }
  if (!status.ok()) {
    STATUS_Chain(&status, STATUS_New(kOvsmLoginFailed, nullptr, "%s%s", c->tsa_name, target));
  }
  return status;
}

// Undoes the connection from the inside out, since the session uses the target service and that
// uses the TSA. A failing step does not stop the later ones; their statuses are chained and
// returned together.
Status OVSM_Release(TsaConnection* c) {
  Status status;
  if (c->session != nullptr) {
    OVSM_DeleteSession(c->session);
    c->session = nullptr;
  }
  if (c->target_connected) {
    uint32_t rc = NWSMTSReleaseTargetService(&c->requester);
    if (rc != 0) {
      STATUS_Chain(&status, OVSM_MapSmsError(c->requester, rc, "NWSMTSReleaseTargetService"));
      STATUS_Chain(&status, STATUS_New(kOvsmListOrReleaseFailed, nullptr, "%s%s", c->tsa_name,
                                       TextOr(c->target_name, "unknown")));
    }
    // Cleared even when the release call failed, so a second call does not release the target
    // service again.
    c->target_connected = false;
    std::free(c->target_name);
    c->target_name = nullptr;
  }
  if (c->tsa_connected) {
    uint32_t rc = NWSMReleaseTSA(&c->requester);
    if (rc != 0) {
      STATUS_Chain(&status, OVSM_MapSmsError(nullptr, rc, "NWSMReleaseTSA"));
      STATUS_Chain(&status, STATUS_New(kOvsmListOrReleaseFailed, nullptr, "%s%s", c->tsa_name, "unknown"));
    }
    c->tsa_connected = false;
  }
  return status;
}

// On success the list owns the connection and *session is open; until then *session stays null. If
// every TSA fails, the status is that of the last one tried, as each round starts by clearing it.
Status OVSM_OpenDataSet(TargetServiceConnectionList* list, NetLocation* location, const char* user,
                        const char* password, TargetServiceSession** session) {
  *session = nullptr;
  char server[kLocServerBufferSize] = {};
  char volume[kLocVolumeBufferSize] = {};
  std::string pattern;
  if (location->notation == kLocServerVolume) {
    LOC_Server(location, server, sizeof server);
    pattern = server;
  } else if (location->notation == kLocContext) {
    LOC_Server(location, server, sizeof server);
    pattern = OVSM_LocationContext(location);
  } else {
    return STATUS_New(kOvsmBadLocation, nullptr, "%s", location->text);
  }
  LOC_Volume(location, volume, sizeof volume);
  DynArray* names = nullptr;
  Status status = OVSM_ListTsas(list, pattern.c_str(), &names);
  if (!status.ok()) return status;
  for (uint32_t i = 0; i < names->count && *session == nullptr; ++i) {
    status.reset();
    char tsa[kTsaRecordSize];
    if (!CL_Get(names, i, tsa).ok()) continue;
    TsaConnection* c = OVSM_NewConnection(tsa);
    c->empty_credential_retry = list->empty_credential_retry;
    // Stored pairs go only to a target service the installation names.
    if (list->is_named != nullptr && list->is_named(list->is_named_context, tsa, server)) {
      for (uint32_t k = 0; k < list->logins->count && status.ok(); ++k) {
        StoredLogin login;
        if (CL_Get(list->logins, k, &login).ok()) status = OVSM_AddConnectionLogin(c, login.user, login.password);
      }
    }
    if (status.ok()) status = OVSM_Connect(c);
    if (status.ok()) status = OVSM_ConnectTargetService(c, server, user, password);
    TargetServiceSession* opened = nullptr;
    if (status.ok()) status = OVSM_OpenResource(c, volume, &opened);
    if (status.ok()) status = CL_Append(list->connections, &c);
    if (!status.ok()) {
      // Covers a failure at any step, even the append, and releases whatever this round had
      // connected before the next name is tried.
      OVSM_DeleteConnection(c);
      continue;
    }
    *session = opened;
  }
  CL_Destroy(names);
  return status;
}

Status OVSM_Disconnect(TargetServiceConnectionList* list, TargetServiceSession* session) {
  for (uint32_t i = 0; i < list->connections->count; ++i) {
    TsaConnection* c = nullptr;
    // The session is compared before the release, which clears the field. After a match the loop
    // is left at once, so removing the record cannot disturb the index.
    if (!CL_Get(list->connections, i, &c).ok() || c->session != session) continue;
    Status status = OVSM_Release(c);
    OVSM_DeleteConnection(c);
    TsaConnection* removed = nullptr;
    STATUS_Chain(&status, CL_RemoveAt(list->connections, i, &removed));
    return status;
  }
  return STATUS_New(kOvsmUnknownSession,
                    STATUS_NewExtraData(session, session != nullptr ? sizeof(TargetServiceSession) : 0), "");
}

Status OVSM_ListSmdrs(TargetServiceConnectionList*, const char* pattern, DynArray** names) {
  return ListNames(true, pattern, names);
}

Status OVSM_ListTsas(TargetServiceConnectionList*, const char* pattern, DynArray** names) {
  return ListNames(false, pattern, names);
}

// Gives the text between the brackets: in "[ab]x" the closing bracket is at 3, so substr(1, 2)
// yields "ab". Another notation or a missing bracket gives an empty string.
std::string OVSM_LocationContext(const NetLocation* location) {
  std::string text = location->text;
  if (location->notation != kLocContext || text.empty() || text[0] != '[') return "";
  size_t close = text.find(']');
  return close == std::string::npos ? "" : text.substr(1, close - 1);
}

Status OVSM_MapSmsError(TsaRequester* requester, uint32_t result, const char* operation) {
  if (result == 0) return Status();
  char text[platform::kTsaErrorTextSize] = {};
  // These four results report an end or an empty search, so no error text is fetched for them and
  // the message carries the operation name alone.
  if (result != kSmsEndOfNameSpaces && result != kSmsEndOfDataSets && result != kSmsNothingFoundE4 &&
      result != kSmsNothingFoundF2) {
    TSA_ErrorText(requester, result, text);
  }
  Status status = STATUS_New(result, nullptr, "%s%s", operation, text);
  // Marks the code as an interface result; OVSM_HasSmsResult finds it by this mark.
  status->code_space = kCodeSpaceSms;
  return status;
}

bool OVSM_HasSmsResult(const StatusObject* chain, uint32_t result) {
  for (; chain != nullptr; chain = chain->next) {
    // Both parts must match, since the same number may stand for something else in another code
    // space.
    if (chain->code_space == kCodeSpaceSms && chain->code == result) return true;
  }
  return false;
}

}  // namespace orv
