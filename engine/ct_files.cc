// Creating, opening and closing engine files.
#include <cstring>
#include <vector>

#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "engine/ct_validate.h"
#include "platform/errors.h"

namespace orv {

using ct::E;
using ct::Engine;
using ct::Fail;
using ct::InTable;
using ct::OsOpen;
using ct::StampFile;

namespace {

// Clears a block but keeps its own number, which is its index in the table. The handle is
// overwritten without being closed, so a caller holding an open one must close it first.
void ResetBlock(CtFileBlock* b) {
  int16_t number = b->file_number;
  std::memset(b, 0, sizeof(*b));
  b->file_number = number;
  b->host_number = number;
  b->handle = platform::kNoEngineHandle;
  b->state = kCtFree;
}

// Marks a host and its members free.
void FreeSet(CtFileBlock* host) {
  Engine& e = E();
  // The member count is read from the host's header, so the host has to be reset last. A host at 4
  // with 3 members covers numbers 5 to 7.
  int last = host->file_number + (host->header.file_type == kCtIndexFile ? host->header.member_count : 0);
  for (int n = host->file_number + 1; n <= last && n < e.file_count; ++n) {
    // Only blocks that name this host are touched, so a neighbouring file's block survives even if
    // it falls within the range.
    if (e.files[n].host_number == host->file_number && e.files[n].state != kCtFree) {
      ResetBlock(&e.files[n]);
    }
  }
  ResetBlock(host);
}

// Accepts 1 to 131 bytes, which leaves room for the closing zero. A null, empty or longer name
// also sets the system error number, so that a caller asking CT_LastSystemErrno does not get one
// from an earlier failure.
bool CopyName(CtFileBlock* b, const char* name) {
  size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length == 0 || length > kCtMaxFileName) {
    E().last_errno = platform::kErrNameTooLong;
    E().last_share_conflict = false;
    return false;
  }
  std::memset(b->name, 0, sizeof(b->name));
  std::memcpy(b->name, name, length);
  return true;
}

// Existence test and creation shared by data and index files.
uint16_t CreateHandle(CtFileBlock* b, const char* name, uint16_t mode, uint16_t exists_error,
                      uint16_t create_error) {
  if (!CopyName(b, name)) return create_error;
  // The probe opens without creating: success means the file is there, and it is closed again
  // untouched.
  platform::EngineHandle probe = OsOpen(b->name, mode, false);
  if (probe != platform::kNoEngineHandle) {
    platform::EngineClose(probe);
    // The probe is closed directly and not through CloseHandle, so its place in the count of
    // non-permanent handles is given back here.
    if (!(mode & kCtModePermanent)) --E().open_handles;
    return exists_error;
  }
  b->handle = OsOpen(b->name, mode, true);
  if (b->handle == platform::kNoEngineHandle) {
    // A file that exists but could not be opened by the probe shows itself only now, when creation
    // is refused, and is still reported as existing.
    return E().last_errno == platform::kErrExist ? exists_error : create_error;
  }
  ct::CacheAttach(b, mode, true);
  return 0;
}

// Writes a new file's header area (zeros) with its header image at the start.
uint16_t WriteNewHeaderArea(CtFileBlock* b, uint32_t area) {
  // The area is at least 128 bytes for data files and one node for the others, so the 64-byte
  // header fits. In an index the places of the member headers stay zero until members are added.
  std::vector<uint8_t> bytes(area, 0);
  EncodeCtFileHeader(b->header, bytes.data());
  if (!ct::WriteAt(b, 0, bytes.data(), area)) return kCtWriteFailed;
  return 0;
}

// A failed creation leaves no half-made file behind in the tables.
uint16_t AbandonCreate(CtFileBlock* b, uint16_t error) {
  // Closing comes first because the reset would lose the handle.
  if (b->handle != platform::kNoEngineHandle) ct::CloseHandle(b);
  ResetBlock(b);
  return Fail(error);
}

uint16_t CloseCommon(int16_t file, bool flush) {
  Engine& e = E();
  if (!InTable(file)) return Fail(kCtFileNumberRange);
  CtFileBlock* b = &e.files[file];
  if (b->state == kCtFree) return Fail(kCtNotOpen);
  if (b->host_number != file || b->state == kCtMemberReserved) return Fail(kCtBadMember);
  // A virtually closed file only gives its numbers back; no handle is closed on this path.
  if (b->state == kCtVirtuallyClosed) {
    FreeSet(b);
    return 0;
  }
  if (flush) {
    // Node buffers may belong to the host or to any member, so the range spans the whole set. Only
    // an index file has members; for other types it is the one number.
    int last = file + (b->header.file_type == kCtIndexFile ? b->header.member_count : 0);
    ct::DropNodeBuffers(file, static_cast<int16_t>(last));
  }
  // The result is kept while the set is freed. Even when closing fails, the file numbers become
  // free for another file and the caller learns of it only through the error.
  bool closed = ct::CloseHandle(b);
  FreeSet(b);
  return closed ? 0 : Fail(kCtCloseFailed);
}

}  // namespace

