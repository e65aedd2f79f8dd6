// Transfer context: the data sets one media data session received.
//
// Entries are appended in the order the data sets were written, each with
// where its frame lies on the medium, a few scan values and its name list.
// Name lists are kept in an in-memory transfer stream; walking the entries
// reads each name list back into the context's one name buffer, so only one
// entry's names are at hand at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mover/data_set_change.h"
#include "runtime/status.h"
#include "runtime/transfer_stream.h"

namespace orv {

inline constexpr uint32_t kSiNameBufferSize = 4096;
inline constexpr uint32_t kSiIndexBufferSize = 4096;
inline constexpr uint32_t kSiStreamBufferSize = 32768;

// One data set of the session. Kept in memory only; the name is a pointer,
// so the record is pointer sized.
struct TransferEntry {
  uint32_t index;
  uint32_t name_position;   // where its name list starts in the stream
  uint16_t name_length;     // bytes of the stored name list
  uint16_t reserved1;
  uint32_t block_number;    // media block holding the data set's frame
  uint32_t offset;          // byte offset of the frame in that block
  uint32_t date_time3;      // the scan information's DOS date-time 3
  uint32_t scan_value4;     // the scan information's fourth word (data size)
  uint32_t reserved2;
  uint32_t mark;            // set by the transfer session
  uint32_t fallback_open;   // opened in the fallback open mode
  uint32_t parent;          // the data set is a directory
  uint32_t reserved3;
  uint64_t size;            // the data set's size (scan value 4 stops at 4 GiB - 1)
  uint8_t* name;            // the context's name buffer once read
  DataSetState read_state;  // as the scan found the data set that was read
};

// What an entry keeps of a data set's scan information.
struct TransferScanValues {
  uint32_t date_time3;
  uint32_t data_size;   // the fourth word
  uint8_t flag_byte3;   // non-zero: a directory
};

// The entries in fixed chunks: appending and reading one by its index take
// constant time however many data sets the session holds, and a growing
// session never copies the entries it already has.
class TransferEntryStore {
 public:
  uint32_t size() const { return count_; }
  TransferEntry& operator[](uint32_t index) {
    return chunks_[index / kChunkEntries][index % kChunkEntries];
  }
  void push_back(const TransferEntry& entry) {
    if (count_ % kChunkEntries == 0) {
      chunks_.push_back(std::make_unique_for_overwrite<TransferEntry[]>(kChunkEntries));
    }
    (*this)[count_++] = entry;
  }

 private:
  static constexpr uint32_t kChunkEntries = 1024;
  std::vector<std::unique_ptr<TransferEntry[]>> chunks_;
  uint32_t count_ = 0;
};

struct TransferContext {
  TransferStream stream;
  TransferEntryStore* entries;  // owned
  TransferEntry current;
  uint8_t name_buffer[kSiNameBufferSize];
  uint8_t index_buffer[kSiIndexBufferSize];
  uint8_t stream_buffer[kSiStreamBufferSize];
  uint32_t index_bytes;
  uint32_t first_session_flag;
  uint32_t second_session_flag;
  uint32_t last_block_number;
};

[[nodiscard]] TransferContext* SI_NewContext();
void SI_InitContext(TransferContext* context);
void SI_ClearContext(TransferContext* context);
void SI_DeleteContext(TransferContext* context);
inline uint32_t SI_EntryCount(const TransferContext* context) {
  return context->entries != nullptr ? static_cast<uint32_t>(context->entries->size()) : 0;
}

// Appends an entry for a data set written at (block, offset) with its name
// list (a data-set name buffer).
Status SI_AddEntry(TransferContext* context, const TransferScanValues& scan,
                   const uint8_t* name_list, uint32_t block_number, uint32_t offset,
                   uint32_t fallback_open);
// Appends the entry (its index and name place are set here) and its name
// list. A name list longer than the name buffer is refused with SI-3 and
// nothing is appended.
Status SI_AppendEntry(TransferContext* context, TransferEntry* entry, const uint8_t* name_list);
// Reads entry `index` into the context's current entry and its name list
// into the name buffer. SI-1 past the last entry; SI-2 when *entry already
// points at another entry than the current one.
Status SI_GetEntry(TransferContext* context, TransferEntry** entry, uint32_t index);
// Writes an entry back over the element of its index.
Status SI_PutEntry(TransferContext* context, const TransferEntry* entry);

}  // namespace orv
