// A scripted target-services registry and requester for the client's tests:
// TSAs with their target, accepted logins, resources, name spaces and a flat
// list of data sets; every login attempt is logged.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mover/tsa_calls.h"
#include "platform/tsa_names.h"
#include "runtime/byte_order.h"

namespace orv::test {

// Answers the client's target-service calls from data that a test fills in, without a real
// service. Constructing a ScriptedRegistry installs it as the process's registry; a connect then
// hands out a Requester that points at one ScriptedTsa, and later calls arrive through the two
// operation tables at the static functions. Scans walk the TSA's flat data set list, while logins,
// opens and written bytes are recorded for the test to inspect. The static functions find the
// scripts through one shared pointer, so one registry may exist at a time.
struct ScriptedDataSet {
  std::string name;  // full name in name space 2, "DATA:a/b"
  bool directory = false;
  uint32_t dos_modified = 0;
  uint32_t delete_result = 0;  // what a delete of it answers
};

// What one TSA answers. With the default empty login list every login is refused, so a test must
// add the user and password it wants accepted.
struct ScriptedTsa {
  std::string name;
  std::string target = "SERVER";
  std::vector<std::pair<std::string, std::string>> accepted;  // user, password
  std::vector<std::string> resources = {"DATA:"};
  std::vector<int32_t> name_spaces = {2};
  uint32_t unsupported_backup = 0;
  // When false, ResourceInfo answers an error and leaves its outputs untouched.
  bool resource_info = true;
  uint32_t total = 1000, free_blocks = 100, purgeable = 0;
  std::vector<ScriptedDataSet> data_sets;
};

// Requesters keep the address of their element in tsas, so fill that vector before the first
// connect: growing it later could move the elements.
class ScriptedRegistry {
 public:
  struct Requester : TsaRequester {
    ScriptedTsa* tsa;
    bool connected = false;
    // Index of the data set the next scan step looks at; after an entry is returned it equals that
    // entry's sequence.
    size_t next = 0;
    // Index of the entry whose contents the next Fill passes over, or SIZE_MAX for none.
    size_t depth_skip_from = SIZE_MAX;
    // Hold the entry returned last. The client gets pointers into them, which the next scan step
    // on this requester invalidates.
    std::vector<uint8_t> info, names;
    // The name given to the latest restore open and the bytes written since then.
    std::vector<uint8_t> opened_name, written;
    int opens = 0;
  };

  ScriptedRegistry() {
    current_ = this;
    registry_.ops = &kRegistryOps;
    before_ = TSA_SetRegistry(&registry_);
  }
  ~ScriptedRegistry() {
    // The earlier registry is put back before the requesters are freed, so no new call can arrive
    // here during the cleanup.
    TSA_SetRegistry(before_);
    for (Requester* r : requesters_) delete r;
    current_ = nullptr;
  }

  std::vector<ScriptedTsa> tsas;
  std::vector<std::string> smdrs = {"SERVER"};
  std::vector<std::string> attempts;  // "TSA target user password"
  std::vector<Requester*> requesters_;

  // Finds the first connection made to the TSA, or null if there was none; a second connection to
  // the same TSA has its own requester, found only in requesters_.
  Requester* RequesterOf(const std::string& tsa) {
    for (Requester* r : requesters_) {
      if (r->tsa->name == tsa) return r;
    }
    return nullptr;
  }

 private:
  // Matches the whole name, ignoring the case of ASCII letters. A star first tries to stand for
  // nothing, then takes one more character and tries again, so "s*r" matches "SERVER" although an
  // earlier R is passed on the way.
  static bool Match(const char* name, const char* pattern) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return Match(name, pattern + 1) || (*name != '\0' && Match(name + 1, pattern));
    if (*name == '\0') return false;
    char a = *name, b = *pattern;
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    return (b == '?' || a == b) && Match(name + 1, pattern + 1);
  }
  static SmNameList* Names(const std::vector<std::string>& names) {
    SmNameList* head = nullptr;
    // Points at the link to fill next, which keeps the input order without a special case for the
    // first node; an empty input returns null.
    SmNameList** tail = &head;
    for (const std::string& n : names) {
      auto* node = static_cast<SmNameList*>(std::calloc(1, sizeof(SmNameList)));
      node->name = strdup(n.c_str());
      *tail = node;
      tail = &node->next;
    }
    return head;
  }
  static Requester* R(TsaRequester* r) { return static_cast<Requester*>(r); }

