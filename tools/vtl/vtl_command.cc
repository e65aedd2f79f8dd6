// The commands of orvvtl, the operator of the virtual tape library; the
// installation tool runs them too. The usage text below lists every word.
// A word the command does not take, a number that is not one, a value
// outside its range or a place the library lacks is refused with what is
// wrong: bad usage with exit 2, a refusal of the library with exit 1.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/vtl/vtl_command.h"

#include "media/md_codes.h"
#include "media/vtl_access.h"
#include "media/vtl_setup.h"
#include "platform/vtl.h"
#include "tools/common/tool_messages.h"

namespace {

using namespace orv;

// Nothing ties this text to the parser: a new command or option must also be entered in IsCommand
// and OptionsOf, and the defaults named here (10 slots, 64 MiB, 1 MiB) are repeated as fallbacks
// in RunVtlCommand.
constexpr char kUsage[] =
    "usage: orvvtl [--dir DIR] COMMAND [OPTIONS]\n"
    "The virtual tape library in DIR, else $ORV_VTL_DIR, else ./vtl.\n"
    "\n"
    "  create [--row N] [--product TEXT] [--adapter N] [--target N] [--slots N]\n"
    "         [--drives N] [--no-ie] [--two-sided] [--no-barcode] [--eject]\n"
    "         [--next-adapter] [--first E] [--block-size N]\n"
    "      a new library: a changer of row N of the supported-changer table\n"
    "      (without --row: drives only, no changer), N slots (10), N drives;\n"
    "      refused where a library exists already\n"
    "  insert PLACE [--kind blank|unformatted|labelled|cleaning] [--label TEXT]\n"
    "         [--barcode TEXT] [--capacity BYTES] [--ew BYTES] [--unknown-remaining]\n"
    "         [--media-kind N] [--medium N]\n"
    "      a new medium (64 MiB, early-warning zone 1 MiB; blank) or medium N\n"
    "  takeout PLACE             takes the medium out of the place\n"
    "  clean --drive N [--off]   marks drive N as needing cleaning (--off: not)\n"
    "  powercycle                labels not kept are forgotten\n"
    "  fault --command C [--element E] [--drive N] [--at N] [--times N]\n"
    "         [--code X] [--text TEXT] [--block N] [--polls N]\n"
    "      a scripted failure; C is one of: move, full, getlabel, barcode, poll,\n"
    "      eject, rewind, write, corrupt\n"
    "  show                      every element and medium\n"
    "  trace                     every command the library was given\n"
    "\n"
    "PLACE: --ie (the import/export element), --slot N, --element E (of\n"
    "--changer C, default 0) or --drive N (a drive record, for drives without\n"
    "changer). Numbers are decimal or 0x hexadecimal.\n"
    "  --help                    this text\n";

// What an option takes: nothing, a text, or a number up to `limit`.
enum class Takes { kNothing, kText, kNumber };

// One row of a command's option table. ReadWords compares the name whole, dashes included, and
// files the value under it; the limit is read for numbers only, and a number row that leaves it
// out would admit nothing but 0.
struct Option {
  const char* name;
  Takes takes;
  uint64_t limit = 0;
};

// These limits are what make the narrowing casts in Place and RunVtlCommand lossless. Under kI32 a
// word such as 0xFFFFFFFF is refused; cast to int32_t it would become -1, which the code uses for
// "no changer" or "not given".
constexpr uint64_t kU32 = 0xFFFFFFFFull;
constexpr uint64_t kI32 = 0x7FFFFFFFull;

// Shared by insert and takeout. The table lets any mix of these through; Place then checks that
// they name exactly one place.
const std::vector<Option> kPlaceOptions = {{"--ie", Takes::kNothing},
                                           {"--slot", Takes::kNumber, kI32},
                                           {"--element", Takes::kNumber, kI32},
                                           {"--changer", Takes::kNumber, kI32},
                                           {"--drive", Takes::kNumber, kI32}};

// The options of each command.
std::vector<Option> OptionsOf(const std::string& command) {
  if (command == "create") {
    // The limits of --adapter and --target match the uint8_t fields they are cast to. Only an
    // upper bound can be stated here, so a value that must not be 0 is checked in RunVtlCommand.
    return {{"--row", Takes::kNumber, kI32},        {"--product", Takes::kText},
            {"--adapter", Takes::kNumber, 255},     {"--target", Takes::kNumber, 255},
            {"--slots", Takes::kNumber, 65535},     {"--drives", Takes::kNumber, 8},
            {"--no-ie", Takes::kNothing},           {"--two-sided", Takes::kNothing},
            {"--no-barcode", Takes::kNothing},      {"--eject", Takes::kNothing},
            {"--next-adapter", Takes::kNothing},    {"--first", Takes::kNumber, 0x7FFF},
            {"--block-size", Takes::kNumber, kI32}};
  }
  if (command == "insert" || command == "takeout") {
    std::vector<Option> options = kPlaceOptions;
    if (command == "insert") {
      // The byte counts may use all 64 bits, so their limit refuses nothing by itself; ParseNumber
      // catches larger values by errno. --media-kind stops at 0xFFFF because it is cast to
      // uint16_t.
      options.insert(options.end(), {{"--kind", Takes::kText},
                                     {"--label", Takes::kText},
                                     {"--barcode", Takes::kText},
                                     {"--capacity", Takes::kNumber, ~0ull},
                                     {"--ew", Takes::kNumber, ~0ull},
                                     {"--unknown-remaining", Takes::kNothing},
                                     {"--media-kind", Takes::kNumber, 0xFFFF},
                                     {"--medium", Takes::kNumber, kU32}});
    }
    return options;
  }
  if (command == "clean") return {{"--drive", Takes::kNumber, kI32}, {"--off", Takes::kNothing}};
  if (command == "fault") {
    return {{"--command", Takes::kText},         {"--element", Takes::kNumber, kI32},
            {"--drive", Takes::kNumber, kI32},   {"--at", Takes::kNumber, kU32},
            {"--times", Takes::kNumber, kU32},   {"--code", Takes::kNumber, kU32},
            {"--text", Takes::kText},            {"--block", Takes::kNumber, kU32},
            {"--polls", Takes::kNumber, kU32}};
  }
  // powercycle, show and trace end here: with an empty table, ReadWords refuses every further word
  // except --dir and its value.
  return {};
}

// A command added here needs its own branch in RunVtlCommand too, since whatever matches no branch
// there runs as trace.
bool IsCommand(const std::string& word) {
  for (const char* c : {"create", "insert", "takeout", "clean", "powercycle", "fault", "show",
                        "trace"}) {
    if (word == c) return true;
  }
  return false;
}

// The command's words, read and checked: its name, each option's value ("" for
// a switch) and each number's value.
struct Words {
  std::string command;
  // Holds every option given, numbers too, as typed. That is why Has works for all kinds of option
  // and PlaceText can repeat a number in the operator's own spelling.
  std::map<std::string, std::string> texts;
  std::map<std::string, uint64_t> numbers;
  bool Has(const char* name) const { return texts.count(name) != 0; }
  // Null when the option was not given, so callers test the result or ask Has first. The pointer
  // leads into the map and lasts as long as the entry does.
  const char* Text(const char* name) const {
    auto it = texts.find(name);
    return it != texts.end() ? it->second.c_str() : nullptr;
  }
  uint64_t Number(const char* name, uint64_t fallback) const {
    auto it = numbers.find(name);
    return it != numbers.end() ? it->second : fallback;
  }
};

// A whole word as a number up to `limit`, decimal or 0x hexadecimal.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge value.
  // Asking for a digit first refuses both, and the empty word.
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  // The base is chosen here and not left to strtoull, so a leading zero does not mean octal: "010"
  // is 10, and "0x10" is 16. A bare "0x" is read as decimal, stops at the x and is refused below.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex && !std::isxdigit(static_cast<unsigned char>(text[2]))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // The end must be the end of the word, which refuses "12k". The errno test is needed besides the
  // limit: an overflow returns the largest value, which a limit of ~0ull would let pass.
  if (errno != 0 || end == nullptr || *end != '\0' || n > limit) return false;
  *value = n;
  return true;
}

