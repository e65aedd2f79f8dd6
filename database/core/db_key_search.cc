// Searching, adding and removing key values in the engine's indexes.
#include <cstring>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

// Must agree with the size DB_InitKey allocates, because the searches copy this many bytes into
// and out of key->value.
uint32_t ValueSize(const DBKEY* key) {
  return key->key_length + (key->allows_dups != 0 ? 4u : 0u);
}

// Room for any key value with its position: the engine's longest key.
constexpr uint32_t kValueRoom = kCtMaxKeyLength + 4;

// A DB-n naming the key's index ("%hu%s%s") with the value's bytes attached.
Status KeyStatus(StatusCode code, const DBKEY* key) {
  return STATUS_New(code, STATUS_NewExtraData(key->value, key->key_length), "%hu%s%s",
                    static_cast<uint16_t>(DB_KeyFileNumber(key)), DB_DisplayName(key->database),
                    DB_DirectoryText(key->database));
}

// CT-n followed by the DB-n of the operation.
Status EngineKeyStatus(uint16_t error, StatusCode code, const DBKEY* key) {
  Status status = DB_EngineStatus(error);
  STATUS_Chain(&status, KeyStatus(code, key));
  if (DB_IsFileDamageError(error)) {
    STATUS_Chain(&status, DB_DamagedFileStatus(key->database, DB_KeyFileNumber(key)));
  }
  return status;
}

// For values turned away before the engine is asked, so the chain holds no CT-n.
Status RefusedStatus(StatusCode code, const DBKEY* key) {
  Status status = STATUS_New(kDbKeyRefused, nullptr, "");
  STATUS_Chain(&status, KeyStatus(code, key));
  return status;
}

using EngineSearch = uint32_t (*)(int16_t file, const uint8_t* key, uint8_t* out_key,
                                   uint16_t out_size);

// The first value not below the key (the engine's own call takes a const key).
uint32_t FirstNotBelow(int16_t file, const uint8_t* key, uint8_t* out, uint16_t out_size) {
  return CT_FindKeyGreaterOrEqual(file, key, out, out_size);
}

// kHere searches from the key's current value and position; the other two overwrite both with the
// lowest or highest possible.
enum class Start { kHere, kLowest, kHighest };

// The loop shared by the four stepping searches: the first search, then the
// following one while the validity rule refuses what was found.
Status Step(DBKEY* key, Start start, EngineSearch first, EngineSearch following) {
  // Each round copies the entry found into the key, lets the validity rule judge it, and searches
  // on from there if it is refused. Entries of other tables in a shared index are thus passed one
  // by one: a walk with prefix 5 that has left its last entry reads on through prefix 6 and above
  // until an entry is accepted or the index ends with DB-1.
  key->in_index = 0;
  const uint32_t size = ValueSize(key);
  // Guards the fixed-size stack buffers below, and returns before the key's value is touched.
  if (size > kValueRoom) return RefusedStatus(kDbKeySearchFailed, key);
  uint8_t saved[kValueRoom];
  std::memcpy(saved, key->value, size);
  if (start == Start::kLowest) {
    std::memset(key->value, 0x00, size);
    key->position = 0;
  } else if (start == Start::kHighest) {
    std::memset(key->value, 0xFF, size);
    key->position = 0xFFFFFFFF;
  }
  // With duplicates the position is part of what is searched for, so a step from a value at
  // position 5 can reach the same value at position 9.
  DB_AppendKeyPosition(key);

  const int16_t file = DB_KeyFileNumber(key);
  uint8_t found[kValueRoom] = {};
  const auto found_size = static_cast<uint16_t>(size);
  uint32_t position = first(file, key->value, found, found_size);
  Status status;
  for (;;) {
    // Checked before the position, so that an engine failure is not reported as DB-1.
    if (uint16_t error = CT_ErrorWord(); error != 0) {
      status = EngineKeyStatus(error, kDbKeySearchFailed, key);
      break;
    }
    if (position == 0) {
      status = KeyStatus(kDbNotFound, key);
      break;
    }
    // The rule looks at key->value, and the following search starts from it, so the entry must be
    // copied in before either runs.
    std::memcpy(key->value, found, size);
    key->position = position;
    if (key->validity(key)) {
      key->in_index = 1;
      return nullptr;
    }
    position = following(file, key->value, found, found_size);
  }
  std::memcpy(key->value, saved, size);
  key->position = position;  // 0 after DB-1 or an engine failure
  return status;
}

}  // namespace

