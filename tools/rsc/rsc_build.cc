// rsc_build <message source> <output directory>
//
// Builds the message resource file (KSTRNDX.RSF and KSTRDAT.RSF, version
// 4.0a) from the message source through the record engine, replacing the
// files that are there. Exit code 0 on success, 1 on a malformed source line
// (reported as file:line), 2 when the files cannot be written, 64 on a wrong
// command line.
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

int WriteFile(const std::string& host_directory, const std::vector<rsc::SourceRecord>& records,
              const std::string& source_name) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host_directory).c_str());
  MessageTable* table = RSC_NewTable(directory, kBuiltVersion);
  ResourceFile* file = table->file;
  if (file == nullptr) {
    RSC_DeleteTable(table);
    std::fprintf(stderr, "rsc_build: the resource file object cannot be made\n");
    return 2;
  }
  Status removed = DB_RemoveDatabaseFiles(file);
  if (removed) {
    int code = Report("the old resource file cannot be removed", removed);
    RSC_DeleteTable(table);
    return code;
  }
  Status created = DB_CreateDatabase(file);
  if (created) {
    int code = Report("the resource file cannot be created", created);
    RSC_DeleteTable(table);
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
  RSC_DeleteTable(table);
  return result;
}

int Main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rsc_build <message source> <output directory>\n");
    return 64;
  }
  const std::string source_name = argv[1];
  std::ifstream in(source_name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rsc_build: %s cannot be read\n", source_name.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<rsc::SourceRecord> records;
  std::string error;
  if (!rsc::ParseMessageSource(text.str(), source_name, &records, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  const std::string directory = std::filesystem::absolute(argv[2], ec).lexically_normal();
  if (ec) {
    std::fprintf(stderr, "rsc_build: %s is not a usable directory\n", argv[2]);
    return 2;
  }
  if (CT_Init(kEngineBuffers, kEngineFiles, kEngineSectors) != 0) {
    std::fprintf(stderr, "rsc_build: the record engine cannot be started\n");
    return 2;
  }
  const int result = WriteFile(directory, records, source_name);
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