// Returns the exit code for bad usage, so that a check can print its reason and leave in one
// statement.
int Usage(const std::string& what) {
  std::fprintf(stderr, "orvvtl: %s\n(orvvtl --help lists the commands and their options)\n",
               what.c_str());
  return 2;
}

// Reads the words; 0 when they make one command, else orvvtl's exit code
// (after printing what is wrong). `help` is set for --help.
int ReadWords(const std::vector<std::string>& words, Words* out, bool* help) {
  *help = false;
  // Help is looked for before anything is checked, so it wins wherever it stands, even beside an
  // unknown command or a missing value.
  for (const std::string& w : words) {
    if (w == "--help" || w == "-h") {
      *help = true;
      return 0;
    }
  }
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); ++i) {
    // --dir is only checked and dropped here, and so may stand before or after the command. Its
    // value is read from the same words by VtlCommandDirectory.
    if (words[i] == "--dir") {
      if (i + 1 >= words.size() || words[i + 1].empty()) return Usage("--dir needs a directory");
      ++i;
      continue;
    }
    // The first word without leading dashes must be the command. Options therefore follow it: in
    // "--slot 3 insert" the 3 would be taken for the command and refused.
    if (out->command.empty() && words[i].rfind("--", 0) != 0) {
      if (!IsCommand(words[i])) return Usage("unknown command \"" + words[i] + "\"");
      out->command = words[i];
      continue;
    }
    rest.push_back(words[i]);
  }
  if (out->command.empty()) return Usage("name a command");
  const std::vector<Option> options = OptionsOf(out->command);
  for (size_t i = 0; i < rest.size(); ++i) {
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (rest[i] == o.name) option = &o;
    }
    if (option == nullptr) {
      return Usage(rest[i].rfind("--", 0) == 0
                       ? out->command + " takes no option " + rest[i]
                       : out->command + " takes no word \"" + rest[i] + "\"");
    }
    // The maps keep one value for each name, so a second one would silently replace the first.
    if (out->texts.count(option->name) != 0) {
      return Usage(std::string(option->name) + " is given twice");
    }
    std::string value;
    if (option->takes != Takes::kNothing) {
      if (i + 1 >= rest.size()) return Usage(std::string(option->name) + " needs a value");
      // The next word is the value whatever it looks like: after --label, the word --ie is label
      // text and not an option.
      value = rest[++i];
      if (option->takes == Takes::kNumber) {
        uint64_t n = 0;
        if (!ParseNumber(value, option->limit, &n)) {
          return Usage(std::string(option->name) + " takes a number from 0 to " +
                       std::to_string(option->limit) + ", not \"" + value + "\"");
        }
        out->numbers[option->name] = n;
      }
    }
    // Done for every kind of option. A switch is stored with an empty text, and its presence alone
    // is what Has reports.
    out->texts[option->name] = value;
  }
  return 0;
}

