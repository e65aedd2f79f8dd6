// The virtual tape library: the files that stand in for SCSI adapters,
// media changers, drives and media.
//
// The library lives in one directory ($ORV_VTL_DIR, else the installation
// directory's vtl/). Its files, all little-endian with fixed-width fields
// and a version word:
//
// topology.bin (static; written once by the operator tool):
//   header 16 bytes: "ORVT" @0, version u32 @4 (1), device count u32 @8,
//     changer count u32 @12
//   device records, 96 bytes each: adapter u8 @0, target u8 @1, LUN u8 @2,
//     kind u8 @3 (1 drive, 2 changer), vendor char[9] @4, product char[17]
//     @13, revision char[5] @30, type char[3] @35, name char[5] @38 (drives:
//     at most 4 characters), random access u8 @43, block size u32 @44,
//     description char[40] @48, changer u8 @88 (index of the changer that
//     serves the drive, 0xFF none), 7 zero bytes @89
//   changer records, 64 bytes each: device index u32 @0, table row u32 @4,
//     slots u32 @8, drives u32 @12, first slot element i32 @16,
//     import/export element i32 @20 (-1 none), first drive element i32 @24,
//     flags u32 @28 (1 two-sided, 2 bar-code reader, 4 drives must eject),
//     drive device index u8[8] @32 (0xFF unused), 24 zero bytes @40
//
// state.bin (rewritten whole, through state.tmp and a rename, while the
//   caller holds the OFD lock on state.lock):
//   header 32 bytes: "ORVS" @0, version u32 @4 (1), drive records u32 @8,
//     element records u32 @12, fault records u32 @16, next medium number
//     u32 @20, power cycles u32 @24, 4 zero bytes @28
//   drive records (one per drive device, in device order) and element
//   records (per changer in order: its import/export element when it has
//   one, then its slots), 176 bytes each: medium u32 @0 (0 empty), flags
//   u32 @4 (1 turned over), source element i32 @8 (drives: where the
//   medium came from, -1 none), drive flags u32 @12 (1 needs cleaning, 2
//   medium ejected),
//   load count u32 @16, cleaning count u32 @20, bar code char[33] @24,
//   7 zero bytes @57, label of side 0 @64 and of side 1 @116, each: text
//   char[48] @0, kind u16 @48, flags u16 @50 (1 stored, 2 keep, 4 unreadable)
//   fault records, 96 bytes each: command char[16] @0, element i32 @16
//     (-1 any), occurrence u32 @20 (fires at that many matching commands),
//     seen u32 @24, code u32 @28, text char[48] @32, block u32 @80 (write
//     faults: the failing block), times u32 @84 (poll faults: the
//     drive reports no volume for that many polls; other faults: how many
//     matching commands in a row fail, 0 meaning once), drive i32 @88 (-1
//     any), 4 zero bytes @92
//
// media/M<number>.img (one per medium; the OFD lock on the image file is
//   held for each read or write transaction):
//   header 512 bytes: "ORVM" @0, version u32 @4 (1), medium u32 @8, kind
//     word u16 @12, condition u16 @14 (0 blank, 1 unformatted, 2
//     formatted, 3 cleaning), identity u8[12] @16, format time u32 @28,
//     header text char[64] @32 (tag then name), capacity u64 @96,
//     early-warning zone u64 @104, block size u32 @112, flags u32 @116
//     (1 remaining capacity unknown), session count u32 @120, next block
//     u32 @124, data end u64 @128 (file offset after the last record),
//     position u32 @136 (sessions before it are behind the write
//     position), 4 zero bytes @140, statistics u8[80] @144, zero to 512
//   session entries, 32 of 448 bytes from offset 512: name char[16] @0,
//     state u32 @16 (0 open, 1 closed, 2 discarded), number u32 @20,
//     created i32 @24, closed i32 @28, first block u32 @32, data blocks
//     u32 @36, index blocks u32 @40, 4 zero bytes @44, first record u64
//     @48, data bytes u64 @56, index bytes u64 @64, tsa char[48] @72, type
//     char[16] @120, version char[16] @136, target char[48] @152, resource
//     char[64] @200, location char[64] @264, operation 16 u32 @328, data
//     sets u32 @332, statistics u8[88] @336, 24 zero bytes @424
//   records from offset 14848: block u32 @0, length u32 @4, session u16
//     @8, part u16 @10 (0 data, 1 index), CRC-32 of the bytes u32 @12, then
//     the bytes. A record occupies ceil(length / block size) media blocks
//     (at least one). A record past the header's data end (a writer killed
//     between its two writes) is not part of the medium.
//
// Lock order: a process may take an image's lock while it holds
// state.lock, never state.lock while it holds an image's lock.
//
// trace.log: one line per command, "<seconds> <process id> <text>".
//
// Functions return 0 or an error number: the system's errno numbering for
// operating-system failures (platform/errors.h) or kVtlDamaged when a file
// does not have its documented layout. Nothing read is trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr uint32_t kVtlDamaged = 1000;       // a file is not in its documented layout
inline constexpr uint32_t kVtlNoLibrary = 1001;     // the directory has no topology
inline constexpr uint32_t kVtlNoMedium = 1002;      // no such medium image
inline constexpr uint32_t kVtlBadCheck = 1003;      // a record's bytes fail its CRC-32
// The library's directory is not the user's own, or others may reach it:
// its files are neither read nor written (VtlDirectoryRefusal says why).
inline constexpr uint32_t kVtlDirectoryRefused = 1004;

