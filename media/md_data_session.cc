// Data sessions of the media driver layer: opening for writing or reading,
// whole transfer blocks at media block numbers, the index part, the session
// list of a medium.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/md_internal.h"
#include "media/vtl_access.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// The 88-byte session statistics in the layout of DBSESSION 104..191, where
// the mover stores them: elapsed write seconds u32 @0 (the mover's), bytes
// written u32 @4, read accesses i32 @12 (opens for reading), verifies u16
// @16 (read-backs: a reader prepared), bytes read last access u32 @20,
// elapsed seconds of the last access u32 @24, total bytes read f64 @32,
// total elapsed read seconds u32 @40, units (blocks) written u32 @44,
// units read last access u32 @52, total units read f64 @64; the rest stays
// zero. The u32 figures saturate. A reader starts from the figures its
// session was closed with; the "last access" figures start again at 0.
void AddSaturating(uint8_t* p, double add) {
  const double sum = static_cast<double>(LoadLe32(p)) + add;
  StoreLe32(p, sum >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(sum));
}

void AddDouble(uint8_t* p, double add) {
  uint64_t bits = LoadLe32(p) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, 8);
  value += add;
  std::memcpy(&bits, &value, 8);
  StoreLe32(p, static_cast<uint32_t>(bits));
  StoreLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}

void AddStatistics(MdDataSession* session, uint32_t blocks_written, uint32_t blocks_read,
                   double written, double read) {
  uint8_t* s = session->statistics;
  AddSaturating(s + 4, written);
  AddSaturating(s + 44, blocks_written);
  AddSaturating(s + 20, read);
  AddSaturating(s + 52, blocks_read);
  AddDouble(s + 32, read);
  AddDouble(s + 64, blocks_read);
}

void CopyField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

MdDataSession* NewHandle(MdVolume* volume, const platform::VtlImage& image, uint32_t index,
                         bool writer) {
  auto* session = new (std::nothrow) MdDataSession{};
  if (session == nullptr) return nullptr;
  const platform::VtlSession& entry = image.sessions[index];
  session->volume = volume;
  session->index = index;
  session->number = entry.number;
  session->writer = writer;
  session->part = writer ? 0 : 1;
  session->start = entry.first_record;
  session->cursor = entry.first_record;
  session->cursor_block = entry.first_block;
  session->next_block = image.header.next_block;
  session->entry = entry;
  std::memcpy(session->statistics, entry.statistics, sizeof session->statistics);
  MdSessionDescriptor& d = session->descriptor;
  d.field = entry.number;
  d.created = entry.created;
  d.operation16 = entry.operation16;
  d.data_sets = entry.data_sets;
  CopyField(d.source_name, sizeof d.source_name, entry.target);
  CopyField(d.os_name, sizeof d.os_name, entry.type);
  CopyField(d.os_version, sizeof d.os_version, entry.version);
  CopyField(d.tsa_name, sizeof d.tsa_name, entry.tsa);
  CopyField(d.resource, sizeof d.resource, entry.resource);
  CopyField(d.location, sizeof d.location, entry.location);
  ++volume->use_count;
  if (writer) ++volume->writers;
  return session;
}

// The next record of the session's part from the cursor on; `found` is
// false at the end of the part, and `offset` is then where the part ends.
// `block` is the record's block number, `next_block` the one after it (at
// the end of the part: the block the records end at).
struct RecordLook {
  bool found = false;
  uint64_t offset = 0;
  uint64_t next = 0;
  uint32_t block = 0;
  uint32_t next_block = 0;
  std::vector<uint8_t> bytes;
};

