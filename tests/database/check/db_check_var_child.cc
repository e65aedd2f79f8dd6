// Crash-test subject for the database check's look at variable-length files:
// in one update bracket of the test database it adds a 1108-byte record at
// the file's end, frees the record at the given position, adds a 300-byte
// record (which takes the freed block and splits it) and another 1108-byte
// one. Run with ORV_FAILPOINT_WRITES=K it ends after its K-th engine write.
//
// usage: db_check_var_child <host directory> <position to free>
#include <cstdlib>
#include <cstring>

#include "database/core/db_data_file.h"
#include "engine/ct_engine.h"
#include "tests/database/core/db_test_database.h"

namespace {

constexpr int16_t kVarFile = 5;

orv::Status AddRecord(orv::Database* db, uint8_t fill, uint16_t length) {
  orv::DbDataFilePtr file(orv::DB_NewDataFile(db, true, kVarFile, 1108));
  std::memset(file->buffer, fill, length);
  file->length = length;
  return orv::DB_WriteRecord(file.get());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 3) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  Status status;
  test::TestDatabase* db = test::NewTestDatabase(argv[1], "1.0a", &status);
  if (db == nullptr) return 4;
  if (DB_OpenDatabase(db) || DB_BeginUpdate(db)) return 5;
  const auto freed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  status = AddRecord(db, 0x51, 1108);
  if (!status) {
    DbDataFilePtr file(DB_NewDataFile(db, true, kVarFile, 1108));
    status = DB_ReadRecord(file.get(), freed);
    if (!status) status = DB_DeleteRecord(file.get());
  }
  if (!status) status = AddRecord(db, 0x52, 300);
  if (!status) status = AddRecord(db, 0x53, 1108);
  if (status) return 6;
  if (DB_EndUpdate(db)) return 7;
  DB_DeleteDatabase(db);
  return 0;
}
