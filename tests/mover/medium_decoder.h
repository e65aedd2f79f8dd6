// An independent reader of what the data mover put on a virtual medium:
// the image's records per data session, SIDF fields, session indexes and the
// data sets behind their frames. Written from the media format alone; it
// shares no code with mover/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vtl.h"

namespace orv::test {

// One SIDF field: FID, value bytes (a flag field has its size byte as value).
struct SidfField {
  uint32_t fid = 0;
  const uint8_t* value = nullptr;
  uint64_t size = 0;
  size_t end = 0;  // offset after the field
};

// FIDs of 3 and 4 bytes carry their size in the second-last byte's low
// nibble when its high nibble is F (and, for 3 bytes, bit 0x40 of the first
// byte is clear); 1-byte FIDs and the other 3-byte ones when bit 0x40 of
// their last byte is set.
inline bool SidfImpliedSize(uint32_t fid, uint64_t* size) {
  const int n = fid < 0x100 ? 1 : fid < 0x10000 ? 2 : fid < 0x1000000 ? 3 : 4;
  if (n == 4 || (n == 3 && ((fid >> 16) & 0x40) == 0)) {
    const uint32_t byte = (fid >> 8) & 0xFF;
    if ((byte & 0xF0) != 0xF0) return false;
    *size = uint64_t{1} << (byte & 0x0F);
    return true;
  }
  if ((fid & 0x40) == 0) return false;
  *size = uint64_t{1} << (fid & 0x0F);
  return true;
}

// The field at `pos` (zero bytes before it are padding). False when the
// bytes end before it does.
inline bool SidfNext(const uint8_t* p, size_t n, size_t pos, SidfField* f) {
  while (pos < n && p[pos] == 0) ++pos;
  if (pos >= n) return false;
  size_t fid_bytes = 1;
  if (p[pos] >= 0xC0) {
    if (pos + 3 > n) return false;
    fid_bytes = p[pos + 2] < 0x80 ? 3 : 4;
  } else if (p[pos] >= 0x80) {
    if (pos + 2 > n) return false;
    fid_bytes = p[pos + 1] < 0x80 ? 2 : 3;
  }
  if (pos + fid_bytes > n) return false;
  f->fid = 0;
  for (size_t i = 0; i < fid_bytes; ++i) f->fid = (f->fid << 8) | p[pos + i];
  pos += fid_bytes;
  uint64_t size = 0;
  if (!SidfImpliedSize(f->fid, &size)) {
    if (pos >= n) return false;
    const uint8_t sb = p[pos++];
    if (sb >= 0xC0) {  // a flag: the size byte is the value
      f->value = p + pos - 1;
      f->size = 1;
      f->end = pos;
      return true;
    }
    if (sb >= 0x80) {
      const size_t k = size_t{1} << (sb & 3);
      if (pos + k > n) return false;
      for (size_t i = 0; i < k; ++i) size |= uint64_t{p[pos + i]} << (8 * i);
      pos += k;
    } else {
      size = sb;
    }
  }
  if (size > n - pos) return false;
  f->value = size != 0 ? p + pos : nullptr;
  f->size = size;
  f->end = pos + size;
  return true;
}

inline uint32_t SidfU32(const SidfField& f) {
  uint32_t v = 0;
  for (uint64_t i = 0; i < f.size && i < 4; ++i) v |= uint32_t{f.value[i]} << (8 * i);
  return v;
}

struct MediumEntry {
  uint32_t block = 0;
  uint32_t offset = 0;
  uint8_t fallback = 0;
  uint8_t mark = 0;
  uint8_t flag3 = 0;
  uint32_t dos3 = 0;
  uint32_t size4 = 0;
  std::string name;  // the name-space-2 name ("DATA:dir/file")
};

struct MediumSession {
  std::string name;
  uint32_t state = 0;
  uint32_t number = 0;
  uint32_t data_sets = 0;
  std::map<uint32_t, std::vector<uint8_t>> blocks;  // data part by block number
  std::vector<uint8_t> index;                       // index part, in order
  std::vector<MediumEntry> entries;
  uint32_t declared = 0;  // FID 0x808021
  bool index_closed = false;
};

// Walks the session index: header, then an entry at each FID 0x808014.
inline bool ParseIndex(MediumSession* s) {
  const std::vector<uint8_t>& x = s->index;
  size_t pos = 0;
  SidfField f;
  if (!SidfNext(x.data(), x.size(), pos, &f) || f.fid != 0x808010) return false;
  pos = f.end;
  uint32_t block = 0;
  bool have_block = false;
  MediumEntry* e = nullptr;
  while (pos < x.size()) {
    if (!SidfNext(x.data(), x.size(), pos, &f)) return false;
    pos = f.end;
    switch (f.fid) {
      case 0x808010:
        s->index_closed = true;
        return true;
      case 0x808021: s->declared = SidfU32(f); break;
      case 8: block = SidfU32(f); have_block = true; break;
      case 0x808014:
        if (!have_block) return false;
        s->entries.push_back({});
        e = &s->entries.back();
        e->block = block;
        e->offset = SidfU32(f);
        break;
      case 0xC00060: if (e) e->fallback = f.value[0]; break;
      case 0xC00070: if (e) e->mark = f.value[0]; break;
      case 0x81F2F7: if (e) e->dos3 = SidfU32(f); break;
      case 0x81F0FD: if (e) e->flag3 = f.value[0]; break;
      case 0x81F2FB: if (e) e->size4 = SidfU32(f); break;
      case 0x12:
        if (e && e->name.empty()) e->name.assign(reinterpret_cast<const char*>(f.value), f.size);
        break;
      default: break;
    }
  }
  return false;
}

// Every data session of the medium with its records and index.
inline bool ReadMedium(const std::string& library, uint32_t medium, std::vector<MediumSession>* out) {
  platform::VtlImageFile file;
  if (file.Open(library, medium, false) != 0) return false;
  platform::VtlImage image;
  if (file.ReadHead(&image) != 0) return false;
  out->clear();
  std::map<uint32_t, size_t> by_number;
  for (const platform::VtlSession& v : image.sessions) {
    MediumSession s;
    s.name = v.name;
    s.state = v.state;
    s.number = v.number;
    s.data_sets = v.data_sets;
    by_number[v.number] = out->size();
    out->push_back(std::move(s));
  }
  uint64_t at = platform::kVtlRecordsOffset;
  while (at < image.header.data_end) {
    uint32_t block = 0;
    uint16_t number = 0, part = 0;
    std::vector<uint8_t> bytes;
    uint64_t next = 0;
    if (file.ReadRecord(at, image.header.data_end, &block, &number, &part, &bytes, &next) != 0) {
      return false;
    }
    auto it = by_number.find(number);
    if (it == by_number.end()) return false;
    MediumSession& s = (*out)[it->second];
    if (part == 0) {
      s.blocks[block] = std::move(bytes);
    } else {
      s.index.insert(s.index.end(), bytes.begin(), bytes.end());
    }
    at = next;
  }
  for (MediumSession& s : *out) {
    if (!s.index.empty() && !ParseIndex(&s)) return false;
  }
  return true;
}

// The data sessions of media 1 to `media` of the library, one after the
// other; a medium that is not there or not readable adds none.
inline std::vector<MediumSession> ReadMedia(const std::string& library, uint32_t media) {
  std::vector<MediumSession> all;
  for (uint32_t medium = 1; medium <= media; ++medium) {
    std::vector<MediumSession> sessions;
    if (ReadMedium(library, medium, &sessions)) all.insert(all.end(), sessions.begin(), sessions.end());
  }
  return all;
}

// The bytes of one data set: from its frame (FID 9 ... FID 11 length ...
// FID 9 close) on, following continuation frames (FID 0x8001) into the next
// transfer blocks while the bytes fill a block to its end.
inline bool DataSetBytes(const MediumSession& s, const MediumEntry& e, std::vector<uint8_t>* out) {
  out->clear();
  auto it = s.blocks.find(e.block);
  if (it == s.blocks.end()) return false;
  size_t pos = e.offset;
  uint32_t expect = 9;
  for (;;) {
    const std::vector<uint8_t>& b = it->second;
    SidfField f;
    if (!SidfNext(b.data(), b.size(), pos, &f) || f.fid != expect) return false;
    uint32_t length = 0;
    bool closed = false;
    size_t at = f.end;
    while (!closed) {
      if (!SidfNext(b.data(), b.size(), at, &f)) return false;
      at = f.end;
      if (f.fid == 11) length = SidfU32(f);
      if (f.fid == expect && f.size == 0) closed = true;
    }
    if (length > b.size() - at) return false;
    out->insert(out->end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
    if (at + length < b.size()) return true;
    if (++it == s.blocks.end()) return true;
    pos = 0;
    expect = 0x8001;
    // A block that does not go on with a continuation frame starts afresh.
    SidfField look;
    if (!SidfNext(it->second.data(), it->second.size(), 0, &look) || look.fid != 0x8001) return true;
  }
}

// Where the characteristics section (0x813F ... 0x813F) ends in a data
// set's bytes; the target's stream follows.
inline bool CharacteristicsEnd(const std::vector<uint8_t>& bytes, size_t* end) {
  SidfField f;
  if (!SidfNext(bytes.data(), bytes.size(), 0, &f) || f.fid != 0x813F) return false;
  size_t pos = f.end;
  for (;;) {
    if (!SidfNext(bytes.data(), bytes.size(), pos, &f)) return false;
    pos = f.end;
    if (f.fid == 0x813F) {
      *end = pos;
      return true;
    }
  }
}

}  // namespace orv::test