// A record that does not read is damage, named at the block it should
// carry (the one after the record before it): a record whose bytes fail
// their check, and also a header that does not read or that names another
// session, a part that does not exist or a block out of turn, since every
// record in the session's stretch of the medium is one of its own, block
// after block. A seek (`seeking` set) looks only for its block: a record on
// the way that fails its check or whose header is out of turn is passed
// over, as long as its length still leads to the next one.
//
// Only the bytes of a record that may be the answer are read and checked
// (and, with `bytes` false, not even those: the caller wants only to know
// whether there is a record of the part at the cursor); the records passed
// over are stepped across by their headers, so that reaching the index
// behind gigabytes of data, or a data set far into them, reads no data.
Status LookAtNext(MdDataSession* session, platform::VtlImageFile* file,
                  const platform::VtlImage& image, RecordLook* look,
                  const uint32_t* seeking = nullptr, bool bytes = true) {
  // The buffer is kept as it is, size and all, to be read over without being
  // cleared first; it holds the answer's bytes only when one is found.
  std::vector<uint8_t> room = std::move(look->bytes);
  *look = RecordLook{};
  look->bytes = std::move(room);
  uint64_t limit = MdSessionLimit(image, session->index);
  uint64_t at = session->cursor;
  uint32_t expected = session->cursor_block;
  MdDataSession::PassedOver& memo = session->passed_over;
  if (seeking == nullptr && memo.known && memo.part == session->part && memo.from == at &&
      memo.from_block == expected && memo.to <= limit) {
    at = memo.to;
    expected = memo.to_block;
  }
  while (at < limit) {
    if (seeking == nullptr && at != session->cursor) {
      // Every record from the cursor to here was another part's, stepped
      // across: a look from the cursor starts here next time.
      memo = MdDataSession::PassedOver{true, session->part, session->cursor,
                                       session->cursor_block, at, expected};
    }
    platform::VtlRecordHead head;
    if (uint32_t error = file->ReadRecordHead(at, limit, &head); error != 0) {
      return MdRecordDamage(session->volume, session->entry.name, error, expected);
    }
    look->block = head.block;
    look->next = head.next;
    const bool in_turn = head.session == static_cast<uint16_t>(session->number) &&
                         head.part <= 1 && head.block == expected;
    const bool own_part = head.part == session->part;
    // A seek needs the bytes of its own block only: any other record of the
    // part is stepped across whether or not its bytes would read.
    const bool wanted = in_turn && own_part && bytes &&
                        (seeking == nullptr || head.block == *seeking);
    uint32_t error = 0;
    if (wanted) {
      error = file->ReadRecordBytes(head, &look->bytes);
      if (error != 0 && error != platform::kVtlBadCheck) {
        return MdRecordDamage(session->volume, session->entry.name, error, expected);
      }
    }
    // Bytes of another part (or, for a seek, of another block) are passed
    // over, not read: the index of a session still reads when one of its
    // data blocks does not, and so do the data sets behind that block.
    const bool passed_over =
        seeking != nullptr ? !in_turn || !own_part || (error != 0 && head.block != *seeking)
                           : in_turn && !own_part;
    if (!passed_over && (error != 0 || !in_turn)) {
      return MdRecordDamage(session->volume, session->entry.name,
                            in_turn ? error : platform::kVtlDamaged, expected);
    }
    expected += MdRecordBlocks(head.length, image.header.block_size);
    if (!passed_over) {
      look->found = true;
      look->offset = at;
      look->next_block = expected;
      return nullptr;
    }
    at = head.next;
  }
  look->offset = at;
  look->next_block = expected;
  return nullptr;
}

// The buffers a reader keeps for its next read-ahead (see EmptyReadAhead).
constexpr size_t kSpareBuffers = 32;
constexpr size_t kSpareBufferBytes = size_t{256} << 10;

// Whether the record at the cursor is in the read-ahead, to be handed out
// from it (never once the medium has gone from its drive: the next look
// at the medium reports that).
bool HasReadAhead(const MdDataSession* session) {
  return session->volume->gone == 0 && session->ahead_at < session->ahead.size();
}

// Keeps a buffer for the next read-ahead: as many as a read-ahead of full
// blocks takes, none larger than a few blocks, so that a session of many
// tiny records or of a huge one leaves no heap behind.
void KeepSpare(MdDataSession* session, std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() != 0 && bytes.capacity() <= kSpareBufferBytes &&
      session->spare.size() < kSpareBuffers) {
    session->spare.push_back(std::move(bytes));
  }
}

// Empties the read-ahead, its buffers kept for the next one.
void EmptyReadAhead(MdDataSession* session) {
  for (MdAheadRecord& record : session->ahead) KeepSpare(session, std::move(record.bytes));
  session->ahead.clear();
  session->ahead_at = 0;
}

// The next read starts at the session's first record.
void RewindReader(MdDataSession* session) {
  session->cursor = session->start;
  session->cursor_block = session->entry.first_block;
  EmptyReadAhead(session);  // read for the part read before
}

// Opens the session's medium for reading its records.
Status OpenRecords(MdDataSession* session, platform::VtlImageFile* file,
                   platform::VtlImage* image) {
  if (Status status = MdOpenImage(session->volume, false, file, image); !status.ok()) {
    return status;
  }
  if (session->index >= image->sessions.size() ||
      image->sessions[session->index].number != session->number) {
    return STATUS_New(kMdNoSuchSession, nullptr, "%s", session->entry.name);
  }
  return nullptr;
}

