// One data-file operation, shared by the crash-test child (which runs it
// under the write failpoint) and the test (which counts its writes).
//   fixed-new             new record, then write it (bytes 0x5A)
//   fixed-delete P        delete the record at P
//   fixed-rewrite P       write the record at P again (bytes 0xA7)
//   var-new S L           new block of S bytes, then write L bytes 0x5A
//   var-free P            free the block at P
//   var-rewrite P L       write L bytes 0xA7 into the block at P
// The file is engine file number 1. Returns the engine error (0 = done).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"

namespace orv::test {

inline uint16_t RunDataOp(const std::string& op, uint32_t a, uint32_t b) {
  const int16_t file = 1;
  if (op == "fixed-new") {
    uint32_t p = CT_NewFixedRecord(file);
    if (p == 0) return CT_ErrorWord();
    std::vector<uint8_t> record(CT_GetFile(file)->header.record_length, 0x5A);
    return CT_WriteFixedRecord(file, p, record.data());
  }
  if (op == "fixed-delete") return CT_DeleteFixedRecord(file, a);
  if (op == "fixed-rewrite") {
    std::vector<uint8_t> record(CT_GetFile(file)->header.record_length, 0xA7);
    return CT_WriteFixedRecord(file, a, record.data());
  }
  if (op == "var-rewrite") {
    std::vector<uint8_t> data(b, 0xA7);
    return CT_WriteVarRecord(file, a, data.data(), b);
  }
  if (op == "var-new") {
    uint32_t p = CT_NewVarRecord(file, a);
    if (p == 0) return CT_ErrorWord();
    std::vector<uint8_t> data(b, 0x5A);
    return CT_WriteVarRecord(file, p, data.data(), b);
  }
  if (op == "var-free") return CT_FreeVarRecord(file, a);
  return 0xFFFF;
}

}  // namespace orv::test
