/*
 * Reads the installation's Status Database back and picks out what one run stored there.
 * ForEachStoredStatus opens the database, walks its records and closes it again on each call; the
 * other readers pass it a visitor that filters by code, link and StoredByRun. The New... functions
 * also enter each chain they take in the caller's CountedSoFar, so that a later call with the same
 * object reports only chains added since.
 */
#include "tools/queue/stored_statuses.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "database/core/db_table.h"
#include "engine/ct_engine.h"
#include "jobctl/jobctl_codes.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/tool_messages.h"

namespace orv::tools {
namespace {

// APBU-66: jobctl ends the report of every job with it.
constexpr StatusCode kJobEnded = 0x210042;
// BS-48: the data mover ends each migration's pass with it ("%s%lu%lu": the
// volume, the data sets deleted, those replaced by stubs).
constexpr StatusCode kBsPassDone = 0x2C0030;

}  // namespace

bool ForEachStoredStatus(const std::string& host_installation,
                         const std::function<void(DbTable*, const DbStatusRecord&)>& visit) {
  // The engine is initialised only while CT_NodeSize() is still 0, so repeated walks in one
  // process do not set it up again.
  if (CT_NodeSize() == 0 && CT_Init(3, 132, 4) != 0) return false;
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(host_installation, error).string();
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(absolute).c_str());
  Status status;
  StatusDatabase* db =
      DB_NewStatusDatabase(directory, kStatusDbVersion, 0, kStatusDbExtension, &status);
  if (db == nullptr) return false;
  const bool opened = DB_OpenDatabase(db).ok();
  if (opened) {
    DbTable* table = DB_NewStatusTable(db);
    // A Status that tests true is a failure, so the loop ends at the first key step that finds no
    // further record.
    for (Status step = DB_FindRecord(table, DB_FirstKey, DB_NextKey); !step;
         step = DB_FindRecord(table, DB_NextKey, DB_NextKey)) {
      DbStatusRecord record;
      if (DB_DecodeStatusRecord(table, &record)) continue;
      visit(table, record);
    }
    DB_DeleteTable(table);
    (void)DB_CloseDatabase(db);
  }
  // The database object is deleted whether or not it opened; closing it belongs only to the opened
  // case.
  DB_DeleteDatabase(db);
  return opened;
}

bool StoredByRun(const DbStatusRecord& record, const OperationId& run, bool with_workers) {
  uint8_t own[kOperationIdSize];
  // The comparison is made on the encoded bytes, the form in which the record's head holds its
  // identifier. With workers only the first 8 bytes must agree, so identifiers that differ only
  // after them count as the same run.
  ORV_EncodeOperationId(&run, std::span<uint8_t, kOperationIdSize>(own));
  // The number and the moment come first; a worker's sequence follows.
  return std::memcmp(record.head.operation_id, own, with_workers ? 8 : kOperationIdSize) == 0;
}

Status JobEndChain(const std::string& host_installation, const OperationId& run,
                   uint32_t result_code) {
  Status latest;
  ForEachStoredStatus(host_installation, [&](DbTable* table, const DbStatusRecord& record) {
    if (record.head.link != 0 || record.head.code != kJobEnded || record.head.code_space != 0 ||
        !StoredByRun(record, run, false)) {
      return;
    }
    Status chain;
    // Each matching chain that can be read replaces the one before it, so with the walk in key
    // order the last one remains.
    if (!DB_ReadStatusChain(table, &chain)) latest = std::move(chain);
  });
  // The caller's result code must equal the code of the chain's first status; otherwise the chain
  // is not taken as this job's result.
  if (!latest || latest.code() != result_code) return Status();
  // The chain without its closing APBU-66.
  StatusObject* last = STATUS_Last(latest.get());
  // A chain made of the closing status alone has no failure to show, and unlinking needs a status
  // before the last one.
  if (last == latest.get()) return Status();
  // The last status is unlinked in both directions before it is freed, so the returned chain keeps
  // no pointer to it.
  last->previous->next = nullptr;
  last->previous = nullptr;
  STATUS_Free(last);
  return latest;
}

