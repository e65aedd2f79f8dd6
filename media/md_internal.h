// Internals shared by the media driver layer's files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "media/media_driver.h"
#include "platform/vtl.h"

namespace orv {

// A record read ahead of a reader's cursor, found whole: its block, and
// the cursor and block after it.
struct MdAheadRecord {
  uint32_t block;
  uint64_t next;
  uint32_t next_block;
  uint32_t blocks;
  std::vector<uint8_t> bytes;
};

struct MdDataSession {
  MdVolume* volume;
  uint32_t index;   // the session's entry on the medium
  uint32_t number;  // the session's number (the records' session field)
  bool writer;
  uint32_t part;  // 0 data, 1 index
  uint32_t stream;
  uint32_t note;  // the last MD_NoteWriteBytes result
  uint64_t cursor;      // reader: file offset of the next record to look at
  uint32_t cursor_block;  // reader: the block number the record at the cursor should carry
  uint64_t start;       // file offset of the session's first record
  uint32_t next_block;  // writer: the block the next write gets
  // Writer: the image kept open between blocks (locked for each one), the
  // medium's header as the session's blocks leave it (read at the first
  // block: nobody else appends while the session is open) and the offset up
  // to which the disk was asked to take the records.
  std::unique_ptr<platform::VtlImageFile> image;
  bool head_read;
  platform::VtlImageHeader head;
  uint64_t written_back;
  platform::VtlSession entry;
  MdSessionDescriptor descriptor;
  uint8_t statistics[kSessionStatisticsSize];
  // Reader: when it was opened and the total read seconds before, for the
  // elapsed read times of its statistics.
  int32_t read_opened;
  uint32_t read_seconds_before;
  // Reader: records read ahead under one opening of the image (the medium
  // checked in its drive and its head read once for them all), the next at
  // `ahead_at` being the one at the cursor. Only reads move the cursor on
  // through them; every other move of it goes through RewindReader, which
  // empties them.
  std::vector<MdAheadRecord> ahead;
  size_t ahead_at;
  // The byte buffers of records handed out, kept for the next read-ahead: a
  // read-back of gigabytes would otherwise allocate, fault in and give back
  // a megabyte for every read-ahead.
  std::vector<std::vector<uint8_t>> spare;
  // Reader: the last run of another part's records that a look from the
  // cursor stepped across (from `from`, `from_block`, for `part`, to `to`,
  // `to_block`), so that the next look from there starts past them: the
  // index of a session lies behind all of its data.
  struct PassedOver {
    bool known;
    uint32_t part;
    uint64_t from;
    uint32_t from_block;
    uint64_t to;
    uint32_t to_block;
  } passed_over;
};

// The 72-byte device block and the 80-byte medium block, by field.
void MdAddDeviceBytes(MediaDevice* device, double written, double read);
void MdAddMediumBytes(MdVolume* volume, double written, double read, double units_written,
                      double units_read);
void MdCountLoad(MediaDevice* device, uint32_t loads);
void MdCountCleaning(MediaDevice* device, uint32_t cleanings);
void MdAddDeviceSeconds(MediaDevice* device, uint32_t seconds);
void MdCountMediumOpen(MdVolume* volume);
void MdCountMediumOverwrite(MdVolume* volume);

// Opens the volume's image (write or read lock) and reads its head.
Status MdOpenImage(MdVolume* volume, bool write, platform::VtlImageFile* file,
                   platform::VtlImage* image);
// Without `flush_records`, the records appended since are not flushed first
// (data blocks of an open session).
Status MdWriteImage(platform::VtlImageFile* file, const platform::VtlImage& image,
                    bool flush_records = true);

// Seconds since 1970 through the clock seam.
int32_t MdNow();

// The file offset where the records of session entry `index` end: the next
// session's first record, else the medium's data end.
uint64_t MdSessionLimit(const platform::VtlImage& image, uint32_t index);
// Media blocks a record of `length` bytes takes (at least one).
uint32_t MdRecordBlocks(uint64_t length, uint32_t block_size);
// The status of a record of the data session `session` that does not read
// (`error` from VtlImageFile::ReadRecord): MD-164 for bytes that fail their
// check, MD-165 for records that break off, both naming the medium and
// `block`; an operating-system error is MD-150.
Status MdRecordDamage(const MdVolume* volume, const std::string& session, uint32_t error,
                      uint32_t block);

// True for an open session entry `index` that a writer which ended can have
// left behind: the medium's last session, without the closed time that only
// closing it writes. An open entry followed by another session, or one that
// carries its closed time, was closed once: its state word is damaged.
bool MdLeftOpenByWriter(const platform::VtlImage& image, uint32_t index);

}  // namespace orv