uint16_t CT_CreateDataFile(int16_t file, const char* name, uint16_t record_length,
                           uint16_t extension_size, uint16_t mode) {
  Engine& e = E();
  ct::Begin();
  if (!InTable(file)) return Fail(kCtFileNumberRange);
  CtFileBlock* b = &e.files[file];
  if (b->state != kCtFree) return Fail(kCtInUse);

  CtFileHeader h{};
  uint32_t area;
  if (mode & kCtModeVariable) {
    // A variable-length file keeps a free-space index with 6-byte keys and duplicates, so its
    // header needs index geometry, and its header area is one node.
    uint16_t error = CtSetIndexGeometry(&h, e.node_size, 6, true);
    if (error != 0) return Fail(error);
    area = e.node_size;
    h.file_type = kCtVarDataFile;
  } else {
    if (record_length < 5) return Fail(kCtRecordTooShort);
    area = CtFixedHeaderArea(record_length);
    h.file_type = kCtFixedDataFile;
  }
  h.version = kCtVersion;
  h.record_length = record_length;
  h.extension_size = extension_size;
  h.mode = mode;
  h.duplicates = 1;
  // Both ends are offsets of a last byte, not lengths: for records of 100 bytes the area is 200
  // and the ends are 199.
  h.logical_end = area - 1;
  h.physical_end = area - 1;

  uint16_t error = CreateHandle(b, name, mode, kCtDataExists, kCtDataCreateFailed);
  // No handle is open after this failure, so clearing the copied name is enough.
  if (error != 0) {
    ResetBlock(b);
    return Fail(error);
  }
  // The header must be in the block before the area is written: the write encodes it from there,
  // and closing after a failed write needs its mode.
  b->header = h;
  b->state = kCtOpen;
  b->scan_node = 0;
  b->scan_entry = 0;
  error = WriteNewHeaderArea(b, area);
  if (error != 0) return AbandonCreate(b, error);
  StampFile(b);
  return 0;
}

uint16_t CT_CreateIndexFile(int16_t file, const char* name, uint16_t key_length,
                            uint8_t key_type, uint8_t duplicates, uint16_t members,
                            uint16_t extension_size, uint16_t mode) {
  Engine& e = E();
  ct::Begin();
  if (members > kCtMaxMembers) return Fail(kCtBadMember);
  // The host and its members take consecutive numbers. The range of each is checked before any
  // state is looked at, so the second loop stays inside the table.
  for (int n = file; n <= file + members; ++n) {
    if (!InTable(n)) return Fail(kCtFileNumberRange);
  }
  for (int n = file; n <= file + members; ++n) {
    if (e.files[n].state != kCtFree) return Fail(kCtInUse);
  }
  CtFileHeader h{};
  uint16_t error = CtSetIndexGeometry(&h, e.node_size, key_length, duplicates != 0);
  if (error != 0) return Fail(error);
  if (key_type > 1) return Fail(kCtBadKeyType);
  uint32_t area = CtIndexHeaderArea(members, e.node_size);
  h.version = kCtVersion;
  h.extension_size = extension_size;
  h.mode = mode;
  h.file_type = kCtIndexFile;
  h.key_type = key_type;
  h.duplicates = duplicates != 0 ? 1 : 0;
  h.member_count = members;
  h.logical_end = area - 1;
  h.physical_end = area - 1;

  CtFileBlock* b = &e.files[file];
  error = CreateHandle(b, name, mode, kCtIndexExists, kCtIndexCreateFailed);
  if (error != 0) {
    ResetBlock(b);
    return Fail(error);
  }
  b->header = h;
  b->state = kCtOpen;
  error = WriteNewHeaderArea(b, area);
  if (error != 0) return AbandonCreate(b, error);
  // Members are reserved only once the header area is written, so a failed creation has just the
  // host's block to clear. A reserved number counts as in use for other files until
  // CT_AddIndexMember fills it.
  for (int k = 1; k <= members; ++k) {
    CtFileBlock* m = &e.files[file + k];
    ResetBlock(m);
    m->host_number = file;
    m->state = kCtMemberReserved;
  }
  StampFile(b);
  return 0;
}