// Bytes of records a read takes from the medium at once, beyond its own.
constexpr size_t kReadAheadBytes = size_t{1} << 20;

// Reads the record at the session's cursor and those after it, up to
// kReadAheadBytes, into the session's read-ahead; the cursor stays. Only the
// first record's failure or the part's end is the answer: a later record
// that does not read is left for the read that reaches it.
Status ReadAhead(MdDataSession* session) {
  EmptyReadAhead(session);
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = OpenRecords(session, &file, &image); !status.ok()) return status;
  const uint64_t cursor = session->cursor;
  const uint32_t cursor_block = session->cursor_block;
  const uint32_t block_size = image.header.block_size;
  size_t taken = 0;
  Status answer;
  while (taken <= kReadAheadBytes) {
    RecordLook look;
    if (!session->spare.empty()) {
      look.bytes = std::move(session->spare.back());
      session->spare.pop_back();
    }
    Status status = LookAtNext(session, &file, image, &look);
    if (!status.ok() || !look.found) {
      KeepSpare(session, std::move(look.bytes));
      if (session->ahead.empty()) {
        if (status.ok()) {
          session->cursor = look.offset;
          session->cursor_block = look.next_block;
          return STATUS_New(kMdNoData, nullptr, "");
        }
        answer = std::move(status);
      }
      break;
    }
    const auto blocks = static_cast<uint32_t>((look.bytes.size() + block_size - 1) / block_size);
    taken += look.bytes.size();
    session->ahead.push_back(
        MdAheadRecord{look.block, look.next, look.next_block, blocks, std::move(look.bytes)});
    session->cursor = look.next;
    session->cursor_block = look.next_block;
  }
  session->cursor = cursor;
  session->cursor_block = cursor_block;
  return answer;
}

// Discards the data session that a writer which ended left open on the
// medium (the sessions before it are kept) and identifies the volume again;
// `names` gets its name. An open session that no writer can have left is
// damage for the medium's check to name, never discarded.
Status DiscardLeftOpen(MdVolume* volume, std::vector<std::string>* names) {
  {
    platform::VtlImageFile file;
    platform::VtlImage image;
    if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
    bool changed = false;
    for (uint32_t i = 0; i < image.sessions.size(); ++i) {
      platform::VtlSession& s = image.sessions[i];
      if (MdLeftOpenByWriter(image, i)) {
        s.state = platform::kVtlSessionDiscarded;
        changed = true;
        if (names != nullptr) names->push_back(s.name);
        VtlTrace(std::string("drive ") + volume->device->name + " discard session \"" + s.name +
                 "\" left open");
      }
    }
    if (!changed) return nullptr;
    if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  }
  return MD_VolumeIdentify(volume);
}

}  // namespace

bool MD_VolumeHeldOpen(const MdVolume* volume) {
  if (volume == nullptr || volume->state != kVolumeInUse) return false;
  return volume->device == nullptr || volume->device->reserved == 0 || volume->writers != 0;
}

Status MD_DiscardLeftOpenSessions(MdVolume* volume, Status* notice) {
  if (volume->state != kVolumeInUse) return nullptr;
  if (MD_VolumeHeldOpen(volume)) return MD_VolumeStatus(volume);
  std::vector<std::string> names;
  Status status = DiscardLeftOpen(volume, &names);
  if (notice != nullptr) {
    const std::string medium = volume->label;
    for (const std::string& name : names) {
      STATUS_Chain(notice, STATUS_New(kMdLeftOpenDiscarded, nullptr, "%s%s", name.c_str(),
                                      medium.c_str()));
    }
  }
  return status;
}