void AddAdvice(std::vector<std::string>* advice, std::string what) {
  if (!what.empty() && std::find(advice->begin(), advice->end(), what) == advice->end()) {
    advice->push_back(std::move(what));
  }
}

std::vector<std::string> NewVolumeFailureAdvice(const std::string& host_installation,
                                                const OperationId& run, CountedSoFar* counted) {
  std::vector<std::string> advice;
  ForEachStoredStatus(host_installation, [&](DbTable* table, const DbStatusRecord& record) {
    // One look at each chain that ends (link 0) with the volume's failure.
    if (record.head.link != 0 || record.head.code != kApbuResultErrors ||
        record.head.code_space != 0 || !StoredByRun(record, run, true) ||
        !counted->volume_chains.insert({record.head.chain_time, record.head.chain_id}).second) {
      return;
    }
    Status chain;
    if (DB_ReadStatusChain(table, &chain)) return;
    // The worker's chain ends with APBU-33, its causes before it.
    for (StatusObject* s = chain.get(); s != nullptr; s = s->next) AddAdvice(&advice, RecommendationLine(s));
  });
  return advice;
}

std::vector<std::string> NewNotKeptLines(const std::string& host_installation,
                                         const OperationId& run, CountedSoFar* counted,
                                         std::span<const StatusCode> codes) {
  std::vector<std::string> lines;
  std::vector<std::string> advice;
  ForEachStoredStatus(host_installation, [&](DbTable* table, const DbStatusRecord& record) {
    if (record.head.link != 0 || record.head.code_space != 0 ||
        std::find(codes.begin(), codes.end(), record.head.code) == codes.end() ||
        !StoredByRun(record, run, true) ||
        !counted->not_kept.insert({record.head.chain_time, record.head.chain_id}).second) {
      return;
    }
    Status chain;
    if (DB_ReadStatusChain(table, &chain)) return;
    StatusObject* last = STATUS_Last(chain.get());
    // The chain's last status goes first as the headline, and the loop below stops before it so
    // that it is not listed twice.
    lines.push_back(StatusLine(last));
    AddAdvice(&advice, RecommendationLine(last));
    for (StatusObject* s = chain.get(); s != last; s = s->next) {
      lines.push_back(StatusLine(s));
      AddAdvice(&advice, RecommendationLine(s));
    }
  });
  // Advice is gathered over all the chains and written after their lines, so a recommendation
  // shared by two chains appears once.
  for (const std::string& what : advice) lines.push_back("What to do: " + what);
  return lines;
}

MigrationCounts NewMigrationsOfRun(const std::string& host_installation, const OperationId& run,
                                   CountedSoFar* counted) {
  MigrationCounts counts;
  ForEachStoredStatus(host_installation, [&](DbTable*, const DbStatusRecord& record) {
    // The link is not tested here, so the pass status is found wherever it stands in its chain.
    if (record.head.code != kBsPassDone || record.head.code_space != 0 ||
        !StoredByRun(record, run, true) ||
        !counted->migrations.insert({record.head.chain_time, record.head.chain_id}).second) {
      return;
    }
    std::vector<DbStatusArgument> arguments;
    // Only a record with exactly three arguments, the last two of letter 'l', is added up. Values
    // 3 and 5 there raise passes by 1, deleted by 3 and stubbed by 5.
    if (!DB_DecodeStatusArguments(record.format, record.data, &arguments) ||
        arguments.size() != 3 || arguments[1].letter != 'l' || arguments[2].letter != 'l') {
      return;
    }
    ++counts.passes;
    counts.deleted += arguments[1].value;
    counts.stubbed += arguments[2].value;
  });
  return counts;
}

}  // namespace orv::tools
