// Record-table additions of the administration program on the System
// Control Database: ordered storing of notification recipients, the library
// name of a media set and the filter on it, the test whether a working record
// was changed, and a library's default rotation record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "database/control/notify_record.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

// DB-30: a record with the same key values exists ("%hu%s%s": data file,
// database name, directory; the key as extra data).
inline constexpr StatusCode kDbDuplicateRecord = 0x8001E;

// Recipients (stored identifiers 111 and up) in ascending order of user
// name, then server name, both case-blind.
inline constexpr int16_t kNotifyFirstRecipientStored = 111;

inline constexpr size_t kLibraryNameMax = 16;
inline constexpr uint32_t kRotationHanoi = 1;

// The recipient order: < 0, 0 or > 0 as `a` stands before, with or after `b`.
int DB_CompareRecipients(const DbNotifyRecord& a, const DbNotifyRecord& b);

// Writes the working DBNOTIFY record into its place in the recipient order,
// renumbering the recipients behind it; DB-30 for a recipient of the same
// user and server.
Status DB_StoreNotify(DbTable* table, int unused = 0);

// The library a media-set label belongs to: the text before the first ':',
// else the label less its last two characters; empty when longer than 16
// characters or when the label is shorter than two.
std::string DB_MediaSetLibraryName(const char* label, size_t label_size);
// Adds a filter (priority 10) passing the media sets of the library `name`.
void DB_FilterMediaSetByName(DbTable* table, const char* name);

// For-each callback over DBMEDIA_SET records (after a library is renamed):
// a set in use (sequence above 0) is written with sequence 0 and every
// medium of the set is retired. The working record keeps its former
// sequence in memory.
Status DB_ResetMediaSetCallback(DbTable* table, uint32_t* stop, void* context);

// True when the table has no before image or the working record differs
// from it in length or bytes.
bool DB_IsRecordModified(const DbTable* table);

// Puts the working record's changes onto the record as it is stored now
// (under the caller's update lock): the bytes in which the working record
// differs from its before image are laid over the stored record, which
// becomes the before image; the rest is what is stored, not the older copy
// read at load. A table without a before image, or whose record is no
// longer stored under the before image's key, is left as it is.
Status DB_MergeOntoStored(DbTable* table);

// Fills the working DBROTATION record with the defaults of a Tower of Hanoi
// (type 1) or GFS (any other type) rotation of the database's current library.
void DB_DefaultRotation(DbTable* table, uint32_t rotation_type);

}  // namespace orv
