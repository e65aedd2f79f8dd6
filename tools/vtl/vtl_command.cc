// The commands of orvvtl, the operator of the virtual tape library; the
// installation tool runs them too.
//
//   orvvtl [--dir DIR] create [--row N] [--product TEXT] [--adapter A]
//   [--target T]
//          [--slots N] [--drives N] [--no-ie] [--two-sided] [--no-barcode]
//          [--eject] [--next-adapter] [--first E] [--block-size N]
//   orvvtl insert PLACE [--kind blank|unformatted|labelled|cleaning] [--label
//   TEXT]
//          [--barcode TEXT] [--capacity BYTES] [--ew BYTES]
//          [--unknown-remaining] [--media-kind N]
//          [--medium N]
//   orvvtl takeout PLACE
//   orvvtl clean --drive N [--off]          mark a drive as needing cleaning
//   orvvtl powercycle                       labels not kept are forgotten
//   orvvtl fault --command C [--element E] [--drive N] [--at N] [--times N]
//          [--code X] [--text TEXT] [--block N] [--polls N]
//   orvvtl show | trace
//
// PLACE: --ie, --slot N, --element E (of --changer C, default 0) or --drive N
// (a drive record, for drives without changer). The library is DIR, else
// $ORV_VTL_DIR, else ./vtl.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vtl/vtl_command.h"

#include "media/vtl_setup.h"
#include "platform/vtl.h"
#include "tools/common/tool_messages.h"

namespace {

using namespace orv;

struct Args {
  std::vector<std::string> words;
  size_t at = 0;
  bool Has(const char* flag) const {
    for (const auto& w : words) {
      if (w == flag) return true;
    }
    return false;
  }
  const char* Value(const char* flag) const {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == flag) return words[i + 1].c_str();
    }
    return nullptr;
  }
  long Number(const char* flag, long fallback) const {
    const char* v = Value(flag);
    return v != nullptr ? std::strtol(v, nullptr, 0) : fallback;
  }
};

// A failure in words: its code and message from the current message file.
int Report(const Status& status) {
  if (status.ok()) return 0;
  std::fprintf(stderr, "orvvtl: %s\n", tools::StatusLine(status.get()).c_str());
  return 1;
}

bool Place(const Args& args, const std::string& directory, VtlPlace* place) {
  place->changer = static_cast<int32_t>(args.Number("--changer", 0));
  if (args.Value("--drive") != nullptr) {
    place->changer = -1;
    place->drive = static_cast<int32_t>(args.Number("--drive", -1));
    return true;
  }
  if (args.Has("--ie")) return true;
  if (args.Value("--element") != nullptr) {
    place->element = static_cast<int32_t>(args.Number("--element", -1));
    return true;
  }
  if (args.Value("--slot") != nullptr) {
    platform::VtlTopology topology;
    if (platform::VtlReadTopology(directory, &topology) != 0 ||
        static_cast<size_t>(place->changer) >= topology.changers.size()) {
      return false;
    }
    place->element = topology.changers[place->changer].first_slot +
                     static_cast<int32_t>(args.Number("--slot", 0));
    return true;
  }
  return false;
}

}  // namespace