Status MD_OpenDataSessionForWrite(MdVolume* volume, const char* name, const char* tsa_name,
                                  const char* service_type, const char* version,
                                  const char* target_service, const char* resource,
                                  const char* location, MdDataSession** out) {
  *out = nullptr;
  if (volume->state == kVolumeNotIdentified) {
    if (Status status = MD_VolumeIdentify(volume); !status.ok()) return status;
  }
  // Nothing is appended behind sessions that no longer read, and nothing is
  // discarded before the medium is found whole: a closed session whose state
  // word reads open is damage, not a session left open.
  if (volume->checked == 0 && (volume->state == kVolumeReady || volume->state == kVolumeInUse)) {
    if (Status status = MD_CheckVolume(volume); !status.ok()) return status;
  }
  if (volume->state == kVolumeInUse && volume->has_label != 0) {
    // A session whose writer never closed it no longer counts: the next
    // write open discards it.
    if (Status status = DiscardLeftOpen(volume, nullptr); !status.ok()) return status;
  }
  if (volume->state != kVolumeReady) {
    return STATUS_New(kMdVolumeNotReady, nullptr, "%d", volume->state);
  }
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  if (image.sessions.size() >= platform::kVtlMaxSessions) {
    return STATUS_New(kMdSessionTableFull, nullptr, "");
  }
  platform::VtlSession entry;
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  entry.name = text(name).substr(0, 15);
  entry.state = platform::kVtlSessionOpen;
  entry.number = static_cast<uint32_t>(image.sessions.size()) + 1;
  entry.created = MdNow();
  entry.first_block = image.header.next_block;
  entry.first_record = image.header.data_end;
  entry.tsa = text(tsa_name).substr(0, 47);
  entry.type = text(service_type).substr(0, 15);
  entry.version = text(version).substr(0, 15);
  entry.target = text(target_service).substr(0, 47);
  entry.resource = text(resource).substr(0, 63);
  entry.location = text(location).substr(0, 63);
  image.sessions.push_back(entry);
  image.header.session_count = static_cast<uint32_t>(image.sessions.size());
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  *out = NewHandle(volume, image, static_cast<uint32_t>(image.sessions.size() - 1), true);
  if (*out == nullptr) return STATUS_NewErrno(12);
  MdCountMediumOpen(volume);
  VtlTrace(std::string("drive ") + volume->device->name + " open session \"" + entry.name +
           "\" for writing at block " + std::to_string(entry.first_block));
  return nullptr;
}

Status MD_OpenDataSessionForRead(MdVolume* volume, const char* name, MdDataSession** out) {
  *out = nullptr;
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  for (size_t i = image.sessions.size(); i-- > 0;) {
    const platform::VtlSession& s = image.sessions[i];
    if (s.state == platform::kVtlSessionDiscarded || name == nullptr ||
        strcasecmp(s.name.c_str(), name) != 0) {
      continue;
    }
    *out = NewHandle(volume, image, static_cast<uint32_t>(i), false);
    if (*out == nullptr) return STATUS_NewErrno(12);
    uint8_t* statistics = (*out)->statistics;
    StoreLe32(statistics + 12, LoadLe32(statistics + 12) + 1);
    for (size_t at : {20, 24, 52}) StoreLe32(statistics + at, 0);
    StoreLe16(statistics + 56, 0);
    (*out)->read_opened = MdNow();
    (*out)->read_seconds_before = LoadLe32(statistics + 40);
    MdCountMediumOpen(volume);
    VtlTrace(std::string("drive ") + volume->device->name + " open session \"" + s.name +
             "\" for reading");
    return nullptr;
  }
  return STATUS_New(kMdNoSuchSession, nullptr, "%s", name != nullptr ? name : "");
}

Status MD_SetSessionMode(MdDataSession* session, uint32_t mode) {
  if (mode == kSessionModeIndex) {
    session->part = 1;
  } else if (mode == kSessionModeRead && !session->writer) {
    session->part = 0;
  } else {
    return STATUS_New(kMdWrongSessionUse, nullptr, "%s", session->entry.name);
  }
  RewindReader(session);
  return nullptr;
}

const char* MD_DataSessionName(const MdDataSession* session) { return session->entry.name.c_str(); }
uint32_t MD_DataSessionState(const MdDataSession* session) {
  // A session that its writer never closed does not count.
  if (!session->writer && session->entry.state == platform::kVtlSessionOpen) {
    return kDataSessionDiscarded;
  }
  return session->entry.state;
}

Status MD_ForEachDataSession(MdVolume* volume, MdDataSessionVisit visit, void* argument,
                             MdDataSession** found) {
  *found = nullptr;
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  file.Close();
  for (uint32_t i = 0; i < image.sessions.size(); ++i) {
    MdDataSession* session = NewHandle(volume, image, i, false);
    if (session == nullptr) return STATUS_NewErrno(12);
    if (visit(session, argument) != 0) {
      *found = session;
      return nullptr;
    }
    MD_CloseDataSession(session);
  }
  return nullptr;
}

Status MD_DiscardDataSession(MdVolume* volume, MdDataSession* session) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  if (session->index >= image.sessions.size() ||
      image.sessions[session->index].number != session->number) {
    return STATUS_New(kMdNoSuchSession, nullptr, "%s", session->entry.name);
  }
  image.sessions[session->index].state = platform::kVtlSessionDiscarded;
  session->entry.state = platform::kVtlSessionDiscarded;
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  file.Close();
  VtlTrace(std::string("drive ") + volume->device->name + " discard session \"" +
           session->entry.name + "\"");
  // A session left open that is discarded no longer keeps the volume in use.
  return MD_VolumeIdentify(volume);
}

