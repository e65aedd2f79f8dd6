// The database check's first phase: every file as a whole (db_check_files.cc)
// and the delete chain of every fixed-length data file. A chain that leads
// to something other than a deleted slot is cut there (reported as class
// 16); the slots cut off stay where they are, neither freed nor reused.
#include <set>
#include <vector>

#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

constexpr uint8_t kFreeSlotMark = 0xFF;

bool IsWritable(const DatabaseFile* file) {
  return file->open_count > 0 && (file->mode & kDbModeReadOnlyBit) == 0;
}

bool IsFixedDataFile(const DatabaseFile* file) {
  return file->def->kind == kDbDataFile && (file->def->mode & kCtModeVariable) == 0;
}

bool IsVariableDataFile(const DatabaseFile* file) {
  return file->def->kind == kDbDataFile && (file->def->mode & kCtModeVariable) != 0;
}

}  // namespace

bool DB_IsValidDeletedRecord(uint32_t position, CtFileBlock* block, uint8_t* buffer) {
  if (CT_CheckRecordPosition(block, position) != 0) return false;
  if (CT_ReadWriteAt(0, block, position, buffer, 0) != 0) return false;
  if (buffer[0] != kFreeSlotMark) return false;
  const uint32_t link = LoadLe32(buffer + 1);
  return link == 0 || CT_CheckRecordPosition(block, link) == 0;
}

Status DB_CheckFileDeleteChain(DbCheck* check, DatabaseFile* file) {
  CtFileBlock* block = CT_GetFile(DB_FileNumber(file));
  if (block == nullptr) return DB_EngineStatus(CT_ErrorWord());
  if (uint16_t error = CT_ReadHeader(block); error != 0) return DB_EngineStatus(error);
  const uint32_t head = block->header.delete_chain;
  const uint16_t length = block->header.record_length;
  if (head == 0 || length < 5) return nullptr;

  char path[1024];
  DB_FilePathText(file, path, sizeof(path));
  std::vector<uint8_t> current(length);
  std::vector<uint8_t> next(length);

  if (!DB_IsValidDeletedRecord(head, block, current.data())) {
    Status status = DB_ReportDeleteChainCut(check, path);
    if (uint16_t error = CT_ReadHeader(block); error != 0) {
      STATUS_Chain(&status, DB_EngineStatus(error));
      return status;
    }
    block->header.delete_chain = 0;
    if (uint16_t error = CT_WriteHeader(block); error != 0) {
      STATUS_Chain(&status, DB_EngineStatus(error));
    }
    return status;
  }

  // Follow the links. A link back to a slot already on the chain would make
  // it endless: it is cut like any other bad link.
  std::set<uint32_t> visited{head};
  uint32_t at = head;
  uint32_t link = LoadLe32(current.data() + 1);
  while (link != 0) {
    if (visited.count(link) == 0 && DB_IsValidDeletedRecord(link, block, next.data())) {
      visited.insert(link);
      at = link;
      current.swap(next);
      link = LoadLe32(current.data() + 1);
      continue;
    }
    Status status = DB_ReportDeleteChainCut(check, path);
    StoreLe32(current.data() + 1, 0);
    if (uint16_t error = CT_ReadWriteAt(1, block, at, current.data(), 0); error != 0) {
      STATUS_Chain(&status, DB_EngineStatus(error));
    }
    return status;
  }
  return nullptr;
}

namespace {

// One file's step of phase 0 in update mode: its ends, then the delete chain
// and active count of a fixed-length file or the free space of a
// variable-length one. A file found damaged goes no further; its DB-56 goes
// to *damaged.
Status CheckFile(DbCheck* check, DatabaseFile* file, Status* damaged) {
  Status status = DB_CheckProgress(check);
  if (status) return status;
  // A file already writable belongs to an update bracket of this process;
  // switching it back afterwards would take the bracket's write access away.
  const bool switched = !IsWritable(file);
  if (switched) {
    status = DB_OpenFileForUpdateRetry(file);
    if (status) return status;
  }
  Status file_damage;
  status = DB_CheckFileEnds(check, file, &file_damage);
  if (status.ok() && !file_damage && IsFixedDataFile(file)) {
    const uint32_t repairs = check->repairs;
    status = DB_CheckFileDeleteChain(check, file);
    if (status.ok()) status = DB_CheckActiveCount(check, file, check->repairs == repairs);
  } else if (status.ok() && !file_damage && IsVariableDataFile(file)) {
    status = DB_CheckFreeSpace(check, file, &file_damage);
  }
  if (file_damage) DB_MarkFileDamaged(check, DB_FileNumber(file));
  STATUS_Chain(damaged, std::move(file_damage));
  if (switched) STATUS_Chain(&status, DB_CloseFileForUpdate(file));
  return status;
}

}  // namespace

Status DB_CheckFileDeleteChainCallback(DatabaseFile* file, void* argument) {
  Status damaged;
  Status status = CheckFile(static_cast<DbCheck*>(argument), file, &damaged);
  return status ? std::move(status) : std::move(damaged);
}

Status DB_CheckDeleteChainsOf(DbCheck* check, Status* damaged) {
  DB_CheckPhase(check, kCheckPhaseDeleteChains, 0);
  // Every file in turn until a status; a damaged file is reported (its
  // DB-56 goes to *damaged) and the others are still checked.
  Database* db = DB_CheckedDatabase(check);
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    Status status = CheckFile(check, db->files[i], damaged);
    if (!status) continue;
    if (!DB_IsDamagedFileStatus(status.get())) return status;
    DB_MarkFileDamaged(check, DB_FileNumber(db->files[i]));
    char path[1024];
    DB_FilePathText(db->files[i], path, sizeof(path));
    if (STATUS_HasCode(status.get(), kDbJournalDamaged)) {
      // The outcome names the file and its journal too.
      (void)DB_ReportJournalDamaged(check, path, damaged);
      STATUS_Chain(damaged, std::move(status));
    } else {
      (void)DB_ReportDamagedFile(check, path, damaged);
    }
  }
  return nullptr;
}

Status DB_CheckDeleteChains(DbCheck* check) {
  Status damaged;
  Status status = DB_CheckDeleteChainsOf(check, &damaged);
  return status ? std::move(status) : std::move(damaged);
}

}  // namespace orv
