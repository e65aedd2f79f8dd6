// The data stream of a data set of the target service.
//
// NWSMTSReadDataSet delivers, and NWSMTSWriteDataSet after
// NWSMTSOpenDataSetForRestore takes, a stream of SIDF fields: a FID of 1 to
// 4 bytes (most significant first, as few as the value needs), a size byte
// (below 0x80 the size; 0x80 to 0x83 followed by the size in 1, 2, 4 or 8
// little-endian bytes) unless the FID implies its size, then the value.
// Numbers inside values are little-endian. In this order:
//
//   FID 14 (0E)  02 A5 5A, then 0E 00                    section 14, empty
//   FID 16 (10)  02 A5 5A                                 section 16 (names)
//     FID 1      04 u32: bytes of the fields up to the closing FID 16
//     FID 80     (fixed, 1 byte) 1
//     FID 17     04 u32 name-space type (2)               per name:
//     FID 39     u16 component starts
//     FID 40     u16 separator positions
//     FID 18     the name bytes
//   FID 16       00
//   FID 19 (13)  02 A5 5A; FID 1 = u32 5; FID 116 (74, fixed 16 bytes) the
//                modification time as a 16-byte SIDF date-time; 13 00
//   FID 0x8A00   02 A5 5A                                 POSIX section:
//     0x8A01 u32 mode (st_mode with the type bits)
//     0x8A02 u32 owner, 0x8A03 u32 group
//     0x8A04 access, 0x8A05 modification, 0x8A06 change time: i64 seconds,
//            u32 nanoseconds (12 bytes; the change time is not restored)
//     0x8A09 u64 apparent size (files)
//     0x8A07 the link target (symbolic links)
//     0x8A08 an extended attribute: name, NUL, value (POSIX ACLs travel as
//            their system.posix_acl_* attributes), one field each
//   FID 0x8A00   00
//   per extent of data (holes found with SEEK_DATA/SEEK_HOLE are not stored),
//   in pieces of at most 64 KiB:
//     0x8A10 u64 offset, 0x8A11 the bytes (length = the field's size)
//   FID 15 (0F)  02 A5 5A, then 0F 00                    end of the data set
//
// A migration stub is the same stream without the POSIX section and the
// extents; restored, it is an empty file whose modification time is the one
// of section 19.
//
// The SIDF date-time (12 bytes, then 4 zero bytes in a field): u16 0x1000 +
// the zone in minutes east of UTC (12-bit two's complement), u16 year, u8
// month, day, hour, minute, second (local time of that zone), 3 zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orv::platform {

inline constexpr uint32_t kFidSection14 = 14;
inline constexpr uint32_t kFidSection15 = 15;
inline constexpr uint32_t kFidSection16 = 16;
inline constexpr uint32_t kFidSection19 = 19;
inline constexpr uint32_t kFidLength = 1;
inline constexpr uint32_t kFidPresence = 80;
inline constexpr uint32_t kFidNameSpaceType = 17;
inline constexpr uint32_t kFidComponentStarts = 39;
inline constexpr uint32_t kFidSeparatorPositions = 40;
inline constexpr uint32_t kFidNameBytes = 18;
inline constexpr uint32_t kFidModified = 116;
inline constexpr uint32_t kFidPosixSection = 0x8A00;
inline constexpr uint32_t kFidPosixMode = 0x8A01;
inline constexpr uint32_t kFidPosixOwner = 0x8A02;
inline constexpr uint32_t kFidPosixGroup = 0x8A03;
inline constexpr uint32_t kFidPosixAccessTime = 0x8A04;
inline constexpr uint32_t kFidPosixModifyTime = 0x8A05;
inline constexpr uint32_t kFidPosixChangeTime = 0x8A06;
inline constexpr uint32_t kFidPosixLinkTarget = 0x8A07;
inline constexpr uint32_t kFidPosixXattr = 0x8A08;
inline constexpr uint32_t kFidPosixSize = 0x8A09;
inline constexpr uint32_t kFidExtentOffset = 0x8A10;
inline constexpr uint32_t kFidExtentData = 0x8A11;
inline constexpr uint16_t kSectionMarker = 0x5AA5;
inline constexpr size_t kStreamExtentPiece = 65536;
inline constexpr size_t kSidfDateTimeSize = 12;