void MD_CloseDataSession(MdDataSession* session) {
  if (session == nullptr) return;
  if (session->volume->use_count > 0) --session->volume->use_count;
  if (session->writer && session->volume->writers > 0) --session->volume->writers;
  delete session;
}

Status MD_SessionClose(MdDataSession* session) {
  if (!session->writer) return nullptr;
  MdVolume* volume = session->volume;
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  if (session->index >= image.sessions.size() ||
      image.sessions[session->index].number != session->number ||
      image.sessions[session->index].state != platform::kVtlSessionOpen) {
    return STATUS_New(kMdWrongSessionUse, nullptr, "%s", session->entry.name);
  }
  platform::VtlSession& entry = image.sessions[session->index];
  entry.state = platform::kVtlSessionClosed;
  entry.closed = MdNow();
  entry.operation16 = session->descriptor.operation16;
  entry.data_sets = session->descriptor.data_sets;
  uint32_t elapsed =
      entry.closed > entry.created ? static_cast<uint32_t>(entry.closed - entry.created) : 0;
  std::memcpy(entry.statistics, session->statistics, sizeof entry.statistics);
  std::memcpy(image.header.statistics, volume->statistics, sizeof image.header.statistics);
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  session->entry = entry;
  MdAddDeviceSeconds(volume->device, elapsed);
  ++volume->closed_sessions;
  VtlTrace(std::string("drive ") + volume->device->name + " close session \"" + entry.name + "\"");
  return nullptr;
}

Status MD_SessionPrepare(MdDataSession* session) {
  RewindReader(session);
  // Only a read-back prepares a reader: it counts as a verify.
  if (!session->writer) {
    uint8_t* verifies = session->statistics + 16;
    if (LoadLe16(verifies) != 0xFFFF) {
      StoreLe16(verifies, static_cast<uint16_t>(LoadLe16(verifies) + 1));
    }
  }
  return nullptr;
}

Status MD_SessionStatistics(MdDataSession* session, uint8_t* statistics88) {
  if (!session->writer) {
    const int32_t now = MdNow();
    const uint32_t seconds =
        now > session->read_opened ? static_cast<uint32_t>(now - session->read_opened) : 0;
    StoreLe32(session->statistics + 24, seconds);
    const uint64_t total = static_cast<uint64_t>(session->read_seconds_before) + seconds;
    StoreLe32(session->statistics + 40,
              total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total));
  }
  std::memcpy(statistics88, session->statistics, kSessionStatisticsSize);
  return nullptr;
}

uint32_t MD_SessionCurrentBlock(MdDataSession* session) {
  if (session->writer) return session->next_block;
  // The record at the cursor has been read ahead, whole.
  if (HasReadAhead(session)) return session->ahead[session->ahead_at].block;
  platform::VtlImageFile file;
  platform::VtlImage image;
  RecordLook look;
  if (!OpenRecords(session, &file, &image).ok()) return 0;
  // At a record that does not read: the block it should carry.
  if (!LookAtNext(session, &file, image, &look).ok()) return session->cursor_block;
  if (look.found) return look.block;
  const platform::VtlSession& entry = image.sessions[session->index];
  return entry.first_block + entry.data_blocks + entry.index_blocks;
}

bool MD_SessionAtEnd(MdDataSession* session) {
  if (HasReadAhead(session)) return false;
  platform::VtlImageFile file;
  platform::VtlImage image;
  RecordLook look;
  if (!OpenRecords(session, &file, &image).ok()) return true;
  // A record that does not read is not the end of the data: reading it
  // reports the damage. So whether its bytes read does not matter here.
  if (!LookAtNext(session, &file, image, &look, nullptr, false).ok()) return false;
  return !look.found;
}

Status MD_SessionSeek(MdDataSession* session, uint32_t target) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = OpenRecords(session, &file, &image); !status.ok()) return status;
  RewindReader(session);
  RecordLook look;
  for (;;) {
    if (Status status = LookAtNext(session, &file, image, &look, &target); !status.ok()) {
      RewindReader(session);
      return status;
    }
    if (!look.found) break;
    if (look.block == target) {
      session->cursor = look.offset;
      session->cursor_block = look.block;
      return nullptr;
    }
    session->cursor = look.next;
    session->cursor_block = look.next_block;
  }
  RewindReader(session);
  return STATUS_New(kMdNoSuchBlock, nullptr, "%lu", target);
}