uint16_t CT_AddIndexMember(int16_t host, uint16_t key_length, uint8_t key_type,
                           uint8_t duplicates, uint16_t member) {
  ct::Begin();
  CtFileBlock* b = CT_GetFile(host);
  if (b == nullptr) return E().error;
  if (b->header.file_type != kCtIndexFile) return Fail(kCtWrongFileType);
  // The first test refuses a member's number passed as the host; member numbers run from 1 to the
  // count fixed at creation.
  if (b->host_number != host || member < 1 || member > b->header.member_count) {
    return Fail(kCtBadMember);
  }
  CtFileBlock* m = &E().files[host + member];
  // A member can be defined once: afterwards its state is open, not reserved, and a second call
  // ends here.
  if (m->state != kCtMemberReserved) return Fail(kCtInUse);
  CtFileHeader h{};
  uint16_t error = CtSetIndexGeometry(&h, E().node_size, key_length, duplicates != 0);
  if (error != 0) return Fail(error);
  if (key_type > 1) return Fail(kCtBadKeyType);
  h.version = kCtVersion;
  h.mode = 0xFFFF;
  h.extension_size = 0xFFFF;
  h.member_count = 0xFFFF;
  h.member_number = member;
  h.file_type = kCtIndexFile;
  h.key_type = key_type;
  h.duplicates = duplicates != 0 ? 1 : 0;
  // File ends and growth belong to the host; a member's header holds filled-up values in these
  // fields instead.
  h.logical_end = 0xFFFFFFFF;
  h.physical_end = 0xFFFFFFFF;
  m->header = h;
  m->host_number = host;
  m->handle = platform::kNoEngineHandle;
  m->state = kCtOpen;
  m->scan_node = 0;
  m->scan_entry = 0;
  // The write goes through the host's block, as a member has no handle of its own.
  error = CT_WriteHeader(b);
  return error != 0 ? Fail(error) : 0;
}