// A failure in words: its code and message from the current message file.
int Report(const Status& status) {
  // Success prints nothing and gives 0, so a command can end with Report whatever the outcome.
  if (status.ok()) return 0;
  std::fprintf(stderr, "orvvtl: %s\n", tools::StatusLine(status.get()).c_str());
  return 1;
}

// The place the words name; 0, or orvvtl's exit code after saying what is
// wrong.
int Place(const Words& words, const std::string& directory, VtlPlace* place) {
  int named = 0;
  // --changer is not counted, because it only says which changer a slot, element or import/export
  // element belongs to. Thus "--slot 2 --changer 1" names one place, and "--changer 1" alone names
  // none.
  for (const char* p : {"--ie", "--slot", "--element", "--drive"}) named += words.Has(p) ? 1 : 0;
  if (named != 1) {
    return Usage(named == 0 ? "name a place: --ie, --slot N, --element E or --drive N"
                            : "name one place: --ie, --slot N, --element E or --drive N");
  }
  if (words.Has("--drive")) {
    if (words.Has("--changer")) return Usage("--drive names a drive record, not a changer's");
    // A changer of -1 goes with a drive record. --changer cannot produce it, since its numbers run
    // from 0 to kI32.
    place->changer = -1;
    place->drive = static_cast<int32_t>(words.Number("--drive", 0));
    return 0;
  }
  place->changer = static_cast<int32_t>(words.Number("--changer", 0));
  // Only the changer is set for --ie; the element stays as VtlPlace initializes it.
  if (words.Has("--ie")) return 0;
  if (words.Has("--element")) {
    place->element = static_cast<int32_t>(words.Number("--element", 0));
    return 0;
  }
  // Only --slot needs the topology read: its number counts from 0 within the changer and has to be
  // turned into an element address. An element given by --element is passed on without a check
  // here.
  platform::VtlTopology topology;
  if (uint32_t error = platform::VtlReadTopology(directory, &topology); error != 0) {
    return Report(VtlErrorStatus(error, directory));
  }
  // The changer cannot be negative at this point, so the cast to size_t keeps its value, and the
  // test guards the indexing below.
  if (static_cast<size_t>(place->changer) >= topology.changers.size()) {
    std::fprintf(stderr, "orvvtl: the library in %s has no changer %d\n", directory.c_str(),
                 place->changer);
    return 1;
  }
  const platform::VtlChanger& changer = topology.changers[place->changer];
  const uint64_t slot = words.Number("--slot", 0);
  // With 10 slots, 0 to 9 pass. A changer without slots refuses every number, and the message then
  // says "none", because slots - 1 would wrap around in unsigned arithmetic.
  if (slot >= changer.slots) {
    std::fprintf(stderr, "orvvtl: changer %d has no slot %llu (its slots are %s)\n",
                 place->changer, static_cast<unsigned long long>(slot),
                 changer.slots == 0 ? "none" : ("0 to " + std::to_string(changer.slots - 1)).c_str());
    return 1;
  }
  // Slot numbers are offsets from the changer's first slot element: if first_slot is 11, --slot 3
  // becomes element 14.
  place->element = changer.first_slot + static_cast<int32_t>(slot);
  return 0;
}

