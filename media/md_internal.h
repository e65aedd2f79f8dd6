// Internals shared by the media driver layer's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/media_driver.h"
#include "platform/vtl.h"

namespace orv {

struct MdDataSession {
  MdVolume* volume;
  uint32_t index;   // the session's entry on the medium
  uint32_t number;  // the session's number (the records' session field)
  bool writer;
  uint32_t part;  // 0 data, 1 index
  uint32_t stream;
  uint32_t note;  // the last MD_NoteWriteBytes result
  uint64_t cursor;      // reader: file offset of the next record to look at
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

}  // namespace orv
