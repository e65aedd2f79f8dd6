// One joined write group of the engine over a table's data file, the index
// files of its keys and, where given, one more data file, for the object's
// scope: a writer killed anywhere inside leaves them all as they were, or,
// past the commit, all as it made them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_table.h"
#include "engine/ct_engine.h"

namespace orv {

class DbTableWriteGroup {
 public:
  explicit DbTableWriteGroup(DbTable* table, const DbDataFile* also = nullptr) {
    int16_t files[kMaxFiles];
    size_t count = 0;
    files[count++] = DB_DataFileNumber(table->record);
    for (DBKEY** key = table->keys; *key != nullptr && count < kMaxFiles - 1; ++key) {
      files[count++] = DB_KeyFileNumber(*key);
    }
    if (also != nullptr) files[count++] = DB_DataFileNumber(also);
    begun_ = CT_BeginJointGroup(files, count) == 0;
  }
  ~DbTableWriteGroup() {
    if (begun_) CT_EndJointGroup();
  }
  DbTableWriteGroup(const DbTableWriteGroup&) = delete;
  DbTableWriteGroup& operator=(const DbTableWriteGroup&) = delete;

 private:
  static constexpr size_t kMaxFiles = 16;
  bool begun_ = false;
};

}  // namespace orv