// The place as the operator named it, for what orvvtl prints.
std::string PlaceText(const Words& words) {
  // Call this only after Place has returned 0. The last return relies on --slot being there when
  // no other place was named; Text would otherwise give null, from which no string may be built.
  if (words.Has("--drive")) return "drive " + std::string(words.Text("--drive"));
  std::string changer = words.Has("--changer") ? " of changer " + std::string(words.Text("--changer"))
                                               : "";
  if (words.Has("--ie")) return "the import/export element" + changer;
  if (words.Has("--element")) return "element " + std::string(words.Text("--element")) + changer;
  return "slot " + std::string(words.Text("--slot")) + changer;
}

}  // namespace

namespace orv::tools {

// Works on the raw words, since main needs the directory for its messages before RunVtlCommand has
// checked anything. A trailing --dir without a value is passed over here and refused later by
// ReadWords; of several, the first counts.
std::string VtlCommandDirectory(const std::vector<std::string>& words) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--dir") return words[i + 1];
  }
  return platform::VtlDirectory();
}

// Words are checked first, then the directory, then one branch runs the command and returns its
// exit code: 0 for success, 1 for a refusal, 2 for bad usage. Option checks that the tables cannot
// express stand in the branches, before the library call that uses the values.
int RunVtlCommand(const std::vector<std::string>& all) {
  Words args;
  bool help = false;
  if (int code = ReadWords(all, &args, &help); code != 0) return code;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string directory = VtlCommandDirectory(all);
  const std::string& command = args.command;
  // Only create makes the library's directory; every other command needs
  // it there, and a missing one is said as such, with how to name it.
  if (command != "create") {
    // With an error_code the test does not throw; a path that cannot be examined counts as not
    // there.
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
      std::fprintf(stderr,
                   "orvvtl: there is no virtual tape library in %s: the directory is not there; "
                   "name the library's directory with --dir DIR or ORV_VTL_DIR (without either, "
                   "./vtl)\n",
                   directory.c_str());
      return 1;
    }
  }
  if (command == "create") {
    VtlLibraryOptions o;
    // Without --row the fallback, all ones in 64 bits, narrows to -1, which stands for a library
    // without a changer. The operator cannot type it, as --row starts at 0.
    o.row = static_cast<int32_t>(args.Number("--row", static_cast<uint64_t>(-1)));
    if (const char* p = args.Text("--product")) o.product = p;
    o.adapter = static_cast<uint8_t>(args.Number("--adapter", 0));
    o.target = static_cast<uint8_t>(args.Number("--target", 4));
    o.slots = static_cast<uint32_t>(args.Number("--slots", 10));
    o.drives = static_cast<uint32_t>(args.Number("--drives", 0));
    // The import/export element and the bar code reader are present unless switched off, hence the
    // negation; the other switches add something.
    o.import_export = !args.Has("--no-ie");
    o.two_sided = args.Has("--two-sided");
    o.bar_code_reader = !args.Has("--no-barcode");
    o.drives_must_eject = args.Has("--eject");
    o.drive_on_next_adapter = args.Has("--next-adapter");
    o.first_element = static_cast<int32_t>(args.Number("--first", 0));
    o.block_size = static_cast<uint32_t>(args.Number("--block-size", 512));
    // The option table has no lower bound, so 0 passes ReadWords and is caught here.
    if (o.block_size == 0) return Usage("--block-size takes a number above 0");
    // A library made over another would forget its media, their labels and
    // bar codes: the jobs after it would find none.
    if (platform::VtlLibraryThere(directory)) {
      std::fprintf(stderr,
                   "orvvtl: a virtual tape library exists already in %s; it was left as it is, "
                   "with its media: to make a new library, name a directory that holds none "
                   "with --dir DIR\n",
                   directory.c_str());
      return 1;
    }
    return Report(VTL_CreateLibrary(directory, o));
  }
  if (command == "insert" || command == "takeout") {
    VtlPlace place;
    if (int code = Place(args, directory, &place); code != 0) return code;
    uint32_t number = 0;
    Status status;
    if (command == "insert") {
      VtlMediumOptions m;
      const std::string kind = args.Has("--kind") ? args.Text("--kind") : "blank";
      if (kind == "blank") {
        m.condition = platform::kVtlBlank;
      } else if (kind == "unformatted") {
        m.condition = platform::kVtlUnformatted;
      } else if (kind == "labelled") {
        m.condition = platform::kVtlFormatted;
      } else if (kind == "cleaning") {
        m.condition = platform::kVtlCleaning;
      } else {
        return Usage("--kind is blank, unformatted, labelled or cleaning, not \"" + kind + "\"");
      }
      // The kind and the label are checked in both directions: a labelled medium needs a label,
      // and a label given with any other kind, the default blank included, is refused instead of
      // dropped.
      if (m.condition == platform::kVtlFormatted && !args.Has("--label")) {
        return Usage("a labelled medium needs --label TEXT");
      }
      if (m.condition != platform::kVtlFormatted && args.Has("--label")) {
        return Usage("--label is for a labelled medium (--kind labelled)");
      }
      if (const char* l = args.Text("--label")) m.header = l;
      if (const char* b = args.Text("--barcode")) m.bar_code = b;
      // The sizes count bytes, so a character encoded in two bytes uses up two of the 32.
      if (m.bar_code.size() > 32) return Usage("--barcode takes at most 32 characters");
      if (m.header.size() > 63) return Usage("--label takes at most 63 characters");
      // The shifts give 67108864 and 1048576 bytes, the 64 MiB and 1 MiB of the usage text.
      m.capacity = args.Number("--capacity", 64ull << 20);
      m.early_warning = args.Number("--ew", 1ull << 20);
      m.remaining_unknown = args.Has("--unknown-remaining");
      // The fallback is the field's own initial value, so without the option it stays unchanged.
      m.kind = static_cast<uint16_t>(args.Number("--media-kind", m.kind));
      m.medium = static_cast<uint32_t>(args.Number("--medium", 0));
      status = VTL_Insert(directory, place, m, &number);
    } else {
      status = VTL_TakeOut(directory, place, &number);
      // Only this code gets the operator's wording; other failures fall through to Report below.
      if (!status.ok() && status.code() == kMdBadArgument) {
        // The library's words name the place by its record; say it as named.
        std::fprintf(stderr, "orvvtl: %s: %s\n", PlaceText(args).c_str(),
                     StatusLine(status.get()).c_str());
        return 1;
      }
    }
    // The number is filled in by the library call and printed only on success, so standard output
    // carries either this one line or nothing.
    if (status.ok()) std::printf("medium %u\n", number);
    return Report(status);
  }
  if (command == "clean") {
    // Needed because Number would otherwise fall back to 0 and the command would act on drive 0
    // unasked.
    if (!args.Has("--drive")) return Usage("clean needs --drive N");
    return Report(VTL_MarkNeedsCleaning(directory, static_cast<int32_t>(args.Number("--drive", 0)),
                                        !args.Has("--off")));
  }
  if (command == "powercycle") return Report(VTL_PowerCycle(directory));
  if (command == "fault") {
    platform::VtlFault f;
    if (const char* c = args.Text("--command")) f.command = c;
    if (f.command.empty()) return Usage("a fault needs --command C");
    bool known = false;
    for (const char* c : {"move", "full", "getlabel", "barcode", "poll", "eject", "rewind", "write",
                          "corrupt"}) {
      known = known || f.command == c;
    }
    if (!known) {
      return Usage("--command is one of move, full, getlabel, barcode, poll, eject, rewind, "
                   "write and corrupt, not \"" + f.command + "\"");
    }
    // Both options end up in f.times, so one of them would be lost.
    if (args.Has("--times") && args.Has("--polls")) return Usage("give --times or --polls, not both");
    // -1 marks an element or drive that was not given, which keeps 0 usable as a real number.
    f.element = args.Has("--element") ? static_cast<int32_t>(args.Number("--element", 0)) : -1;
    f.drive = args.Has("--drive") ? static_cast<int32_t>(args.Number("--drive", 0)) : -1;
    f.occurrence = static_cast<uint32_t>(args.Number("--at", 1));
    // The inner call is the fallback of the outer: --times if given, else --polls, else 0. With
    // "--polls 5" the field becomes 5.
    f.times = static_cast<uint32_t>(args.Number("--times", args.Number("--polls", 0)));
    f.code = static_cast<uint32_t>(args.Number("--code", 0));
    if (const char* t = args.Text("--text")) f.text = t;
    if (f.text.size() > 47) return Usage("--text takes at most 47 characters");
    if (f.occurrence == 0) return Usage("--at counts from 1");
    f.block = static_cast<uint32_t>(args.Number("--block", 0));
    return Report(VTL_AddFault(directory, f));
  }
  if (command == "show") {
    std::string text;
    Status status = VTL_Describe(directory, &text);
    // The text is printed before the status is looked at, so whatever was described ahead of a
    // failure still appears, with the failure on standard error.
    std::fputs(text.c_str(), stdout);
    return Report(status);
  }
  // trace
  std::FILE* trace = std::fopen((directory + "/trace.log").c_str(), "re");
  // A library directory without a trace.log gives an empty trace and exit 0, not an error.
  if (trace == nullptr) return 0;
  // The buffer does not limit the length of a line: fgets hands over at most 511 characters at a
  // time and fputs adds no newline, so a longer line comes out whole, in pieces.
  char line[512];
  while (std::fgets(line, sizeof line, trace) != nullptr) std::fputs(line, stdout);
  std::fclose(trace);
  return 0;
}

}  // namespace orv::tools
