/*
 * Turns status codes into short texts and gives a status its message header and severity class.
 * The texts come from fixed tables of module tags and code-space names, with purely numeric forms
 * for numbers beyond the tables. The definitions are read from the message resources as records of
 * little-endian words. The header is loaded first because its class_id names the class record to
 * load, and defaults fill in whatever is not found.
 */
#include "foundation/status_codes.h"

#include <cstdio>
#include <cstring>

#include "foundation/message_text.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"

namespace orv {
namespace {

// Module tags by module number; several numbers share one tag.
constexpr const char* kModuleTags[kModuleTagCount] = {
    "",          "AS",        "CT",       "IN",      "DOS",     "OVCLIB",    // 0-5
    "AV",        "APCF",      "DB",       "HM",      "RCV",     "SF",        // 6-11
    "SFM",       "EH",        "RS",       "SHA",     "SD",      "TD",        // 12-17
    "MC",        "VM",        "MD",       "RSC",     "WFC",     "AP",        // 18-23
    "SYS",       "VOL",       "CL",       "XPD",     "FSI",     "CMD",       // 24-29
    "VMEM",      "PTM",       "NW",       "APBU",    "APRS",    "APQS",      // 30-35
    "APUT",      "APDC",      "OVSM",     "PATH",    "MX",      "FDM",       // 36-41
    "FS",        "FSD",       "BS",       "MUM",     "DBE",     "TQ",        // 42-47
    "QMENU",     "QMENU",     "QMENU",    "QMENU",   "QSERV",   "QSERV",     // 48-53
    "QSERV",     "QSERV",     "QCONS",    "QCONS",   "QCONS",   "QCONS",     // 54-59
    "QINST",     "QINST",     "QINST",    "QINST",   "UI",      "RM",        // 60-65
    "NATV",      "DM",        "FSYS",     "SM",      "IPC",     "PRTQ",      // 66-71
    "APRC",      "SI",        "APXP",     "SPUI",    "APMN",    "APXLT",     // 72-77
    "APVL",      "FAT",       "OV",       "NLM",     "NAMESPACE", "DEBUG",   // 78-83
    "UIRS",      "UIVOL",     "JM",       "XLT",     "DX",      "ECMA",      // 84-89
    "EHMGR",     "WORM",      "HSM",      "?",       "HDBM",    "BOP",       // 90-95
    "BCTL",      "NETIPC",    "OVNFS",    "OVRPC",   "OVTTSA",  "OVTTS",     // 96-101
    "OVTSC",     "OVTDS",     "OVTRS",    "WAPP",    "ORV",     "JOBQ",      // 102-107
    "NETWORK",   "VOLUME",    "WCONFIG",  "WFILEMGR", "WMEDIAMGR", "RESMGR", // 108-113
    "PERSOBJ",   "APCS",      "APJS",     "SEMA",    "UNIX",    "MDCT",      // 114-119
    "INSTALL",   "APPD",      "LOADER",   "DEVMGR",  "NT",      "APSC",      // 120-125
    "NENV",      "WENV",      "LOCK",     "NDSIMP",  "NFY",     "APPR",      // 126-131
    "DM",        "APAG",      "APAH",     "MCON",    "WIN32",                // 132-136
};

// Names of the foreign code spaces, by space number.
constexpr const char* kCodeSpaceNames[] = {"", "SMS", "NWCL", "DOSX", "NDS"};
// Taken from the table itself, so a name appended there is picked up by EH_CodeTextOf without
// another change. The position of a name is its space number.
constexpr uint32_t kCodeSpaceNameCount = sizeof kCodeSpaceNames / sizeof kCodeSpaceNames[0];

// The class given to an operating-system error that the resources do not
// describe: a warning shown on the console and logged, never notified.
constexpr SeverityClass kSystemErrorClass{3, kSeverityWarning, 0x106, 0x1B47, 0};

// Assembling the word byte by byte makes the result independent of the host's byte order and of
// the record's alignment: bytes 01 02 00 00 give 0x201.
uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads `count` little-endian words of a record of at least count * 4 bytes.
// False (and nothing read) when the record is absent or too short.
bool ReadWords(uint16_t type, uint32_t id, uint32_t* words, uint32_t count) {
  // Type 0 is what EH_ResourceType returns for a code space that does not fit, so such a status
  // finds no record and ends up with the defaults.
  if (type == 0) return false;
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(type, id, &data, &length);
  if (status) return false;
  // A longer record is accepted and its extra bytes are ignored; a shorter one is refused whole,
  // so `words` is never partly filled.
  bool ok = data != nullptr && length >= count * 4;
  if (ok) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) words[i] = ReadLe32(bytes + 4 * i);
  }
  MEM_Free(data);
  return ok;
}

MessageHeader* LoadHeader(uint16_t type, uint32_t id) {
  uint32_t words[4];
  if (!ReadWords(type, id, words, 4)) return nullptr;
  auto* header = static_cast<MessageHeader*>(MEM_Alloc(sizeof(MessageHeader)));
  *header = MessageHeader{words[0], words[1], words[2], words[3]};
  return header;
}

