// rsc_build <message source> <output directory>
// rsc_build --gui-library <output directory> <resource source>...
// rsc_build --gui-program <number> <output directory> <resource source>...
//
// Builds the message resource file (KSTRNDX.RSF and KSTRDAT.RSF, version
// 4.0a) from the message source through the record engine, replacing the
// files that are there. With --gui-library it builds the windowed family's
// resource library (KGUINDX.RSF / KGUIDAT.RSF), with --gui-program a windowed
// program's own resource file (KPG<n>NDX.RSF / KPG<n>DAT.RSF), each from the
// resource sources in order. Exit code 0 on success, 1 on a malformed source
// line (reported as file:line), 2 when the files cannot be written, 64 on a
// wrong command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "database/messages/message_table.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "database/messages/gui_records.h"
#include "tools/rsc/gui_source.h"
#include "tools/rsc/message_source.h"

namespace orv {
namespace {

constexpr const char* kBuiltVersion = "4.0a";
// The engine as the programs start it: 3 node buffers, 132 file numbers,
// 4 sectors (512-byte index nodes).
constexpr int16_t kEngineBuffers = 3;
constexpr int16_t kEngineFiles = 132;
constexpr int16_t kEngineSectors = 4;

int Report(const char* what, const Status& status) {
  std::fprintf(stderr, "rsc_build: %s (status 0x%X)\n", what, status.code());
  return 2;
}

// The files of the set to write: the message resource file, or (with index
// and data names) one of the windowed programs' resource files.
struct FileSet {
  std::string index_name;  // empty: the message resource file
  std::string data_name;
};

int WriteFile(const std::string& host_directory, const std::vector<rsc::SourceRecord>& records,
              const std::string& source_name, const FileSet& set) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host_directory).c_str());
  MessageTable* table = nullptr;
  ResourceFile* file = nullptr;
  if (set.index_name.empty()) {
    table = RSC_NewTable(directory, kBuiltVersion);
    file = table->file;
  } else {
    Status made;
    file = RSC_NewNamedResourceFile(directory, kGuiResourceVersion, set.index_name.c_str(),
                                    set.data_name.c_str(), &made);
  }
  // The table owns its file; a named file is deleted on its own.
  auto release = [&] {
    if (table != nullptr) {
      RSC_DeleteTable(table);
    } else {
      DB_DeleteDatabase(file);
    }
  };
  if (file == nullptr) {
    release();
    std::fprintf(stderr, "rsc_build: the resource file object cannot be made\n");
    return 2;
  }
  Status removed = DB_RemoveDatabaseFiles(file);
  if (removed) {
    int code = Report("the old resource file cannot be removed", removed);
    release();
    return code;
  }
  Status created = DB_CreateDatabase(file);
  if (created) {
    int code = Report("the resource file cannot be created", created);
    release();
    return code;
  }
  int result = 0;
  for (const rsc::SourceRecord& record : records) {
    MessageEntry* entry = RSC_NewEntry(record.type, record.id, record.data.data(),
                                       static_cast<uint16_t>(record.data.size()));
    Status added = RSC_AddRecord(file, entry);
    RSC_FreeEntry(entry);
    if (added) {
      std::string what = source_name + ":" + std::to_string(record.line) +
                         ": the record cannot be written";
      result = Report(what.c_str(), added);
      break;
    }
  }
  Status ended = DB_EndUpdate(file);
  if (ended && result == 0) result = Report("the resource file cannot be closed", ended);
  // A half-written file must not pass for a built one.
  if (result != 0) (void)DB_RemoveDatabaseFiles(file);
  release();
  if (result == 0) {
    // Every user reads the texts: an installation made for a service user
    // copies them from here. The engine makes its files for the owner and
    // group only.
    const bool messages = set.index_name.empty();
    for (const std::string& name : {messages ? std::string("KSTRNDX") : set.index_name,
                                    messages ? std::string("KSTRDAT") : set.data_name}) {
      std::error_code error;
      std::filesystem::permissions(host_directory + "/" + name + ".RSF",
                                   std::filesystem::perms::owner_read |
                                       std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_read |
                                       std::filesystem::perms::others_read,
                                   error);
      if (error) {
        std::fprintf(stderr, "rsc_build: %s.RSF cannot be made readable: %s\n", name.c_str(),
                     error.message().c_str());
        return 2;
      }
    }
  }
  return result;
}

bool ReadText(const std::string& name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rsc_build: %s cannot be read\n", name.c_str());
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: rsc_build <message source> <output directory>\n"
               "       rsc_build --gui-library <output directory> <resource source>...\n"
               "       rsc_build --gui-program <number> <output directory> <resource source>...\n");
  return 64;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  FileSet set;
  std::string output;
  std::vector<std::string> sources;
  if (args.size() == 2 && args[0].rfind("--", 0) != 0) {
    sources = {args[0]};
    output = args[1];
  } else if (args.size() >= 3 && args[0] == "--gui-library") {
    set = {kGuiLibraryIndexName, kGuiLibraryDataName};
    output = args[1];
    sources.assign(args.begin() + 2, args.end());
  } else if (args.size() >= 4 && args[0] == "--gui-program" && args[1].size() == 1 &&
             args[1][0] >= '0' && args[1][0] <= '9') {
    const auto number = static_cast<uint16_t>(args[1][0] - '0');
    set = {RSC_GuiOwnIndexName(number), RSC_GuiOwnDataName(number)};
    output = args[2];
    sources.assign(args.begin() + 3, args.end());
  } else {
    return Usage();
  }
  std::vector<rsc::SourceRecord> records;
  for (const std::string& name : sources) {
    std::string text, error;
    if (!ReadText(name, &text)) return 2;
    bool parsed = set.index_name.empty() ? rsc::ParseMessageSource(text, name, &records, &error)
                                         : rsc::ParseGuiSource(text, name, &records, &error);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::error_code ec;
  const std::string directory = std::filesystem::absolute(output, ec).lexically_normal();
  if (ec) {
    std::fprintf(stderr, "rsc_build: %s is not a usable directory\n", output.c_str());
    return 2;
  }
  if (CT_Init(kEngineBuffers, kEngineFiles, kEngineSectors) != 0) {
    std::fprintf(stderr, "rsc_build: the record engine cannot be started\n");
    return 2;
  }
  const int result = WriteFile(directory, records, sources.back(), set);
  CT_CloseAll();
  CT_ReleaseTables();
  if (result == 0) {
    std::printf("rsc_build: %zu records written to %s\n", records.size(), directory.c_str());
  }
  return result;
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) { return orv::Main(argc, argv); }
