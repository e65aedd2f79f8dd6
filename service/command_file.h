// Job command files: a text file with one switch or target per line, named
// in a run request. Parsing fills the job's JobHeader and JobOptions, the
// list of targets (network locations of the volumes to work on) and the
// selections to include and exclude; Save writes a job back into a command
// file. The same parsing accepts program arguments.
//
// Parsing stops at the first refusal; the refusal's status stays in the
// object until CMD_TakeStatus. A command-file line longer than 1023
// characters is refused whole (CMD-1 with CMD-19 naming it).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/date_time.h"
#include "runtime/status.h"
#include "service/job_records.h"

namespace orv {

struct DynArray;
struct NetLocation;

inline constexpr uint32_t kModuleCmd = 0x1D;
inline constexpr StatusCode kCmdBadSwitch = MakeStatusCode(kModuleCmd, 1);       // "%s"
inline constexpr StatusCode kCmdNeedsValue = MakeStatusCode(kModuleCmd, 2);      // "%s"
inline constexpr StatusCode kCmdOnlyOnce = MakeStatusCode(kModuleCmd, 3);        // "%s"
inline constexpr StatusCode kCmdOptionOnce = MakeStatusCode(kModuleCmd, 4);      // "%s"
inline constexpr StatusCode kCmdBadPath = MakeStatusCode(kModuleCmd, 5);         // "%s"
inline constexpr StatusCode kCmdBadTarget = MakeStatusCode(kModuleCmd, 7);       // "%s"
inline constexpr StatusCode kCmdOpenFailed = MakeStatusCode(kModuleCmd, 8);      // "%s"
inline constexpr StatusCode kCmdCloseFailed = MakeStatusCode(kModuleCmd, 9);     // "%s"
inline constexpr StatusCode kCmdBadIdentity = MakeStatusCode(kModuleCmd, 10);    // "%s"
inline constexpr StatusCode kCmdDeviceLength = MakeStatusCode(kModuleCmd, 12);   // "%s"
inline constexpr StatusCode kCmdExclusionRange = MakeStatusCode(kModuleCmd, 17); // "%s"
inline constexpr StatusCode kCmdOneTarget = MakeStatusCode(kModuleCmd, 18);      // "%s"
inline constexpr StatusCode kCmdBadLine = MakeStatusCode(kModuleCmd, 19);        // "%lu%s"
inline constexpr StatusCode kCmdNoDateRanges = MakeStatusCode(kModuleCmd, 24);   // "%s"
inline constexpr StatusCode kCmdNoTargetYet = MakeStatusCode(kModuleCmd, 25);    // "%s"
inline constexpr StatusCode kCmdUnknownNameSpace = MakeStatusCode(kModuleCmd, 27);  // "%s"
inline constexpr StatusCode kCmdNameSpaceLate = MakeStatusCode(kModuleCmd, 28);  // "%s"
inline constexpr StatusCode kCmdSelectionNotRooted = MakeStatusCode(kModuleCmd, 29);  // "%s"

inline constexpr size_t kCmdFileNameSize = 1024;
inline constexpr size_t kCmdMaxLine = 1023;
inline constexpr size_t kCmdSelectionPathSize = 1024;
inline constexpr uint32_t kCmdTargetCapacity = 100;
// First identifier of the name-space keywords (message resources of type 11).
inline constexpr uint32_t kCmdNameSpaceKeywords = 82;

// One file selection.
struct SelectionEntry {
  DateTime from;
  DateTime to;
  char path[kCmdSelectionPathSize];
  uint32_t w_flag;  // 1 for the /FW form
};

struct JobCommandFile {
  // The parser part: operation, queue and test switches.
  uint32_t parsed;
  uint32_t result;          // 1 = good
  int argc;                 // the program's arguments (0 for a command file)
  char** argv;
  Status parse_status;
  uint32_t q_given;
  char file_name[kCmdFileNameSize];  // empty when the arguments are parsed
  JobHeader* header;        // owned
  uint32_t flag_so;         // 1 until /#SO
  uint32_t flag_sc;         // 1 until /#SC
  uint32_t flag_j;
  uint32_t flag_w;
  uint32_t flag_d;
  // The command-line part: targets, selections and the general switches.
  DynArray* targets;        // NetLocation records
  DynArray* inclusions;     // SelectionEntry records
  DynArray* exclusions;
  uint32_t w_given, c_given, u_given, l_given, sn_given, v_given;
  uint32_t selections_allowed;
  uint32_t date_ranges_allowed;     // nothing sets it
  uint32_t several_targets_allowed; // 1 in a job command file
  int32_t name_space;               // of the selection paths
  // The job part.
  uint8_t b_given, d_given, e_given, k_given, m_given, p_given, r_given;
  JobOptions* options;      // owned
};

// A new object over the program's arguments (0 and null for a command file,
// whose name is then copied into file_name).
[[nodiscard]] JobCommandFile* CMD_NewJobCommandFile(int argc, char** argv);
void CMD_DeleteJobCommandFile(JobCommandFile* file);

// Parses once; 1 when every argument or line was accepted.
uint32_t CMD_EnsureParsed(JobCommandFile* file);
// The parse status, which the caller then owns.
Status CMD_TakeStatus(JobCommandFile* file);

// One argument or command-file line; false when it was refused (the status
// is then in the object).
bool CMD_ParseArgument(JobCommandFile* file, const char* argument);

// Hand-overs: the list goes to the caller when it is not empty (*out stays
// unchanged otherwise). The caller frees it with CL_Destroy.
bool CMD_TakeTargetList(JobCommandFile* file, DynArray** out);
bool CMD_TakeInclusions(JobCommandFile* file, DynArray** out);
bool CMD_TakeExclusions(JobCommandFile* file, DynArray** out);
bool CMD_HasInclusions(const JobCommandFile* file);
bool CMD_HasExclusions(const JobCommandFile* file);
// A new copy of the first target (LOC_Delete it), or null.
NetLocation* CMD_FirstTarget(JobCommandFile* file);

// Appends the job to a command file; the selection lists are handed over to
// the writer. The system error of the run-time when the file cannot be
// opened.
Status CMD_Save(JobCommandFile* file, const char* path);

// True for the backup operations that take /MM and /MN.
bool CMD_IsBackupOperation(uint16_t operation);

// The name-space keyword's value whose first word begins with `text`
// (compared without regard to case over the text's length); its text for
// writing back. No such keyword is CMD-27 "%s" (the text), with the failure
// behind it when the keywords could not be read at all.
Status CMD_FindNameSpace(const char* text, int32_t* name_space);
bool CMD_NameSpaceKeyword(int32_t name_space, std::string* keyword);

}  // namespace orv
