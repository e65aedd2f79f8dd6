// Fixture for the tests of the media, session, volume and job operations: a
// System Control Database created in a scratch directory, open and inside
// an update bracket, with "LIB" as its current library, made the process's
// control database; reported statuses are collected instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_status.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/control/session_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "foundation/password.h"
#include "foundation/status_routing.h"
#include "tests/database/control/scd_fixture.h"

namespace orv::test {

// Gives a test four tables over one open database, each a cursor with its own current key, filters
// and working record. The builders fill plain structs, the Add functions encode them into a
// working record and write it, and the Read functions find them again by identifier. ReadMedium
// works through media_ itself and moves it, whereas ReadSession and ReadVolume use a table of
// their own. SetUp also replaces two process-wide settings, the control database and the status
// router, and TearDown puts the former values back before the database goes away.
class MediaDbTest : public ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    DB_SetCurrentLibrary(db_, "LIB");
    before_control_ = DB_SetProcessControlDatabase(db_);
    // The list is static and outlives a test, so it is emptied before the new router can add to
    // it.
    reported_.clear();
    // The lambda captures nothing and reaches reported_ only because that member is static. Each
    // call adds one entry: the codes of the whole chain, head first.
    before_router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
      std::vector<StatusCode> codes;
      for (StatusObject* s = chain; s != nullptr; s = s->next) codes.push_back(s->code);
      reported_.push_back(codes);
      return chain->code;
    });
    media_ = DB_NewMediaTable(db_, kMediaIdKey);
    sessions_ = DB_NewSessionTable(db_, kSessionMediaKey);
    volumes_ = DB_NewVolumeTable(db_, kVolumeIdKey);
    sets_ = DB_NewMediaSetTable(db_, kMediaSetIdKey);
  }
  void TearDown() override {
    // Tables go first, while the database they were made on still exists; the base TearDown
    // deletes that.
    for (DbTable* t : {media_, sessions_, volumes_, sets_}) DB_DeleteTable(t);
    EH_SetStatusRouter(before_router_);
    DB_SetProcessControlDatabase(before_control_);
    // A test may have ended the bracket itself, so it is ended here only while the count shows it
    // open.
    if (db_ != nullptr && db_->update_count > 0) (void)DB_EndUpdate(db_);
    ScdTest::TearDown();
  }

  // Fields not set here stay zero: the medium is in set 0, not retired, not suspect and has no
  // space in use.
  static DbMediaRecord Medium(uint16_t id, const char* label) {
    DbMediaRecord m{};
    m.identifier = id;
    DB_SetFieldText(m.label, label);
    DB_SetFieldText(m.prefix, "{SIDNA}");
    m.overwrite_type = kOverwriteFollowing;
    return m;
  }
  static DbSessionRecord Session(uint16_t media, uint16_t id, int16_t volume,
                                 uint16_t op_code = 0x1106) {
    DbSessionRecord s{};
    s.media_id = media;
    s.identifier = id;
    s.volume_id = volume;
    s.op_code = op_code;
    // Starts in the rotation, so that an operation which takes the session out leaves a visible
    // change.
    s.rotation_bit = 1;
    std::snprintf(s.label, sizeof(s.label), "S%u", id);
    return s;
  }
  static DbVolumeRecord Volume(int16_t id, const char* name = "VOL", int32_t ts = 0) {
    DbVolumeRecord v{};
    v.identifier = id;
    // The sequence follows the identifier, so volumes with different identifiers differ in both.
    v.sequence = id;
    v.target_service_id = ts;
    DB_SetFieldText(v.resource_name, name);
    return v;
  }

  template <class Record, void (*Put)(DbTable*, const Record&)>
  static Status AddTo(DbTable* table, const Record& record) {
    // The reset makes the write add a new record instead of changing the one the table last stood
    // on, so one table can add many in a row.
    DB_ResetTableRecord(table);
    Put(table, record);
    return DB_WriteTableRecord(table);
  }
  Status AddMedium(const DbMediaRecord& m) { return AddTo<DbMediaRecord, DB_PutMedia>(media_, m); }
  Status AddSession(const DbSessionRecord& s) {
    return AddTo<DbSessionRecord, DB_PutSession>(sessions_, s);
  }
  Status AddVolume(const DbVolumeRecord& v) {
    return AddTo<DbVolumeRecord, DB_PutVolume>(volumes_, v);
  }
  Status AddSet(uint16_t id, int16_t sequence) {
    DbMediaSetRecord set{};
    set.identifier = id;
    set.sequence = sequence;
    return AddTo<DbMediaSetRecord, DB_PutMediaSet>(sets_, set);
  }
  void AddArchive(const char* library, uint8_t separate) {
    DbTable* table = DB_NewArchiveTable(db_, kScdTypeCodeKey);
    DbArchiveRecord a{};
    DB_SetFieldText(a.library_name, library);
    a.separate_archives = separate;
    DB_ResetTableRecord(table);
    DB_EncodeArchive(a, table->record->buffer);
    // The encoder is given only the buffer, so the record's length has to be set by hand before
    // the write.
    table->record->length = kArchiveRecordLength;
    EXPECT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }
  void AddTs(uint32_t id, const char* tsa, const char* ts, const char* user,
             const char* password, uint8_t default_login) {
    DbTable* table = DB_NewTsTable(db_, kTsKey);
    DbTsRecord r{};
    r.identifier = id;
    DB_SetFieldText(r.tsa_name, tsa);
    DB_SetFieldText(r.ts_name, ts);
    DB_SetFieldText(r.login_user_name, user);
    // The record holds the scrambled form, not the plain text passed in.
    PWD_Scramble(password, r.password);
    r.use_default_login = default_login;
    DB_ResetTableRecord(table);
    DB_PutTs(table, r);
    EXPECT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }

  // Reads records back by their identifier key; false when absent.
  bool ReadMedium(uint16_t id, DbMediaRecord* out) {
    // The test may have left another key selected. Afterwards media_ stays on the identifier key,
    // and its former working record is lost.
    DB_SelectKey(media_, kMediaIdKey);
    DbMediaRecord key{};
    key.identifier = id;
    DB_PutMedia(media_, key);
    if (!DB_FindRecord(media_, DB_FindKey, nullptr).ok()) return false;
    *out = DB_GetMedia(media_);
    return true;
  }
  bool ReadSession(uint16_t id, DbSessionRecord* out) {
    // A separate table leaves the key, filters and working record of sessions_ as the test set
    // them.
    DbTable* t = DB_NewSessionTable(db_, kSessionIdKey);
    DbSessionRecord key{};
    key.identifier = id;
    DB_PutSession(t, key);
    const bool found = DB_FindRecord(t, DB_FindKey, nullptr).ok();
    if (found) *out = DB_GetSession(t);
    DB_DeleteTable(t);
    return found;
  }
  bool ReadVolume(int16_t id, DbVolumeRecord* out) {
    DbTable* t = DB_NewVolumeTable(db_, kVolumeIdKey);
    DbVolumeRecord key{};
    key.identifier = id;
    DB_PutVolume(t, key);
    const bool found = DB_FindRecord(t, DB_FindKey, nullptr).ok();
    if (found) *out = DB_GetVolume(t);
    DB_DeleteTable(t);
    return found;
  }
  // Identifiers of the session walk along key 10 (or the table's key).
  std::vector<uint16_t> SessionIds(DbTable* table) {
    // Order and content depend on the key and filters the table has at the time of the call.
    std::vector<uint16_t> ids;
    Status s = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      ids.push_back(DB_GetSession(t).identifier);
      return nullptr;
    });
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    return ids;
  }

  SystemControlDatabase* db_ = nullptr;
  SystemControlDatabase* before_control_ = nullptr;
  StatusRouter before_router_ = nullptr;
  DbTable* media_ = nullptr;
  DbTable* sessions_ = nullptr;
  DbTable* volumes_ = nullptr;
  DbTable* sets_ = nullptr;
  static inline std::vector<std::vector<StatusCode>> reported_;
};

}  // namespace orv::test