  static uint32_t Connect(TsaRegistry*, const char* name, const char*, const char*, platform::TsaRequestorFactory,
                          TsaRequester** out) {
    // By reference, since the requester stores the element's address. The name must match exactly
    // here, case included, unlike in the listings.
    for (ScriptedTsa& t : current_->tsas) {
      if (t.name == name) {
        auto* r = new Requester();
        r->ops = &kRequesterOps;
        r->tsa = &t;
        current_->requesters_.push_back(r);
        *out = r;
        return 0;
      }
    }
    return 0xFFFE0001;
  }
  static uint32_t ErrorText(TsaRegistry*, uint32_t result, char* text, uint32_t size) {
    std::snprintf(text, size, "registry text %08X", result);
    return 0;
  }
  static uint32_t ListTsas(TsaRegistry*, const char* pattern, const char*, const char*, SmNameList** out) {
    std::vector<std::string> names;
    for (const ScriptedTsa& t : current_->tsas) {
      // A pattern without a dot may also match the part before the name's first dot: "SERVER"
      // finds "SERVER.X", while "SERVER.Y" is compared with the full name alone.
      std::string first = t.name.substr(0, t.name.find('.'));
      if (Match(t.name.c_str(), pattern) || (std::strchr(pattern, '.') == nullptr && Match(first.c_str(), pattern))) {
        names.push_back(t.name);
      }
    }
    *out = Names(names);
    return 0;
  }
  static uint32_t ListSmdrs(TsaRegistry*, const char* pattern, SmNameList** out) {
    std::vector<std::string> names;
    for (const std::string& s : current_->smdrs) {
      if (Match(s.c_str(), pattern)) names.push_back(s);
    }
    *out = Names(names);
    return 0;
  }
  // Frees nothing: the requester stays in requesters_ until the registry is destroyed, so its
  // records can still be examined after a disconnect.
  static uint32_t Release(TsaRegistry*, TsaRequester*) { return 0; }

