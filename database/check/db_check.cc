// The database check object: making it, opening its report, running it and
// turning what it found into the outcome status, phases and progress, and
// the session bitmap.
#include "database/check/db_check.h"

#include <cstring>

#include "database/check/db_check_internal.h"
#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "runtime/path.h"
#include "foundation/status_routing.h"
#include "platform/files.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"

namespace orv {

namespace {

constexpr uint32_t kClassSetCapacity = 100;
constexpr uint32_t kClassSetBlockArgument = 5;

int32_t CompareClasses(const void* a, const void* b) {
  uint16_t x;
  uint16_t y;
  std::memcpy(&x, a, sizeof(x));
  std::memcpy(&y, b, sizeof(y));
  return static_cast<int32_t>(x) - static_cast<int32_t>(y);
}

// The check's own outcome statuses, which carry the report.
bool IsOutcomeCode(StatusCode code) {
  return code == kDbCheckFatal || code == kDbCheckClean || code == kDbCheckFailed ||
         code == kDbCheckRepaired;
}

// Attaches the report to the outcome: to the first of the check's own
// statuses in the chain that has no file yet (a failure that came from
// elsewhere may carry an attachment of its own), else to the last status.
void AttachReport(StatusObject* outcome, const PathName* report) {
  for (StatusObject* s = outcome; s != nullptr; s = s->next) {
    if (IsOutcomeCode(s->code) && s->attached_file == nullptr) {
      STATUS_AttachFile(s, report);
      return;
    }
  }
  STATUS_AttachFile(STATUS_Last(outcome), report);
}

}  // namespace

DbCheck* DB_NewCheck(uint32_t mode, Database* database, FileHistoryDatabase* history) {
  auto* check = static_cast<DbCheck*>(MEM_Alloc(sizeof(DbCheck)));
  DB_InitCheck(check, mode, database, history);
  return check;
}

void DB_InitCheck(DbCheck* check, uint32_t mode, Database* database,
                  FileHistoryDatabase* history) {
  std::memset(check, 0, sizeof(*check));
  check->mode = mode;
  check->database = database;
  check->history = history;
}

Database* DB_CheckedDatabase(const DbCheck* check) {
  return check->mode == 1 ? check->history : check->database;
}

std::string DB_CheckName(const DbCheck* check) {
  if (check->mode == 1 && check->history != nullptr) {
    return std::string(DB_DisplayName(check->history)) + " (" + check->history->owner_name + ")";
  }
  return DB_DisplayName(check->database);
}

Status DB_OpenCheckReport(DbCheck* check) {
  if (check->classes == nullptr) {
    check->classes = CL_NewOfRecords(kClassSetCapacity, kClassSetBlockArgument, sizeof(uint16_t));
    CL_SetCompare(check->classes, CompareClasses);
  }
  if (check->report_path == nullptr) check->report_path = PATH_New(kPathDefaultCapacity);
  PathName* path = check->report_path;
  const PathName* directory = check->database != nullptr ? check->database->directory : nullptr;
  bool made = directory != nullptr && PATH_Copy(directory, path) == 0 &&
              PATH_MakeTempFile(path) == 0;
  if (made) {
    check->report = platform::OpenStream(PATH_FullText(path), "w");
    if (check->report == nullptr) (void)platform::RemoveFile(PATH_FullText(path));
  }
  if (check->report == nullptr) {
    return STATUS_New(kDbCheckNoReport, nullptr, "%s", PATH_FullText(path));
  }
  if (check->mode == 1) {
    if (check->session_bitmap == nullptr) {
      check->session_bitmap = static_cast<uint8_t*>(MEM_Alloc(kCheckSessionBitmapSize));
    }
    std::memset(check->session_bitmap, 0, kCheckSessionBitmapSize);
    Status opened = DB_OpenDatabase(check->database);
    if (opened) {
      // Without the bitmap the check's end leaves the control database alone.
      MEM_Free(check->session_bitmap);
      check->session_bitmap = nullptr;
    }
    return opened;
  }
  return nullptr;
}

bool DB_IsDamagedFileStatus(const StatusObject* status) {
  for (; status != nullptr; status = status->next) {
    if (status->code_space == kCodeSpaceSystem && StatusModule(status->code) == kModuleCt &&
        DB_IsOpenDamageError(static_cast<uint16_t>(status->code & 0xFFFF))) {
      return true;
    }
  }
  return false;
}

Status DB_RunCheck(DbCheck* check) {
  if (check->report == nullptr) {
    return STATUS_New(kDbCheckNoReport, nullptr, "%s",
                      check->report_path != nullptr ? PATH_FullText(check->report_path) : "");
  }
  const std::string name = DB_CheckName(check);
  check_internal::WriteReportHeader(check);

  // Damage is what the check looks for: the engine answers it with an error
  // instead of stopping the process, and the check reports the file.
  const bool fatal_on_damage = CT_SetFatalOnDamage(false);
  Status status = DB_CheckDatabaseBody(check);
  CT_SetFatalOnDamage(fatal_on_damage);
  Status outcome;
  if (status.ok()) {
    if (check->repairs == 0) {
      DB_CheckPhase(check, kCheckPhaseClean, 0);
      outcome = STATUS_New(kDbCheckClean, nullptr, "%s", name);
    } else {
      DB_CheckPhase(check, kCheckPhaseRepaired, 0);
      outcome = STATUS_New(kDbCheckRepaired, nullptr, "%s", name);
    }
  } else {
    DB_CheckPhase(check, kCheckPhaseFailed, 0);
    outcome = std::move(status);
    if (!STATUS_HasCode(outcome.get(), kDbCheckFatal)) {
      if (STATUS_IsSeverity(outcome.get(), kSeverityWarning) != 0) {
        check_internal::FatalEntry(check, 17, &outcome, [&] {
          check_internal::WriteLine(check, kMsgCheckWarning);
        });
      } else {
        STATUS_Chain(&outcome, STATUS_New(kDbCheckFailed, nullptr, "%s", name));
      }
    }
  }

  check_internal::WriteReportTrailer(check);
  (void)platform::CloseStream(check->report);
  check->report = nullptr;
  AttachReport(outcome.get(), check->report_path);
  return outcome;
}

void DB_DestroyCheck(DbCheck* check) {
  if (check->report != nullptr) {
    (void)platform::CloseStream(check->report);
    check->report = nullptr;
    (void)platform::RemoveFile(PATH_FullText(check->report_path));
  }
  PATH_Delete(check->report_path);
  check->report_path = nullptr;
  CL_Destroy(check->classes);
  check->classes = nullptr;
  if (check->session_bitmap != nullptr) {
    MEM_Free(check->session_bitmap);
    check->session_bitmap = nullptr;
    // The bitmap exists once the report opened in mode 1, and so did the
    // control database.
    if (check->mode == 1 && check->database != nullptr) {
      (void)DB_CloseDatabaseFiles(check->database);
    }
  }
}

void DB_DeleteCheck(DbCheck* check) {
  if (check == nullptr) return;
  DB_DestroyCheck(check);
  MEM_Free(check);
}

void DB_CheckPhase(DbCheck* check, uint32_t phase, uint32_t value) {
  check->record_count = 0;
  if (check->phase_callback != nullptr) check->phase_callback(check->phase_argument, phase, value);
}

Status DB_CheckProgress(DbCheck* check) {
  ++check->record_count;
  if (check->count_callback != nullptr) {
    check->count_callback(check->count_argument, check->record_count);
  }
  if (check->record_count % kCheckProgressInterval == 0 && check->continue_callback != nullptr) {
    return check->continue_callback(check->continue_argument);
  }
  return nullptr;
}

Status DB_CheckDatabaseBody(DbCheck* check) {
  // A damaged file found by the delete-chain step does not keep the tables
  // from being checked; its report entry's DB-56 comes first in the result.
  Status damaged;
  Status status = DB_CheckDeleteChainsOf(check, &damaged);
  if (!status && check->tables != nullptr) status = check->tables(check, check->tables_argument);
  if (!damaged) return status;
  STATUS_Chain(&damaged, std::move(status));
  return damaged;
}

namespace {

// One bit per engine file number 0 to 255.
using FileBits = uint8_t[32];

void MarkFile(FileBits& bits, int16_t engine_file) {
  if (engine_file < 0 || engine_file >= 8 * static_cast<int>(sizeof(FileBits))) return;
  bits[engine_file / 8] |= static_cast<uint8_t>(1u << (engine_file % 8));
}

bool IsFileMarked(const FileBits& bits, int16_t engine_file) {
  return engine_file >= 0 && engine_file < 8 * static_cast<int>(sizeof(FileBits)) &&
         (bits[engine_file / 8] & (1u << (engine_file % 8))) != 0;
}

}  // namespace

void DB_MarkFileDamaged(DbCheck* check, int16_t engine_file) {
  MarkFile(check->damaged_files, engine_file);
}

bool DB_IsFileDamaged(const DbCheck* check, int16_t engine_file) {
  return IsFileMarked(check->damaged_files, engine_file);
}

void DB_MarkFileShortened(DbCheck* check, int16_t engine_file) {
  MarkFile(check->shortened_files, engine_file);
}

bool DB_IsFileShortened(const DbCheck* check, int16_t engine_file) {
  return IsFileMarked(check->shortened_files, engine_file);
}

Status DB_MarkSession(DbCheck* check, uint16_t session) {
  if (check->session_bitmap != nullptr) {
    check->session_bitmap[session / 8] |= static_cast<uint8_t>(1u << (session % 8));
  }
  return nullptr;
}

Status DB_IsSessionMarked(DbCheck* check, uint16_t session, bool* marked) {
  *marked = check->session_bitmap != nullptr &&
            (check->session_bitmap[session / 8] & (1u << (session % 8))) != 0;
  return nullptr;
}

}  // namespace orv
