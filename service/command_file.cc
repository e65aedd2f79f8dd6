// The command-file object, reading a command file and the hand-overs.
#include "service/command_file.h"

#include <cstring>
#include <memory>

#include "runtime/net_location.h"
#include "runtime/path.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"
#include "service/command_file_internal.h"

namespace orv {
namespace {

// Blanks stay: only tabs, carriage returns, line feeds and the other
// white-space characters are trimmed, and a blank stops the trimming.
bool IsTrimmed(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && IsTrimmed(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsTrimmed(line.back())) line.remove_suffix(1);
  return line;
}

// Reads one line of at most kCmdMaxLine characters into `line`. *too_long
// is set when the line went on past the limit (the rest is read and
// dropped). False at the end of the file.
bool ReadLine(std::FILE* in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < kCmdMaxLine) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return any;
}

}  // namespace

JobCommandFile* CMD_NewJobCommandFile(int argc, char** argv) {
  auto* file = new JobCommandFile{};
  file->argc = argc;
  file->argv = argv;
  file->header = CMD_NewJobHeader();
  file->options = CMD_NewJobOptions();
  file->flag_so = 1;
  file->flag_sc = 1;
  file->targets = CL_NewOfRecords(kCmdTargetCapacity, 5, sizeof(NetLocation));
  file->inclusions = CL_NewOfRecords(kDynArrayNoLimit, 12, sizeof(SelectionEntry));
  file->exclusions = CL_NewOfRecords(kDynArrayNoLimit, 12, sizeof(SelectionEntry));
  file->several_targets_allowed = 1;
  return file;
}

void CMD_DeleteJobCommandFile(JobCommandFile* file) {
  if (file == nullptr) return;
  CMD_DeleteJobOptions(file->options);
  CL_Destroy(file->targets);
  CL_Destroy(file->inclusions);
  CL_Destroy(file->exclusions);
  CMD_DeleteJobHeader(file->header);
  delete file;
}

Status CMD_TakeStatus(JobCommandFile* file) { return std::move(file->parse_status); }

Status cmd_internal::ReadCommandFile(JobCommandFile* file, const char* name) {
  PathPtr path(PATH_New(kPathDefaultCapacity));
  if (PATH_ParseFullName(path.get(), name) != 0) {
    return STATUS_New(kCmdBadPath, nullptr, "%s", name);
  }
  std::FILE* in = platform::OpenStream(PATH_FullText(path.get()), "r+");
  if (in == nullptr) {
    // The system's reason follows: a file that is not there and a process
    // out of open files call for different remedies.
    const uint32_t reason = platform::CurrentErrno();
    Status status = STATUS_New(kCmdOpenFailed, nullptr, "%s", PATH_FullText(path.get()));
    if (reason != 0) STATUS_Chain(&status, STATUS_NewErrno(reason));
    return status;
  }

  Status status;
  std::string line;
  bool too_long = false;
  uint32_t number = 0;
  while (ReadLine(in, &line, &too_long)) {
    ++number;
    const std::string_view text = TrimLine(line);
    Status refusal;
    if (too_long) {
      // Cut into pieces, a path's tail would be read as a switch of its own.
      refusal = STATUS_New(kCmdBadSwitch, nullptr, "%s", std::string(text).c_str());
    } else if (text.empty()) {
      continue;
    } else if (!CMD_ParseArgument(file, std::string(text).c_str())) {
      refusal = std::move(file->parse_status);
    }
    if (refusal) {
      STATUS_Chain(&refusal, STATUS_New(kCmdBadLine, nullptr, "%lu%s", number,
                                        std::string(text).c_str()));
      status = std::move(refusal);
      break;
    }
  }
  if (!status && std::ferror(in)) status = STATUS_NewErrno(platform::CurrentErrno());
  if (!platform::CloseStream(in) && !status) {
    status = STATUS_New(kCmdCloseFailed, nullptr, "%s", PATH_FullText(path.get()));
  }
  return status;
}

uint32_t CMD_EnsureParsed(JobCommandFile* file) {
  if (file->parsed != 0) return file->result;
  file->parsed = 1;
  file->result = 1;
  if (file->file_name[0] == 0) {
    for (int i = 1; i < file->argc && file->result == 1; ++i) {
      if (!CMD_ParseArgument(file, file->argv[i])) file->result = 0;
    }
    return file->result;
  }
  file->file_name[kCmdFileNameSize - 1] = 0;
  Status status = cmd_internal::ReadCommandFile(file, file->file_name);
  if (status) {
    file->result = 0;
    STATUS_Chain(&file->parse_status, std::move(status));
  }
  return file->result;
}

namespace {

bool TakeList(DynArray** list, DynArray** out, uint32_t capacity, uint32_t block,
              uint32_t element_size) {
  if ((*list)->count == 0) return false;
  *out = *list;
  *list = CL_NewOfRecords(capacity, block, element_size);
  return true;
}

}  // namespace

bool CMD_TakeTargetList(JobCommandFile* file, DynArray** out) {
  return TakeList(&file->targets, out, kCmdTargetCapacity, 5, sizeof(NetLocation));
}
bool CMD_TakeInclusions(JobCommandFile* file, DynArray** out) {
  return TakeList(&file->inclusions, out, kDynArrayNoLimit, 12, sizeof(SelectionEntry));
}
bool CMD_TakeExclusions(JobCommandFile* file, DynArray** out) {
  return TakeList(&file->exclusions, out, kDynArrayNoLimit, 12, sizeof(SelectionEntry));
}
bool CMD_HasInclusions(const JobCommandFile* file) { return file->inclusions->count != 0; }
bool CMD_HasExclusions(const JobCommandFile* file) { return file->exclusions->count != 0; }

NetLocation* CMD_FirstTarget(JobCommandFile* file) {
  if (file->targets->count == 0) return nullptr;
  NetLocation* copy = LOC_New();
  if (CL_Get(file->targets, 0, copy)) {
    LOC_Delete(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace orv