// Class records are looked up under the plain type, without adding the code space as is done for
// headers, so class ids mean the same in every space.
SeverityClass* LoadClass(uint32_t class_id) {
  uint32_t words[5];
  if (!ReadWords(kResourceSeverityClass, class_id, words, 5)) return nullptr;
  auto* severity = static_cast<SeverityClass*>(MEM_Alloc(sizeof(SeverityClass)));
  *severity = SeverityClass{words[0], words[1], words[2], words[3], words[4]};
  return severity;
}

}  // namespace

std::string_view EH_ModuleTagText(uint32_t module) {
  // The view returned here has a null data pointer, whereas module 0 gives a view of a real empty
  // string. Test for emptiness before passing data() on as a C string.
  if (module >= kModuleTagCount) return {};
  return kModuleTags[module];
}

bool EH_ModuleTag(uint16_t module, char* buffer, size_t size) {
  // With no room even for a terminator nothing is written, and the result only tells whether the
  // module has a tag.
  if (size == 0) return module < kModuleTagCount;
  buffer[0] = '\0';
  if (module >= kModuleTagCount) return false;
  std::snprintf(buffer, size, "%s", kModuleTags[module]);
  return true;
}

char* EH_CodeTextOf(uint32_t code, uint32_t code_space, char* buffer, size_t size) {
  if (size == 0) return buffer;
  const uint32_t module = StatusModule(code);
  const unsigned number = StatusNumber(code);
  // System codes print the error number in decimal: 0x2C0006 is module 44 and gives "BS-6",
  // 0x2C000A gives "BS-10", and module 137, just past the table, gives "0x89-5" for 0x890005.
  // Foreign codes print whole in hexadecimal: 0x1F is "SMS-1f" in space 1 and "5$1f" in space 5,
  // which has no name.
  if (code_space == kCodeSpaceSystem) {
    if (module == 0) {
      std::snprintf(buffer, size, "%u", number);
    } else if (module < kModuleTagCount) {
      std::snprintf(buffer, size, "%s-%u", kModuleTags[module], number);
    } else {
      std::snprintf(buffer, size, "%#x-%u", module, number);
    }
  } else if (code_space < kCodeSpaceNameCount) {
    std::snprintf(buffer, size, "%s-%x", kCodeSpaceNames[code_space], code);
  } else {
    std::snprintf(buffer, size, "%x$%x", code_space, code);
  }
  return buffer;
}

char* EH_CodeText(const StatusObject* status, char* buffer, size_t size) {
  return EH_CodeTextOf(status->code, status->code_space, buffer, size);
}

uint16_t EH_ResourceType(uint16_t base, uint32_t code_space) {
  // Added in 64 bits so that a huge code space cannot wrap round to a valid type: 16 + 0xFFFFFFFF
  // would be 15 in 32 bits, but here it exceeds 0xFFFF and gives 0.
  uint64_t type = static_cast<uint64_t>(base) + code_space;
  return type > 0xFFFF ? 0 : static_cast<uint16_t>(type);
}

void EH_LoadDefinitionsFromResources(StatusObject* status) {
  // The header alone marks a status as loaded, so every path below must set it.
  if (status == nullptr || status->message_header != nullptr) return;
  const uint16_t header_type = EH_ResourceType(kResourceMessageHeader, status->code_space);

  MessageHeader* header = LoadHeader(header_type, status->code);
  // Without a header for the exact code, 0x2C0006 is tried again as 0x2C0000, and a foreign code
  // as id 0 under its own space's type.
  if (header == nullptr) {
    // The module's (or the foreign space's) default header.
    uint32_t fallback_id = status->code_space == kCodeSpaceSystem ? status->code & 0xFFFF0000u : 0;
    header = LoadHeader(header_type, fallback_id);
  }

  if (header == nullptr) {
    status->message_header = STATUS_DefaultMessageHeader();
    // A severity class that the status already carries is kept, here and after a successful header
    // load.
    if (status->severity_class != nullptr) return;
    const uint32_t module = StatusModule(status->code);
    if (status->code_space == kCodeSpaceSystem && (module == kModuleNt || module == kModuleWin32)) {
      // The constant is copied into MEM_Alloc memory, the same kind of block LoadClass returns,
      // rather than handed out by address.
      auto* severity = static_cast<SeverityClass*>(MEM_Alloc(sizeof(SeverityClass)));
      *severity = kSystemErrorClass;
      status->severity_class = severity;
    } else {
      status->severity_class = STATUS_DefaultSeverityClass();
    }
    return;
  }

  status->message_header = header;
  if (status->severity_class != nullptr) return;
  // The class id may come from the fallback header, so codes without a header of their own share
  // their module's class. A missing class record gives the built-in default.
  SeverityClass* severity = LoadClass(header->class_id);
  status->severity_class = severity != nullptr ? severity : STATUS_DefaultSeverityClass();
}

}  // namespace orv
