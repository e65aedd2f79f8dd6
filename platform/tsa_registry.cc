// The process's target-services registry: the TSAs of targets.conf.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/tsa_config.h"
#include "platform/tsa_interface.h"
#include "platform/tsa_requester.h"
#include "platform/tsa_state.h"

namespace orv::platform {
namespace {

// One lock guards every field here, since the registry functions and the two setters may be called
// from different threads.
struct RegistryState {
  std::mutex lock;
  std::string installation;
  bool loaded = false;
  bool refused = false;
  std::string reason;
  TsaConfig config;
  TsaPasswordReader reader = nullptr;
  // Requesters handed out and not yet released; ReleaseTsa accepts a handle only while it is in
  // this set.
  std::set<TsaRequester*> requesters;
};

RegistryState& State() {
  // Allocated once and never freed, so it stays usable while other static objects are destroyed at
  // exit.
  static RegistryState* state = new RegistryState;
  return *state;
}

// Reads the configuration on first use.
void Load(RegistryState& s) {
  // The caller holds s.lock. The flag is set before the outcome is known, so a refused
  // configuration is not read again on each call: it stays refused until TsaSetInstallation clears
  // the flag.
  if (s.loaded) return;
  s.loaded = true;
  s.refused = false;
  s.reason.clear();
  // With no installation set the registry is empty, not refused: look-ups answer "not found" and
  // lists come back empty.
  if (s.installation.empty()) {
    s.config = TsaConfig();
    return;
  }
  if (!LoadTargetsConf(s.installation, &s.config, &s.reason)) {
    s.refused = true;
    // Drops whatever was filled in before the refusal.
    s.config = TsaConfig();
  }
}

// The result points into s.config, so it is valid only while the lock is held; a later Load may
// replace the configuration.
const TsaDefinition* FindTsa(RegistryState& s, const char* name) {
  for (const TsaDefinition& tsa : s.config.tsas) {
    if (TsaSameName(tsa.name, name)) return &tsa;
  }
  return nullptr;
}

// A TSA name matches a pattern as a whole or, for a pattern without '.', by
// its first part (the server's name): "HOST" lists "HOST.TSA".
bool TsaMatches(const std::string& name, const char* pattern) {
  if (TsaWildcardMatch(name.c_str(), pattern, true)) return true;
  if (std::strchr(pattern, '.') != nullptr) return false;
  // For "HOST.TSA", find gives 4 and "HOST" is compared. A name without '.' gives npos, and substr
  // then keeps the whole name.
  return TsaWildcardMatch(name.substr(0, name.find('.')).c_str(), pattern, true);
}

// `*tail` is the link to fill next: first the caller's list head, then the `next` of the newest
// node. calloc leaves that `next` null, so the list is terminated after each append.
uint32_t AppendName(SmNameList*** tail, const std::string& name) {
  auto* node = static_cast<SmNameList*>(std::calloc(1, sizeof(SmNameList)));
  if (node == nullptr) return kSmsRegistryArgument;
  node->name = ::strdup(name.c_str());
  **tail = node;
  *tail = &node->next;
  return 0;
}

uint32_t ConnectToTsa(TsaRegistry*, const char* name, const char*, const char*, TsaRequestorFactory factory,
                      TsaRequester** handle) {
  if (name == nullptr || factory == nullptr || handle == nullptr) return kSmsRegistryArgument;
  {
    RegistryState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Load(s);
    if (s.refused) return kSmsConfigRefused;
    if (FindTsa(s, name) == nullptr) return kSmsTsaNotFound;
  }
  // Called after the lock is released: a factory such as SMNewTsaServiceRequestor takes the same
  // non-recursive mutex and would deadlock under it.
  TsaRequester* requester = factory(name);
  if (requester == nullptr) return kSmsTsaNotFound;
  *handle = requester;
  return 0;
}

uint32_t ErrorText(TsaRegistry*, uint32_t result, char* text, uint32_t size) {
  if (text == nullptr || size == 0) return kSmsRegistryArgument;
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const char* known = result == kSmsTsaNotFound      ? "The TSA is not listed on this computer."
                      : result == kSmsConfigRefused  ? "The target-service configuration was refused: "
                      : result == kSmsRegistryArgument ? "An argument is missing or not valid."
                                                     : "";
  std::string message = known;
  if (result == kSmsConfigRefused) message += s.reason;
  // Writes at most 256 bytes with the terminator, or fewer if the caller's buffer is smaller; a
  // longer reason is cut.
  std::snprintf(text, size < 256 ? size : 256, "%s", message.c_str());
  return 0;
}

uint32_t ListTsas(TsaRegistry*, const char* pattern, const char*, const char*, SmNameList** names) {
  if (names == nullptr) return kSmsRegistryArgument;
  *names = nullptr;
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Load(s);
  if (s.refused) return kSmsConfigRefused;
  SmNameList** tail = names;
  for (const TsaDefinition& tsa : s.config.tsas) {
    if (TsaMatches(tsa.name, pattern == nullptr ? "*" : pattern)) AppendName(&tail, tsa.name);
  }
  return 0;
}

uint32_t ListSmdrs(TsaRegistry*, const char* pattern, SmNameList** names) {
  if (names == nullptr) return kSmsRegistryArgument;
  *names = nullptr;
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Load(s);
  if (s.refused) return kSmsConfigRefused;
  SmNameList** tail = names;
  for (const std::string& smdr : s.config.smdrs) {
    // Unlike TSA names, these match only as a whole; there is no first-part rule.
    if (TsaWildcardMatch(smdr.c_str(), pattern == nullptr ? "*" : pattern, true)) AppendName(&tail, smdr);
  }
  return 0;
}

uint32_t ReleaseTsa(TsaRegistry*, TsaRequester* handle) {
  if (handle == nullptr) return kSmsRegistryArgument;
  RegistryState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Erasing under the lock lets just one of two releases of the same handle go on to the delete.
    if (s.requesters.erase(handle) == 0) return kSmsRegistryArgument;
  }
  // Done outside the lock, because the destructor writes changed marks to disk and joins the
  // read-ahead threads.
  TsaDeleteRequester(handle);
  return 0;
}

const TsaRegistryOps kRegistryOps = [] {
  TsaRegistryOps ops = {};
  ops.connect_to_tsa = ConnectToTsa;
  ops.error_text = ErrorText;
  ops.list_tsas = ListTsas;
  ops.list_smdrs = ListSmdrs;
  ops.release_tsa = ReleaseTsa;
  return ops;
}();

TsaRegistry g_registry = {&kRegistryOps};

}  // namespace

TsaRegistry* SMTargetGlobal() { return &g_registry; }

TsaRequester* SMNewTsaServiceRequestor(const char* tsa_name) {
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Load(s);
  const TsaDefinition* tsa = tsa_name == nullptr || s.refused ? nullptr : FindTsa(s, tsa_name);
  if (tsa == nullptr) return nullptr;
  // The requester copies the definition, so a later reload does not affect it. It also keeps the
  // reader set at this moment.
  TsaRequester* requester = TsaNewRequester(*tsa, TsaMarksDirectory(s.installation, tsa->name), s.reader);
  s.requesters.insert(requester);
  return requester;
}

void TsaSetInstallation(const std::string& host_directory) {
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.installation = host_directory;
  // Only marks the configuration stale; the next call that needs it reads the new directory.
  s.loaded = false;
}

void TsaSetPasswordReader(TsaPasswordReader reader) {
  RegistryState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.reader = reader;
}

}  // namespace orv::platform
