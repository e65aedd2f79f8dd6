/*
 * Keeps a library of drives, changers and media as files in one directory: topology.bin, state.bin
 * and one image per medium under media/. Encoders and decoders turn the structures into
 * little-endian records at fixed offsets and back, and the decoders check counts and ranges before
 * a caller indexes with them. State changes pass through VtlTransact, which holds state.lock while
 * it reads, changes and replaces state.bin. Images are changed in place through VtlImageFile:
 * open, append records with their CRC, then write the counts or the head that make them part of
 * the medium. Failures come back as numbers, and a per-thread note keeps the path for
 * VtlFailedFile.
 */
#include "platform/vtl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/env_var.h"
#include "platform/errors.h"
#include "platform/file_modes.h"
#include "platform/private_directory.h"
#include "platform/regular_file.h"
#include "platform/signals.h"

namespace orv::platform {
namespace {

// Set by VtlSetInstallationDirectory, read by VtlDirectory, empty until then. The string is built
// at first use, so it exists even for a caller that runs during static initialisation. No lock
// guards it: set it before other threads ask for the directory.
std::string& InstallationDirectory() {
  static std::string directory;
  return directory;
}

// Little-endian field access at fixed offsets of a record.
void Put8(uint8_t* p, uint8_t v) { p[0] = v; }
// Bytes are stored singly, so a field needs no alignment and the file does not depend on the
// host's byte order: 0x1234 becomes 34 12.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  // Each byte is widened to unsigned first; 0x80 shifted by 24 as an int would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
// A bounded copy that zero-fills the field; the last byte stays NUL.
void PutText(uint8_t* p, size_t width, const std::string& text) {
  // Too long a text is cut without an error: in a width of 5, "ABCDEFG" is stored as "ABCD" and a
  // NUL. The width must be at least 1, since width - 1 would wrap at 0.
  std::memset(p, 0, width);
  std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}
// The text of a field up to its NUL; a field without NUL is damaged.
bool GetText(const uint8_t* p, size_t width, std::string* text) {
  // The search ends at the width, so a field without NUL is refused instead of being read on into
  // its neighbour; the text is left untouched then.
  const void* nul = std::memchr(p, 0, width);
  if (nul == nullptr) return false;
  text->assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
  return true;
}

// Reads errno as it stands, so it has to be called before anything that may change it. That is why
// the callers take the number before they close a descriptor.
uint32_t Errno() { return ToSystemErrno(errno); }

// The file at which the last failure of this thread was met, with its
// error number: the error numbers the functions answer say why, this says
// where (VtlFailedFile).
struct FailedFile {
  std::string path;
  uint32_t error = 0;
};
// One note per thread, so failures in two threads do not overwrite each other. A later success
// does not clear it.
thread_local FailedFile t_failed;

// Notes `path` as where `error` (when not 0) was met; answers `error`.
uint32_t FailedAt(const std::string& path, uint32_t error) {
  // Zero passes through without touching the note, so a caller may wrap a result without testing
  // it first, as ReadWholeFile does at its end.
  if (error != 0) t_failed = FailedFile{path, error};
  return error;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  // pwrite may take less than it was given, and the loop goes on behind what was taken: 100 bytes
  // at offset 124 with 60 written leave 40 for offset 184. When this answers false, errno still
  // tells why.
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The pieces written one after the other from `offset`: as many in one call
// as the system takes, the rest after a short write.
bool WriteAllV(int fd, struct iovec* pieces, size_t count, off_t offset) {
  while (count > 0) {
    ssize_t n;
    do {
      // The system refuses more than IOV_MAX pieces in one call, so the count is capped and the
      // outer loop brings the rest.
      n = ::pwritev(fd, pieces, static_cast<int>(std::min<size_t>(count, IOV_MAX)), offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    offset += n;
    auto done = static_cast<size_t>(n);
    // Finished pieces are dropped and a half-written one is shortened. With pieces of 16 and 100
    // bytes and 50 written, the first goes and the second continues at its byte 34 with 66 left.
    // The >= also drops empty pieces, which would otherwise keep the loop running. The caller's
    // array is used up by this.
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

// Reads exactly `size` bytes; a short file is damaged.
uint32_t ReadAll(int fd, uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    // pread answers 0 at the end of the file; without this return the loop would not end.
    if (n == 0) return kVtlDamaged;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

// A file that is not there answers `missing` and leaves no note for VtlFailedFile, because absence
// can be a normal case: VtlTransact starts from an empty state then. Other failures are noted with
// the path.
uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, uint32_t missing) {
  int fd = OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? missing : FailedAt(path, Errno());
  struct stat info {};
  uint32_t error = 0;
  if (::fstat(fd, &info) != 0) {
    error = Errno();
  } else if (info.st_size > (64 << 20)) {
    // The cap of 64 << 20 bytes (67108864) is tested before the buffer is made, so an absurd file
    // size does not become an allocation.
    error = kVtlDamaged;
  } else {
    bytes->assign(static_cast<size_t>(info.st_size), 0);
    // A file that shrank since fstat comes out as damaged; of one that grew, the size seen before
    // is read.
    error = ReadAll(fd, bytes->data(), bytes->size(), 0);
  }
  ::close(fd);
  return FailedAt(path, error);
}

// 0 when the library's directory may be used (or is missing, which the
// reads find), kVtlDirectoryRefused otherwise.
uint32_t CheckDirectory(const std::string& directory) {
  return VtlDirectoryRefusal(directory).empty() ? 0 : kVtlDirectoryRefused;
}

// Writes `bytes` to path.tmp, flushes it and renames it over `path`, so a
// reader sees the old file or the new one, never a mixture.
uint32_t ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file lies beside its target because rename works within one file system. Its
  // name is fixed, so two writers of the same path must be kept apart; for state.bin the lock held
  // by VtlTransact does that.
  std::string temp = path + ".tmp";
  int fd = OpenHostCreating(temp, O_WRONLY | O_CREAT | O_TRUNC, kOwnFileMode);
  if (fd < 0) return FailedAt(temp, Errno());
  uint32_t error = 0;
  // The flush comes before the rename. In the other order a power loss could leave the new name
  // standing on contents that had not reached the disk.
  if (!WriteAll(fd, bytes.data(), bytes.size(), 0) || ::fsync(fd) != 0) {
    error = FailedAt(temp, Errno());
  }
  ::close(fd);
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = FailedAt(path, Errno());
  // After a failure the old file under `path` is still in place, and what is left to clear away is
  // the temporary one.
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

// Takes the OFD lock `type` on the whole file, waiting for it until a stop
// signal comes (then false with EINTR): a program stopped while another
// process holds the file ends instead of waiting for ever.
bool LockWhole(int fd, short type) {
  // Tries every 20 ms with the call that does not wait, so that the stop signal is looked at
  // between tries. The lock belongs to the open file description: it ends when that is closed, and
  // two separate opens within one process shut each other out as well.
  constexpr uint32_t kRetryMillis = 20;
  // Zero start and length cover the whole file however far it grows, and l_pid has to be 0 for
  // this kind of lock.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // EAGAIN and EACCES mean that someone else holds the file, and EINTR is worth another try.
    // Other errors would not go away by waiting.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (StopSignalCame()) {
      errno = EINTR;
      return false;
    }
    CurrentClock().SleepMillis(kRetryMillis);
  }
  return true;
}

}  // namespace

void VtlSetInstallationDirectory(const std::string& installation) {
  InstallationDirectory() = installation;
}

std::string VtlDirectoryRefusal(const std::string& directory) {
  return PrivateDirectoryRefusal(directory);
}

std::string VtlDirectory() {
  // An empty ORV_VTL_DIR counts as unset. With no installation directory either, the answer is the
  // relative path "vtl" and so depends on the working directory.
  if (auto value = GetEnvironment("ORV_VTL_DIR"); value && !value->empty()) return *value;
  const std::string& base = InstallationDirectory();
  return base.empty() ? std::string("vtl") : base + "/vtl";
}

// ---- Topology
// -----------------------------------------------------------------

std::vector<uint8_t> VtlEncodeTopology(const VtlTopology& topology) {
  // The vector starts out as zeros, so bytes that no field covers are 0 and equal topologies give
  // equal files.
  std::vector<uint8_t> bytes(kVtlTopologyHeaderSize +
                             topology.devices.size() * kVtlDeviceRecordSize +
                             topology.changers.size() * kVtlChangerRecordSize);
  uint8_t* p = bytes.data();
  std::memcpy(p, "ORVT", 4);
  Put32(p + 4, kVtlVersion);
  Put32(p + 8, static_cast<uint32_t>(topology.devices.size()));
  Put32(p + 12, static_cast<uint32_t>(topology.changers.size()));
  p += kVtlTopologyHeaderSize;
  for (const VtlDevice& d : topology.devices) {
    Put8(p + 0, d.adapter);
    Put8(p + 1, d.target);
    Put8(p + 2, d.lun);
    Put8(p + 3, d.kind);
    // A width includes the NUL: the vendor's 9 bytes from 4 end at 13, where the product's 17
    // begin. These offsets must agree with VtlDecodeTopology; a change of layout needs both
    // functions, and a new kVtlVersion if files already written are not to be misread.
    PutText(p + 4, 9, d.vendor);
    PutText(p + 13, 17, d.product);
    PutText(p + 30, 5, d.revision);
    PutText(p + 35, 3, d.type);
    PutText(p + 38, 5, d.name);
    Put8(p + 43, d.random_access);
    Put32(p + 44, d.block_size);
    PutText(p + 48, 40, d.description);
    Put8(p + 88, d.changer);
    p += kVtlDeviceRecordSize;
  }
  for (const VtlChanger& c : topology.changers) {
    Put32(p + 0, c.device);
    Put32(p + 4, c.row);
    Put32(p + 8, c.slots);
    Put32(p + 12, c.drives);
    // Signed numbers travel as their 32-bit pattern: -1 is stored as FF FF FF FF and the decoder's
    // cast makes it -1 again.
    Put32(p + 16, static_cast<uint32_t>(c.first_slot));
    Put32(p + 20, static_cast<uint32_t>(c.import_export));
    Put32(p + 24, static_cast<uint32_t>(c.first_drive));
    Put32(p + 28, c.flags);
    std::memcpy(p + 32, c.drive_devices, kVtlMaxDrivesPerChanger);
    p += kVtlChangerRecordSize;
  }
  return bytes;
}

uint32_t VtlDecodeTopology(std::span<const uint8_t> bytes, VtlTopology* topology) {
  *topology = VtlTopology{};
  if (bytes.size() < kVtlTopologyHeaderSize || std::memcmp(bytes.data(), "ORVT", 4) != 0 ||
      Get32(bytes.data() + 4) != kVtlVersion) {
    return kVtlDamaged;
  }
  uint64_t devices = Get32(bytes.data() + 8);
  uint64_t changers = Get32(bytes.data() + 12);
  // The counts are held in 64 bits and capped before they are multiplied, so the expected size
  // cannot wrap round to a matching one. The size must match exactly: missing and trailing bytes
  // are both refused, and the loops below need no bounds checks of their own.
  if (devices > 256 || changers > 64 ||
      bytes.size() != kVtlTopologyHeaderSize + devices * kVtlDeviceRecordSize +
                          changers * kVtlChangerRecordSize) {
    return kVtlDamaged;
  }
  const uint8_t* p = bytes.data() + kVtlTopologyHeaderSize;
  for (uint64_t i = 0; i < devices; ++i, p += kVtlDeviceRecordSize) {
    VtlDevice d;
    d.adapter = p[0];
    d.target = p[1];
    d.lun = p[2];
    d.kind = p[3];
    if (!GetText(p + 4, 9, &d.vendor) || !GetText(p + 13, 17, &d.product) ||
        !GetText(p + 30, 5, &d.revision) || !GetText(p + 35, 3, &d.type) ||
        !GetText(p + 38, 5, &d.name) || !GetText(p + 48, 40, &d.description)) {
      return kVtlDamaged;
    }
    d.random_access = p[43];
    d.block_size = Get32(p + 44);
    d.changer = p[88];
    // The changers come later in the file, so a device's changer number is compared with the
    // announced count and not with what has been decoded so far.
    if ((d.kind != kVtlKindDrive && d.kind != kVtlKindChanger) || d.block_size == 0 ||
        d.block_size > (1u << 20) || (d.changer != kVtlNoChanger && d.changer >= changers)) {
      return kVtlDamaged;
    }
    topology->devices.push_back(std::move(d));
  }
  for (uint64_t i = 0; i < changers; ++i, p += kVtlChangerRecordSize) {
    VtlChanger c;
    c.device = Get32(p + 0);
    c.row = Get32(p + 4);
    c.slots = Get32(p + 8);
    c.drives = Get32(p + 12);
    c.first_slot = static_cast<int32_t>(Get32(p + 16));
    c.import_export = static_cast<int32_t>(Get32(p + 20));
    c.first_drive = static_cast<int32_t>(Get32(p + 24));
    c.flags = Get32(p + 28);
    std::memcpy(c.drive_devices, p + 32, kVtlMaxDrivesPerChanger);
    // The device number is tested before it serves as an index. The limits on element numbers and
    // counts also keep the sums in `inside` and VtlElementRecord small: 65535 + 4096 is 69631. An
    // import_export of -1 stands for a changer without such an element.
    if (c.device >= devices || topology->devices[c.device].kind != kVtlKindChanger ||
        c.slots > 4096 || c.drives > kVtlMaxDrivesPerChanger || c.first_slot < 0 ||
        c.first_drive < 0 || c.import_export < -1 || c.first_slot > 65535 ||
        c.first_drive > 65535 || c.import_export > 65535) {
      return kVtlDamaged;
    }
    // c.drives was held to kVtlMaxDrivesPerChanger above, so this stays within the array.
    for (uint32_t k = 0; k < c.drives; ++k) {
      uint8_t dev = c.drive_devices[k];
      if (dev >= devices || topology->devices[dev].kind != kVtlKindDrive) return kVtlDamaged;
    }
    // Elements may not overlap.
    auto inside = [](int32_t e, int32_t first, uint32_t count) {
      return e >= first && e < first + static_cast<int32_t>(count);
    };
    // Two ranges overlap exactly when one of them holds the first number of the other: slots 1 to
    // 10 and drives from 10 on clash at 10. Both counts must be above 0, as an empty range has a
    // first number but occupies nothing.
    if (c.drives > 0 && c.slots > 0 &&
        (inside(c.first_drive, c.first_slot, c.slots) ||
         inside(c.first_slot, c.first_drive, c.drives))) {
      return kVtlDamaged;
    }
    if (c.import_export >= 0 && (inside(c.import_export, c.first_slot, c.slots) ||
                                 inside(c.import_export, c.first_drive, c.drives))) {
      return kVtlDamaged;
    }
    topology->changers.push_back(c);
  }
  return 0;
}

// Turns a changer's drive number into an index of VtlState::drives. With the devices drive,
// changer, drive, device 2 has one drive before it and gets record 1. The device numbers are not
// checked again here, so the topology should have passed VtlDecodeTopology.
int32_t VtlDriveRecord(const VtlTopology& topology, uint32_t changer, uint32_t drive) {
  if (changer >= topology.changers.size()) return -1;
  const VtlChanger& c = topology.changers[changer];
  if (drive >= c.drives) return -1;
  // Drive records follow the device order; count the drives before it.
  uint8_t device = c.drive_devices[drive];
  int32_t index = 0;
  for (uint32_t i = 0; i < device; ++i) {
    if (topology.devices[i].kind == kVtlKindDrive) ++index;
  }
  return index;
}

// Finds the record behind an element number: an index of VtlState::drives when *is_drive comes
// back true, otherwise one of VtlState::elements. -1 means that the changer or the element does
// not exist.
int32_t VtlElementRecord(const VtlTopology& topology, uint32_t changer, int32_t element,
                         bool* is_drive) {
  *is_drive = false;
  if (changer >= topology.changers.size()) return -1;
  const VtlChanger& c = topology.changers[changer];
  if (element >= c.first_drive && element < c.first_drive + static_cast<int32_t>(c.drives)) {
    *is_drive = true;
    return VtlDriveRecord(topology, changer, static_cast<uint32_t>(element - c.first_drive));
  }
  // The records of earlier changers come first, then this changer's import/export element, then
  // its slots. If changer 0 has 10 slots and an import/export element, it takes records 0 to 10;
  // the import/export element of changer 1 is then record 11 and its first slot record 12.
  int32_t base = 0;
  for (uint32_t i = 0; i < changer; ++i) {
    base += static_cast<int32_t>(topology.changers[i].slots) +
            (topology.changers[i].import_export >= 0 ? 1 : 0);
  }
  if (c.import_export >= 0) {
    if (element == c.import_export) return base;
    ++base;
  }
  if (element >= c.first_slot && element < c.first_slot + static_cast<int32_t>(c.slots)) {
    return base + (element - c.first_slot);
  }
  return -1;
}

// Makes one record per drive in device order, and per changer one for each slot plus one for
// import/export if it has that. VtlDriveRecord and VtlElementRecord compute their indexes from the
// same counts, so the three must change together.
VtlState VtlEmptyState(const VtlTopology& topology) {
  VtlState state;
  for (const VtlDevice& d : topology.devices) {
    if (d.kind == kVtlKindDrive) state.drives.emplace_back();
  }
  for (const VtlChanger& c : topology.changers) {
    size_t count = c.slots + (c.import_export >= 0 ? 1 : 0);
    for (size_t i = 0; i < count; ++i) state.elements.emplace_back();
  }
  return state;
}

// ---- State
// ------------------------------------------------------------------------

namespace {

// Drives and other elements share this layout. The bar code's field ends at 57; the two labels
// start at 64 and 116 and take 52 bytes apiece: 48 of text, 2 of kind, 2 of flags.
void EncodeElement(uint8_t* p, const VtlElement& e) {
  Put32(p + 0, e.medium);
  Put32(p + 4, e.flags);
  Put32(p + 8, static_cast<uint32_t>(e.source));
  Put32(p + 12, e.drive_flags);
  Put32(p + 16, e.load_count);
  Put32(p + 20, e.clean_count);
  PutText(p + 24, 33, e.bar_code);
  for (int side = 0; side < 2; ++side) {
    uint8_t* l = p + 64 + side * 52;
    PutText(l, 48, e.labels[side].text);
    Put16(l + 48, e.labels[side].kind);
    Put16(l + 50, e.labels[side].flags);
  }
}

bool DecodeElement(const uint8_t* p, VtlElement* e) {
  e->medium = Get32(p + 0);
  e->flags = Get32(p + 4);
  e->source = static_cast<int32_t>(Get32(p + 8));
  e->drive_flags = Get32(p + 12);
  e->load_count = Get32(p + 16);
  e->clean_count = Get32(p + 20);
  if (!GetText(p + 24, 33, &e->bar_code)) return false;
  for (int side = 0; side < 2; ++side) {
    const uint8_t* l = p + 64 + side * 52;
    if (!GetText(l, 48, &e->labels[side].text)) return false;
    e->labels[side].kind = Get16(l + 48);
    e->labels[side].flags = Get16(l + 50);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> VtlEncodeState(const VtlState& state) {
  size_t records = state.drives.size() + state.elements.size();
  // Zero-filled, so the gaps between fields are the same in two encodings. VtlTransact relies on
  // that when it compares whole buffers to see whether anything changed.
  std::vector<uint8_t> bytes(kVtlStateHeaderSize + records * kVtlElementRecordSize +
                             state.faults.size() * kVtlFaultRecordSize);
  uint8_t* p = bytes.data();
  std::memcpy(p, "ORVS", 4);
  Put32(p + 4, kVtlVersion);
  Put32(p + 8, static_cast<uint32_t>(state.drives.size()));
  Put32(p + 12, static_cast<uint32_t>(state.elements.size()));
  Put32(p + 16, static_cast<uint32_t>(state.faults.size()));
  Put32(p + 20, state.next_medium);
  Put32(p + 24, state.power_cycles);
  p += kVtlStateHeaderSize;
  for (const VtlElement& e : state.drives) {
    EncodeElement(p, e);
    p += kVtlElementRecordSize;
  }
  for (const VtlElement& e : state.elements) {
    EncodeElement(p, e);
    p += kVtlElementRecordSize;
  }
  for (const VtlFault& f : state.faults) {
    PutText(p, 16, f.command);
    Put32(p + 16, static_cast<uint32_t>(f.element));
    Put32(p + 20, f.occurrence);
    Put32(p + 24, f.seen);
    Put32(p + 28, f.code);
    PutText(p + 32, 48, f.text);
    Put32(p + 80, f.block);
    Put32(p + 84, f.times);
    Put32(p + 88, static_cast<uint32_t>(f.drive));
    p += kVtlFaultRecordSize;
  }
  return bytes;
}

uint32_t VtlDecodeState(std::span<const uint8_t> bytes, VtlState* state) {
  *state = VtlState{};
  if (bytes.size() < kVtlStateHeaderSize || std::memcmp(bytes.data(), "ORVS", 4) != 0 ||
      Get32(bytes.data() + 4) != kVtlVersion) {
    return kVtlDamaged;
  }
  uint64_t drives = Get32(bytes.data() + 8);
  uint64_t elements = Get32(bytes.data() + 12);
  uint64_t faults = Get32(bytes.data() + 16);
  // As in the topology, the announced counts are capped and held against the real size before a
  // record is read.
  if (drives > 256 || elements > 65536 || faults > kVtlMaxFaults ||
      bytes.size() != kVtlStateHeaderSize + (drives + elements) * kVtlElementRecordSize +
                          faults * kVtlFaultRecordSize) {
    return kVtlDamaged;
  }
  state->next_medium = Get32(bytes.data() + 20);
  state->power_cycles = Get32(bytes.data() + 24);
  const uint8_t* p = bytes.data() + kVtlStateHeaderSize;
  // Drives and elements form one run of records. With 2 drives and 11 elements, 0 and 1 go to the
  // drives and 2 to 12 to the elements. A damaged record ends the decoding with the state partly
  // filled, so use it only when the answer is 0.
  for (uint64_t i = 0; i < drives + elements; ++i, p += kVtlElementRecordSize) {
    VtlElement e;
    if (!DecodeElement(p, &e)) return kVtlDamaged;
    (i < drives ? state->drives : state->elements).push_back(std::move(e));
  }
  for (uint64_t i = 0; i < faults; ++i, p += kVtlFaultRecordSize) {
    VtlFault f;
    if (!GetText(p, 16, &f.command) || !GetText(p + 32, 48, &f.text)) return kVtlDamaged;
    f.element = static_cast<int32_t>(Get32(p + 16));
    f.occurrence = Get32(p + 20);
    f.seen = Get32(p + 24);
    f.code = Get32(p + 28);
    f.block = Get32(p + 80);
    f.times = Get32(p + 84);
    f.drive = static_cast<int32_t>(Get32(p + 88));
    state->faults.push_back(std::move(f));
  }
  return 0;
}

// Takes no lock: ReplaceFile puts topology.bin in place by rename, so an open finds a whole file,
// old or new. A missing file answers kVtlNoLibrary.
uint32_t VtlReadTopology(const std::string& directory, VtlTopology* topology) {
  if (uint32_t error = CheckDirectory(directory); error != 0) return error;
  std::vector<uint8_t> bytes;
  uint32_t error = ReadWholeFile(directory + "/topology.bin", &bytes, kVtlNoLibrary);
  if (error != 0) return error;
  return VtlDecodeTopology(bytes, topology);
}

// Answers true for a half-made library too: one of the two tables or a single medium image is
// enough. lstat does not follow links, so even a link that leads nowhere counts as a file here.
bool VtlLibraryThere(const std::string& directory) {
  struct stat info {};
  for (const char* file : {"/topology.bin", "/state.bin"}) {
    if (::lstat((directory + file).c_str(), &info) == 0) return true;
  }
  DIR* media = ::opendir((directory + "/media").c_str());
  if (media == nullptr) return false;
  bool image = false;
  while (const dirent* entry = ::readdir(media)) {
    const size_t length = std::strlen(entry->d_name);
    // The length test keeps `length - 4` from pointing before the name. Names made by
    // VtlImagePath, such as M000001.img, match.
    image = image || (entry->d_name[0] == 'M' && length > 4 &&
                      std::strcmp(entry->d_name + length - 4, ".img") == 0);
  }
  ::closedir(media);
  return image;
}

// An existing directory is accepted (EEXIST), but it must pass CheckDirectory before anything is
// put into it. The topology is written before the state, and a failure at one step leaves the
// later ones undone.
uint32_t VtlCreateLibrary(const std::string& directory, const VtlTopology& topology) {
  // The library's files are the installation's user's alone: the media hold
  // the backed-up data, and whoever can open the lock can stall every job.
  if (!MakeHostDirectory(directory, kOwnDirectoryMode) && errno != EEXIST) return Errno();
  if (uint32_t error = CheckDirectory(directory); error != 0) return error;
  if (!MakeHostDirectory(directory + "/media", kOwnDirectoryMode) && errno != EEXIST) {
    return Errno();
  }
  // Check what we write against the reader, so a bad topology never lands.
  std::vector<uint8_t> bytes = VtlEncodeTopology(topology);
  VtlTopology check;
  if (uint32_t error = VtlDecodeTopology(bytes, &check); error != 0) return error;
  if (uint32_t error = ReplaceFile(directory + "/topology.bin", bytes); error != 0) return error;
  // The empty state also goes through VtlTransact, so that it is put in place under the lock and
  // not in the middle of another process's change.
  return VtlTransact(directory, [&](VtlState& state, bool* write) {
    state = VtlEmptyState(topology);
    *write = true;
    return 0u;
  });
}

namespace {

// Runs `body` with state.lock held (the lock goes with the descriptor).
uint32_t WithStateLock(const std::string& directory, const std::function<uint32_t()>& body) {
  if (uint32_t error = CheckDirectory(directory); error != 0) return error;
  // The lock is on a file of its own because state.bin is replaced by rename: a lock on state.bin
  // would stay with the old file while the next process locked the new one, and both would go
  // ahead.
  std::string path = directory + "/state.lock";
  int fd = OpenOwnHostFile(path, O_RDWR | O_CREAT, kOwnFileMode);
  if (fd < 0) return FailedAt(path, Errno());
  uint32_t error = LockWhole(fd, F_WRLCK) ? body() : FailedAt(path, Errno());
  ::close(fd);
  return error;
}

}  // namespace

// Reads the state, hands it to `change` and stores the result, all under one lock, so changes by
// several processes follow one another. `change` must not call VtlTransact or VtlReadState for the
// same directory: the second open of state.lock would wait for the first until a stop signal came.
uint32_t VtlTransact(const std::string& directory, const VtlStateChange& change) {
  return WithStateLock(directory, [&]() -> uint32_t {
    VtlState state;
    std::vector<uint8_t> bytes;
    uint32_t error = ReadWholeFile(directory + "/state.bin", &bytes, kVtlNoLibrary);
    if (error == kVtlNoLibrary) {
      state = VtlState{};  // being created
    } else if (error != 0) {
      return error;
    } else if ((error = VtlDecodeState(bytes, &state)) != 0) {
      return error;
    }
    bool write = false;
    error = change(state, &write);
    // An error from `change` drops the altered state, and so does leaving `write` false, which is
    // how VtlReadState keeps the file as it is.
    if (error != 0 || !write) return error;
    // A state that came out as it was read is on disk already: the
    // queries of a changer pass through here several times per mount.
    std::vector<uint8_t> changed = VtlEncodeState(state);
    // When state.bin was missing, `bytes` is empty while an encoding has at least its header, so a
    // first state does get written.
    if (changed == bytes) return 0;
    return ReplaceFile(directory + "/state.bin", changed);
  });
}

bool VtlFailedFile(uint32_t error, std::string* file) {
  // The note may stem from an earlier failure, so it is used only when its number is the one asked
  // about. Ask on the thread that met the failure.
  if (error == 0 || t_failed.error != error) return false;
  *file = t_failed.path;
  return true;
}

// Takes the same exclusive lock as a change. A missing state.bin gives an empty state and 0; it is
// VtlReadTopology that answers kVtlNoLibrary.
uint32_t VtlReadState(const std::string& directory, VtlState* state) {
  return VtlTransact(directory, [&](VtlState& current, bool*) {
    *state = current;
    return 0u;
  });
}

// Tracing answers nothing: a refused directory or a failed open or write drops the line, so the
// work being traced does not fail over it.
void VtlTrace(const std::string& directory, const std::string& text) {
  if (CheckDirectory(directory) != 0) return;
  std::string path = directory + "/trace.log";
  int fd = OpenOwnHostFile(path, O_WRONLY | O_CREAT | O_APPEND, kOwnFileMode);
  if (fd < 0) return;
  std::string line = std::to_string(CurrentClock().NowSeconds()) + " " +
                     std::to_string(static_cast<long>(::getpid())) + " " + text + "\n";
  // One write with O_APPEND keeps lines of several processes whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// ---- Images
// -------------------------------------------------------------------

std::vector<uint8_t> VtlEncodeImageHead(const VtlImage& image) {
  // The head has a fixed size, kVtlRecordsOffset, whatever the number of sessions, so it can be
  // rewritten in place without moving the records behind it.
  std::vector<uint8_t> bytes(kVtlRecordsOffset, 0);
  uint8_t* p = bytes.data();
  const VtlImageHeader& h = image.header;
  std::memcpy(p, "ORVM", 4);
  Put32(p + 4, kVtlVersion);
  Put32(p + 8, h.medium);
  Put16(p + 12, h.kind);
  Put16(p + 14, h.condition);
  std::memcpy(p + 16, h.identity, 12);
  Put32(p + 28, h.format_time);
  PutText(p + 32, 64, h.header_text);
  Put64(p + 96, h.capacity);
  Put64(p + 104, h.early_warning);
  Put32(p + 112, h.block_size);
  Put32(p + 116, h.flags);
  // The count is taken from the sessions themselves; h.session_count is not looked at here.
  Put32(p + 120, static_cast<uint32_t>(image.sessions.size()));
  // WriteCounts writes offsets 124 to 135 on its own, and offsets 36 to 71 of a session entry;
  // ReadEntryState reads 16 to 23 of an entry. Moving one of these fields means changing those
  // functions as well as the decoder.
  Put32(p + 124, h.next_block);
  Put64(p + 128, h.data_end);
  Put32(p + 136, h.position);
  std::memcpy(p + 144, h.statistics, 80);
  for (size_t i = 0; i < image.sessions.size() && i < kVtlMaxSessions; ++i) {
    const VtlSession& s = image.sessions[i];
    uint8_t* e = p + kVtlImageHeaderSize + i * kVtlSessionEntrySize;
    PutText(e, 16, s.name);
    Put32(e + 16, s.state);
    Put32(e + 20, s.number);
    Put32(e + 24, static_cast<uint32_t>(s.created));
    Put32(e + 28, static_cast<uint32_t>(s.closed));
    Put32(e + 32, s.first_block);
    Put32(e + 36, s.data_blocks);
    Put32(e + 40, s.index_blocks);
    Put64(e + 48, s.first_record);
    Put64(e + 56, s.data_bytes);
    Put64(e + 64, s.index_bytes);
    PutText(e + 72, 48, s.tsa);
    PutText(e + 120, 16, s.type);
    PutText(e + 136, 16, s.version);
    PutText(e + 152, 48, s.target);
    PutText(e + 200, 64, s.resource);
    PutText(e + 264, 64, s.location);
    Put32(e + 328, s.operation16);
    Put32(e + 332, s.data_sets);
    std::memcpy(e + 336, s.statistics, 88);
  }
  return bytes;
}

// A damaged head may leave the image partly filled, so use it only when the answer is 0.
uint32_t VtlDecodeImageHead(std::span<const uint8_t> bytes, VtlImage* image) {
  *image = VtlImage{};
  if (bytes.size() < kVtlRecordsOffset || std::memcmp(bytes.data(), "ORVM", 4) != 0 ||
      Get32(bytes.data() + 4) != kVtlVersion) {
    return kVtlDamaged;
  }
  const uint8_t* p = bytes.data();
  VtlImageHeader& h = image->header;
  h.medium = Get32(p + 8);
  h.kind = Get16(p + 12);
  h.condition = Get16(p + 14);
  std::memcpy(h.identity, p + 16, 12);
  h.format_time = Get32(p + 28);
  if (!GetText(p + 32, 64, &h.header_text)) return kVtlDamaged;
  h.capacity = Get64(p + 96);
  h.early_warning = Get64(p + 104);
  h.block_size = Get32(p + 112);
  h.flags = Get32(p + 116);
  h.session_count = Get32(p + 120);
  h.next_block = Get32(p + 124);
  h.data_end = Get64(p + 128);
  h.position = Get32(p + 136);
  std::memcpy(h.statistics, p + 144, 80);
  // The limit on session_count keeps the loop below inside the head. data_end must lie between
  // kVtlRecordsOffset and 2 to the power of 40, which fits a file offset with room to spare, and
  // position may equal session_count.
  if (h.condition > kVtlCleaning || h.block_size == 0 || h.block_size > (1u << 20) ||
      h.session_count > kVtlMaxSessions || h.data_end < kVtlRecordsOffset ||
      h.data_end > (uint64_t{1} << 40) || h.position > h.session_count ||
      h.early_warning > h.capacity) {
    return kVtlDamaged;
  }
  uint64_t last_end = kVtlRecordsOffset;
  for (uint32_t i = 0; i < h.session_count; ++i) {
    const uint8_t* e = p + kVtlImageHeaderSize + i * kVtlSessionEntrySize;
    VtlSession s;
    if (!GetText(e, 16, &s.name) || !GetText(e + 72, 48, &s.tsa) ||
        !GetText(e + 120, 16, &s.type) || !GetText(e + 136, 16, &s.version) ||
        !GetText(e + 152, 48, &s.target) || !GetText(e + 200, 64, &s.resource) ||
        !GetText(e + 264, 64, &s.location)) {
      return kVtlDamaged;
    }
    s.state = Get32(e + 16);
    s.number = Get32(e + 20);
    s.created = static_cast<int32_t>(Get32(e + 24));
    s.closed = static_cast<int32_t>(Get32(e + 28));
    s.first_block = Get32(e + 32);
    s.data_blocks = Get32(e + 36);
    s.index_blocks = Get32(e + 40);
    s.first_record = Get64(e + 48);
    s.data_bytes = Get64(e + 56);
    s.index_bytes = Get64(e + 64);
    s.operation16 = Get32(e + 328);
    s.data_sets = Get32(e + 332);
    std::memcpy(s.statistics, e + 336, 88);
    // Sessions must start in ascending order. last_end holds the previous session's first_record,
    // so two sessions may share a start. The block sum is made in 64 bits: in 32 bits, 0xFFFFFFFF
    // + 2 would wrap to 1 and pass.
    if (s.state > 2 || s.first_record < last_end || s.first_record > h.data_end ||
        static_cast<uint64_t>(s.first_block) + s.data_blocks + s.index_blocks > h.next_block) {
      return kVtlDamaged;
    }
    last_end = s.first_record;
    image->sessions.push_back(std::move(s));
  }
  return 0;
}

std::string VtlMediaDirectory() { return VtlDirectory() + "/media"; }

// Medium 7 becomes /media/M000007.img. Six digits are a minimum; the ten of the largest 32-bit
// number still give 22 characters, which fit the buffer.
std::string VtlImagePath(const std::string& directory, uint32_t medium) {
  char name[32];
  std::snprintf(name, sizeof name, "/media/M%06u.img", medium);
  return directory + name;
}

// Writes a head without records. If the medium already has an image, the rename puts a new file in
// its place, while a VtlImageFile that has the old one open goes on with the old one.
uint32_t VtlCreateImage(const std::string& directory, const VtlImage& image) {
  if (uint32_t error = CheckDirectory(directory); error != 0) return error;
  return ReplaceFile(VtlImagePath(directory, image.header.medium), VtlEncodeImageHead(image));
}

// The writeback thread of an image: the range asked for and not handed to the
// disk yet, taken in one piece at a time. A range still waiting when the
// image closes is dropped (the flush before a head change covers it anyway).
struct VtlImageFile::WriteBack {
  explicit WriteBack(int fd) : fd(fd), thread([this] { Run(); }) {}
  ~WriteBack() {
    {
      // Setting `stop` under the mutex keeps it from falling between the thread's test and its
      // wait, where the wake-up would be lost. The join then lasts until a system call in progress
      // has returned.
      std::lock_guard<std::mutex> hold(mutex);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }
  void Ask(uint64_t offset, uint64_t length) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      // to <= from means that nothing is waiting. Otherwise the ranges are merged together with
      // the gap between them: 100 to 200 waiting and 50 bytes asked for at 300 become 100 to 350.
      if (to <= from) {
        from = offset;
        to = offset + length;
      } else {
        from = std::min(from, offset);
        to = std::max(to, offset + length);
      }
    }
    wake.notify_one();
  }
  void Run() {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [this] { return stop || to > from; });
      if (stop) return;
      const uint64_t offset = from, length = to - from;
      // Marks the range as taken before the mutex is released, so an Ask that comes during the
      // system call starts a fresh range.
      from = to;
      // Released so that Ask does not wait for the disk. The call below starts the writing without
      // waiting for it to end, and so does not replace the fdatasync in WriteHead; that is also
      // why its result can be ignored.
      hold.unlock();
      (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
      hold.lock();
    }
  }

  const int fd;
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t from = 0, to = 0;
  bool stop = false;
  std::thread thread;  // last: it starts once the rest is set up
};

VtlImageFile::VtlImageFile() = default;
VtlImageFile::~VtlImageFile() { Close(); }

// Whatever was open before is closed first, along with its lock and its writeback thread. A medium
// without an image answers kVtlNoMedium and leaves no note for VtlFailedFile.
uint32_t VtlImageFile::Open(const std::string& directory, uint32_t medium, bool write,
                            bool lock) {
  Close();
  if (uint32_t error = CheckDirectory(directory); error != 0) return error;
  path_ = VtlImagePath(directory, medium);
  fd_ = OpenRegular(path_, (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
  if (fd_ < 0) return errno == ENOENT ? kVtlNoMedium : FailedAt(path_, Errno());
  // An exclusive lock needs a descriptor open for writing and a shared one a descriptor open for
  // reading, so `write` decides both.
  if (lock && !LockWhole(fd_, write ? F_WRLCK : F_RDLCK)) {
    uint32_t error = FailedAt(path_, Errno());
    Close();
    return error;
  }
  return 0;
}

void VtlImageFile::Close() {
  write_back_.reset();  // the thread stops before its descriptor closes
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A lock already held through this descriptor is changed to the other kind and not stacked, so one
// Unlock frees it. Asking for the exclusive kind needs an image opened for writing.
uint32_t VtlImageFile::Lock(bool write) {
  return LockWhole(fd_, write ? F_WRLCK : F_RDLCK) ? 0 : FailedAt(path_, Errno());
}

void VtlImageFile::Unlock() {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

uint32_t VtlImageFile::WriteCounts(const VtlImageHeader& header, uint32_t index,
                                   const VtlSession& session) {
  if (index >= kVtlMaxSessions) return kVtlDamaged;
  // next_block and data_end lie side by side at 124 and 128, so one write of 12 bytes covers both.
  uint8_t head[12];
  Put32(head, header.next_block);
  Put64(head + 4, header.data_end);
  // Stands for offsets 36 to 71 of the session entry: block counts at 36 and 40, four zero bytes
  // at 44, then 64-bit values at 48, 56 and 64. So counts + 12 is offset 48, where the encoder
  // puts first_record.
  uint8_t counts[36] = {};
  Put32(counts, session.data_blocks);
  Put32(counts + 4, session.index_blocks);
  Put64(counts + 12, session.first_record);
  Put64(counts + 20, session.data_bytes);
  Put64(counts + 28, session.index_bytes);
  const off_t entry = static_cast<off_t>(kVtlImageHeaderSize + index * kVtlSessionEntrySize);
  // The header first: a writer killed between the two writes leaves an entry
  // that counts a block less than the header, which still reads back (an
  // entry counting more would not); its session is left open, so its counts
  // no longer matter.
  if (!WriteAll(fd_, head, sizeof head, 124) || !WriteAll(fd_, counts, sizeof counts, entry + 36)) {
    return FailedAt(path_, Errno());
  }
  return 0;
}

// Fetches the state and number of one session, 8 bytes at offset 16 of its entry, without reading
// and checking the whole head. The index is held against the table's size, not against the number
// of sessions in use.
uint32_t VtlImageFile::ReadEntryState(uint32_t index, uint32_t* state, uint32_t* number) {
  if (index >= kVtlMaxSessions) return kVtlDamaged;
  uint8_t bytes[8];
  const off_t entry = static_cast<off_t>(kVtlImageHeaderSize + index * kVtlSessionEntrySize);
  if (uint32_t error = ReadAll(fd_, bytes, sizeof bytes, entry + 16); error != 0) {
    return FailedAt(path_, error);
  }
  *state = Get32(bytes);
  *number = Get32(bytes + 4);
  return 0;
}

// The thread is made at the first request, so an image that is just read needs none. This is a
// hint to the system: no error comes back, and nothing may count on the range being on disk.
void VtlImageFile::StartWriteBack(uint64_t offset, uint64_t length) {
  if (fd_ < 0 || length == 0) return;
  if (!write_back_) write_back_ = std::make_unique<WriteBack>(fd_);
  write_back_->Ask(offset, length);
}

uint32_t VtlImageFile::ReadHead(VtlImage* image) {
  std::vector<uint8_t> bytes(kVtlRecordsOffset);
  uint32_t error = ReadAll(fd_, bytes.data(), bytes.size(), 0);
  if (error != 0) return FailedAt(path_, error);
  return VtlDecodeImageHead(bytes, image);
}

// Rewrites the whole head, session table included, so the image passed in must already hold what
// WriteCounts has put down; older counts would go over the newer ones.
uint32_t VtlImageFile::WriteHead(const VtlImage& image, bool flush_records) {
  std::vector<uint8_t> bytes = VtlEncodeImageHead(image);
  // The records are flushed before the head that counts them.
  if (flush_records && ::fdatasync(fd_) != 0) return FailedAt(path_, Errno());
  // The head itself is not flushed here. After a 0 it has been handed to the system but need not
  // be on disk.
  if (!WriteAll(fd_, bytes.data(), bytes.size(), 0)) return FailedAt(path_, Errno());
  return 0;
}

// Lays the records down one behind the other, header then bytes. The image's head is not touched:
// WriteCounts or WriteHead has to move data_end over them afterwards. For two records of 100 and
// 50 bytes, *next_offset is offset + 2 * kVtlRecordHeaderSize + 150; on failure it is not set.
uint32_t VtlImageFile::AppendRecords(uint64_t offset, uint16_t session, uint16_t part,
                                     std::span<const VtlRecordOut> records,
                                     uint64_t* next_offset) {
  // Sized once, because the pieces point into it; growing it later would move the headers away
  // from under them.
  std::vector<uint8_t> heads(records.size() * kVtlRecordHeaderSize);
  std::vector<struct iovec> pieces(records.size() * 2);
  uint64_t end = offset;
  for (size_t i = 0; i < records.size(); ++i) {
    const VtlRecordOut& r = records[i];
    uint8_t* head = heads.data() + i * kVtlRecordHeaderSize;
    Put32(head, r.block);
    Put32(head + 4, static_cast<uint32_t>(r.bytes.size()));
    Put16(head + 8, session);
    Put16(head + 10, part);
    const uint32_t crc = r.crc_known ? r.crc : VtlCrc32(r.bytes.data(), r.bytes.size());
    // A crc_flip of 0 changes nothing. Another value stores a CRC that does not fit the bytes, and
    // reading the record back then answers kVtlBadCheck.
    Put32(head + 12, crc ^ r.crc_flip);
    pieces[2 * i] = {head, kVtlRecordHeaderSize};
    // iovec has no const pointer; a write reads through it and leaves the bytes alone.
    pieces[2 * i + 1] = {const_cast<uint8_t*>(r.bytes.data()), r.bytes.size()};
    end += kVtlRecordHeaderSize + r.bytes.size();
  }
  if (!WriteAllV(fd_, pieces.data(), pieces.size(), static_cast<off_t>(offset))) {
    return FailedAt(path_, Errno());
  }
  *next_offset = end;
  return 0;
}

uint32_t VtlImageFile::ReadRecordHead(uint64_t offset, uint64_t limit, VtlRecordHead* head) {
  // The record must end at or before `limit`. The header is tested first, and its bytes again once
  // their length is known.
  if (offset + kVtlRecordHeaderSize > limit) return kVtlDamaged;
  uint8_t bytes[kVtlRecordHeaderSize];
  if (uint32_t error = ReadAll(fd_, bytes, sizeof bytes, static_cast<off_t>(offset)); error != 0) {
    return FailedAt(path_, error);
  }
  const uint32_t length = Get32(bytes + 4);
  // The cap of 16 << 20 (16777216) bytes also bounds the buffer that ReadRecordBytes makes from
  // this length, should the header be damaged.
  if (length > (16u << 20) || offset + kVtlRecordHeaderSize + length > limit) return kVtlDamaged;
  head->offset = offset;
  head->next = offset + kVtlRecordHeaderSize + length;
  head->block = Get32(bytes);
  head->length = length;
  head->session = Get16(bytes + 8);
  head->part = Get16(bytes + 10);
  head->crc = Get32(bytes + 12);
  return 0;
}

uint32_t VtlImageFile::ReadRecordBytes(const VtlRecordHead& head, std::vector<uint8_t>* bytes) {
  bytes->resize(head.length);  // every byte is read over (a buffer kept for reuse is not cleared)
  const auto at = static_cast<off_t>(head.offset + kVtlRecordHeaderSize);
  if (uint32_t error = ReadAll(fd_, bytes->data(), head.length, at); error != 0) {
    return FailedAt(path_, error);
  }
  // On kVtlBadCheck the bytes as read stay in the buffer.
  return VtlCrc32(bytes->data(), head.length) != head.crc ? kVtlBadCheck : 0;
}

uint32_t VtlImageFile::ReadRecord(uint64_t offset, uint64_t limit, uint32_t* block,
                                  uint16_t* session, uint16_t* part, std::vector<uint8_t>* bytes,
                                  uint64_t* next_offset) {
  VtlRecordHead head;
  if (uint32_t error = ReadRecordHead(offset, limit, &head); error != 0) return error;
  *block = head.block;
  *session = head.session;
  *part = head.part;
  *next_offset = head.next;
  // The other results are set before the bytes are checked, so after kVtlBadCheck the caller still
  // knows which block it was and can go on at *next_offset.
  return ReadRecordBytes(head, bytes);
}

// Changes the file's length alone; data_end in the head stays as it was until it is written.
uint32_t VtlImageFile::Truncate(uint64_t length) {
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : FailedAt(path_, Errno());
}

namespace {

// Eight tables, so that eight bytes are folded in per step (the same CRC as
// one byte at a time through table[0]). `crc` is the running register.
uint32_t Crc32Tables(uint32_t crc, const uint8_t* p, size_t length) {
  static uint32_t table[8][256];
  // The initialiser of a local static runs once while other threads wait for it, so none of them
  // sees half-filled tables.
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Works out one byte's remainder bit by bit, lowest bit first: 128 is shifted seven times to
      // 1, and the eighth step gives 0xEDB88320 itself.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int t = 1; t < 8; ++t) {
        // table[t][i] is the remainder of byte i followed by t zero bytes, made from the entry for
        // t - 1 by pushing one more zero byte through table[0].
        table[t][i] = table[0][table[t - 1][i] & 0xFF] ^ (table[t - 1][i] >> 8);
      }
    }
    return true;
  }();
  (void)ready;
  for (; length >= 8; length -= 8, p += 8) {
    // The register is 32 bits wide, so it meets just the first four bytes. p[0] has seven bytes
    // behind it in this step and uses table[7]; p[7] has none and uses table[0].
    const uint32_t low = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
    crc = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^
          table[4][low >> 24] ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^
          table[0][p[7]];
  }
  for (; length > 0; --length, ++p) crc = table[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication (the processor's PCLMULQDQ): four
// 128-bit lanes folded 64 bytes at a time, then into one lane, then reduced
// to 32 bits (Barrett). The constants are powers of x modulo the CRC-32
// polynomial in the bit-reflected domain. `length` is at least 64 and a
// multiple of 16; `crc` is the running register.
#define ORV_CLMUL __attribute__((target("pclmul,sse4.1")))
ORV_CLMUL inline __m128i Load128(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// x folded over 128 bits onto the next lane by the constant pair k.
ORV_CLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  // Multiplies low half by low half and, with 0x11, high by high; adding is XOR here. The constant
  // pair sets the distance: k1k2 carries a lane 64 bytes on, k3k4 16 bytes.
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), low);
}

ORV_CLMUL uint32_t Crc32Folded(uint32_t crc, const uint8_t* p,
                                                              size_t length) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  // The first value is 0xEDB88320 shifted left by one with the lowest bit set, the polynomial of
  // Crc32Tables with its highest term written out. Both ways must use the same one, as VtlCrc32
  // joins them in one checksum.
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  // These 64 bytes are loaded without a test, hence the minimum length.
  __m128i x1 = Load128(p), x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
  // The running register goes into the first four bytes of the data, just as in Crc32Tables.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  length -= 64;
  // Of 160 bytes, 64 were loaded above, one round here takes 64 more, and the last 32 go through
  // the 16-byte loop in two rounds.
  for (; length >= 64; p += 64, length -= 64) {
    x1 = Fold128(x1, k, Load128(p));
    x2 = Fold128(x2, k, Load128(p + 16));
    x3 = Fold128(x3, k, Load128(p + 32));
    x4 = Fold128(x4, k, Load128(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  // x1 holds the earliest bytes, so it is carried forward lane by lane; another order would give
  // another remainder.
  x1 = Fold128(x1, k, x2);
  x1 = Fold128(x1, k, x3);
  x1 = Fold128(x1, k, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = Fold128(x1, k, Load128(p));
  // 128 bits to 64.
  __m128i x = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x00);
  x1 = _mm_xor_si128(x1, x);
  // The remainder lies in the second 32-bit word. It is still the running register, without the
  // final inversion, so Crc32Tables can go on from it.
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef ORV_CLMUL

// Asks the processor once and keeps the answer. Where one of the two features is lacking, the
// folding instructions would stop the program, so VtlCrc32 takes the tables for the whole length
// and gets the same CRC.
bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}
#endif

}  // namespace

// The common CRC-32, which starts from all ones and is inverted at the end: the text "123456789"
// gives 0xCBF43926 and no bytes at all give 0.
uint32_t VtlCrc32(const void* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(bytes);
#if defined(__x86_64__)
  // Every block written or read is checked; folding keeps that well below
  // the cost of moving the block.
  if (length >= 64 && CanFold()) {
    // Rounds down to the multiple of 16 that Crc32Folded needs: of 100 bytes, 96 are folded and
    // the last 4 go through the tables, carrying on from the same register.
    const size_t folded = length & ~size_t{15};
    crc = Crc32Folded(crc, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  return Crc32Tables(crc, p, length) ^ 0xFFFFFFFFu;
}

}  // namespace orv::platform
