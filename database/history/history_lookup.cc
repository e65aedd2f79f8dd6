// Path cache, version recording and the rule stack.
#include "database/history/history_lookup.h"

#include <cctype>
#include <string>
#include <cstring>
#include <strings.h>

#include "database/core/database.h"
#include "database/core/record_codec.h"
#include "database/core/db_status.h"
#include "database/control/session_record.h"
#include "database/core/file_history_db.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "foundation/fs_helpers.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// Raw byte offsets let the same code read the records of different rule tables. The rank at 14
// takes two bytes, so a record needs at least 16 bytes before every field here can be read.
constexpr size_t kRulePathAt = 4;
constexpr size_t kRuleWildcardAt = 12;
constexpr size_t kRuleInheritedAt = 13;
constexpr size_t kRuleRankAt = 14;

// Remembers one directory of one database. The path table's working record is the cached value and
// `directory` is the text it was found for, so the two are usable together only while `valid` is
// set.
struct PathCache {
  DbTable* paths = nullptr;
  Database* database = nullptr;
  PathName* directory = nullptr;
  bool valid = false;  // `paths` holds the record of `directory`
  uint32_t searches = 0;
};

// Shared by all callers in the process. Files that alternate between two databases make
// DB_FindOrAddPath rebuild it on each switch.
PathCache g_cache;

// A table without a database is compared without regard to case.
bool CaseRule(DbTable* table) {
  return table->record->database != nullptr && table->record->database->case_sensitive_names != 0;
}

