// A small database for tests and their child programs: a fixed-length data
// file whose first record holds the version (u16 0, u16 version code), an
// index with two members and a variable-length data file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"

namespace orv::test {

inline constexpr uint16_t kTestRecordLength = 16;
inline constexpr uint32_t kVersionPosition = 128;  // first slot after the 128-byte header area
inline constexpr uint32_t kCounterPosition = 144;  // the slot after it

inline constexpr DatabaseMemberDef kTestMembers[] = {
    {4, 0, 0, 1}, {8, 0, 1, 2}, {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kTestFiles[] = {
    {kDbDataFile, 1, 0, "TDAT", kTestRecordLength, kDbExtensionSize, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "TIDX", 4, kDbExtensionSize, 0x013, 0, 0, 2, kTestMembers},
    {kDbDataFile, 5, 0, "TVAR", 8, kDbExtensionSize, 0x017, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

struct TestDatabase : Database {
  const DatabaseFileDef* defs = kTestFiles;
};

inline int16_t VersionFile(Database* db) {
  return static_cast<int16_t>(db->base_file_number + db->files[0]->def->relative_number);
}

inline Status EngineStatus(uint16_t error) {
  return STATUS_New(DB_EngineStatusCode(error), nullptr, "");
}

inline Status ReadTestVersion(Database* db) {
  uint8_t record[kTestRecordLength] = {};
  db->found_version[0] = '\0';
  uint16_t error = CT_ReadFixedRecord(VersionFile(db), kVersionPosition, record);
  if (error != 0) return EngineStatus(error);
  DB_VersionText(static_cast<uint16_t>(record[2] | (record[3] << 8)), db->found_version);
  return nullptr;
}

inline Status WriteTestVersion(Database* db) {
  const int16_t file = VersionFile(db);
  uint8_t record[kTestRecordLength] = {};
  if (CT_ReadFixedRecord(file, kVersionPosition, record) != 0) {
    if (CT_NewFixedRecord(file) != kVersionPosition) return EngineStatus(CT_ErrorWord());
    std::memset(record, 0, sizeof(record));
  }
  const uint16_t code = DB_EncodeVersion(db->found_version);
  record[2] = static_cast<uint8_t>(code);
  record[3] = static_cast<uint8_t>(code >> 8);
  uint16_t error = CT_WriteFixedRecord(file, kVersionPosition, record);
  return error != 0 ? EngineStatus(error) : nullptr;
}

inline const DatabaseFileDef* TestDefinitions(Database* db) {
  return static_cast<TestDatabase*>(db)->defs;
}

inline constexpr DatabaseOps kTestOps = {
    DB_DestroyDatabase, DB_CloseDatabaseFiles, DB_CloseDatabase,  nullptr,         TestDefinitions,
    DB_CheckVersion,    DB_OpenDatabaseFiles,  ReadTestVersion,   WriteTestVersion};

// A PathName of the host directory in the system's notation.
inline PathName* SystemDirectory(const std::string& host_directory) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(host_directory).c_str());
  return path;
}

// Constructs a test database in `host_directory`; null with *status set when
// it could not be constructed.
inline TestDatabase* NewTestDatabase(const std::string& host_directory, const char* version,
                                     Status* status, const DatabaseFileDef* defs = kTestFiles,
                                     uint16_t base = kDbAllocateBase) {
  auto* db = new TestDatabase();
  db->ops = &kTestOps;
  db->defs = defs;
  *status = DB_InitDatabase(db, SystemDirectory(host_directory), version, base, ".TST",
                            "Test Database", "TMPTD");
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

}  // namespace orv::test
