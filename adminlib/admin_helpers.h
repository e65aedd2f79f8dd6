// Small helpers shared by the administration library's modules: bounded
// text fields, wiping secrets, and running a body inside a database's
// update bracket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/core/database.h"
#include "runtime/status.h"

namespace orv {

// At most size - 1 characters of the text; the rest of the field zero.
inline void ADMIN_PutText(char* field, size_t size, const char* text) {
  if (size == 0) return;
  std::memset(field, 0, size);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, size - 1));
}

// Zeroes memory that held a secret (not left to the optimiser).
inline void ADMIN_Wipe(void* memory, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Runs `body` inside the database's update bracket, chaining the end's status.
template <class Body>
Status ADMIN_InUpdate(Database* db, Body&& body) {
  Status status = DB_BeginUpdate(db);
  if (status) return status;
  status = body();
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

}  // namespace orv
