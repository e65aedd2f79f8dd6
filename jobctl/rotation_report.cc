/*
 * Writes the text report of a rotation job, stores whether volume operations failed, and sends the
 * outcome status with the report attached. Unfinished work is settled first, then the header, the
 * volumes and the forecast of the next job are written in that order. The order matters twice: the
 * volume walk collects the failure mark that the outcome needs, and the forecast restarts the
 * shared rotation schedule for a later job, so nothing about the present job can be read from it
 * afterwards.
 */
#include "jobctl/rotation_report.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "database/control/job_record.h"
#include "database/control/job_schedule.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_set_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_type.h"
#include "foundation/date_time.h"
#include "foundation/message_text.h"
#include "foundation/operation_codes.h"
#include "foundation/status_routing.h"
#include "jobctl/held_by_set.h"
#include "jobctl/job_controller.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "jobctl/rotation_schedule.h"
#include "jobctl/volume_planner.h"
#include "jobctl/work_queues.h"
#include "platform/files.h"
#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "runtime/path.h"

namespace orv {

namespace {

constexpr uint16_t kTextType = 1;
// The format below gives 17 characters, so a formatted time and its terminator fit with room to
// spare.
constexpr size_t kReportTimeSize = 32;
constexpr const char* kReportTimeFormat = "%m/%d/%y %H:%M:%S";

void PrintTime(const DateTime* time, std::FILE* file) {
  char text[kReportTimeSize];
  std::fprintf(file, "%s\n", PTM_FormatDateTime(time, text, sizeof text, kReportTimeFormat));
}

// The label of a media set, or nothing when its record cannot be read.
std::optional<std::string> MediaSetLabel(SystemControlDatabase* database, uint16_t set) {
  DbTablePtr sets(DB_NewMediaSetTable(database, kMediaSetIdKey));
  DbMediaSetRecord key{};
  key.identifier = set;
  DB_PutMediaSet(sets.get(), key);
  if (!DB_FindRecord(sets.get(), DB_FindKey, nullptr).ok()) return std::nullopt;
  const DbMediaSetRecord record = DB_GetMediaSet(sets.get());
  // A label that fills its whole field has no terminator, so the length is bounded by the field.
  return std::string(record.label, strnlen(record.label, sizeof record.label));
}

// Keeps the job's outcome in the current library's "Last auto failed?".
void StoreOutcome(SystemControlDatabase* database, bool failed) {
  // Without the lock nothing is stored, and the caller is not told.
  if (DB_LockDatabase(database)) return;
  DbTablePtr library(DB_NewMediaLibTable(database, kScdTypeCodeKey));
  DbMediaLibRecord record{};
  std::memcpy(record.library_name, database->current_library,
              std::min(sizeof record.library_name, sizeof database->current_library));
  DB_PutMediaLib(library.get(), record);
  // The record built above holds only the library name as a search key. The stored record is read
  // back before the mark changes, so its other fields are written as they were.
  if (DB_FindRecord(library.get(), DB_FindKey, nullptr).ok()) {
    record = DB_GetMediaLib(library.get());
    record.last_auto_failed = failed ? 1 : 0;
    DB_PutMediaLib(library.get(), record);
    (void)DB_WriteTableRecord(library.get());
  }
  library.reset();
  (void)DB_UnlockDatabase(database);
}

}  // namespace

// Prints nothing when the text is not found. The text goes through "%s" so that a percent sign in
// it is not taken as a format.
void APBU_ReportMessage(uint32_t identifier, std::FILE* file) {
  if (std::optional<std::string> text = RSC_Text(kTextType, identifier)) {
    std::fprintf(file, "%s", text->c_str());
  }
}

// Ends the line even without a rotation, so the report keeps its layout. A resumed set is tested
// first; a job that is not a rotation operation and resumes nothing keeps the scheduled-set text.
void APBU_ReportRotationLine(RotationSchedule* rotation, std::FILE* file) {
  if (rotation != nullptr) {
    const uint16_t current = APBU_RotationCurrentMediaSet(rotation);
    uint32_t line = kReportScheduledSet;
    // Once the job recorded its rotation, the library holds this job's
    // outcome: whether the job resumed its set was decided when it was
    // recorded (a failed job leaves its set to be resumed by the next).
    const bool resumed = rotation->recorded != 0 ? rotation->resuming != 0
                                                 : APBU_RotationResumesSet(rotation, current);
    if (resumed) {
      line = kReportResumedSet;
    } else if (APBU_IsRotationOperation(rotation->job_operation) &&
               APBU_RotationStateMediaSet(rotation) != current) {
      line = kReportOtherSet;
    }
    APBU_ReportMessage(line, file);
  }
  std::fputc('\n', file);
}

void APBU_ReportHeader(JobController* controller, std::FILE* file) {
  APBU_ReportMessage(kReportTitle, file);
  std::fputc('\n', file);
  APBU_ReportMessage(kReportRotation, file);
  APBU_ReportRotationLine(controller->rotation, file);
  APBU_ReportMessage(kReportJobStarted, file);
  PrintTime(controller->start_time, file);
  APBU_ReportMessage(kReportSetUsed, file);
  // The label is left out when there is no media manager or the set cannot be read, but the blank
  // line below still follows.
  if (controller->media_manager != nullptr) {
    if (auto label = MediaSetLabel(controller->control_database,
                                   controller->media_manager->current_set)) {
      std::fprintf(file, "%s", label->c_str());
    }
  }
  std::fputs("\n\n", file);
}

void APBU_ReportEntry(const DbLastOperation& entry, uint32_t held_by_set, std::FILE* file,
                      uint32_t* failed) {
  // Code 0 marks an entry with no operation, which gets no line and cannot count as failed.
  if (entry.op_code == 0) return;
  std::fprintf(file, "        %-25s :  %s\n", OPCODE_Name(entry.op_code).c_str(),
               DB_VolumeResultText(entry.result).c_str());
  // The mark is only ever raised here, so one failed entry among many volumes is enough and a
  // later success does not hide it.
  if (entry.result != 0) *failed = 1;
  // A backup that completed having written little or nothing says why: the
  // set already holds those data sets as they are.
  if (held_by_set == 0) return;
  // The 37 blanks match the column of the result above: 8 leading blanks, a name padded to 25, and
  // 4 characters for " :  ".
  std::fprintf(file, "%37s", "");
  APBU_ReportMessage(kReportHeldBySet, file);
  std::fprintf(file, "%lu\n", static_cast<unsigned long>(held_by_set));
}

Status APBU_ReportVolume(JobController* controller, DbTable* volumes, uint32_t* failed,
                         std::FILE* file) {
  NetLocation location{};
  const char* path = DB_GetVolumePath(volumes, &location)->text;
  std::fprintf(file, "%s\n", path);
  const DbVolumeRecord volume = DB_GetVolume(volumes);
  // `path` is also what APBU_HeldBySet is asked with, together with the operation code, so each
  // entry gets its own count.
  for (const DbLastOperation* entry : {&volume.maintenance, &volume.archive, &volume.backup}) {
    APBU_ReportEntry(*entry, APBU_HeldBySet(controller, path, entry->op_code), file, failed);
  }
  // Success is returned whatever the entries say, so a failed operation does not end the walk over
  // the remaining volumes.
  return nullptr;
}

// Cuts the text to size - 1 bytes and fills the rest with zeros, so the result is terminated: a
// 128-byte buffer takes at most 127 characters. A size of 0 writes nothing.
void APBU_ReportMediumText(JobController* controller, const MediaCandidate& medium, char* buffer,
                           size_t size) {
  if (size == 0) return;
  std::string text;
  if (std::strncmp(medium.identity.tag, kTagBlankLabel, 7) == 0) {
    if (auto prefix = RSC_Text(kTextType, kReportNewMedium)) text = *prefix;
  }
  text.append(medium.identity.name, strnlen(medium.identity.name, sizeof medium.identity.name));
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  std::memset(buffer + length, 0, size - length);
}

void APBU_ReportNextJob(JobController* controller, std::FILE* file) {
  APBU_ReportMessage(kReportNextTitle, file);
  std::fputc('\n', file);
  SystemControlDatabase* database = controller->control_database;
  RotationSchedule* rotation = controller->rotation;
  if (rotation == nullptr) return;

  DbTablePtr jobs(DB_NewTableOf<DB_InitJobTable>(database, kJobIdKey));
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetToNow(&now);
  Status found = DB_FindNextDueJob(jobs.get(), &now);
  DateTime next;
  PTM_InitDateTime(&next);
  // A job that is still running is accepted too, since its record is in the working record and its
  // next_time is what the report needs.
  if (!found || found.code() == kDbJobStillRunning) {
    PTM_SetDateTime(&next, static_cast<int32_t>(DB_GetJob(jobs.get()).next_time));
  } else if (found.code() == kDbNoJobDue) {
    // No automatic job is defined: the job queue runs the rotation job at
    // the rotation's own days and hour, so the next one is due then.
    next = now;
    if (APBU_NextRotationTime(rotation, &next)) return;
  } else {
    return;
  }
  found.reset();

  // Restarts the controller's own schedule as an unforced, unnamed rotation job at the next time.
  // This clears `recorded` and replaces the job time and operation, so the rotation line below
  // describes the next job and the header must already be written.
  if (APBU_BeginRotation(rotation, next.time, kOpRotationJob, false, false, "")) return;
  const uint16_t set = APBU_RotationCurrentMediaSet(rotation);
  std::optional<std::string> label = MediaSetLabel(database, set);
  if (!label) {
    // A set not written yet has no record: the label it will be given.
    DbMediaSetRecord record{};
    record.identifier = set;
    record.sequence = static_cast<int16_t>(APBU_RotationSetIndex(rotation, set));
    if (rotation->ops->set_label(rotation, &record)) return;
    label = std::string(record.label, strnlen(record.label, sizeof record.label));
  }

  // Created only after the early returns above, so the single delete at the end is enough to
  // release it.
  MediaManager* lister = MUM_NewMediaSetLister(rotation);
  lister->current_set = set;
  lister->alternate_set = 0;
  (void)lister->ops->build_candidates(lister);

  APBU_ReportMessage(kReportNextRotation, file);
  APBU_ReportRotationLine(rotation, file);
  APBU_ReportMessage(kReportNextTime, file);
  PrintTime(&next, file);
  APBU_ReportMessage(kReportNextSet, file);
  std::fprintf(file, "%s\n", label->c_str());
  const uint32_t count = lister->candidates != nullptr ? lister->candidates->count : 0;
  char text[kReportMediumTextSize] = {};
  MediaCandidate medium{};
  // With no candidate, or one that cannot be read, `text` stays empty and the heading is followed
  // by a blank entry.
  if (count != 0 && CL_Get(lister->candidates, 0, &medium).ok()) {
    APBU_ReportMediumText(controller, medium, text, sizeof text);
  }
  APBU_ReportMessage(kReportFirstMedium, file);
  std::fprintf(file, "%s\n", text);
  APBU_ReportMessage(kReportFurtherMedia, file);
  // Candidate 0 was printed as the first medium. With 3 candidates, this loop lists numbers 1 and
  // 2.
  for (uint32_t i = 1; i < count; ++i) {
    if (!CL_Get(lister->candidates, i, &medium).ok()) break;
    APBU_ReportMediumText(controller, medium, text, sizeof text);
    std::fprintf(file, "\t\t%s\n", text);
  }
  MUM_DeleteMediaManager(lister);
}

// Covers both places where work can be left: items waiting in a queue and items a worker has
// taken. A worker without an item is passed over, and without a planner there is nobody to hand
// the items to.
void APBU_MarkWorkUnfinished(JobController* controller) {
  VolumePlanner* planner = controller->planner;
  if (planner == nullptr) return;
  if (WorkQueues* queues = controller->work_queues; queues != nullptr) {
    for (DynArray* queue : queues->queues) {
      for (uint32_t i = 0; i < queue->count; ++i) {
        WorkItem* item = nullptr;
        if (CL_Get(queue, i, &item).ok()) planner->ops->unfinished(planner, item);
      }
    }
  }
  if (controller->workers != nullptr) {
    for (uint32_t i = 0; i < controller->workers->count; ++i) {
      WorkerRecord* worker = nullptr;
      if (CL_Get(controller->workers, i, &worker).ok() && worker->item != nullptr) {
        planner->ops->unfinished(planner, worker->item);
      }
    }
  }
}

// Changes the working record and writes it at once. The report calls it from a walk that runs
// under the database lock.
Status APBU_ClearVolumeEntries(DbTable* volumes) {
  DbVolumeRecord volume = DB_GetVolume(volumes);
  volume.maintenance = DbLastOperation{};
  volume.archive = DbLastOperation{};
  volume.backup = DbLastOperation{};
  DB_PutVolume(volumes, volume);
  return DB_WriteTableRecord(volumes);
}

void APBU_WriteRotationReport(JobController* controller, bool completed) {
  SystemControlDatabase* database = controller->control_database;
  DbTablePtr volumes(DB_NewVolumeTable(database, kVolumeSequenceKey));
  DB_FilterVolumesActive(volumes.get());

  uint32_t failed = 0;
  if (controller->planning_complete != 0) {
    // Comes before the volumes are read, so that whatever the planner records for these items can
    // appear in the report.
    APBU_MarkWorkUnfinished(controller);
  } else {
    // Planning did not finish, so the entries in the volume records are not this job's results.
    // They are cleared, and the job counts as having failures.
    failed = 1;
    if (!DB_LockDatabase(database)) {
      (void)DB_ForEachRecord(volumes.get(), 0, nullptr,
                             [](DbTable* t, uint32_t*) { return APBU_ClearVolumeEntries(t); });
      (void)DB_UnlockDatabase(database);
    }
  }

  // A name that could not be made is not ours: only a file made here is
  // attached (and so removed with the status).
  PathName* path = PATH_Clone(database->directory);
  const bool made = PATH_MakeTempFile(path) == 0;
  std::FILE* file = made ? platform::OpenStream(PATH_FullText(path), "w") : nullptr;
  if (file != nullptr) {
    APBU_ReportHeader(controller, file);
    if (controller->planning_complete != 0) {
      (void)DB_ForEachRecord(volumes.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
        return APBU_ReportVolume(controller, t, &failed, file);
      });
    } else {
      APBU_ReportMessage(kReportNotPlanned, file);
      std::fputc('\n', file);
    }
    APBU_ReportNextJob(controller, file);
    // The stream is closed before the file is attached to the status, so the report is complete by
    // then.
    platform::CloseStream(file);
  }
  volumes.reset();

  // Stores the volume failures alone, apart from `completed`: a job can complete with `failed` at
  // 1, which gives the code for exceptions, while a job that did not complete gets the failed code
  // either way.
  StoreOutcome(database, failed != 0);
  // The outcome says what the next job does: it resumes the set only when
  // the rotation did not count this job as completed.
  const StatusCode code = !completed    ? kApbuRotationFailed
                          : failed != 0 ? kApbuRotationCompletedWithExceptions
                                        : kApbuRotationCompleted;
  Status outcome = STATUS_New(code, nullptr, "");
  if (made) STATUS_AttachFile(outcome.get(), path);
  PATH_Delete(path);
  EH_ReportStatus(STATUS_GetReporter(), std::move(outcome));
}

}  // namespace orv