bool SameName(const char* a, const char* b, bool with_case) {
  return with_case ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// Pattern match with regard to case: `star` any run, `question` one byte.
bool MatchWithCase(const char* name, const char* pattern, char star, char question) {
  // Position after the last star and the place in the name where its run currently ends. Only the
  // last star is kept, since an earlier one need not be retried once a later one is reached.
  const char* resume_pattern = nullptr;
  const char* resume_name = nullptr;
  while (*name != '\0') {
    if (*pattern == star) {
      resume_pattern = ++pattern;
      resume_name = name;
    } else if (*pattern != '\0' && (*pattern == question || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (resume_pattern != nullptr) {
      // A mismatch lets the last star swallow one more byte and tries again. With pattern "*ab"
      // and name "aab", the second "a" fails against "b", the star takes the first "a", and "ab"
      // then matches.
      pattern = resume_pattern;
      name = ++resume_name;
    } else {
      return false;
    }
  }
  while (*pattern == star) ++pattern;
  // The name is used up here, so only trailing stars, which match an empty run, may be left in the
  // pattern.
  return *pattern == '\0';
}

// The rule's wildcard byte decides how its name is read: when it is zero, a star in the name is an
// ordinary character and the names must be equal.
bool MatchName(const uint8_t* rule, const char* rule_name, const char* name, bool with_case,
               char star = '*', char question = '?') {
  if (rule[kRuleWildcardAt] == 0) return SameName(rule_name, name, with_case);
  if (with_case) return MatchWithCase(name, rule_name, star, question);
  return OVCLIB_WildcardMatch(name, rule_name);
}

// Makes a stacked copy the table's working record. The buffer is zeroed first so that nothing of a
// longer previous record remains behind a shorter one, and the copy is cut at the buffer's size.
void LoadRule(DbTable* rules, const std::vector<uint8_t>& bytes) {
  DbDataFile* file = rules->record;
  std::memset(file->buffer, 0, file->max_length);
  const size_t n = bytes.size() < file->max_length ? bytes.size() : file->max_length;
  std::memcpy(file->buffer, bytes.data(), n);
  file->length = static_cast<uint16_t>(n);
}

// The name ends at its zero byte or at the end of the record, so an unterminated name is not read
// past the copy. The returned pointer belongs to `out` and lasts until that string changes.
const char* RuleName(DbTable* rules, const std::vector<uint8_t>& bytes, std::string* out) {
  const size_t offset = DB_HashedNameOffset(rules);
  out->clear();
  for (size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) out->push_back(static_cast<char>(bytes[i]));
  return out->c_str();
}

// The stacked rules, deepest first.
Status SearchParentRules(ParentStack* stack, uint32_t directory, const char* name, bool* found) {
  *found = false;
  DbTable* rules = stack->rules_table;
  const bool with_case = CaseRule(rules);
  // Starting at -1 lets a pattern of rank 0 win, while one with a negative rank is not chosen.
  int32_t best_rank = -1;
  const std::vector<uint8_t>* best = nullptr;
  std::string rule_name;
  for (auto it = stack->rules.rbegin(); it != stack->rules.rend(); ++it) {
    const std::vector<uint8_t>& rule = *it;
    if (rule.size() <= kRuleRankAt + 1) continue;
    // A rule that is not inherited counts only for files directly in its own directory.
    if (rule[kRuleInheritedAt] == 0 && LoadLe32(rule.data() + kRulePathAt) != directory) continue;
    RuleName(rules, rule, &rule_name);
    // An equal name ends the search whatever its rank, even after patterns have matched. An
    // inherited "a.log" from the root therefore beats a "*.log" of rank 5 in a deeper directory.
    if (SameName(rule_name.c_str(), name, with_case)) {
      LoadRule(rules, rule);
      *found = true;
      return nullptr;
    }
    const int32_t rank = static_cast<int16_t>(LoadLe16(rule.data() + kRuleRankAt));
    // The comparison is strict, so between patterns of equal rank the one met first, from the
    // deeper directory, stays.
    if (MatchName(rule.data(), rule_name.c_str(), name, with_case) && rank > best_rank) {
      best_rank = rank;
      best = &rule;
    }
  }
  if (best != nullptr) {
    LoadRule(rules, *best);
    *found = true;
  }
  return nullptr;
}

}  // namespace

// Takes over `rules_table`, which DB_DeleteParentStack deletes. Its working record is overwritten
// by the pushes and searches of the stack.
ParentStack* DB_NewParentStack(DbTable* rules_table) {
  auto* stack = new ParentStack();
  stack->indexes.reserve(kParentStackLevels);
  stack->rules_table = rules_table;
  return stack;
}

void DB_DeleteParentStack(ParentStack* stack) {
  if (stack == nullptr) return;
  DB_DeleteTable(stack->rules_table);
  delete stack;
}

// Forgets the levels and their rules but keeps the rule table, so the stack can be filled again.
void DB_ClearParentStack(ParentStack* stack) {
  stack->indexes.clear();
  stack->rules.clear();
}

Status DB_PushParentLevel(ParentStack* stack, uint32_t path_index) {
  if (stack->indexes.size() >= kParentStackLevels) {
    return STATUS_New(kClStackFull, nullptr, "");
  }
  // The level is entered before its rules are read. If the walk then fails, the level is still on
  // the stack, and a pop removes it with the rules collected so far.
  stack->indexes.push_back(path_index);
  DbTable* rules = stack->rules_table;
  DbDataFile* file = rules->record;
  std::memset(file->buffer, 0, file->max_length);
  // The walk starts from this directory with name index 0, ahead of its named rules.
  StoreLe32(file->buffer + kRulePathAt, path_index);
  StoreLe32(file->buffer + kRulePathAt + 4, 0);
  uint32_t stop = 0;
  Status status;
  Status walk = DB_ForEachRecord(rules, 3, &stop, [&](DbTable* t, uint32_t* halt) -> Status {
    const uint8_t* r = t->record->buffer;
    // Rules of one directory lie next to each other in the walk, so the first foreign path index
    // ends it.
    if (LoadLe32(r + kRulePathAt) != path_index) {
      *halt = 1;
      return nullptr;
    }
    // A plain rule that is not inherited is left out: it can govern only the file of that name in
    // this directory, which DB_FindApplicableRule looks up directly in the table.
    if (r[kRuleInheritedAt] != 0 || r[kRuleWildcardAt] != 0) {
      if (stack->rules.size() >= kParentStackRules) return STATUS_New(kClStackFull, nullptr, "");
      stack->rules.emplace_back(r, r + t->record->length);
    }
    return nullptr;
  });
  return walk;
}

// On an empty stack nothing happens and `path_index` keeps its value. Otherwise the level's rules
// are at the back of the list, because levels are pushed one after the other, and removal stops at
// the first rule of another directory.
void DB_PopParentLevel(ParentStack* stack, uint32_t* path_index) {
  if (stack->indexes.empty()) return;
  const uint32_t index = stack->indexes.back();
  stack->indexes.pop_back();
  if (path_index != nullptr) *path_index = index;
  while (!stack->rules.empty() && LoadLe32(stack->rules.back().data() + kRulePathAt) == index) {
    stack->rules.pop_back();
  }
}

Status DB_PushPathLevels(ParentStack* stack, PathName* directory, DbTable* paths) {
  DB_ClearParentStack(stack);
  // The path is reduced to its root and rebuilt one name at a time. With two directories below the
  // root the loop runs three times: root, first, second. Levels pushed before a failure stay on
  // the stack.
  const int levels = PATH_PopAll(directory);
  Status status;
  for (int i = 0; i <= levels; ++i) {
    if (i > 0) PATH_RedoOne(directory);
    if (status) continue;  // the rest of the path is still put back
    status = DB_FindOrAddPathRecords(paths, directory);
    if (!status) status = DB_PushParentLevel(stack, DB_GetPathNameIndex(paths));
  }
  return status;
}

bool DB_MatchWildcard(DbTable* rules, const char* name, char star, char question) {
  const uint8_t* r = rules->record->buffer;
  const char* rule_name = reinterpret_cast<const char*>(r + DB_HashedNameOffset(rules));
  return MatchName(r, rule_name, name, CaseRule(rules), star, question);
}

// Tries a rule with the file's own name in its own directory first, then the stacked rules. The
// stack must already hold the levels of that file's directory, or inherited rules and patterns are
// missed.
Status DB_FindApplicableRule(ParentStack* stack, DbTable* data_sets) {
  DbTable* rules = stack->rules_table;
  const DbDataSetRecord file = DB_GetDataSet(data_sets);
  DbDataFile* working = rules->record;
  const uint32_t offset = DB_HashedNameOffset(rules);
  std::memset(working->buffer, 0, working->max_length);
  DB_ReleaseRecord(working);
  StoreLe32(working->buffer + kRulePathAt, file.path_index);
  // One byte is kept back for the terminating zero, which the cleared buffer supplies. For "a.txt"
  // the record length becomes the name offset plus 6.
  const size_t room = working->max_length > offset + 1 ? working->max_length - offset - 1 : 0;
  const size_t n = strnlen(file.name, room < kDbMaxPlainNameLength ? room : kDbMaxPlainNameLength);
  std::memcpy(working->buffer + offset, file.name, n);
  working->length = static_cast<uint16_t>(offset + n + 1);
  Status status = DB_FindByHashedName(rules, false);
  if (!status) return nullptr;
  // Only "not found" leads on to the stacked rules; any other failure is returned, so a read error
  // is not mistaken for a missing rule.
  if (!STATUS_HasCode(status.get(), kDbNotFound)) return status;
  status.reset();
  bool found = false;
  std::string name(file.name, n);
  status = SearchParentRules(stack, file.path_index, name.c_str(), &found);
  if (status || found) return status;
  PathName* path = PATH_New(kPathDefaultCapacity);
  std::string text = name;
  // If the full path cannot be built, the message carries the plain file name instead.
  if (!DB_DataSetFullPath(data_sets, path)) text = PATH_FullText(path);
  PATH_Delete(path);
  const char* title = rules->record->database != nullptr && rules->record->database->display_name != nullptr
                          ? rules->record->database->display_name
                          : "";
  return STATUS_New(kDbNoRule, nullptr, "%s%s", title, text.c_str());
}

void DB_DropPathCache(Database* db) {
  if (db != nullptr && g_cache.database != db) return;
  DB_DeleteTable(g_cache.paths);
  PATH_Delete(g_cache.directory);
  // The search count outlives the cache, so rebuilding it does not restart the statistics.
  const uint32_t searches = g_cache.searches;
  g_cache = PathCache();
  g_cache.searches = searches;
}

uint32_t DB_PathCacheSearches() { return g_cache.searches; }

Status DB_FindOrAddPath(DbTable* data_sets, PathName* full_path) {
  Database* db = data_sets->record->database;
  bool made = false;
  if (g_cache.paths == nullptr || g_cache.database != db) {
    DB_DropPathCache(nullptr);
    g_cache.paths = DB_NewPathTable(db, kHistoryPathKey);
    g_cache.directory = PATH_New(kPathDefaultCapacity);
    g_cache.database = db;
    made = true;
  }
  char name[kDbMaxPlainNameLength + 1] = {};
  // The last name is split off so that `full_path` is the directory during the search; a path
  // without a name to split off is refused.
  if (PATH_Pop(full_path, name, sizeof name) == nullptr) {
    return STATUS_New(kDbBadPathText, nullptr, "");
  }
  Status status;
  if (made || !g_cache.valid || PATH_CompareFull(full_path, g_cache.directory) != 0) {
    // Cleared before the search because it changes the table's working record: after a failure the
    // old directory text would no longer describe it. Saving /a/b/x and then /a/b/y costs one
    // search.
    g_cache.valid = false;
    ++g_cache.searches;
    status = DB_FindOrAddPathRecords(g_cache.paths, full_path);
    // Only a directory whose record was found is remembered.
    if (!status) g_cache.valid = PATH_Copy(full_path, g_cache.directory) == 0;
  }
  // Put back before the status is looked at, so the caller gets its whole path again on failure
  // too.
  PATH_RedoOne(full_path);
  if (status) return status;
  DbDataSetRecord record = {};
  record.path_index = DB_GetPathNameIndex(g_cache.paths);
  DB_SetFieldText(record.name, name);
  DB_ReleaseRecord(data_sets->record);
  DB_PutDataSet(data_sets, record);
  return DB_InsertHashedNameRecord(data_sets);
}

Status DB_UpdateDataSetForSave(DbTable* data_sets, DbDataFile* version, uint32_t rotation_bit) {
  DbDataSetRecord record = DB_GetDataSet(data_sets);
  const DbVersionRecord v = DB_GetVersion(version);
  // The rotation bits belong to one save time. Saving the same time with bit 0x2 after 0x1 gives
  // 0x3, while a newer time starts again and leaves just 0x2.
  if (record.save_time != v.time) {
    record.save_time = v.time;
    record.save_rotation_bits = 0;
  }
  // A version carrying the mover flag is still chained and sets the save time, but adds no
  // rotation bit.
  if ((v.media_field & kVersionMoverFlag) == 0) record.save_rotation_bits |= rotation_bit;
  DB_PutDataSet(data_sets, record);
  return DB_PushDataSetVersion(data_sets, DbVersionChain::kSave, version);
}

Status DB_UpdateDataSetForCheckpoint(DbTable* data_sets, DbDataFile* version) {
  DbDataSetRecord record = DB_GetDataSet(data_sets);
  const DbVersionRecord v = DB_GetVersion(version);
  if (record.checkpoint_time != v.time) record.checkpoint_time = v.time;
  // The bits describe saves of another state of the file once the checkpoint's time differs. With
  // a save time of 100 and a checkpoint at 200 they are cleared, and the save time stays 100.
  if (record.save_time != v.time) record.save_rotation_bits = 0;
  DB_PutDataSet(data_sets, record);
  return DB_PushDataSetVersion(data_sets, DbVersionChain::kCheckpoint, version);
}

Status DB_NewestSaveSessionTime(DbDataFile* versions, DbTable* sessions, uint32_t head,
                                uint32_t* time) {
  *time = 0;
  uint32_t position = head;
  // A chain can never hold more versions than positions were visited: a
  // damaged chain that loops ends the walk.
  for (uint32_t steps = 0; position != 0 && steps < 1000000; ++steps) {
    Status s = DB_ReadRecord(versions, position);
    if (s) return s;
    const DbVersionRecord v = DB_GetVersion(versions);
    // Versions without a session are passed over. If the head has session 0 and its next version
    // names session 12, the start time of session 12 is returned.
    if (v.session_id != 0) {
      // The session is identified by its number together with the medium, so both go into a
      // freshly reset record before the search.
      DB_ResetTableRecord(sessions);
      DbSessionRecord key = DB_GetSession(sessions);
      key.identifier = v.session_id;
      key.media_id = DB_VersionMediaId(v);
      DB_PutSession(sessions, key);
      s = DB_FindRecord(sessions, DB_FindKey, nullptr);
      if (s) return s;
      *time = DB_GetSession(sessions).start_time;
      return nullptr;
    }
    position = v.next;
  }
  return nullptr;
}

}  // namespace orv