namespace orv::tools {

std::string VtlCommandDirectory(const std::vector<std::string>& words) {
  Args args;
  args.words = words;
  return args.Value("--dir") != nullptr ? args.Value("--dir") : platform::VtlDirectory();
}

int RunVtlCommand(const std::vector<std::string>& words) {
  Args args;
  args.words = words;
  std::string directory = VtlCommandDirectory(words);
  std::string command;
  for (size_t i = 0; i < args.words.size(); ++i) {
    if (args.words[i] == "--dir") {
      ++i;
      continue;
    }
    if (args.words[i].rfind("--", 0) != 0) {
      command = args.words[i];
      break;
    }
  }
  if (command == "create") {
    VtlLibraryOptions o;
    o.row = static_cast<int32_t>(args.Number("--row", -1));
    if (const char* p = args.Value("--product")) o.product = p;
    o.adapter = static_cast<uint8_t>(args.Number("--adapter", 0));
    o.target = static_cast<uint8_t>(args.Number("--target", 4));
    o.slots = static_cast<uint32_t>(args.Number("--slots", 10));
    o.drives = static_cast<uint32_t>(args.Number("--drives", 0));
    o.import_export = !args.Has("--no-ie");
    o.two_sided = args.Has("--two-sided");
    o.bar_code_reader = !args.Has("--no-barcode");
    o.drives_must_eject = args.Has("--eject");
    o.drive_on_next_adapter = args.Has("--next-adapter");
    o.first_element = static_cast<int32_t>(args.Number("--first", 0));
    o.block_size = static_cast<uint32_t>(args.Number("--block-size", 512));
    return Report(VTL_CreateLibrary(directory, o));
  }
  if (command == "insert" || command == "takeout") {
    VtlPlace place;
    if (!Place(args, directory, &place)) {
      std::fprintf(stderr, "orvvtl: name a place: --ie, --slot N, --element E or --drive N\n");
      return 2;
    }
    uint32_t number = 0;
    Status status;
    if (command == "insert") {
      VtlMediumOptions m;
      std::string kind = args.Value("--kind") != nullptr ? args.Value("--kind") : "blank";
      m.condition = kind == "unformatted" ? platform::kVtlUnformatted
                    : kind == "labelled"  ? platform::kVtlFormatted
                    : kind == "cleaning"  ? platform::kVtlCleaning
                                          : platform::kVtlBlank;
      if (const char* l = args.Value("--label")) m.header = l;
      if (const char* b = args.Value("--barcode")) m.bar_code = b;
      m.capacity = static_cast<uint64_t>(args.Number("--capacity", 64l << 20));
      m.early_warning = static_cast<uint64_t>(args.Number("--ew", 1l << 20));
      m.remaining_unknown = args.Has("--unknown-remaining");
      m.kind = static_cast<uint16_t>(args.Number("--media-kind", m.kind));
      m.medium = static_cast<uint32_t>(args.Number("--medium", 0));
      status = VTL_Insert(directory, place, m, &number);
    } else {
      status = VTL_TakeOut(directory, place, &number);
    }
    if (status.ok()) std::printf("medium %u\n", number);
    return Report(status);
  }
  if (command == "clean") {
    return Report(VTL_MarkNeedsCleaning(directory, static_cast<int32_t>(args.Number("--drive", -1)),
                                        !args.Has("--off")));
  }
  if (command == "powercycle") return Report(VTL_PowerCycle(directory));
  if (command == "fault") {
    platform::VtlFault f;
    if (const char* c = args.Value("--command")) f.command = c;
    f.element = static_cast<int32_t>(args.Number("--element", -1));
    f.drive = static_cast<int32_t>(args.Number("--drive", -1));
    f.occurrence = static_cast<uint32_t>(args.Number("--at", 1));
    f.times = static_cast<uint32_t>(args.Number("--times", args.Number("--polls", 0)));
    f.code = static_cast<uint32_t>(args.Number("--code", 0));
    if (const char* t = args.Value("--text")) f.text = t;
    f.block = static_cast<uint32_t>(args.Number("--block", 0));
    if (f.command.empty()) {
      std::fprintf(stderr, "orvvtl: a fault needs --command\n");
      return 2;
    }
    return Report(VTL_AddFault(directory, f));
  }
  if (command == "show") {
    std::string text;
    Status status = VTL_Describe(directory, &text);
    std::fputs(text.c_str(), stdout);
    return Report(status);
  }
  if (command == "trace") {
    std::FILE* trace = std::fopen((directory + "/trace.log").c_str(), "r");
    if (trace == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, trace) != nullptr) std::fputs(line, stdout);
    std::fclose(trace);
    return 0;
  }
  std::fprintf(stderr,
               "usage: orvvtl [--dir DIR] "
               "create|insert|takeout|clean|powercycle|fault|show|trace ...\n");
  return 2;
}

}  // namespace orv::tools