  static uint32_t BuildList(TsaRequester*) { return 0; }
  static uint32_t CloseDataSet(TsaRequester*, uint32_t* h) {
    *h = 0;
    return 0;
  }
  static uint32_t ConnectTarget(TsaRequester** h, const char* target, const char* user, const uint8_t* pw) {
    Requester* r = R(*h);
    // The password is counted: a little-endian 16-bit length, then that many bytes, so 06 00
    // precedes "secret".
    std::string password(reinterpret_cast<const char*>(pw + 2), LoadLe16(pw));
    // Logged before any check, so refused attempts appear too, in the order they were made.
    current_->attempts.push_back(r->tsa->name + " " + target + " " + user + " " + password);
    std::string plain = target;
    // Compares only as many characters as the scripted target has, so a longer target that begins
    // with it passes. A wrong target gets the same code as a wrong login.
    if (plain.compare(0, r->tsa->target.size(), r->tsa->target) != 0) return 0xFFF70007;
    for (auto& [u, p] : r->tsa->accepted) {
      if (u == user && p == password) {
        r->connected = true;
        return 0;
      }
    }
    return 0xFFF70007;
  }
  static uint32_t ReqErrorText(TsaRequester*, uint32_t result, char* text) {
    std::snprintf(text, 256, "requester text %08X", result);
    return 0;
  }
  // A scanned data set's sequence is its place in the list, from 1.
  static uint32_t Delete(TsaRequester* r, uint32_t sequence) {
    auto& sets = R(r)->tsa->data_sets;
    // Sequence 2 answers with the second entry's result, and a sequence outside the list answers
    // 0. The list itself is unchanged, so a later scan still returns the entry.
    return sequence >= 1 && sequence <= sets.size() ? sets[sequence - 1].delete_result : 0;
  }
  static uint32_t ListResources(TsaRequester* r, SmNameList** out) {
    *out = Names(R(r)->tsa->resources);
    return 0;
  }
  static uint8_t* Counted(const char* text) {
    size_t n = std::strlen(text);
    // Room for the two length bytes, the text and its terminating zero: ":" takes four bytes, 01
    // 00 3A 00.
    auto* out = static_cast<uint8_t*>(std::malloc(n + 3));
    StoreLe16(out, static_cast<uint16_t>(n));
    std::memcpy(out + 2, text, n + 1);
    return out;
  }
  // Every name space gets the same answer, which fits names written like "DATA:a/b".
  static uint32_t NameSpaceInfo(TsaRequester*, int32_t, uint16_t* reverse, uint8_t** s1, uint8_t** s2) {
    *reverse = 0;
    *s1 = Counted(":");
    *s2 = Counted("/");
    return 0;
  }
  static uint32_t OpenForBackup(TsaRequester*, uint32_t, uint32_t, uint32_t* h) {
    *h = 1;
    return 0;
  }
  static uint32_t OpenForRestore(TsaRequester* r, uint32_t, const uint8_t* name, uint32_t, uint32_t* h) {
    R(r)->opens++;
    // The copy starts at the length field itself and takes as many bytes as that field says.
    R(r)->opened_name.assign(name, name + LoadLe16(name));
    // Each open starts afresh, so written holds the latest data set alone, while opens keeps
    // counting.
    R(r)->written.clear();
    *h = 7;
    return 0;
  }
  static uint32_t Read(TsaRequester*, uint32_t, uint32_t, uint32_t* got, uint8_t*) {
    *got = 0;
    return 0;
  }
  static uint32_t ReleaseTarget(TsaRequester** h) {
    R(*h)->connected = false;
    return 0;
  }
  static uint32_t ReturnToParent(TsaRequester* r, uint32_t* sequence) {
    // Turns the sequence, which counts from 1, into an index. Nothing is skipped yet; the next
    // Fill does that.
    R(r)->depth_skip_from = *sequence - 1;
    return 0;
  }
  // The character after the prefix decides: "DATA:a/b" is below "DATA:a" but "DATA:ab" is not.
  // After a name ending in a colon, anything longer with that prefix counts.
  static bool Below(const std::string& name, const std::string& directory) {
    return name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0 &&
           (name[directory.size()] == '/' || directory.back() == ':');
  }
  static uint32_t Fill(Requester* r, uint32_t* sequence, uint8_t** info, uint8_t** names) {
    auto& sets = r->tsa->data_sets;
    // Skipping stops at the first entry that is not below the directory, so contents must directly
    // follow their directory in the list. With DATA:a, DATA:a/b and DATA:c, a skip set on DATA:a
    // makes the next step return DATA:c with sequence 3.
    if (r->depth_skip_from != SIZE_MAX) {
      std::string skipped = sets[r->depth_skip_from].name;
      while (r->next < sets.size() && Below(sets[r->next].name, skipped)) r->next++;
      r->depth_skip_from = SIZE_MAX;
    }
    if (r->next >= sets.size()) return 0xFFFDFFD1;
    const ScriptedDataSet& d = sets[r->next++];
    // Assigning clears the whole block again, so nothing of the previous entry remains; only the
    // directory flag at byte 26 and the modification time at byte 40 are then set.
    r->info.assign(102, 0);
    r->info[26] = d.directory ? 1 : 0;
    StoreLe32(&r->info[40], d.dos_modified);
    r->names.clear();
    platform::TsaAppendName(&r->names, {2, 0, d.name, {}, {}});
    *sequence = static_cast<uint32_t>(r->next);
    *info = r->info.data();
    *names = r->names.data();
    return 0;
  }
  static uint32_t ScanBegin(TsaRequester* r, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t* sequence,
                            uint8_t** info, uint8_t** names) {
    R(r)->next = 0;
    // Drops a skip left by an earlier scan, which would otherwise hide entries at the start of
    // this one.
    R(r)->depth_skip_from = SIZE_MAX;
    uint32_t rc = Fill(R(r), sequence, info, names);
    // An empty list has its own code at the start of a scan, different from the one that ends a
    // scan under way.
    return rc == 0xFFFDFFD1 ? 0xFFFDFFF2 : rc;
  }
  static uint32_t ScanEnd(TsaRequester*, uint32_t*, uint8_t**, uint8_t**) { return 0; }
  static uint32_t ScanNameSpaces(TsaRequester* r, uint32_t* sequence, const char*, int32_t* type, char* name) {
    auto& spaces = R(r)->tsa->name_spaces;
    // The caller's sequence is an index from 0: with the single name space 2, the first call
    // returns it and the second reports the end.
    if (*sequence >= spaces.size()) return 0xFFFDFFD0;
    *type = spaces[(*sequence)++];
    std::strcpy(name, "NFS");
    return 0;
  }
  static uint32_t ScanNext(TsaRequester* r, uint32_t* sequence, uint8_t** info, uint8_t** names) {
    return Fill(R(r), sequence, info, names);
  }
  static uint32_t Mark(TsaRequester*, uint32_t, uint16_t, uint32_t) { return 0; }
  static uint32_t ResourceInfo(TsaRequester* r, const char*, uint16_t* block, uint32_t* total, uint32_t* free_blocks,
                               uint8_t* removable, uint32_t* purgeable, uint32_t* later, uint32_t*, uint32_t*,
                               uint32_t*) {
    ScriptedTsa* t = R(r)->tsa;
    if (!t->resource_info) return 0xFFF70004;
    *block = 4096;
    *total = t->total;
    *free_blocks = t->free_blocks;
    *removable = 0;
    *purgeable = t->purgeable;
    *later = 0;
    return 0;
  }
  static uint32_t SetOption(TsaRequester*, uint32_t, char* text, uint32_t*, uint32_t*) {
    text[0] = 0;
    return 0;
  }
  static uint32_t ServiceType(TsaRequester*, const char*, char* type, char* version) {
    std::strcpy(type, "LINUX");
    std::strcpy(version, "1");
    return 0;
  }
  static uint32_t Unsupported(TsaRequester* r, uint32_t* backup, uint32_t* restore) {
    *backup = R(r)->tsa->unsupported_backup;
    *restore = 0;
    return 0;
  }
  static uint32_t Write(TsaRequester* r, uint32_t, uint32_t count, const uint8_t* buffer) {
    // Appends, so a data set written in several calls ends up whole and in call order.
    R(r)->written.insert(R(r)->written.end(), buffer, buffer + count);
    return 0;
  }