// The rule is checked first, so a value outside the table never reaches the engine.
Status DB_FindKey(DBKEY* key) {
  key->in_index = 0;
  key->position = 0;
  if (!key->validity(key)) return RefusedStatus(kDbKeySearchFailed, key);
  const int16_t file = DB_KeyFileNumber(key);
  uint32_t position;
  if (key->allows_dups == 0) {
    position = CT_FindKeyEqual(file, key->value);
  } else {
    // Position 0 after the value starts the search before every entry of it.
    DB_AppendKeyPosition(key);
    if (ValueSize(key) > kValueRoom) return RefusedStatus(kDbKeySearchFailed, key);
    uint8_t found[kValueRoom] = {};
    position = CT_FindKeyGreaterOrEqual(file, key->value, found,
                                        static_cast<uint16_t>(ValueSize(key)));
    // The search may land on a later value: looking for AB can find AC, which must count as not
    // found. Only the key-length bytes are compared, since the position bytes of a real entry
    // differ from the 0 searched for.
    if (position != 0 && std::memcmp(found, key->value, key->key_length) == 0) {
      std::memcpy(key->value, found, ValueSize(key));
    } else {
      position = 0;
    }
  }
  if (uint16_t error = CT_ErrorWord(); error != 0) {
    return EngineKeyStatus(error, kDbKeySearchFailed, key);
  }
  if (position == 0) return KeyStatus(kDbNotFound, key);
  key->position = position;
  key->in_index = 1;
  return nullptr;
}

// The first search also accepts an equal value, or an all-zero entry would be missed. The
// following ones must be strict, or a refused entry would be found again without end. DB_LastKey
// does the same from the other end.
Status DB_FirstKey(DBKEY* key) {
  return Step(key, Start::kLowest, FirstNotBelow, CT_FindKeyGreater);
}

Status DB_NextKey(DBKEY* key) {
  return Step(key, Start::kHere, CT_FindKeyGreater, CT_FindKeyGreater);
}

Status DB_LastKey(DBKEY* key) {
  return Step(key, Start::kHighest, CT_FindKeyLessOrEqual, CT_FindKeyLess);
}

Status DB_PrevKey(DBKEY* key) {
  return Step(key, Start::kHere, CT_FindKeyLess, CT_FindKeyLess);
}

Status DB_AddKeyValue(DBKEY* key) {
  // Trusts in_index, so whoever changes the value must clear it, as DB_FillKey does.
  if (key->in_index != 0) return nullptr;
  // A skipped zero value returns success but leaves in_index clear.
  if (key->write_zeros == 0 && DB_KeyIsEmpty(key) != 0) return nullptr;
  if (!key->validity(key)) return RefusedStatus(kDbKeyAddFailed, key);
  DB_AppendKeyPosition(key);
  if (uint16_t error = CT_AddKey(DB_KeyFileNumber(key), key->value, key->position); error != 0) {
    return EngineKeyStatus(error, kDbKeyAddFailed, key);
  }
  key->in_index = 1;
  return nullptr;
}

Status DB_DeleteKeyValue(DBKEY* key) {
  // Keeps a table from removing an entry that its rule assigns to another table in the same index.
  if (!key->validity(key)) return RefusedStatus(kDbKeyRemoveFailed, key);
  const int16_t file = DB_KeyFileNumber(key);
  uint16_t error;
  if (key->allows_dups == 0) {
    // The entry of the value goes, whatever position it has.
    error = CT_DeleteUniqueKey(file, key->value) != 0 ? 0 : CT_ErrorWord();
  } else {
    DB_AppendKeyPosition(key);
    error = CT_DeleteKey(file, key->value, key->position);
  }
  if (error != 0) return EngineKeyStatus(error, kDbKeyRemoveFailed, key);
  key->in_index = 0;
  return nullptr;
}

Status DB_DeleteKey(DBKEY* key) {
  Status status = DB_DeleteKeyValue(key);
  // The engine's code sits in the chain beneath DB-9, so the chain is searched for it. Other
  // failures are passed on unchanged.
  if (status && STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyNotFound))) {
    status.reset();
    key->in_index = 0;
  }
  return status;
}

// With duplicates the position is part of the value searched for, so a hit is the key's own entry.
// Without them the positions are compared: an entry leading to 7 is not that of a key at position
// 9. in_index is not updated.
Status DB_HasOwnEntry(DBKEY* key, bool* present) {
  DB_AppendKeyPosition(key);
  const uint32_t found = CT_FindKeyEqual(DB_KeyFileNumber(key), key->value);
  if (uint16_t error = CT_ErrorWord(); error != 0) {
    *present = false;
    return DB_EngineStatus(error);
  }
  *present = found != 0 && (key->allows_dups != 0 || found == key->position);
  return nullptr;
}

}  // namespace orv
