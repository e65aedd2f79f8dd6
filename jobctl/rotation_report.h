// The rotation job report: at the end of a rotation job (operations 101,
// 103, 105 and 0x1101) a plain-text file says which rotation and media set
// the job used, what the last operations of each active volume gave and
// which media set the next automatic job needs. The file is attached to the
// job's outcome status (APBU-76 completed, APBU-155 completed while some
// volume operation did not succeed, APBU-77 not completed: the next job
// resumes the set), which carries it to the error log, the Status Database
// and the notification recipients. Whether every volume operation
// succeeded is also kept in the library's "Last auto failed?".
//
// Nothing in the report changes the job's result: its failures are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "database/control/volume_record.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct JobController;
struct MediaCandidate;
struct RotationSchedule;

// Outcome statuses.
inline constexpr StatusCode kApbuRotationCompleted = 0x21004C;
inline constexpr StatusCode kApbuRotationFailed = 0x21004D;
inline constexpr StatusCode kApbuRotationCompletedWithExceptions = 0x21009B;

// Type-1 texts of the report.
inline constexpr uint32_t kReportNotPlanned = 0x210058;       // APBU-88
inline constexpr uint32_t kReportTitle = 0x210059;            // APBU-89
inline constexpr uint32_t kReportNextTitle = 0x21005A;        // APBU-90
inline constexpr uint32_t kReportSetUsed = 0x21005B;          // APBU-91
inline constexpr uint32_t kReportJobStarted = 0x21005C;       // APBU-92
inline constexpr uint32_t kReportRotation = 0x21005D;         // APBU-93
inline constexpr uint32_t kReportNextRotation = 0x210060;     // APBU-96
inline constexpr uint32_t kReportNextTime = 0x210061;         // APBU-97
inline constexpr uint32_t kReportNextSet = 0x210062;          // APBU-98
inline constexpr uint32_t kReportFirstMedium = 0x210063;      // APBU-99
inline constexpr uint32_t kReportFurtherMedia = 0x210064;     // APBU-100
inline constexpr uint32_t kReportScheduledSet = 0x210065;     // APBU-101
inline constexpr uint32_t kReportResumedSet = 0x210066;       // APBU-102
inline constexpr uint32_t kReportOtherSet = 0x210067;         // APBU-103
inline constexpr uint32_t kReportNewMedium = 0x210068;        // APBU-104
inline constexpr uint32_t kReportHeldBySet = 0x2100A8;        // APBU-168

// Room for a medium's text in the report.
inline constexpr size_t kReportMediumTextSize = 128;

// Writes the report, stores the outcome and reports it with the report
// attached. `completed`: the rotation's finish counted the job as completed
// (the next job goes on with the rotation rather than resume the set).
void APBU_WriteRotationReport(JobController* controller, bool completed);

// Steps of the report.
void APBU_ReportMessage(uint32_t identifier, std::FILE* file);
void APBU_ReportRotationLine(RotationSchedule* rotation, std::FILE* file);
void APBU_ReportHeader(JobController* controller, std::FILE* file);
// A walk callback over active volumes; `failed` is a uint32_t mark.
Status APBU_ReportVolume(JobController* controller, DbTable* volumes, uint32_t* failed,
                         std::FILE* file);
// One entry: the operation and its result, and below it how many of the
// volume's data sets the operation did not write because the job's media
// set holds them (`held_by_set`, nothing when 0).
void APBU_ReportEntry(const DbLastOperation& entry, uint32_t held_by_set, std::FILE* file,
                      uint32_t* failed);
void APBU_ReportNextJob(JobController* controller, std::FILE* file);
// "(new) " before a blank-labelled medium, then the medium's label name.
void APBU_ReportMediumText(JobController* controller, const MediaCandidate& medium, char* buffer,
                           size_t size);
// Hands every item still queued or held by a worker to the planner's
// Unfinished operation.
void APBU_MarkWorkUnfinished(JobController* controller);
// Clears the three last-operation entries of the working volume and writes it.
Status APBU_ClearVolumeEntries(DbTable* volumes);

}  // namespace orv