MdVolume* MD_SessionVolume(MdDataSession* session) { return session->volume; }
MdSessionDescriptor* MD_SessionDescriptor(MdDataSession* session) { return &session->descriptor; }
void MD_SessionDescriptorOperation16(MdDataSession* session, uint32_t value) {
  session->descriptor.operation16 = value;
}

void MD_SessionDescriptorDateTime(MdDataSession* session, DateTime* date_time) {
  PTM_SetDateTime(date_time, session->descriptor.created);
}

uint32_t MD_SessionDescriptorValue(MdDataSession* session) {
  return session->descriptor.field != 0 ? session->descriptor.field : 0xFFFFFFFFu;
}

void MD_SetStreamMode(MdDataSession* session, uint32_t flag) { session->stream = flag; }

uint32_t MD_NoteWriteBytes(MdDataSession* session, uint32_t length, const void* bytes) {
  const uint32_t note = platform::VtlCrc32(bytes, length);
  if (session != nullptr) session->note = note;
  return note;
}

Status MD_PrepareWriteBuffer(MdDataSession* session, std::span<uint8_t> buffer) {
  if (!session->writer || session->entry.state != platform::kVtlSessionOpen) {
    return STATUS_New(kMdWrongSessionUse, nullptr, "%s", session->entry.name);
  }
  if (buffer.empty()) return STATUS_New(kMdBadArgument, nullptr, "%s", "an empty buffer");
  return nullptr;
}

namespace {

// Records appended since the disk was last asked to take them: past this
// many bytes it is asked again, so that the flush before the session's next
// head change has little left to wait for.
constexpr uint64_t kWriteBackStep = 8u << 20;

// The writer's image, opened at its first block and kept open (unlocked)
// between blocks.
Status OpenWriterImage(MdDataSession* session) {
  if (session->image) return nullptr;
  std::unique_ptr<platform::VtlImageFile> image(new (std::nothrow) platform::VtlImageFile);
  if (!image) return STATUS_NewErrno(12);
  uint32_t error = image->Open(VtlLibraryDirectory(), session->volume->medium, true, false);
  if (error != 0) return VtlErrorStatus(error);
  session->image = std::move(image);
  session->head_read = false;
  return nullptr;
}

// With the image's lock held: the session's entry must still be the one it
// opened, judged by its number. The first block reads the whole head; later
// ones read only the entry's state word and number, since the header's counts
// and the entry's are the writer's own while the session is open.
Status CheckWriterEntry(MdDataSession* session) {
  platform::VtlImageFile& file = *session->image;
  if (!session->head_read) {
    platform::VtlImage image;
    if (uint32_t error = file.ReadHead(&image); error != 0) return VtlErrorStatus(error);
    if (session->index >= image.sessions.size() ||
        image.sessions[session->index].number != session->number) {
      return STATUS_New(kMdNoSuchSession, nullptr, "%s", session->entry.name);
    }
    session->head = image.header;
    // Only the counts the writer keeps are taken: the rest of the entry is
    // what the open read, and the job's thread reads it meanwhile.
    const platform::VtlSession& stored = image.sessions[session->index];
    session->entry.first_block = stored.first_block;
    session->entry.first_record = stored.first_record;
    session->entry.data_blocks = stored.data_blocks;
    session->entry.index_blocks = stored.index_blocks;
    session->entry.data_bytes = stored.data_bytes;
    session->entry.index_bytes = stored.index_bytes;
    session->written_back = image.header.data_end;
    session->head_read = true;
    return nullptr;
  }
  uint32_t state = 0;
  uint32_t number = 0;
  if (uint32_t error = file.ReadEntryState(session->index, &state, &number); error != 0) {
    return VtlErrorStatus(error);
  }
  if (number != session->number) {
    return STATUS_New(kMdNoSuchSession, nullptr, "%s", session->entry.name);
  }
  return nullptr;
}

// A status of the same code (and code space) as `status`, for a block that
// shares the failure of the block before it.
}  // namespace

uint32_t MD_BlockCheck(std::span<const uint8_t> block) {
  return platform::VtlCrc32(block.data(), block.size());
}

