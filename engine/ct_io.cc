// Headers, positioned reads and writes, and the growth of engine files.
#include <cstring>
#include <vector>

#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "engine/ct_internal.h"
#include "engine/ct_validate.h"

namespace orv {

using ct::E;
using ct::Engine;
using ct::Fail;

namespace {

// The header bytes each host file last showed under its present opening,
// with what they decode to: an operation reads the header again before it
// acts (another process may have written it), and for an index with its
// members that costs a decoding and a check of every header. Bytes equal to
// the last ones decode to the same headers, which passed the same checks
// (the shapes they are checked against do not change while a file is open).
struct HeaderMemo {
  uint32_t opening = 0;  // 0: nothing remembered
  uint32_t length = 0;
  uint32_t checked = 0;  // bit k: member k was open, so its header was checked
  uint8_t bytes[(kCtMaxMembers + 1) * kCtHeaderSize];
  CtFileHeader headers[kCtMaxMembers + 1];
};

std::vector<HeaderMemo> g_header_memos;

HeaderMemo& MemoOf(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= g_header_memos.size()) g_header_memos.resize(n + 1);
  return g_header_memos[n];
}

}  // namespace

namespace ct {
void ForgetHeaderMemos() {
  g_header_memos.clear();
  g_header_memos.shrink_to_fit();
}
}  // namespace ct

uint16_t CT_ReadHeader(CtFileBlock* block) {
  Engine& e = E();
  CtFileBlock* host = ct::Host(block);
  uint16_t members = host->header.file_type == kCtIndexFile ? host->header.member_count : 0;
  uint32_t length = (members + 1u) * kCtHeaderSize;
  uint8_t bytes[(kCtMaxMembers + 1) * kCtHeaderSize];
  if (!ct::ReadAt(host, 0, bytes, length)) return Fail(kCtReadFailed);
  uint32_t open = 0;
  for (int k = 1; k <= members; ++k) {
    const CtFileBlock* m = &e.files[host->file_number + k];
    if (m->state == kCtOpen || m->state == kCtVirtuallyClosed) open |= uint32_t{1} << k;
  }
  HeaderMemo& memo = MemoOf(host);
  if (memo.opening == host->opening && host->opening != 0 && memo.length == length &&
      (open & ~memo.checked) == 0 && std::memcmp(memo.bytes, bytes, length) == 0) {
    const uint16_t mode = host->header.mode;
    host->header = memo.headers[0];
    host->header.mode = mode;
    for (int k = 1; k <= members; ++k) {
      CtFileBlock* m = &e.files[host->file_number + k];
      if (m->state == kCtOpen || m->state == kCtVirtuallyClosed) m->header = memo.headers[k];
    }
    return 0;
  }
  // A header read again must keep the file's shape; what is in memory stays
  // when it does not.
  CtFileHeader fresh = DecodeCtFileHeader(bytes);
  if (!ct::SameShape(host->header, fresh)) return ct::Damage(host);
  for (int k = 1; k <= members; ++k) {
    const CtFileBlock* m = &e.files[host->file_number + k];
    if ((m->state == kCtOpen || m->state == kCtVirtuallyClosed) &&
        !ct::SameShape(m->header, DecodeCtFileHeader(bytes + kCtHeaderSize * k))) {
      return ct::Damage(host);
    }
  }
  memo.opening = 0;
  memo.headers[0] = fresh;
  fresh.mode = host->header.mode;  // the mode of this opening stays
  host->header = fresh;
  for (int k = 1; k <= members; ++k) {
    CtFileBlock* m = &e.files[host->file_number + k];
    memo.headers[k] = DecodeCtFileHeader(bytes + kCtHeaderSize * k);
    if (m->state == kCtOpen || m->state == kCtVirtuallyClosed) m->header = memo.headers[k];
  }
  std::memcpy(memo.bytes, bytes, length);
  memo.length = length;
  memo.checked = open;
  memo.opening = host->opening;
  return 0;
}