// True (with the size) when the FID implies its value's size.
bool SidfFixedSize(uint32_t fid, uint32_t* size);

// Appends one field.
void SidfAppendField(std::vector<uint8_t>* out, uint32_t fid, const void* value, uint64_t size);
void SidfAppendU32(std::vector<uint8_t>* out, uint32_t fid, uint32_t value);
void SidfAppendMarker(std::vector<uint8_t>* out, uint32_t fid);  // opens a section
void SidfAppendClose(std::vector<uint8_t>* out, uint32_t fid);   // closes it

enum class SidfDecode { kField, kNeedMore, kBad };
struct SidfField {
  uint32_t fid = 0;
  uint64_t size = 0;
  size_t header = 0;  // bytes before the value (zero bytes skipped included)
};
// Decodes the field at the start of the bytes.
SidfDecode SidfDecodeField(const uint8_t* bytes, size_t length, SidfField* field);

// The 12-byte date-time of an instant, in the local zone.
void SidfFromTime(time_t instant, uint8_t out[kSidfDateTimeSize]);
// The instant of a 12-byte date-time: read in its zone, or as UTC without
// the zone mark.
time_t SidfToTime(const uint8_t in[kSidfDateTimeSize]);

struct StreamTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

// What a stream says of its data set before the data.
struct StreamMeta {
  std::vector<uint8_t> names;  // the name fields of section 16, as read
  time_t modified = 0;         // FID 116
  bool posix = false;          // false: a stub
  uint32_t mode = 0, owner = 0, group = 0;
  StreamTime access, modify, change;
  uint64_t size = 0;
  bool has_link = false;
  std::string link_target;
  std::vector<std::pair<std::string, std::string>> xattrs;
};

// The head of a stream: sections 14, 16 (the names of `name_buffer`), 19 and
// the POSIX section of `meta`.
void StreamAppendHead(std::vector<uint8_t>* out, const uint8_t* name_buffer,
                      const StreamMeta& meta);
void StreamAppendExtent(std::vector<uint8_t>* out, uint64_t offset, const uint8_t* data,
                        size_t length);
// An extent's fields up to its `length` bytes, which the caller sends next.
void StreamAppendExtentHead(std::vector<uint8_t>* out, uint64_t offset, size_t length);
void StreamAppendEnd(std::vector<uint8_t>* out);

// Reads a stream in pieces of any size. The head is handed over once it is
// complete (for a stub at section 15), then each extent, then the end.
class StreamParser {
 public:
  struct Sink {
    std::function<bool(const StreamMeta&)> head;
    std::function<bool(uint64_t offset, const uint8_t* data, size_t length)> extent;
  };
  explicit StreamParser(Sink sink) : sink_(std::move(sink)) {}
  // False when the bytes break the layout or a sink refused; the parser then
  // refuses everything after.
  bool Feed(const uint8_t* data, size_t length);
  // True when the whole stream, up to the closing FID 15, has been read.
  bool Complete() const { return state_ == State::kDone; }

 private:
  enum class State {
    kS14Open, kS14Close, kS16Open, kS16Body, kS19Open, kS19Body, kAfter19, kPosixBody,
    kExtents, kS15Close, kDone, kFailed
  };
  bool Field(const SidfField& field, const uint8_t* value);
  Sink sink_;
  State state_ = State::kS14Open;
  std::vector<uint8_t> pending_;
  StreamMeta meta_;
  bool has_offset_ = false;
  uint64_t offset_ = 0;
};

}  // namespace orv::platform