inline constexpr uint32_t kVtlVersion = 1;
inline constexpr size_t kVtlTopologyHeaderSize = 16;
inline constexpr size_t kVtlDeviceRecordSize = 96;
inline constexpr size_t kVtlChangerRecordSize = 64;
inline constexpr size_t kVtlStateHeaderSize = 32;
inline constexpr size_t kVtlElementRecordSize = 176;
inline constexpr size_t kVtlFaultRecordSize = 96;
inline constexpr size_t kVtlImageHeaderSize = 512;
inline constexpr size_t kVtlSessionEntrySize = 448;
inline constexpr uint32_t kVtlMaxSessions = 32;
inline constexpr size_t kVtlRecordsOffset = kVtlImageHeaderSize + kVtlMaxSessions * kVtlSessionEntrySize;
inline constexpr size_t kVtlRecordHeaderSize = 16;
inline constexpr uint32_t kVtlMaxDrivesPerChanger = 8;
inline constexpr uint32_t kVtlMaxFaults = 32;

inline constexpr uint8_t kVtlKindDrive = 1;
inline constexpr uint8_t kVtlKindChanger = 2;
inline constexpr uint8_t kVtlNoChanger = 0xFF;

inline constexpr uint32_t kVtlTwoSided = 1;
inline constexpr uint32_t kVtlBarCodeReader = 2;
inline constexpr uint32_t kVtlDrivesMustEject = 4;

inline constexpr uint16_t kVtlBlank = 0;
inline constexpr uint16_t kVtlUnformatted = 1;
inline constexpr uint16_t kVtlFormatted = 2;
inline constexpr uint16_t kVtlCleaning = 3;

inline constexpr uint32_t kVtlSessionOpen = 0;
inline constexpr uint32_t kVtlSessionClosed = 1;
inline constexpr uint32_t kVtlSessionDiscarded = 2;

inline constexpr uint16_t kVtlLabelStored = 1;
inline constexpr uint16_t kVtlLabelKeep = 2;
inline constexpr uint16_t kVtlLabelUnreadable = 4;

struct VtlDevice {
  uint8_t adapter = 0, target = 0, lun = 0, kind = 0;
  std::string vendor, product, revision, type, name, description;
  uint8_t random_access = 0;
  uint32_t block_size = 512;
  uint8_t changer = kVtlNoChanger;
};