uint16_t CT_WriteHeader(CtFileBlock* block) {
  Engine& e = E();
  CtFileBlock* host = ct::Host(block);
  uint16_t members = host->header.file_type == kCtIndexFile ? host->header.member_count : 0;
  uint32_t length = (members + 1u) * kCtHeaderSize;
  uint8_t bytes[(kCtMaxMembers + 1) * kCtHeaderSize];
  std::memset(bytes, 0, sizeof(bytes));
  EncodeCtFileHeader(host->header, bytes);
  for (int k = 1; k <= members; ++k) {
    CtFileBlock* m = &e.files[host->file_number + k];
    if (m->state == kCtOpen || m->state == kCtVirtuallyClosed) {
      EncodeCtFileHeader(m->header, bytes + kCtHeaderSize * k);
    }
  }
  if (!ct::WriteAt(host, 0, bytes, length)) return Fail(kCtWriteFailed);
  return 0;
}

uint16_t CT_ReadWriteAt(int direction, CtFileBlock* block, uint32_t position, void* buffer,
                        uint32_t length) {
  CtFileBlock* host = ct::Host(block);
  if (length == 0) length = block->header.record_length;
  if (direction == 0) {
    if (!ct::ReadAt(host, position, buffer, length)) return Fail(kCtReadFailed);
    return 0;
  }
  return ct::WriteRecordBytes(block, position, buffer, length);
}

namespace ct {

uint16_t WriteRecordBytes(CtFileBlock* block, uint32_t position, const void* data,
                          uint32_t length) {
  CtFileBlock* host = Host(block);
  const bool ok = WriteAt(host, position, data, length);
  if (!ok) Fail(kCtWriteFailed);
  AfterWrite(host, position, ok);
  return ok ? 0 : E().error;
}

void NoteFreshSpace(CtFileBlock* host, uint32_t first, uint32_t last, uint32_t logical_end,
                    uint32_t physical_end, bool counted) {
  E().fresh = FreshSpace{host->file_number, first, last, logical_end, physical_end, counted};
}

void AfterWrite(CtFileBlock* host, uint32_t position, bool ok) {
  FreshSpace& fresh = E().fresh;
  if (fresh.host != host->file_number || position < fresh.first || position > fresh.last) return;
  const FreshSpace taken = fresh;
  fresh.host = -1;
  if (ok) return;
  // The space was never written: the header stops counting it. The failed
  // write's error word stays the answer.
  const uint16_t error = E().error;
  if (CT_ReadHeader(host) == 0 && host->header.logical_end == taken.last) {
    host->header.logical_end = taken.logical_end;
    host->header.physical_end = taken.physical_end;
    if (taken.counted && host->header.active_records > 0) --host->header.active_records;
    (void)CT_WriteHeader(host);
  }
  E().error = error;
}

}  // namespace ct

uint32_t CT_ExtendFile(CtFileBlock* block, uint32_t bytes) {
  CtFileBlock* host = ct::Host(block);
  CtFileHeader& h = host->header;
  uint32_t result = h.logical_end + 1;
  uint32_t old_end = h.logical_end;
  uint32_t new_end = h.logical_end + bytes;
  if (new_end < old_end) {
    Fail(kCtPositionOverflow);
    return 0;
  }
  h.logical_end = new_end;
  if (h.logical_end <= h.physical_end) return result;
  if (h.extension_size <= bytes) {
    h.physical_end = h.logical_end;
    return result;
  }
  uint32_t ahead = h.extension_size - 1u;
  if (ahead > h.physical_end) {
    h.physical_end = ahead;
  } else {
    uint32_t grown = h.physical_end + h.extension_size;
    h.physical_end = grown < h.physical_end ? 0xFFFFFFFFu : grown;
  }
  if (h.logical_end > h.physical_end) {
    h.physical_end = h.logical_end;
    return result;
  }
  // Make the space real: free-slot marks in a fixed-length file and a last
  // byte at the physical end, in one write. (The file keeps its handle: on
  // this system the directory shows the size at once.)
  uint32_t span = h.physical_end - result + 1;
  std::vector<uint8_t> fill(span, 0);
  if (h.file_type == kCtFixedDataFile && h.record_length != 0) {
    for (uint32_t at = 0; at < span; at += h.record_length) fill[at] = 0xFF;
  }
  fill[span - 1] = 0xFF;
  if (!ct::WriteAt(host, result, fill.data(), span)) {
    E().error = 0;
    h.physical_end = h.logical_end;
  }
  return result;
}

}  // namespace orv