void MD_WriteBlocks(MdDataSession* session, std::span<const std::span<const uint8_t>> blocks,
                    std::span<const uint32_t> checks, std::span<Status> results) {
  const size_t n = std::min(blocks.size(), results.size());
  if (n == 0) return;
  if (!session->writer || session->entry.state != platform::kVtlSessionOpen) {
    for (size_t i = 0; i < n; ++i) {
      results[i] = STATUS_New(kMdWrongSessionUse, nullptr, "%s", session->entry.name);
    }
    return;
  }
  MdVolume* volume = session->volume;
  // One transaction on the state for all the blocks: a write scripted to
  // fail at a block, a block scripted to be stored corrupt (written with a
  // wrong check), and whether the medium still lies in the drive from the
  // same load. Each block is matched at the number it gets when the blocks
  // before it are written; a failed one takes no number. The state's lock
  // is taken and given up before the image's: every process takes them in
  // that order.
  struct Fault {
    uint32_t block = 0;  // the number the block is matched at
    uint32_t code = 0;
    std::string text;
    uint32_t crc_flip = 0;
  };
  std::vector<Fault> faults(n);
  bool loaded = false;
  // The numbers after the first need the block size: the head's once the
  // session wrote, else the volume's (read before the state's lock is taken).
  uint32_t block_size = session->head_read ? session->head.block_size : 0;
  if (block_size == 0 && n > 1) block_size = MD_VolumeBlockSize(volume);
  if (block_size == 0) block_size = 1;
  const uint32_t error =
      platform::VtlTransact(VtlLibraryDirectory(), [&](platform::VtlState& state, bool* dirty) {
    uint32_t first = session->next_block;
    for (size_t b = 0; b < n; ++b) {
      faults[b].block = first;
      for (size_t i = 0; i < state.faults.size(); ++i) {
        const platform::VtlFault& f = state.faults[i];
        if (f.command == "corrupt" && (f.drive < 0 || f.drive == volume->device->drive) &&
            f.block == first) {
          faults[b].crc_flip = 0xFFFFFFFFu;
          state.faults.erase(state.faults.begin() + static_cast<long>(i));
          *dirty = true;
          break;
        }
      }
      for (size_t i = 0; i < state.faults.size(); ++i) {
        const platform::VtlFault& f = state.faults[i];
        if (f.command == "write" && (f.drive < 0 || f.drive == volume->device->drive) &&
            f.block == first) {
          faults[b].code = f.code != 0 ? f.code : kMdFaultInjected;
          faults[b].text = f.text;
          state.faults.erase(state.faults.begin() + static_cast<long>(i));
          *dirty = true;
          break;
        }
      }
      if (faults[b].code == 0) {
        const uint64_t units = (blocks[b].size() + block_size - 1) / block_size;
        first += static_cast<uint32_t>(units == 0 ? 1 : units);
      }
    }
    const int32_t d = volume->device->drive;
    if (d >= 0 && static_cast<size_t>(d) < state.drives.size()) {
      const auto& drive = state.drives[d];
      loaded = drive.medium == volume->medium && drive.load_count == volume->load_count;
    }
    return 0u;
  });
  // The blocks that go on: not scripted to fail, with their first block
  // number and media block count once placed.
  std::vector<size_t> going;
  for (size_t b = 0; b < n; ++b) {
    if (faults[b].code != 0) {
      StoreLe16(volume->statistics + 72,
                static_cast<uint16_t>(LoadLe16(volume->statistics + 72) + 1));
      ++volume->statistics[74];
      VtlTrace(std::string("drive ") + volume->device->name + " write block " +
               std::to_string(faults[b].block) + " failed: " + faults[b].text);
      results[b] = VtlFaultStatus(faults[b].code, faults[b].text);
    } else if (error != 0 && volume->gone == 0) {
      // The library could not be read: that is why, not a medium gone.
      results[b] = VtlErrorStatus(error);
    } else if (volume->gone != 0 || !loaded) {
      results[b] = STATUS_New(kMdVolumeGone, nullptr, "");
    } else {
      going.push_back(b);
    }
  }
  if (going.empty()) return;
  // A failure before anything was placed fails every block that went on:
  // the first with the status itself, the others with its code.
  auto fail_going = [&](Status status) {
    for (size_t b : going) results[b] = STATUS_NewSameFailure(status);
    results[going.front()] = std::move(status);
  };
  if (Status status = OpenWriterImage(session); !status.ok()) return fail_going(std::move(status));
  platform::VtlImageFile& file = *session->image;
  if (uint32_t error = file.Lock(true); error != 0) return fail_going(VtlErrorStatus(error));
  struct Unlocker {
    platform::VtlImageFile& file;
    ~Unlocker() { file.Unlock(); }
  };
  // Per block placed: its media block count and where its last block ends.
  std::vector<platform::VtlRecordOut> records;
  std::vector<size_t> placed;
  std::vector<uint64_t> units(n, 0);
  std::vector<uint64_t> ends(n, 0);
  {
    Unlocker unlocker{file};
    if (Status status = CheckWriterEntry(session); !status.ok()) {
      return fail_going(std::move(status));
    }
    platform::VtlImageHeader& h = session->head;
    platform::VtlSession& entry = session->entry;
    uint32_t& count = session->part == 0 ? entry.data_blocks : entry.index_blocks;
    uint64_t& bytes = session->part == 0 ? entry.data_bytes : entry.index_bytes;
    const platform::VtlImageHeader before = h;
    const uint32_t count_before = count;
    const uint64_t bytes_before = bytes;
    uint32_t next_block = h.next_block;
    for (size_t b : going) {
      const uint32_t first = next_block;
      units[b] = (blocks[b].size() + h.block_size - 1) / h.block_size;
      if (units[b] == 0) units[b] = 1;
      ends[b] = (static_cast<uint64_t>(first) + units[b]) * h.block_size;
      if (ends[b] > h.capacity) {
        volume->end_warning = 1;
        VtlTrace(std::string("drive ") + volume->device->name + " hard end at block " +
                 std::to_string(first));
        results[b] = STATUS_New(kMdEndOfMedium, nullptr, "");
        continue;
      }
      platform::VtlRecordOut record{first, blocks[b], faults[b].crc_flip};
      if (b < checks.size()) {
        record.crc_known = true;
        record.crc = checks[b];
      }
      records.push_back(record);
      placed.push_back(b);
      next_block = first + static_cast<uint32_t>(units[b]);
      count += static_cast<uint32_t>(units[b]);
      bytes += blocks[b].size();
    }
    if (placed.empty()) return;
    uint64_t next = 0;
    uint32_t error = file.AppendRecords(h.data_end, static_cast<uint16_t>(session->number),
                                        static_cast<uint16_t>(session->part), records, &next);
    if (error == 0) {
      h.next_block = next_block;
      h.data_end = next;
      error = file.WriteCounts(h, session->index, entry);
    }
    if (error != 0) {
      h = before;
      count = count_before;
      bytes = bytes_before;
      for (size_t b : placed) results[b] = VtlWriteErrorStatus(error);
      return;
    }
  }
  const platform::VtlImageHeader& h = session->head;
  if (h.data_end - session->written_back >= kWriteBackStep) {
    file.StartWriteBack(session->written_back, h.data_end - session->written_back);
    session->written_back = h.data_end;
  }
  session->next_block = h.next_block;
  for (size_t b : placed) {
    const double bytes = static_cast<double>(blocks[b].size());
    AddStatistics(session, static_cast<uint32_t>(units[b]), 0, bytes, 0.0);
    MdAddMediumBytes(volume, bytes, 0.0, static_cast<double>(units[b]), 0.0);
    MdAddDeviceBytes(volume->device, bytes, 0.0);
    if (ends[b] > h.capacity - h.early_warning) {
      volume->end_warning = 1;
      results[b] = STATUS_New(kMdEarlyWarning, nullptr, "");
    }
  }
}

