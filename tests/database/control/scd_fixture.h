// Fixture for tests of the System Control Database and its record types: a
// database of the current version created in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/control/system_control_db.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/captured_output.h"

namespace orv::test {

// A constructed System Control Database object over the host directory.
inline SystemControlDatabase* NewScd(const std::string& host_directory, Status* status,
                                     const char* version = kScdCurrentVersion) {
  return DB_NewSystemControlDatabase(SystemDirectory(host_directory), version, 0, kScdExtension,
                                     status);
}

// A new table of a record type, made by its Init function.
template <void (*Init)(DbTable*, Database*, int16_t)>
DbTable* Made(Database* db, int16_t key) {
  DbTable* table = DB_AllocTable();
  Init(table, db, key);
  return table;
}

class ScdTest : public DbTest {
 protected:
  void TearDown() override {
    for (SystemControlDatabase* db : scds_) DB_DeleteDatabase(db);
    scds_.clear();
    DbTest::TearDown();
  }

  SystemControlDatabase* MakeScd(const char* version = kScdCurrentVersion) {
    Status status;
    SystemControlDatabase* db = NewScd(dir_, &status, version);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    if (db != nullptr) scds_.push_back(db);
    return db;
  }
  void Drop(SystemControlDatabase* db) {
    std::erase(scds_, db);
    DB_DeleteDatabase(db);
  }

  // A set created on disk; the bracket is ended and the files are closed.
  SystemControlDatabase* CreatedScd() {
    SystemControlDatabase* db = MakeScd();
    if (db == nullptr) return nullptr;
    Status status = DB_CreateDatabase(db);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    return db;
  }

  // A set created on disk, its files open and inside an update bracket the
  // test ends; null (with a failure) when a step fails.
  SystemControlDatabase* UpdatingScd() {
    SystemControlDatabase* db = CreatedScd();
    if (db == nullptr) return nullptr;
    Status status = DB_OpenDatabaseFiles(db);
    if (status.ok()) status = DB_BeginUpdate(db);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return status.ok() ? db : nullptr;
  }

  // Writes `bytes` as a new record through the table; the status of the write.
  static Status Add(DbTable* table, const std::vector<uint8_t>& bytes) {
    DB_ResetTableRecord(table);
    std::memset(table->record->buffer, 0, table->record->max_length);
    std::memcpy(table->record->buffer, bytes.data(), bytes.size());
    table->record->length = table->record->max_length;
    return DB_WriteTableRecord(table);
  }

  std::vector<SystemControlDatabase*> scds_;
};

// Record bytes written field by field at their offsets.
struct RecordBytes {
  explicit RecordBytes(size_t length) : bytes(length, 0) {}
  RecordBytes& U8(size_t at, uint8_t v) {
    bytes.at(at) = v;
    return *this;
  }
  RecordBytes& U16(size_t at, uint16_t v) {
    bytes.at(at) = static_cast<uint8_t>(v);
    bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  RecordBytes& U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  RecordBytes& Text(size_t at, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) bytes.at(at + i) = static_cast<uint8_t>(text[i]);
    return *this;
  }
  RecordBytes& Raw(size_t at, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes.at(at + i) = data[i];
    return *this;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace orv::test