  // Built at compile time by a lambda called on the spot; entries not assigned stay null. The
  // functions must be declared above it, because a static member's initializer sees only earlier
  // members.
  static constexpr platform::TsaRegistryOps kRegistryOps = [] {
    platform::TsaRegistryOps ops = {};
    ops.connect_to_tsa = Connect;
    ops.error_text = ErrorText;
    ops.list_tsas = ListTsas;
    ops.list_smdrs = ListSmdrs;
    ops.release_tsa = Release;
    return ops;
  }();
  static constexpr platform::TsaRequesterOps kRequesterOps = [] {
    platform::TsaRequesterOps ops = {};
    ops.build_resource_list = BuildList;
    ops.close_data_set = CloseDataSet;
    ops.connect_to_target_service = ConnectTarget;
    ops.error_text = ReqErrorText;
    ops.delete_data_set = Delete;
    ops.list_resources = ListResources;
    ops.name_space_type_info = NameSpaceInfo;
    ops.open_for_backup = OpenForBackup;
    ops.open_for_restore = OpenForRestore;
    ops.read_data_set = Read;
    ops.release_target_service = ReleaseTarget;
    ops.return_to_parent = ReturnToParent;
    ops.scan_begin = ScanBegin;
    ops.scan_end = ScanEnd;
    ops.scan_name_spaces = ScanNameSpaces;
    ops.scan_next = ScanNext;
    ops.mark_backed_up = Mark;
    ops.resource_info = ResourceInfo;
    ops.set_option = SetOption;
    ops.service_type = ServiceType;
    ops.unsupported_options = Unsupported;
    ops.write_data_set = Write;
    return ops;
  }();

  // Lets the static functions reach the scripts and logs; null while no registry exists.
  static inline ScriptedRegistry* current_ = nullptr;
  TsaRegistry registry_;
  // The registry in place before construction, restored by the destructor.
  TsaRegistry* before_ = nullptr;
};

}  // namespace orv::test
