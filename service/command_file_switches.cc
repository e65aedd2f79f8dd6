// The switches of a job command file and its targets and selections.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "foundation/media_identity.h"
#include "foundation/message_text.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/path_ops.h"
#include "runtime/text_compare.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "service/command_file_internal.h"
#include "foundation/operation_codes.h"

namespace orv {
namespace {

// Turns one argument or command-file line into fields of the job's header, options, target list or
// selection lists. CMD_ParseArgument takes anything without a leading '/' as a target and offers
// the rest to three groups of switches in turn, the job switches, the general ones and the
// parser's own. A refusal puts a status into parse_status and gives false, which ends the parsing.
// Order on the line matters: /F needs a first target whose volume is found, or /SN, before it; /SN
// must precede the selections; /MM and /MN need the operation already set.
constexpr uint16_t kRscTypeKeyword = 11;
// Both bounds of the /U value's length are inclusive: 3 and 22 characters pass, 2 and 23 are
// refused.
constexpr size_t kMinDevice = 3;
constexpr size_t kMaxDevice = 22;
constexpr uint8_t kSelectionComponentLimit = 255;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return MBS_CompareNames(a, b, false) == 0;
}

// The cast matters for characters above 127: where char is signed they would be negative, which
// toupper is not defined for.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Leaves a refusal in the object; the argument is not accepted.
bool Refuse(JobCommandFile* file, StatusCode code, const char* argument) {
  // The status is chained onto whatever parse_status holds. When the argument came from a command
  // file, ReadCommandFile then moves it out and adds CMD-19 with the line's number.
  STATUS_Chain(&file->parse_status, STATUS_New(code, nullptr, "%s", argument));
  return false;
}

bool Refuse(JobCommandFile* file, Status status) {
  STATUS_Chain(&file->parse_status, std::move(status));
  return false;
}

// ---------------------------------------------------------------------------
// The parser's switches: O, Q, T, #.

bool ParseOperation(JobCommandFile* file, const char* arg) {
  // The text starts behind the '/', so the first three characters must be "OP=" and the
  // operation's word begins at offset 3. The size is tested first because substr would otherwise
  // give a shorter piece.
  const std::string_view text(arg + 1);
  if (text.size() < 3 || !EqualNoCase(text.substr(0, 3), "OP=")) {
    return Refuse(file, kCmdBadSwitch, arg);
  }
  // The header's operation doubles as the "already given" mark, with 0 meaning none yet, so there
  // is no separate flag.
  if (file->header->operation != 0) return Refuse(file, kCmdOnlyOnce, arg);
  uint16_t code = 0;
  if (!OPCODE_FromWord(text.substr(3), &code)) return Refuse(file, kCmdBadSwitch, arg);
  if (code >= 0x1101 && code <= 0x110E) {
    // An operation of this range is valid where the message file names it.
    // A message file that could not be read says nothing of the switch: the
    // refusal is that failure (out of open files, say), not CMD-1.
    void* name = nullptr;
    uint32_t length = 0;
    Status looked = RSC_GetData(1, OPCODE_MessageId(code), &name, &length);
    // Only the outcome of the look-up matters, not the text. It is freed before the tests below so
    // that no return path leaks it.
    MEM_Free(name);
    if (looked.code() == kRscNotFound) return Refuse(file, kCmdBadSwitch, arg);
    if (looked) return Refuse(file, std::move(looked));
  }
  // Stored only after every check, so a refused /OP leaves the operation as it was. ParseMedia
  // reads this value, which is why /MM or /MN ahead of /OP is refused.
  file->header->operation = code;
  return true;
}

bool ParseQuiet(JobCommandFile* file, const char* arg) {
  if (arg[2] != 0) return Refuse(file, kCmdBadSwitch, arg);
  // Unlike /TS, which may be repeated without effect, a second /Q is refused.
  if (file->q_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
  file->q_given = 1;
  file->header->unattended = 1;
  return true;
}

bool ParseTest(JobCommandFile* file, const char* arg) {
  if (!EqualNoCase(arg + 1, "TS")) return Refuse(file, kCmdBadSwitch, arg);
  file->header->keep_job_log = 1;
  return true;
}

bool ParseHash(JobCommandFile* file, const char* arg) {
  const char letter = Upper(arg[2]);
  // For a bare "/#" the pointer stays on the terminating NUL instead of moving past it; the switch
  // below then refuses the argument in its default case.
  const char* rest = arg[2] != 0 ? arg + 3 : arg + 2;
  switch (letter) {
    case 'D':
    case 'J':
    case 'W':
    case 'N':
      if (*rest != 0) return Refuse(file, kCmdBadSwitch, arg);
      if (letter == 'D') file->flag_d = 1;
      if (letter == 'J') file->flag_j = 1;
      if (letter == 'W') file->flag_w = 1;
      if (letter == 'N') file->header->flag_n = 1;
      return true;
    case 'P': {
      // At most 255 (the field has 8 bits), nothing after the digits.
      if (!std::isdigit(static_cast<unsigned char>(*rest))) return Refuse(file, kCmdBadSwitch, arg);
      uint32_t value = 0;
      for (; std::isdigit(static_cast<unsigned char>(*rest)); ++rest) {
        value = value * 10 + static_cast<uint32_t>(*rest - '0');
        // Testing after each digit keeps the value small enough that it cannot overflow, however
        // many digits follow. With "/#P256" it goes 2, 25, 256 and is refused at the third digit;
        // 255 passes.
        if (value > 255) return Refuse(file, kCmdBadSwitch, arg);
      }
      if (*rest != 0) return Refuse(file, kCmdBadSwitch, arg);
      file->header->max_processes = static_cast<uint8_t>(value);
      return true;
    }
    case 'S': {
      const char which = Upper(*rest);
      // rest[1] is read only once *rest is known to be O or C, so a bare "/#S" is not read past
      // its end.
      if ((which != 'O' && which != 'C') || rest[1] != 0) return Refuse(file, kCmdBadSwitch, arg);
      if (which == 'O') file->flag_so = 0;
      if (which == 'C') file->flag_sc = 0;
      return true;
    }
    default:
      return Refuse(file, kCmdBadSwitch, arg);
  }
}

bool ParseParserSwitch(JobCommandFile* file, const char* arg) {
  switch (Upper(arg[1])) {
    case 'O': return ParseOperation(file, arg);
    case 'Q': return ParseQuiet(file, arg);
    case 'T': return ParseTest(file, arg);
    case '#': return ParseHash(file, arg);
    default: return Refuse(file, kCmdBadSwitch, arg);
  }
}

// ---------------------------------------------------------------------------
// Targets and selections.

// The volume record of the first target decides the name space of the
// selection paths; a failing look-up is dropped (selections then need /SN).
void LookUpVolume(JobCommandFile* file, const NetLocation* location) {
  // Without a database the target still stands; selections_allowed simply stays as it was.
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return;
  DbTable* table = DB_NewVolumeTable(scd, kVolumeIdKey);
  // A status that tests false means the volume was found. Only then are the name space and the
  // permission for selections set, and the table is deleted on both paths.
  if (!DB_FindVolumeByPath(table, location)) {
    file->name_space = DB_GetVolume(table).tracking_name_space;
    file->selections_allowed = 1;
  }
  DB_DeleteTable(table);
}

bool ParseTarget(JobCommandFile* file, const char* arg) {
  NetLocation location{};
  const uint32_t notation = LOC_Parse(&location, arg);
  if (notation == kLocNone || notation == kLocNameSpace) return Refuse(file, kCmdBadTarget, arg);
  NetLocation known{};
  for (uint32_t i = 0; i < file->targets->count; ++i) {
    // A target already in the list is accepted without being added again. This comes before the
    // one-target test, so repeating the same target is no error even where only one is allowed.
    if (!CL_Get(file->targets, i, &known) && LOC_SameLocation(&known, &location) == 1) {
      return true;
    }
  }
  if (file->targets->count != 0 && file->several_targets_allowed == 0) {
    return Refuse(file, kCmdOneTarget, arg);
  }
  Status appended = CL_Append(file->targets, &location);
  if (appended) return Refuse(file, std::move(appended));
  // The count is 1 only right after the first append, so later targets do not change the name
  // space that selections are read in.
  if (file->targets->count == 1) LookUpVolume(file, &location);
  return true;
}

bool ParseSelection(JobCommandFile* file, const char* arg) {
  // Selection paths are parsed in file->name_space, so one is refused until a volume look-up or
  // /SN has set it.
  if (file->selections_allowed == 0) return Refuse(file, kCmdNoTargetYet, arg);
  const char form = Upper(arg[2]);
  // Three forms put the sign in different places: "/F+path" has it at arg[2], "/FW+path" and
  // "/FS+Npath" at arg[3]. In the S form a Y or N follows the sign, so the path starts one
  // character later.
  const char* sign = arg + 2;
  char range_letter = 'N';
  bool w_form = false;
  if (form == 'W') {
    w_form = true;
    sign = arg + 3;
  } else if (form == 'S') {
    sign = arg + 3;
    // sign[0] is tested first so that sign[1] is never read behind the end of the text.
    if (sign[0] == 0 || sign[1] == 0) return Refuse(file, kCmdNeedsValue, arg);
    range_letter = Upper(sign[1]);
  }
  if (*sign != '+' && *sign != '-') return Refuse(file, kCmdBadPath, arg);
  const char* text = sign + 1;
  if (form == 'S') {
    if (range_letter != 'Y' && range_letter != 'N') return Refuse(file, kCmdBadSwitch, arg);
    ++text;
  }
  if (*text == 0) return Refuse(file, kCmdNeedsValue, arg);

  PathPtr path(PATH_New(kPathDefaultCapacity));
  // The name space, separator check and component limit are set before PATH_Set, which parses the
  // text under them.
  PATH_SetNameSpace(path.get(), file->name_space);
  PATH_SetSeparatorCheck(path.get(), 1);
  PATH_SetMaxComponentLength(path.get(), kSelectionComponentLimit);
  if (PATH_Set(path.get(), text) != 0) return Refuse(file, kCmdBadPath, arg);
  // A selection names a place from the volume's root; without its leading
  // separator it would name none, and the jobs' lists could not hold it.
  if (!PATH_IsAbsolute(path.get())) return Refuse(file, kCmdSelectionNotRooted, arg);

  if (*sign == '-') {
    // Both signs refuse a date range, but with different codes: CMD-17 for an exclusion, CMD-24
    // for an inclusion. "/FS+Y" is refused even when the path carries no range. An accepted entry
    // therefore keeps the zeroed from and to dates.
    if (cmd_internal::HasDateRange(text)) return Refuse(file, kCmdExclusionRange, arg);
  } else if ((form == 'S' && range_letter == 'Y') || cmd_internal::HasDateRange(text)) {
    return Refuse(file, kCmdNoDateRanges, arg);
  }
  auto entry = std::make_unique<SelectionEntry>();
  std::memset(entry.get(), 0, sizeof(SelectionEntry));
  PATH_CopyText(path.get(), entry->path, sizeof(entry->path));
  entry->w_flag = w_form ? 1 : 0;
  // The sign alone picks the list; the W form only sets the entry's flag.
  Status appended = CL_Append(*sign == '-' ? file->exclusions : file->inclusions, entry.get());
  if (appended) return Refuse(file, std::move(appended));
  return true;
}

// ---------------------------------------------------------------------------
// The general switches: C, F, L, S, U, W.

bool ParseGeneralSwitch(JobCommandFile* file, const char* arg, bool* handled) {
  *handled = true;
  const char* value = arg + 2;
  switch (Upper(arg[1])) {
    case 'C': {
      if (file->c_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      // Set before the file is read, because its lines come back through CMD_ParseArgument. A /C
      // inside that file is then refused as a repeat, so command files cannot include one another
      // without end.
      file->c_given = 1;
      Status status = cmd_internal::ReadCommandFile(file, value);
      if (status) return Refuse(file, std::move(status));
      return true;
    }
    case 'F':
      return ParseSelection(file, arg);
    case 'L': {
      if (*value == 0) return Refuse(file, kCmdNeedsValue, arg);
      if (file->l_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      // Labels are read in upper case, as the class texts are compared.
      std::string normalised(value);
      for (char& c : normalised) c = Upper(c);
      MediaIdentity identity{};
      Status parsed = MUM_ParseIdentity(&identity, normalised.c_str());
      if (parsed) return Refuse(file, kCmdBadIdentity, arg);
      file->header->identity = identity;
      file->l_given = 1;
      return true;
    }
    case 'S': {
      if (Upper(arg[2]) != 'N') return Refuse(file, kCmdBadSwitch, arg);
      // Selections already stored were parsed in the earlier name space, so changing it now would
      // leave the lists mixed.
      if (file->inclusions->count != 0 || file->exclusions->count != 0) {
        return Refuse(file, kCmdNameSpaceLate, arg);
      }
      if (file->sn_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      int32_t name_space = 0;
      Status found = CMD_FindNameSpace(arg + 3, &name_space);
      if (found) return Refuse(file, std::move(found));
      file->name_space = name_space;
      file->selections_allowed = 1;
      file->sn_given = 1;
      return true;
    }
    case 'U': {
      const size_t length = std::strlen(value);
      if (length == 0) return Refuse(file, kCmdNeedsValue, arg);
      if (length < kMinDevice || length > kMaxDevice) return Refuse(file, kCmdDeviceLength, arg);
      if (file->u_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      // Clearing the field first leaves zeros behind a value shorter than the field.
      std::memset(file->header->device, 0, sizeof(file->header->device));
      std::memcpy(file->header->device, value, length);
      file->u_given = 1;
      return true;
    }
    case 'W':
      if (*value != 0) return Refuse(file, kCmdBadSwitch, arg);
      if (file->w_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      file->w_given = 1;
      file->header->attach_job_log = 1;
      return true;
    default:
      *handled = false;
      return false;
  }
}

// ---------------------------------------------------------------------------
// The job switches: B, D, E, K, M, P, R, V.

bool OnceOption(JobCommandFile* file, uint8_t* given, const char* arg) {
  // The B, D, E, K, R and M switches report a repeat as CMD-4, whereas /PDU and /V use CMD-3.
  if (*given != 0) return Refuse(file, kCmdOptionOnce, arg);
  *given = 1;
  return true;
}

bool ParseMedia(JobCommandFile* file, const char* arg) {
  const std::string_view text(arg + 1);
  // The length test stands before text[2] so that a short argument is not indexed past its end. An
  // operation of 0, none given yet, is not a backup operation and is refused here too.
  if (!CMD_IsBackupOperation(file->header->operation) || text.size() != 5 || text[2] != '=') {
    return Refuse(file, kCmdBadSwitch, arg);
  }
  const char form = Upper(text[1]);
  const char first = Upper(text[3]);
  const char second = Upper(text[4]);
  JobOptions* o = file->options;
  if (form == 'M' && (first == 'Y' || first == 'N') && (second == 'Y' || second == 'N')) {
    // /MM and /MN share m_given, so a job takes one of them, once. "/MM=YN" gives mm_form 1,
    // mm_first 1 and mm_second 0; "/MN=AX" gives mm_form 0, mn_first 1 and mn_second 0.
    if (!OnceOption(file, &file->m_given, arg)) return false;
    o->mm_form = 1;
    o->mm_first = first == 'Y' ? 1 : 0;
    o->mm_second = second == 'Y' ? 1 : 0;
    return true;
  }
  if (form == 'N' && (first == 'A' || first == 'E') && (second == 'T' || second == 'X')) {
    if (!OnceOption(file, &file->m_given, arg)) return false;
    o->mm_form = 0;
    o->mn_first = first == 'A' ? 1 : 0;
    o->mn_second = second == 'T' ? 1 : 0;
    return true;
  }
  return Refuse(file, kCmdBadSwitch, arg);
}

bool ParseJobSwitch(JobCommandFile* file, const char* arg, bool* handled) {
  *handled = true;
  const char* rest = arg + 2;
  JobOptions* o = file->options;
  switch (Upper(arg[1])) {
    case 'B':
      if (!EqualNoCase(arg + 1, "B=Y") && !EqualNoCase(arg + 1, "B=N")) {
        return Refuse(file, kCmdBadSwitch, arg);
      }
      if (!OnceOption(file, &file->b_given, arg)) return false;
      // In "/B=Y" the letter is at index 3, behind the slash, the B and the equals sign; the
      // comparison above has already limited it to Y or N in either case.
      o->clear_archive_bit = Upper(arg[3]) == 'Y' ? 1 : 0;
      return true;
    case 'D':
    case 'E':
    case 'K':
    case 'R': {
      if (*rest != 0) return Refuse(file, kCmdBadSwitch, arg);
      const char letter = Upper(arg[1]);
      uint8_t* given = letter == 'D' ? &file->d_given
                       : letter == 'E' ? &file->e_given
                       : letter == 'K' ? &file->k_given
                                       : &file->r_given;
      if (!OnceOption(file, given, arg)) return false;
      if (letter == 'D') o->flag_d = 1;
      if (letter == 'E') o->flag_e = 1;
      if (letter == 'K') o->flag_k = 1;
      if (letter == 'R') o->flag_r = 1;
      return true;
    }
    case 'M':
      return ParseMedia(file, arg);
    case 'P':
      // The switch can only turn the option off; any other value, "PDU=ON" included, is refused.
      if (!EqualNoCase(arg + 1, "PDU=OFF")) return Refuse(file, kCmdBadSwitch, arg);
      if (file->p_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      file->p_given = 1;
      o->flag_pdu = 0;
      return true;
    case 'V': {
      uint32_t level;
      // A bare /V gives level 3, /VC level 2 and /VN level 1.
      if (*rest == 0) {
        level = 3;
      } else if (Upper(*rest) == 'C' && rest[1] == 0) {
        level = 2;
      } else if (Upper(*rest) == 'N' && rest[1] == 0) {
        level = 1;
      } else {
        return Refuse(file, kCmdBadSwitch, arg);
      }
      if (file->v_given != 0) return Refuse(file, kCmdOnlyOnce, arg);
      file->v_given = 1;
      o->crc_level = level;
      return true;
    }
    default:
      *handled = false;
      return false;
  }
}

}  // namespace

bool cmd_internal::HasDateRange(std::string_view path) {
  const size_t open = path.rfind('{');
  // The npos test comes first, so back() is never called on an empty path.
  if (open == std::string_view::npos || path.back() != '}') return false;
  const std::string_view range = path.substr(open);
  // The size counts both braces, so at least two characters must stand between them: "{1-2}" has
  // size 5 and is a range, "{1}" has size 3 and is not. A '.' after the last '{' makes it an
  // ordinary name.
  return range.find('.') == std::string_view::npos && range.size() > 3;
}

bool CMD_IsBackupOperation(uint16_t operation) {
  return (operation >= 0x1106 && operation <= 0x110B) || (operation >= 4 && operation <= 7);
}

bool CMD_ParseArgument(JobCommandFile* file, const char* arg) {
  if (arg[0] != '/') return ParseTarget(file, arg);
  if (arg[1] == 0) return Refuse(file, kCmdBadSwitch, arg);
  bool handled = false;
  // The letters of the three groups do not overlap. A group that does not know the letter clears
  // `handled` without leaving a status, so the next one can try; a refusal keeps it set, and only
  // the last group refuses an unknown letter.
  bool accepted = ParseJobSwitch(file, arg, &handled);
  if (handled) return accepted;
  accepted = ParseGeneralSwitch(file, arg, &handled);
  if (handled) return accepted;
  return ParseParserSwitch(file, arg);
}

Status CMD_FindNameSpace(const char* text, int32_t* name_space) {
  const size_t length = std::strlen(text);
  // Identifiers are walked upwards from the first keyword until a look-up fails, which is the
  // loop's only way out without a match. A gap in the numbering would therefore hide the keywords
  // behind it.
  for (uint32_t id = kCmdNameSpaceKeywords;; ++id) {
    void* data = nullptr;
    uint32_t size = 0;
    Status status = RSC_GetData(kRscTypeKeyword, id, &data, &size);
    if (status) {
      // The command file's refusal leads; the end of the keywords says no
      // more than it, a failure to read the first one does.
      Status unknown = STATUS_New(kCmdUnknownNameSpace, nullptr, "%s", text);
      if (id == kCmdNameSpaceKeywords) STATUS_Chain(&unknown, std::move(status));
      return unknown;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The name-space value is in bytes 0 to 3 and the text's identifier in bytes 8 to 11, so a
    // record under 12 bytes is skipped. Both numbers are taken out before the data is freed.
    const bool whole = size >= 12;
    const int32_t value = whole ? static_cast<int32_t>(LoadLe32(bytes)) : 0;
    const uint32_t text_id = whole ? LoadLe32(bytes + 8) : 0;
    MEM_Free(data);
    if (!whole) continue;
    const auto keyword = RSC_Text(1, text_id);
    if (!keyword) continue;
    const std::string_view first_word =
        std::string_view(*keyword).substr(0, keyword->find(' '));
    // The length test keeps a text longer than the keyword from matching. The lowest identifier
    // wins when several keywords share the beginning: for keywords "ABC x" and "ABD y", "ab" gives
    // the first one's value.
    if (length <= first_word.size() && EqualNoCase(first_word.substr(0, length), text)) {
      *name_space = value;
      return nullptr;
    }
  }
}

bool CMD_NameSpaceKeyword(int32_t name_space, std::string* keyword) {
  for (uint32_t id = kCmdNameSpaceKeywords;; ++id) {
    void* data = nullptr;
    uint32_t size = 0;
    // The end of the keywords and a read failure both give false here, and *keyword is left
    // unchanged.
    if (RSC_GetData(kRscTypeKeyword, id, &data, &size)) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const bool match = size >= 12 && static_cast<int32_t>(LoadLe32(bytes)) == name_space;
    const uint32_t text_id = size >= 12 ? LoadLe32(bytes + 8) : 0;
    MEM_Free(data);
    if (!match) continue;
    auto text = RSC_Text(1, text_id);
    // The value was matched but its text is missing; the search ends here, whereas
    // CMD_FindNameSpace goes on to the next keyword in that case.
    if (!text) return false;
    *keyword = text->substr(0, text->find(' '));
    return true;
  }
}

}  // namespace orv
