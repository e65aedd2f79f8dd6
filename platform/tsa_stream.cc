/*
 * Turns a data set's metadata and contents into a byte stream of tagged fields, and reads such a
 * stream back from pieces of any length. A writer appends the head, then the extents, then the
 * end, and the parser accepts the sections in that order alone. Both directions share one rule:
 * some field identifiers (FIDs) fix the size of their value, and then no size is written. On
 * reading, Feed gathers bytes until a field is whole and passes it to Field, a state machine that
 * fills the metadata and calls the sinks, the head before the extents.
 */
#include "platform/tsa_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/tsa_names.h"

namespace orv::platform {
namespace {

// The append functions do not check this limit: a longer name, attribute or extent is written
// without complaint, but Feed then fails on it.
constexpr size_t kMaxFieldSize = 2 * kStreamExtentPiece;  // bounds what one field may hold

// Counts the bytes up to the highest one that is not zero, so 0x8043 takes two. A FID thus never
// begins with a zero byte, which lets the decoder skip zeros between fields.
size_t FidBytes(uint32_t fid) {
  if (fid == 0) return 0;
  if (fid < 0x100) return 1;
  if (fid < 0x10000) return 2;
  if (fid < 0x1000000) return 3;
  return 4;
}

void PutLe(std::vector<uint8_t>* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLe(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// `bytes` of `value`, least significant first, at `at`.
void StoreLe(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Seconds as 8 bytes, then nanoseconds as 4. Times before 1970 pass as two's complement (-1 is
// eight 0xFF bytes) and GetTime casts them back. Fixed sizes are powers of two, so a FID used here
// must be one whose size is written out.
void PutTime(std::vector<uint8_t>* out, uint32_t fid, const StreamTime& t) {
  uint8_t value[12];
  StoreLe(value, static_cast<uint64_t>(t.seconds), 8);
  StoreLe(value + 8, t.nanoseconds, 4);
  SidfAppendField(out, fid, value, sizeof value);
}

StreamTime GetTime(const uint8_t* value) {
  return {static_cast<int64_t>(GetLe(value, 8)), static_cast<uint32_t>(GetLe(value + 8, 4))};
}

// The size is tested before the bytes: an empty field's value may point just past the buffered
// data.
bool IsMarker(const SidfField& f, const uint8_t* value, uint32_t fid) {
  return f.fid == fid && f.size == 2 && value[0] == 0xA5 && value[1] == 0x5A;
}
bool IsClose(const SidfField& f, uint32_t fid) { return f.fid == fid && f.size == 0; }

}  // namespace

// Tells from the FID alone whether its value has a fixed size, always a power of two from 1 to
// 32768; `size` is left untouched on false. Writer and decoder both ask here, so a change alters
// the format on both sides at once.
bool SidfFixedSize(uint32_t fid, uint32_t* size) {
  size_t n = FidBytes(fid);
  // The long forms carry the size in their second to last byte: 0x80F300 has 0xF3 there, so its
  // value takes 1 << 3 = 8 bytes.
  if (n == 4 || (n == 3 && ((fid >> 16) & 0x40) == 0)) {
    uint32_t byte = (fid >> 8) & 0xFF;
    if ((byte & 0xF0) != 0xF0) return false;
    *size = 1u << (byte & 0x0F);
    return true;
  }
  // The other forms carry it in the last byte, flagged by 0x40: 0x8043 ends in 0x43, again 8
  // bytes.
  if ((fid & 0x40) == 0) return false;
  *size = 1u << (fid & 0x0F);
  return true;
}

// A field's FID and size, without its value.
void AppendFieldHeader(std::vector<uint8_t>* out, uint32_t fid, uint64_t size) {
  // The FID goes out most significant byte first, unlike sizes and numbers, because the decoder
  // learns its length from the leading bytes.
  for (size_t i = FidBytes(fid); i > 0; --i) out->push_back(static_cast<uint8_t>(fid >> (8 * (i - 1))));
  uint32_t fixed;
  if (!SidfFixedSize(fid, &fixed)) {
    if (size >= 128) {
      // Sizes below 128 are their own size byte; larger ones get a lead byte whose low two bits
      // give the width, 1, 2, 4 or 8 bytes. A size of 300 (0x012C) becomes 81 2C 01.
      size_t bytes = size > 0xFFFFFFFFull ? 8 : size > 0xFFFF ? 4 : size >= 256 ? 2 : 1;
      out->push_back(static_cast<uint8_t>(bytes == 8 ? 0x83 : bytes == 4 ? 0x82 : bytes == 2 ? 0x81 : 0x80));
      PutLe(out, size, bytes);
    } else {
      out->push_back(static_cast<uint8_t>(size));
    }
  }
}

// For a FID of fixed size, `size` must be exactly that size: it is not written, and a reader would
// otherwise lose its place in the stream. `value` may be null when `size` is 0.
void SidfAppendField(std::vector<uint8_t>* out, uint32_t fid, const void* value, uint64_t size) {
  AppendFieldHeader(out, fid, size);
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  if (size > 0) out->insert(out->end(), bytes, bytes + size);
}

void SidfAppendU32(std::vector<uint8_t>* out, uint32_t fid, uint32_t value) {
  uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(value >> (8 * i));
  SidfAppendField(out, fid, le, 4);
}

void SidfAppendMarker(std::vector<uint8_t>* out, uint32_t fid) {
  const uint8_t marker[2] = {0xA5, 0x5A};
  SidfAppendField(out, fid, marker, 2);
}

// A close is the section's FID with size 0, which only a FID without a fixed size can express.
void SidfAppendClose(std::vector<uint8_t>* out, uint32_t fid) { SidfAppendField(out, fid, nullptr, 0); }

// Reads one field's header; the value itself need not be there yet. `field->header` counts from
// `bytes` and includes the zeros skipped, so the value starts at `bytes + header`. On kNeedMore
// the caller retries from the same place with more bytes.
SidfDecode SidfDecodeField(const uint8_t* bytes, size_t length, SidfField* field) {
  size_t pos = 0;
  while (pos < length && bytes[pos] == 0) ++pos;
  if (pos == length) return SidfDecode::kNeedMore;
  const uint8_t* p = bytes + pos;
  size_t left = length - pos;
  size_t n;
  // The top bits of the first bytes give the FID's length: 80 43 stops after two bytes since 0x43
  // is below 0x80, while 80 F3 00 takes three.
  if (p[0] < 0x80) {
    n = 1;
  } else if (p[0] < 0xC0) {
    if (left < 2) return SidfDecode::kNeedMore;
    n = p[1] < 0x80 ? 2 : 3;
  } else {
    if (left < 3) return SidfDecode::kNeedMore;
    n = p[2] < 0x80 ? 3 : 4;
  }
  if (left < n) return SidfDecode::kNeedMore;
  uint32_t fid = 0;
  for (size_t i = 0; i < n; ++i) fid = (fid << 8) | p[i];
  field->fid = fid;
  pos += n;
  uint32_t fixed;
  if (SidfFixedSize(fid, &fixed)) {
    field->size = fixed;
    field->header = pos;
    return SidfDecode::kField;
  }
  if (pos >= length) return SidfDecode::kNeedMore;
  uint8_t sb = bytes[pos];
  if (sb < 0x80) {
    field->size = sb;
    field->header = pos + 1;
  } else if ((sb & 0xC0) == 0xC0) {
    field->size = 1;  // the value is the size byte itself
    field->header = pos;
  } else {
    // The inverse of AppendFieldHeader: 81 2C 01 has 1 << 1 = 2 size bytes, giving 300. The size
    // may be any 64-bit number here; Feed limits it.
    size_t len_bytes = size_t{1} << (sb & 3);
    if (pos + 1 + len_bytes > length) return SidfDecode::kNeedMore;
    field->size = GetLe(bytes + pos + 1, len_bytes);
    field->header = pos + 1 + len_bytes;
  }
  return SidfDecode::kField;
}

void SidfFromTime(time_t instant, uint8_t out[kSidfDateTimeSize]) {
  tzset();
  struct tm local;
  localtime_r(&instant, &local);
  uint16_t zone = static_cast<uint16_t>((static_cast<int32_t>(-(timezone / 60)) & 0xFFF) + 0x1000);
  uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
  // Whatever lies past the seconds at index 8 goes out as zero.
  std::memset(out, 0, kSidfDateTimeSize);
  out[0] = static_cast<uint8_t>(zone);
  out[1] = static_cast<uint8_t>(zone >> 8);
  out[2] = static_cast<uint8_t>(year);
  out[3] = static_cast<uint8_t>(year >> 8);
  out[4] = static_cast<uint8_t>(local.tm_mon + 1);
  out[5] = static_cast<uint8_t>(local.tm_mday);
  out[6] = static_cast<uint8_t>(local.tm_hour);
  out[7] = static_cast<uint8_t>(local.tm_min);
  out[8] = static_cast<uint8_t>(local.tm_sec);
}

// Reads the fields as if they were UTC and then takes off the zone's offset, so the result does
// not depend on this computer's own zone. Years before 1900 are read as 1900, and timegm carries
// fields out of range over into their neighbours.
time_t SidfToTime(const uint8_t in[kSidfDateTimeSize]) {
  uint16_t word = static_cast<uint16_t>(in[0] | (in[1] << 8));
  struct tm fields = {};
  int year = in[2] | (in[3] << 8);
  fields.tm_year = year >= 1900 ? year - 1900 : 0;
  fields.tm_mon = in[4] - 1;
  fields.tm_mday = in[5];
  fields.tm_hour = in[6];
  fields.tm_min = in[7];
  fields.tm_sec = in[8];
  time_t as_utc = timegm(&fields);
  // The low 12 bits are signed minutes east of UTC: 0x1ED4 holds 0xED4 = 3796, less 4096 is -300,
  // so five hours are added. With another top nibble the time is taken as UTC.
  if ((word & 0xF000) == 0x1000) {
    int32_t minutes = word & 0x0FFF;
    if (minutes & 0x800) minutes -= 0x1000;
    as_utc -= static_cast<time_t>(minutes) * 60;
  }
  return as_utc;
}

// Without `meta.posix` the head stops after section 19, and the parser then accepts only the end,
// no extents.
void StreamAppendHead(std::vector<uint8_t>* out, const uint8_t* name_buffer,
                      const StreamMeta& meta) {
  // Room for the whole head at once: it is made for every data set.
  const size_t name_bytes = TsaNameBufferSize(name_buffer);
  out->reserve(out->size() + 2 * name_bytes + 256);
  SidfAppendMarker(out, kFidSection14);
  SidfAppendClose(out, kFidSection14);
  SidfAppendMarker(out, kFidSection16);
  // Built apart because its length is written before it; the closing field is not counted.
  std::vector<uint8_t> body;
  body.reserve(2 * name_bytes + 32);
  const uint8_t one = 1;
  SidfAppendField(&body, kFidPresence, &one, 1);
  std::vector<TsaName> names;
  TsaReadNames(name_buffer, name_bytes, &names);
  for (const TsaName& name : names) {
    SidfAppendU32(&body, kFidNameSpaceType, static_cast<uint32_t>(name.name_space));
    // A name has at most 255 components (TsaReadNames).
    uint8_t starts[2 * 255];
    uint8_t separators[2 * 255];
    // The caps keep both loops within the arrays above, 255 positions of 2 bytes each.
    const size_t count = std::min<size_t>(name.starts.size(), 255);
    const size_t separated = std::min<size_t>(name.separators.size(), 255);
    for (size_t i = 0; i < count; ++i) StoreLe(starts + 2 * i, name.starts[i], 2);
    for (size_t i = 0; i < separated; ++i) StoreLe(separators + 2 * i, name.separators[i], 2);
    SidfAppendField(&body, kFidComponentStarts, starts, 2 * count);
    SidfAppendField(&body, kFidSeparatorPositions, separators, 2 * separated);
    SidfAppendField(&body, kFidNameBytes, name.text.data(), name.text.size());
  }
  SidfAppendU32(out, kFidLength, static_cast<uint32_t>(body.size()));
  out->insert(out->end(), body.begin(), body.end());
  SidfAppendClose(out, kFidSection16);
  SidfAppendMarker(out, kFidSection19);
  SidfAppendU32(out, kFidLength, 5);
  uint8_t stamp[16] = {};
  SidfFromTime(meta.modified, stamp);
  SidfAppendField(out, kFidModified, stamp, sizeof stamp);
  SidfAppendClose(out, kFidSection19);
  if (!meta.posix) return;
  SidfAppendMarker(out, kFidPosixSection);
  SidfAppendU32(out, kFidPosixMode, meta.mode);
  SidfAppendU32(out, kFidPosixOwner, meta.owner);
  SidfAppendU32(out, kFidPosixGroup, meta.group);
  PutTime(out, kFidPosixAccessTime, meta.access);
  PutTime(out, kFidPosixModifyTime, meta.modify);
  PutTime(out, kFidPosixChangeTime, meta.change);
  // Only a regular file carries its size.
  if ((meta.mode & 0170000) == 0100000) {
    uint8_t size[8];
    StoreLe(size, meta.size, 8);
    SidfAppendField(out, kFidPosixSize, size, sizeof size);
  }
  if (meta.has_link) {
    SidfAppendField(out, kFidPosixLinkTarget, meta.link_target.data(), meta.link_target.size());
  }
  for (const auto& [name, value] : meta.xattrs) {
    // Name, a zero byte, then the value: the parser splits at the first zero, so the value may
    // contain zeros but the name may not, nor may it be empty.
    std::vector<uint8_t> field(name.begin(), name.end());
    field.push_back(0);
    field.insert(field.end(), value.begin(), value.end());
    SidfAppendField(out, kFidPosixXattr, field.data(), field.size());
  }
  SidfAppendClose(out, kFidPosixSection);
}

void StreamAppendExtent(std::vector<uint8_t>* out, uint64_t offset, const uint8_t* data,
                        size_t length) {
  StreamAppendExtentHead(out, offset, length);
  out->insert(out->end(), data, data + length);
}

// The caller must send exactly `length` bytes of data right after this; a reader takes whatever
// follows as the extent's contents.
void StreamAppendExtentHead(std::vector<uint8_t>* out, uint64_t offset, size_t length) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(offset >> (8 * i));
  SidfAppendField(out, kFidExtentOffset, le, sizeof le);
  AppendFieldHeader(out, kFidExtentData, length);
}

void StreamAppendEnd(std::vector<uint8_t>* out) {
  SidfAppendMarker(out, kFidSection15);
  SidfAppendClose(out, kFidSection15);
}

// Pieces may break anywhere, even inside a header; what is incomplete waits in `pending_`. True
// means no fault so far, not that the stream is complete. A failure, a sink's refusal included, is
// final, and what the sinks were given before it is not taken back.
bool StreamParser::Feed(const uint8_t* data, size_t length) {
  if (state_ == State::kFailed) return false;
  pending_.insert(pending_.end(), data, data + length);
  size_t pos = 0;
  while (pos < pending_.size()) {
    SidfField field;
    SidfDecode r = SidfDecodeField(pending_.data() + pos, pending_.size() - pos, &field);
    if (r == SidfDecode::kNeedMore) {
      // Only zero bytes or a field's first bytes are left; a header never
      // needs more than 4 + 1 + 8 bytes after the zero bytes.
      size_t zeros = 0;
      while (pos + zeros < pending_.size() && pending_[pos + zeros] == 0) ++zeros;
      // Dropping the zeros here keeps long padding from piling up, and lets zeros follow the end
      // of the stream.
      pos += zeros;
      break;
    }
    // Must come before the sums below, which a huge 64-bit size could overflow.
    if (r == SidfDecode::kBad || field.size > kMaxFieldSize) {
      state_ = State::kFailed;
      return false;
    }
    if (pending_.size() - pos - field.header < field.size) break;
    // The value points into `pending_`, so a sink must use or copy it before returning and must
    // not feed this same parser.
    if (!Field(field, pending_.data() + pos + field.header)) {
      state_ = State::kFailed;
      return false;
    }
    pos += field.header + static_cast<size_t>(field.size);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  // The 16 spare bytes leave room for a header of up to 13 beside the largest value.
  if (pending_.size() > kMaxFieldSize + 16) {
    state_ = State::kFailed;
    return false;
  }
  return true;
}

// Takes one whole field; false for one that does not belong in the current state or that a sink
// refuses. A sink that is not set counts as agreeing.
bool StreamParser::Field(const SidfField& f, const uint8_t* value) {
  switch (state_) {
    case State::kS14Open:
      if (!IsMarker(f, value, kFidSection14)) return false;
      state_ = State::kS14Close;
      return true;
    case State::kS14Close:
      if (!IsClose(f, kFidSection14)) return false;
      state_ = State::kS16Open;
      return true;
    case State::kS16Open:
      if (!IsMarker(f, value, kFidSection16)) return false;
      state_ = State::kS16Body;
      return true;
    case State::kS16Body:
      if (IsClose(f, kFidSection16)) {
        state_ = State::kS19Open;
        return true;
      }
      if (f.fid == kFidNameSpaceType || f.fid == kFidComponentStarts ||
          f.fid == kFidSeparatorPositions || f.fid == kFidNameBytes) {
        // Name fields are encoded again, in the order they came, so `meta_.names` is itself a run
        // of fields. Length and presence are accepted but their values are not looked at.
        SidfAppendField(&meta_.names, f.fid, value, f.size);
        return true;
      }
      return f.fid == kFidLength || f.fid == kFidPresence;
    case State::kS19Open:
      if (!IsMarker(f, value, kFidSection19)) return false;
      state_ = State::kS19Body;
      return true;
    case State::kS19Body:
      if (IsClose(f, kFidSection19)) {
        state_ = State::kAfter19;
        return true;
      }
      if (f.fid == kFidModified) {
        meta_.modified = SidfToTime(value);
        return true;
      }
      return f.fid == kFidLength;
    case State::kAfter19:
      if (IsMarker(f, value, kFidPosixSection)) {
        meta_.posix = true;
        state_ = State::kPosixBody;
        return true;
      }
      // A stream without a POSIX section has no extents, so the head is reported here, at the
      // start of the end section.
      if (IsMarker(f, value, kFidSection15)) {
        state_ = State::kS15Close;
        return !sink_.head || sink_.head(meta_);
      }
      return false;
    case State::kPosixBody:
      switch (f.fid) {
        // Only the close is valid here. The metadata is now complete, so the sink gets it before
        // the first extent. A repeated number or time replaces the earlier one, while attributes
        // add up.
        case kFidPosixSection:
          if (f.size != 0) return false;
          state_ = State::kExtents;
          return !sink_.head || sink_.head(meta_);
        case kFidPosixMode:
        case kFidPosixOwner:
        case kFidPosixGroup: {
          if (f.size != 4) return false;
          uint32_t v = static_cast<uint32_t>(GetLe(value, 4));
          (f.fid == kFidPosixMode ? meta_.mode : f.fid == kFidPosixOwner ? meta_.owner : meta_.group) = v;
          return true;
        }
        case kFidPosixAccessTime:
        case kFidPosixModifyTime:
        case kFidPosixChangeTime:
          if (f.size != 12) return false;
          (f.fid == kFidPosixAccessTime   ? meta_.access
           : f.fid == kFidPosixModifyTime ? meta_.modify
                                          : meta_.change) = GetTime(value);
          return true;
        case kFidPosixSize:
          if (f.size != 8) return false;
          meta_.size = GetLe(value, 8);
          return true;
        case kFidPosixLinkTarget:
          meta_.has_link = true;
          meta_.link_target.assign(reinterpret_cast<const char*>(value), f.size);
          return true;
        case kFidPosixXattr: {
          const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(value, 0, f.size));
          if (nul == nullptr || nul == value) return false;
          size_t name_length = static_cast<size_t>(nul - value);
          meta_.xattrs.emplace_back(
              std::string(reinterpret_cast<const char*>(value), name_length),
              std::string(reinterpret_cast<const char*>(nul + 1), f.size - name_length - 1));
          return true;
        }
        default:
          return false;
      }
    case State::kExtents:
      // Offsets and data must alternate: a second offset, data without one, or an end while an
      // offset waits all fail. Offsets are not compared with earlier ones, so extents may come in
      // any order.
      if (f.fid == kFidExtentOffset && f.size == 8 && !has_offset_) {
        offset_ = GetLe(value, 8);
        has_offset_ = true;
        return true;
      }
      if (f.fid == kFidExtentData && has_offset_) {
        has_offset_ = false;
        // Keeps the offset well within a signed 64-bit file position.
        if (offset_ > (uint64_t{1} << 62)) return false;
        return !sink_.extent || sink_.extent(offset_, value, static_cast<size_t>(f.size));
      }
      if (IsMarker(f, value, kFidSection15) && !has_offset_) {
        state_ = State::kS15Close;
        return true;
      }
      return false;
    case State::kS15Close:
      if (!IsClose(f, kFidSection15)) return false;
      state_ = State::kDone;
      return true;
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

}  // namespace orv::platform
