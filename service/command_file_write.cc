// Writing a job back into a command file.
#include <cstdio>
#include <string>

#include "foundation/media_identity.h"
#include "runtime/net_location.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/dyn_array.h"
#include "service/command_file.h"
#include "foundation/operation_codes.h"

namespace orv {
namespace {

// Rebuilds command file text from a parsed job and appends it to a file. CMD_Save runs Append
// twice on the same path: this function first writes switches derived from the header and options,
// then WriteGeneralPart adds switches taken from argv, a blank line, the targets and the
// selections. WriteSelections clears each list after printing it, so saving changes the
// JobCommandFile.
void WriteJobPart(const JobCommandFile* file, std::FILE* out) {
  const JobHeader* h = file->header;
  const JobOptions* o = file->options;
  if (h->operation != 0) std::fprintf(out, "/OP=%s\n", OPCODE_Word(h->operation));
  if (file->q_given != 0 && h->unattended != 0) std::fputs("/Q\n", out);
  // These two switches are written when their flag is zero, the reverse of the tests that follow.
  if (file->flag_so == 0) std::fputs("/#SO\n", out);
  if (file->flag_sc == 0) std::fputs("/#SC\n", out);
  if (file->flag_j != 0) std::fputs("/#J\n", out);
  if (h->flag_n != 0) std::fputs("/#N\n", out);
  if (h->max_processes != 0) std::fprintf(out, "/#P%u\n", h->max_processes);
  if (h->keep_job_log != 0) std::fputs("/TS\n", out);

  if (CMD_IsBackupOperation(h->operation) && file->m_given != 0) {
    // mm_form picks exactly one of the two forms; mm_first 1 with mm_second 0 gives /MM=YN.
    if (o->mm_form != 0) {
      std::fprintf(out, "/MM=%c%c\n", o->mm_first != 0 ? 'Y' : 'N', o->mm_second != 0 ? 'Y' : 'N');
    } else {
      std::fprintf(out, "/MN=%c%c\n", o->mn_first != 0 ? 'A' : 'E', o->mn_second != 0 ? 'T' : 'X');
    }
  }
  if ((h->operation == 0x110D || h->operation == 0x110E) && file->d_given != 0 && o->flag_d != 0) {
    std::fputs("/D\n", out);
  }
  if (file->b_given != 0) std::fputs(o->clear_archive_bit != 0 ? "/B=Y\n" : "/B=N\n", out);
  if (file->e_given != 0) std::fputs("/E\n", out);
  if (file->k_given != 0) std::fputs("/K\n", out);
  if (file->r_given != 0) std::fputs("/R\n", out);
  if (file->v_given != 0) {
    // Level 1 gives /VN and 2 gives /VC; every other level, 0 and 3 included, falls to plain /V.
    std::fputs(o->crc_level == 1 ? "/VN\n" : o->crc_level == 2 ? "/VC\n" : "/V\n", out);
  }
  if (file->p_given != 0) std::fputs("/PDU=OFF\n", out);

  if (file->w_given != 0 && h->attach_job_log != 0) std::fputs("/W\n", out);
  // The precision stops the read at the end of the device field even when it holds no NUL.
  if (file->u_given != 0) std::fprintf(out, "/U%.*s\n", static_cast<int>(sizeof(h->device)), h->device);
  if (file->l_given != 0) {
    char identity[kMediaIdentityTextSize];
    MUM_FormatIdentity(&h->identity, identity, sizeof(identity));
    std::fprintf(out, "/L%s\n", identity);
  }
  std::string keyword;
  if (file->sn_given != 0 && CMD_NameSpaceKeyword(file->name_space, &keyword)) {
    std::fprintf(out, "/SN%s\n", keyword.c_str());
  }
}

// Reads arg[1], so arg must not be empty; a bare "/" yields the NUL there and returns false.
bool IsSelectionOrFileSwitch(const char* arg) {
  const char c = arg[1];
  return c == 'C' || c == 'c' || c == 'F' || c == 'f';
}

void WriteSelections(DynArray* list, char sign, std::FILE* out) {
  SelectionEntry entry;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (CL_Get(list, i, &entry)) continue;
    // %s reads up to a NUL, so one is forced into the last byte.
    entry.path[sizeof(entry.path) - 1] = 0;
    if (entry.w_flag != 0) {
      std::fprintf(out, "/FW%c%s\n", sign, entry.path);
    } else {
      std::fprintf(out, "/FS%cN%s\n", sign, entry.path);
    }
  }
  CL_Clear(list);
}

void WriteGeneralPart(JobCommandFile* file, std::FILE* out) {
  for (int i = 1; i < file->argc; ++i) {
    const char* arg = file->argv[i];
    if (arg[0] == '/' && !IsSelectionOrFileSwitch(arg)) std::fprintf(out, "%s\n", arg);
  }
  std::fputs("\n", out);
  NetLocation location;
  for (uint32_t i = 0; i < file->targets->count; ++i) {
    if (CL_Get(file->targets, i, &location)) continue;
    location.text[sizeof(location.text) - 1] = 0;
    std::fprintf(out, "%s\n", location.text);
  }
  WriteSelections(file->inclusions, '+', out);
  WriteSelections(file->exclusions, '-', out);
}

Status Append(JobCommandFile* file, const char* path, void (*write)(JobCommandFile*, std::FILE*)) {
  std::FILE* out = platform::OpenStream(path, "a");
  if (out == nullptr) return STATUS_NewErrno(platform::CurrentErrno());
  write(file, out);
  // The stream's error flag has to be read before the close ends the stream.
  const bool failed = std::ferror(out) != 0;
  const uint32_t error = platform::CurrentErrno();
  // Buffered text may reach the file only at the close, so its result counts too. The fallback
  // keeps a failure from carrying code 0.
  if (!platform::CloseStream(out) || failed) return STATUS_NewErrno(error != 0 ? error : 5);
  return nullptr;
}

}  // namespace

Status CMD_Save(JobCommandFile* file, const char* path) {
  // The lambda adapts the const parameter of WriteJobPart to the pointer type Append takes.
  Status status = Append(file, path, [](JobCommandFile* f, std::FILE* out) { WriteJobPart(f, out); });
  if (status) return status;
  return Append(file, path, WriteGeneralPart);
}

}  // namespace orv