Status MD_WriteBlock(MdDataSession* session, std::span<const uint8_t> block) {
  Status result;
  MD_WriteBlocks(session, std::span<const std::span<const uint8_t>>(&block, 1), {},
                 std::span<Status>(&result, 1));
  return result;
}

Status MD_ReadBlock(MdDataSession* session, std::span<uint8_t> room, uint32_t* length) {
  *length = 0;
  MdVolume* volume = session->volume;
  if (!HasReadAhead(session)) {
    if (Status status = ReadAhead(session); !status.ok()) return status;
  }
  const MdAheadRecord& record = session->ahead[session->ahead_at];
  if (record.bytes.size() > room.size()) {
    return STATUS_New(kMdBadArgument, nullptr, "%s", "a buffer smaller than the block");
  }
  ++session->ahead_at;
  std::memcpy(room.data(), record.bytes.data(), record.bytes.size());
  *length = static_cast<uint32_t>(record.bytes.size());
  session->cursor = record.next;
  session->cursor_block = record.next_block;
  double read = static_cast<double>(record.bytes.size());
  AddStatistics(session, 0, record.blocks, 0.0, read);
  MdAddMediumBytes(volume, 0.0, read, 0.0, static_cast<double>(record.blocks));
  MdAddDeviceBytes(volume->device, 0.0, read);
  return nullptr;
}

}  // namespace orv