struct VtlChanger {
  uint32_t device = 0;
  uint32_t row = 0;
  uint32_t slots = 0;
  uint32_t drives = 0;
  int32_t first_slot = 0;
  int32_t import_export = -1;
  int32_t first_drive = 0;
  uint32_t flags = 0;
  uint8_t drive_devices[kVtlMaxDrivesPerChanger] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

struct VtlTopology {
  std::vector<VtlDevice> devices;
  std::vector<VtlChanger> changers;
};

struct VtlLabel {
  std::string text;
  uint16_t kind = 0;
  uint16_t flags = 0;
};

struct VtlElement {
  uint32_t medium = 0;
  uint32_t flags = 0;
  int32_t source = -1;
  uint32_t drive_flags = 0;
  uint32_t load_count = 0;
  uint32_t clean_count = 0;
  std::string bar_code;
  VtlLabel labels[2];
};

struct VtlFault {
  std::string command;
  int32_t element = -1;
  uint32_t occurrence = 1;
  uint32_t seen = 0;
  uint32_t code = 0;
  std::string text;
  uint32_t block = 0;
  uint32_t times = 0;
  int32_t drive = -1;
};

struct VtlState {
  std::vector<VtlElement> drives;
  std::vector<VtlElement> elements;
  std::vector<VtlFault> faults;
  uint32_t next_medium = 1;
  uint32_t power_cycles = 0;
};

// The library's directory: $ORV_VTL_DIR, else <installation>/vtl when set,
// else ./vtl.
void VtlSetInstallationDirectory(const std::string& installation);
std::string VtlDirectory();

// The library's files are the installation's user's alone (the media hold
// the backed-up data; whoever can open the state lock can stall every job):
// what is wrong with the library's directory when it is there but is not
// the user's own, closed to others (platform/private_directory.h), else "".
std::string VtlDirectoryRefusal(const std::string& directory);

// Codecs (no file access), for the files above.
std::vector<uint8_t> VtlEncodeTopology(const VtlTopology& topology);
uint32_t VtlDecodeTopology(std::span<const uint8_t> bytes, VtlTopology* topology);
std::vector<uint8_t> VtlEncodeState(const VtlState& state);
uint32_t VtlDecodeState(std::span<const uint8_t> bytes, VtlState* state);
// The state a topology starts with: every element empty.
VtlState VtlEmptyState(const VtlTopology& topology);

// Reads topology.bin of the directory (kVtlNoLibrary when there is none).
uint32_t VtlReadTopology(const std::string& directory, VtlTopology* topology);
// Whether the directory holds a library, whole or in part: its topology,
// its state or a medium's image. Making one there would lose its media.
bool VtlLibraryThere(const std::string& directory);
// Creates the directory, writes topology.bin and a fresh state (both
// atomically) and the media/ directory.
uint32_t VtlCreateLibrary(const std::string& directory, const VtlTopology& topology);

// One transaction on the state: under the OFD lock of state.lock the state
// is read, `change` runs and, when it answers 0 and sets *write, the state
// is written to state.tmp and renamed over state.bin. The answer of
// `change` is the result.
using VtlStateChange = std::function<uint32_t(VtlState& state, bool* write)>;
uint32_t VtlTransact(const std::string& directory, const VtlStateChange& change);
// Reads the state under the lock without changing it.
uint32_t VtlReadState(const std::string& directory, VtlState* state);

// Which file a failure of the functions here was met at: true, with the
// file's path, when the last failure of this thread was `error` and met at
// a file of the library (its topology, state, lock or a medium's image),
// so that a caller can name the file beside the reason.
bool VtlFailedFile(uint32_t error, std::string* file);

// Appends one trace line with the process id.
void VtlTrace(const std::string& directory, const std::string& text);

// The element records' indexes: drive d of changer c, and the record of an
// element address of a changer (-1 when the address is no element).
int32_t VtlDriveRecord(const VtlTopology& topology, uint32_t changer, uint32_t drive);
int32_t VtlElementRecord(const VtlTopology& topology, uint32_t changer, int32_t element,
                         bool* is_drive);

// ---- Medium images ---------------------------------------------------------
struct VtlImageHeader {
  uint32_t medium = 0;
  uint16_t kind = 0;
  uint16_t condition = kVtlBlank;
  uint8_t identity[12] = {};
  uint32_t format_time = 0;
  std::string header_text;
  uint64_t capacity = 0;
  uint64_t early_warning = 0;
  uint32_t block_size = 512;
  uint32_t flags = 0;
  uint32_t session_count = 0;
  uint32_t next_block = 0;
  uint64_t data_end = kVtlRecordsOffset;
  uint32_t position = 0;
  uint8_t statistics[80] = {};
};
inline constexpr uint32_t kVtlRemainingUnknown = 1;
inline constexpr uint32_t kVtlNeedsCleaning = 1;
inline constexpr uint32_t kVtlEjected = 2;
inline constexpr uint32_t kVtlTurned = 1;

struct VtlSession {
  std::string name;
  uint32_t state = 0;
  uint32_t number = 0;
  int32_t created = 0;
  int32_t closed = 0;
  uint32_t first_block = 0;
  uint32_t data_blocks = 0;
  uint32_t index_blocks = 0;
  uint64_t first_record = 0;
  uint64_t data_bytes = 0;
  uint64_t index_bytes = 0;
  std::string tsa, type, version, target, resource, location;
  uint32_t operation16 = 0;
  uint32_t data_sets = 0;
  uint8_t statistics[88] = {};
};

struct VtlImage {
  VtlImageHeader header;
  std::vector<VtlSession> sessions;   // session_count entries
};

std::vector<uint8_t> VtlEncodeImageHead(const VtlImage& image);   // header and session table
uint32_t VtlDecodeImageHead(std::span<const uint8_t> bytes, VtlImage* image);

std::string VtlImagePath(const std::string& directory, uint32_t medium);

// The directory of the medium images of the library in VtlDirectory().
std::string VtlMediaDirectory();
// Writes a new image file (header and empty session table).
uint32_t VtlCreateImage(const std::string& directory, const VtlImage& image);

// One record to append: its block number and bytes, their CRC-32 when the
// caller worked it out already (VtlCrc32; else it is worked out here);
// `crc_flip` is XORed into the stored check (a scripted corrupt block).
struct VtlRecordOut {
  uint32_t block = 0;
  std::span<const uint8_t> bytes;
  uint32_t crc_flip = 0;
  bool crc_known = false;
  uint32_t crc = 0;
};

// A record's header as read (decoded, not a stored layout), with where it
// lies.
struct VtlRecordHead {
  uint64_t offset = 0;  // of the header
  uint64_t next = 0;    // the offset after the record's bytes
  uint32_t block = 0;
  uint32_t length = 0;  // of the bytes
  uint32_t crc = 0;
  uint16_t session = 0;
  uint16_t part = 0;
};

// An open image with its OFD lock held for the life of the object, or (opened
// without the lock) kept open by a writer that takes the lock for each
// transaction with Lock and gives it up with Unlock.
class VtlImageFile {
 public:
  VtlImageFile();
  ~VtlImageFile();
  VtlImageFile(const VtlImageFile&) = delete;
  VtlImageFile& operator=(const VtlImageFile&) = delete;
  uint32_t Open(const std::string& directory, uint32_t medium, bool write, bool lock = true);
  void Close();
  uint32_t Lock(bool write);
  void Unlock();
  uint32_t ReadHead(VtlImage* image);
  // Flushes the records first unless `flush_records` is false: data blocks
  // appended inside an open session are counted without a flush each (as a
  // drive buffers them); the session's next head change flushes them all,
  // and a record lost to a machine crash fails its CRC when read.
  uint32_t WriteHead(const VtlImage& image, bool flush_records = true);
  // Appends the records one after the other from `offset`, the image's data
  // end, in as few writes as the system takes (the head is not updated).
  uint32_t AppendRecords(uint64_t offset, uint16_t session, uint16_t part,
                         std::span<const VtlRecordOut> records, uint64_t* next_offset);
  // Reads the record at `offset` (before `limit`): its header fields and
  // bytes; kVtlDamaged for a record that cannot be read or does not fit,
  // kVtlBadCheck for one whose bytes fail its check (its header fields are
  // then filled in, so that the caller can name its block).
  uint32_t ReadRecord(uint64_t offset, uint64_t limit, uint32_t* block, uint16_t* session,
                      uint16_t* part, std::vector<uint8_t>* bytes, uint64_t* next_offset);
  // ReadRecord in two steps, for a reader that passes records over without
  // their bytes: the header alone (kVtlDamaged as above), then the bytes of
  // the record whose header that was, and their check.
  uint32_t ReadRecordHead(uint64_t offset, uint64_t limit, VtlRecordHead* head);
  uint32_t ReadRecordBytes(const VtlRecordHead& head, std::vector<uint8_t>* bytes);
  uint32_t Truncate(uint64_t length);
  // Writes only what a block appended inside an open session changes: the
  // header's next block and data end, and the block and byte counts of
  // session entry `index` (with its first record and the zero word between
  // them); the rest of the head stays as it is in the file.
  uint32_t WriteCounts(const VtlImageHeader& header, uint32_t index, const VtlSession& session);
  // The state and number of session entry `index` as the file holds them
  // (an entry past the table's end reads as zeros).
  uint32_t ReadEntryState(uint32_t index, uint32_t* state, uint32_t* number);
  // Starts writing the bytes of [offset, offset + length) to the disk without
  // waiting, so that the flush before the next head change finds little
  // left to do. A thread of the object's own hands them to the disk, so the
  // caller goes on while the disk's queue is full. Nothing is promised about
  // when they arrive: only the flush of WriteHead makes them durable.
  void StartWriteBack(uint64_t offset, uint64_t length);

 private:
  struct WriteBack;
  int fd_ = -1;
  std::string path_;  // of the open image, to name it where a failure is met
  std::unique_ptr<WriteBack> write_back_;
};

uint32_t VtlCrc32(const void* bytes, size_t length);

}  // namespace orv::platform