uint16_t CT_OpenFile(int16_t file, const char* name, uint16_t mode) {
  Engine& e = E();
  ct::Begin();
  if (!InTable(file)) return Fail(kCtFileNumberRange);
  CtFileBlock* b = &e.files[file];
  if (b->state != kCtFree) return Fail(kCtInUse);
  if (!CopyName(b, name)) {
    ResetBlock(b);
    return Fail(kCtOpenFailed);
  }
  b->handle = OsOpen(b->name, mode, false);
  if (b->handle == platform::kNoEngineHandle) {
    ResetBlock(b);
    return Fail(kCtOpenFailed);
  }
  b->header.mode = mode;  // so that the handle count below knows its kind
  ct::CacheAttach(b, mode, false);

  // Clears the host's block only, so it serves just until the member blocks are filled in below.
  // The handle is closed before the block is reset.
  auto fail = [&](uint16_t error) {
    ct::CloseHandle(b);
    ResetBlock(b);
    return Fail(error);
  };

  // A writer killed inside a group of writes: an opening for writing undoes
  // the group; any other reads the journal's old bytes (ct_journal.h).
  const bool writable = (mode & kCtModeReadOnly) == 0;
  // This has to come before the header is read, since a header left from the middle of a group may
  // not match the rest of the file.
  if (uint16_t error = ct::UndoLeftGroup(b, writable); error != 0) return fail(error);

  uint8_t bytes[kCtHeaderSize];
  if (!ct::ReadAt(b, 0, bytes, kCtHeaderSize)) {
    // A reader of a file a dead writer left inside a group whose journal is
    // damaged is told so.
    return fail(E().error == kCtJournalDamaged ? kCtJournalDamaged : kCtReadFailed);
  }
  CtFileHeader h = DecodeCtFileHeader(bytes);
  // Checked before the member count is used, because that count sets how many headers are read and
  // how many file numbers are taken.
  if (uint16_t error = ct::CheckHostHeader(h, e.node_size); error != 0) return fail(error);

  uint16_t members = h.file_type == kCtIndexFile ? h.member_count : 0;
  // Member headers are gathered outside the tables, so a damaged one can still refuse the opening
  // without any member block having been changed.
  std::vector<CtFileHeader> member_headers(members);
  for (int k = 1; k <= members; ++k) {
    // Member k has its header at 64 * k, so member 2 is read from offset 128.
    if (!ct::ReadAt(b, kCtHeaderSize * k, bytes, kCtHeaderSize)) {
      return fail(kCtReadFailed);
    }
    member_headers[k - 1] = DecodeCtFileHeader(bytes);
    uint16_t error = ct::CheckMemberHeader(h, member_headers[k - 1], static_cast<uint16_t>(k));
    if (error != 0) return fail(error);
  }
  // How many numbers the file needs is known only from its header, so the numbers after the host's
  // are checked here and not on entry.
  for (int k = 1; k <= members; ++k) {
    if (!InTable(file + k)) return fail(kCtFileNumberRange);
    if (e.files[file + k].state != kCtFree) return fail(kCtInUse);
  }

  // The file's type decides this bit, whatever the caller passed. It is added before the
  // comparison below: a file stored with mode 0x005 and opened with 0x001 compares as 0x005 and
  // needs no rewrite.
  if (h.file_type == kCtVarDataFile) mode |= kCtModeVariable;
  // A read-only opening leaves the stored mode as it was, so the file keeps the last mode that
  // could write.
  bool rewrite = mode != h.mode && !(mode & kCtModeReadOnly);
  h.mode = mode;
  b->header = h;
  b->state = kCtOpen;
  b->scan_node = 0;
  b->scan_entry = 0;
  for (int k = 1; k <= members; ++k) {
    CtFileBlock* m = &e.files[file + k];
    ResetBlock(m);
    m->header = member_headers[k - 1];
    m->host_number = file;
    m->state = kCtOpen;
  }
  // Space a killed writer took for the header and never wrote is made real
  // now; should that fail (a full disk), the file stays as it is and reads
  // of that space fail as before.
  if (writable) {
    (void)ct::SettleShortFile(b);
    // The settling is allowed to fail, so an error it left must not show after an opening that
    // succeeds.
    E().error = 0;
  }
  if (rewrite) {
    uint16_t error = CT_WriteHeader(b);
    // The members are in the tables by now, so the whole set is freed here instead of the host
    // alone.
    if (error != 0) {
      ct::CloseHandle(b);
      FreeSet(b);
      return Fail(error);
    }
  }
  StampFile(b);
  return 0;
}

uint16_t CT_CloseFile(int16_t file) {
  ct::Begin();
  return CloseCommon(file, true);
}

// Skips the dropping of node buffers that CT_CloseFile does before the handle is closed; the
// checks and the freeing of numbers are the same.
uint16_t CT_CloseFileNoFlush(int16_t file) {
  ct::Begin();
  return CloseCommon(file, false);
}

void CT_CloseAll() {
  Engine& e = E();
  ct::Begin();
  for (int i = 0; i < e.file_count; ++i) {
    CtFileBlock& b = e.files[i];
    // Only hosts are closed here. Closing one frees its members, which have higher numbers, so the
    // loop then passes over them.
    if (b.state != kCtFree && b.state != kCtMemberReserved && b.host_number == i) {
      CloseCommon(static_cast<int16_t>(i), false);
    }
  }
  // Failures of single closes are not reported, and beginning afresh clears the error word they
  // may have set.
  ct::Begin();
}

}  // namespace orv
