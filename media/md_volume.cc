// Volumes of the media driver layer: identification, header and identity,
// format and label, positioning and the volume's figures.
#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "media/md_internal.h"
#include "media/vtl_access.h"

namespace orv {
namespace {

// Reads and changes the medium behind a volume by way of its image's head. An operation that needs
// the medium opens the image afresh through MdOpenImage, which first confirms that the same load
// still lies in the drive; changes are made to the head in memory and stored with MdWriteImage.
// MD_VolumeIdentify derives the cached state, label and session count on which MD_VolumeStatus and
// MD_ReadVolumeHeader rely, and formatting and labelling refresh them. The image's lock lasts as
// long as the local file object keeps it open.
bool NameBegins(const platform::VtlSession& session, char first, char second) {
  // toupper is undefined for negative char values, hence the casts. Just the name's side is
  // raised, so callers pass capitals.
  return session.name.size() >= 2 && std::toupper(static_cast<unsigned char>(session.name[0])) == first &&
         std::toupper(static_cast<unsigned char>(session.name[1])) == second;
}

bool IsCheckpoint(const platform::VtlSession& session) { return NameBegins(session, 'C', 'P'); }

// The catalogue copies a request puts behind its data sets ("DH", "DC").
bool IsCatalogueCopy(const platform::VtlSession& session) {
  return NameBegins(session, 'D', 'H') || NameBegins(session, 'D', 'C');
}

// Counts whole blocks, not payload: 10 data and 2 index blocks of 32768 bytes give 393216.
uint64_t SessionBytes(const platform::VtlSession& session, uint32_t block_size) {
  return static_cast<uint64_t>(session.data_blocks + session.index_blocks) * block_size;
}

// Whether the medium still lies in the volume's drive, loaded by the same
// load; a library that cannot be read (no open file left, no access) is
// that failure, not a medium gone.
Status StillLoaded(const MdVolume* volume) {
  bool same = false;
  const uint32_t error =
      platform::VtlTransact(VtlLibraryDirectory(), [&](platform::VtlState& state, bool*) {
    int32_t d = volume->device->drive;
    if (d >= 0 && static_cast<size_t>(d) < state.drives.size()) {
      const auto& drive = state.drives[d];
      // The load count catches a medium that was taken out and put back: same number, but another
      // load, so this volume is stale.
      same = drive.medium == volume->medium && drive.load_count == volume->load_count;
    }
    return 0u;
  });
  if (error != 0) return VtlErrorStatus(error);
  return same ? nullptr : STATUS_New(kMdVolumeGone, nullptr, "");
}

void FillMediaInfo(MdVolume* volume, const platform::VtlImage& image) {
  MediaInfo* info = volume->device->media_info;
  if (info == nullptr) return;
  // Cleared first and set again last, so that `valid` does not stand over half-filled fields.
  info->valid = 0;
  info->identified = 1;
  info->value_a = volume->medium;
  info->value_b = volume->kind;
  info->value_c = volume->state;
  info->formatted = volume->state == kVolumeUnformatted ? 0 : 1;
  std::memset(info->label, 0, sizeof info->label);
  std::memcpy(info->label, volume->label, strnlen(volume->label, sizeof info->label - 1));
  info->blank = info->label[0] == '\0' ? 1 : 0;
  info->kind = volume->kind;
  std::memset(info->data, 0, sizeof info->data);
  std::memcpy(info->data, image.header.header_text.data(),
              std::min(image.header.header_text.size(), sizeof info->data - 1));
  info->valid = 1;
}

}  // namespace

Status MdOpenImage(MdVolume* volume, bool write, platform::VtlImageFile* file,
                   platform::VtlImage* image) {
  if (volume->gone != 0) return STATUS_New(kMdVolumeGone, nullptr, "");
  // The image is opened by medium number, not through the drive, so without this check a medium
  // that has left the drive would still open.
  if (Status status = StillLoaded(volume)) return status;
  uint32_t error = file->Open(VtlLibraryDirectory(), volume->medium, write);
  if (error == 0) error = file->ReadHead(image);
  if (error != 0) return VtlErrorStatus(error);
  return nullptr;
}

Status MdWriteImage(platform::VtlImageFile* file, const platform::VtlImage& image,
                    bool flush_records) {
  uint32_t error = file->WriteHead(image, flush_records);
  return error != 0 ? VtlWriteErrorStatus(error) : nullptr;
}

Status MD_VolumeIdentify(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  const platform::VtlImageHeader& h = image.header;
  volume->kind = h.kind;
  volume->has_label = h.header_text.empty() ? 0 : 1;
  volume->closed_sessions = 0;
  bool left_open = false;
  for (const auto& s : image.sessions) {
    if (s.state == platform::kVtlSessionClosed) ++volume->closed_sessions;
    if (s.state == platform::kVtlSessionOpen) left_open = true;
  }
  std::memset(volume->label, 0, sizeof volume->label);
  std::strncpy(volume->label, h.header_text.c_str(), sizeof volume->label - 1);
  // An unlabelled medium counts as unformatted even when its condition is formatted, which is how
  // MD_FormatVolume leaves it; MD_WriteVolumeLabel then lifts it to ready. An open session
  // outranks both and gives in use, but a blank condition is decided first.
  if (h.condition == platform::kVtlBlank) {
    volume->state = kVolumeBlank;
  } else if (h.condition != platform::kVtlFormatted || h.header_text.empty()) {
    volume->state = left_open ? kVolumeInUse : kVolumeUnformatted;
  } else {
    volume->state = left_open ? kVolumeInUse : kVolumeReady;
  }
  FillMediaInfo(volume, image);
  VtlTrace(std::string("drive ") + volume->device->name + " identified medium " +
           std::to_string(volume->medium) + " state " + std::to_string(volume->state));
  return nullptr;
}

// The device's current_volume is not cleared, so the caller must drop that pointer.
void MD_VolumeDestroy(MdVolume* volume) {
  if (volume == nullptr) return;
  CL_Destroy(volume->listeners);
  delete volume;
}

Status MD_VolumeStatus(MdVolume* volume) {
  if (volume->state != kVolumeInUse) return nullptr;
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  for (const auto& s : image.sessions) {
    if (s.state == platform::kVtlSessionOpen) {
      return STATUS_New(kMdSessionLeftOpen, nullptr, "%s", s.name);
    }
  }
  return nullptr;
}

// The buffer needs kVolumeHeaderSize bytes and holds an empty string after a failure.
Status MD_ReadVolumeHeader(MdVolume* volume, char* buffer) {
  buffer[0] = '\0';
  if (volume->state == kVolumeNotIdentified) {
    if (Status status = MD_VolumeIdentify(volume); !status.ok()) return status;
  }
  // In use with neither label nor closed session means that nothing finished is on the medium,
  // which is reported as blank. This comes before the next test, which would answer unformatted
  // because there is no label.
  if (volume->state == kVolumeBlank ||
      (volume->state == kVolumeInUse && volume->has_label == 0 && volume->closed_sessions == 0)) {
    return STATUS_New(kMdBlank, nullptr, "");
  }
  if (volume->state == kVolumeUnformatted || volume->has_label == 0) {
    return STATUS_New(kMdUnformatted, nullptr, "");
  }
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  std::memset(buffer, 0, kVolumeHeaderSize);
  std::memcpy(buffer, image.header.header_text.data(),
              std::min(image.header.header_text.size(), kVolumeHeaderSize - 1));
  return nullptr;
}

Status MD_CopyMediaIdentity(MdVolume* volume, uint8_t* buffer, uint32_t length) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  std::memset(buffer, 0, length);
  std::memcpy(buffer, image.header.identity, std::min<uint32_t>(length, kMediaIdentitySize));
  return nullptr;
}

Status MD_VolumeDateTime(MdVolume* volume, DateTime* date_time) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  PTM_SetDateTime(date_time, static_cast<int32_t>(image.header.format_time));
  return nullptr;
}

Status MD_CloseVolume(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  // The opening served as the check that the medium is still there; closing releases the lock
  // before the library transaction.
  file.Close();
  std::string text;
  uint32_t code = 0;
  platform::VtlTransact(VtlLibraryDirectory(), [&](platform::VtlState& state, bool* dirty) {
    code = VtlTakeFault(state, "rewind", -1, volume->device->drive, dirty, &text);
    return 0u;
  });
  VtlTrace(std::string("drive ") + volume->device->name + " rewind");
  if (code != 0) return VtlFaultStatus(kMdFaultInjected, text);
  return nullptr;
}

// True when no session counts any more, an empty table included. False can also mean that the
// image did not open.
bool MD_AtEndOfData(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (!MdOpenImage(volume, false, &file, &image).ok()) return false;
  for (const auto& s : image.sessions) {
    if (s.state != platform::kVtlSessionDiscarded) return false;
  }
  return true;
}

namespace {

// Purges the trailing checkpoint sessions for which `gone` holds, from the
// end: a checkpoint session goes, and with it the catalogue copies its
// request put behind it (they describe that request) for which `gone` holds
// too; copies behind a session that stays keep their place. The write
// position moves back behind the last session that still counts, so the
// trailing sessions that no longer count give their room back.
template <class Gone>
Status PurgeTrailingCheckpoints(MdVolume* volume, const std::string& how, Gone gone) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  bool changed = false;
  // `end` bounds the sessions not yet decided. With S1, CP1, DH, CP2, DC and all but S1 to go, the
  // first pass discards CP2 and DC and sets end to 3, the second discards CP1 and DH and sets it
  // to 1, and the third stops at S1.
  for (size_t end = image.sessions.size(); end > 0;) {
    size_t i = end;
    while (i > 0 && (image.sessions[i - 1].state == platform::kVtlSessionDiscarded ||
                     (IsCatalogueCopy(image.sessions[i - 1]) && gone(image.sessions[i - 1])))) {
      --i;
    }
    if (i == 0) break;
    const platform::VtlSession& owner = image.sessions[i - 1];
    // Copies passed over so far are not yet marked, so leaving here keeps them with their session.
    if (!IsCheckpoint(owner) || !gone(owner)) break;
    for (size_t k = i - 1; k < end; ++k) {
      if (image.sessions[k].state == platform::kVtlSessionDiscarded) continue;
      image.sessions[k].state = platform::kVtlSessionDiscarded;
      changed = true;
    }
    end = i - 1;
  }
  platform::VtlImageHeader& h = image.header;
  // Also removes sessions discarded earlier. Each step moves the write position to the start of
  // the removed session, so the earliest one removed decides; a discarded session before one that
  // counts stays in the table.
  while (!image.sessions.empty() &&
         image.sessions.back().state == platform::kVtlSessionDiscarded) {
    h.next_block = image.sessions.back().first_block;
    h.data_end = image.sessions.back().first_record;
    image.sessions.pop_back();
    changed = true;
  }
  h.session_count = static_cast<uint32_t>(image.sessions.size());
  VtlTrace(std::string("drive ") + volume->device->name + " position " + how + " at block " +
           std::to_string(h.next_block));
  if (!changed) return nullptr;
  // The head goes first: if the truncation then fails, no session refers to the bytes beyond
  // data_end. The other way round, a failed head write would leave sessions without records.
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  if (uint32_t error = file.Truncate(h.data_end); error != 0) return VtlWriteErrorStatus(error);
  return nullptr;
}

}  // namespace

Status MD_PositionKeeping(MdVolume* volume, MdKeepSession keep, void* context) {
  // A catalogue copy is kept only with the request it follows.
  return PurgeTrailingCheckpoints(volume, "keeping", [&](const platform::VtlSession& s) {
    // An open session is not given up. The callback is asked about closed checkpoint sessions at
    // the end of the medium, and 0 means purge.
    return s.state == platform::kVtlSessionClosed &&
           (IsCatalogueCopy(s) || keep(s.name.c_str(), context) == 0);
  });
}

Status MD_VolumeStatistics(MdVolume* volume, MdVolumeFigures* figures) {
  *figures = MdVolumeFigures{};
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, false, &file, &image); !status.ok()) return status;
  const auto& h = image.header;
  figures->total_space = static_cast<double>(h.capacity);
  for (const auto& s : image.sessions) {
    // Discarded sessions between others still occupy blocks, so save and checkpoint space can add
    // up to less than is used.
    if (s.state == platform::kVtlSessionDiscarded) continue;
    ++figures->sessions;
    double bytes = static_cast<double>(SessionBytes(s, h.block_size));
    (IsCheckpoint(s) ? figures->checkpoint_space : figures->save_space) += bytes;
  }
  // Used room follows from the write position: block 3 at 32768 bytes makes 98304, which leaves
  // 901696 of 1000000. Multiplying as double keeps the product from wrapping.
  double used = static_cast<double>(h.next_block) * h.block_size;
  figures->free_space = used >= figures->total_space ? 0.0 : figures->total_space - used;
  // A medium whose session table is full takes nothing more: it has no room.
  if (image.sessions.size() >= platform::kVtlMaxSessions) figures->free_space = 0.0;
  return nullptr;
}

uint32_t MD_VolumeState(const MdVolume* volume) { return volume->state; }
uint16_t MD_VolumeKind(const MdVolume* volume) { return volume->kind; }

double MD_VolumeCapacity(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (!MdOpenImage(volume, false, &file, &image).ok()) return 0.0;
  return static_cast<double>(image.header.capacity);
}

// Negative means unknown, for an unreadable image as well as a flagged medium, so test the sign
// before use. Unlike MD_VolumeStatistics this ignores a full session table.
double MD_VolumeRemaining(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (!MdOpenImage(volume, false, &file, &image).ok()) return -1.0;
  const auto& h = image.header;
  if ((h.flags & platform::kVtlRemainingUnknown) != 0) return -1.0;
  double used = static_cast<double>(h.next_block) * h.block_size;
  double capacity = static_cast<double>(h.capacity);
  return used >= capacity ? 0.0 : capacity - used;
}

uint32_t MD_VolumeBlockSize(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (!MdOpenImage(volume, false, &file, &image).ok()) return 512;
  return image.header.block_size;
}

Status MD_FormatVolume(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  // A cleaning medium is refused before anything is changed, with the same status as an
  // unformatted one.
  if (image.header.condition == platform::kVtlCleaning) {
    return STATUS_New(kMdUnformatted, nullptr, "");
  }
  platform::VtlImageHeader& h = image.header;
  h.condition = platform::kVtlFormatted;
  h.format_time = static_cast<uint32_t>(MdNow());
  // A new identity: the medium's number, the format time and 4 random bytes.
  std::random_device random;
  uint32_t noise = random();
  uint8_t identity[12];
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: medium 258 gives 2, 1, 0, 0.
    identity[i] = static_cast<uint8_t>(h.medium >> (8 * i));
    identity[4 + i] = static_cast<uint8_t>(h.format_time >> (8 * i));
    identity[8 + i] = static_cast<uint8_t>(noise >> (8 * i));
  }
  std::memcpy(h.identity, identity, sizeof identity);
  h.header_text.clear();
  image.sessions.clear();
  h.next_block = 0;
  // An empty medium's data ends where the first record will start, not at 0.
  h.data_end = platform::kVtlRecordsOffset;
  h.position = 0;
  // Counted before the copy, so the new head carries the raised count.
  MdCountMediumOverwrite(volume);
  std::memcpy(h.statistics, volume->statistics, sizeof h.statistics);
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  file.Truncate(platform::kVtlRecordsOffset);
  // Set only once the head is stored, to the state MD_VolumeIdentify would derive from it.
  volume->state = kVolumeUnformatted;
  volume->has_label = 0;
  volume->closed_sessions = 0;
  volume->label[0] = '\0';
  volume->end_warning = 0;
  volume->checked = 1;  // nothing on it any more
  FillMediaInfo(volume, image);
  VtlTrace(std::string("drive ") + volume->device->name + " format medium " +
           std::to_string(volume->medium));
  return nullptr;
}

Status MD_WriteVolumeLabel(MdVolume* volume, const char* header) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  // The label needs a formatted medium; the session table is left as it is.
  if (image.header.condition == platform::kVtlBlank) return STATUS_New(kMdBlank, nullptr, "");
  if (image.header.condition != platform::kVtlFormatted) {
    return STATUS_New(kMdUnformatted, nullptr, "");
  }
  std::string text = header != nullptr ? header : "";
  image.header.header_text = text.substr(0, kVolumeHeaderSize - 1);
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  VtlTrace(std::string("drive ") + volume->device->name + " label \"" + image.header.header_text +
           "\"");
  // MD_VolumeIdentify opens the image again and would meet the write lock still held here.
  file.Close();
  // If the identification fails, the volume stays not identified and MD_ReadVolumeHeader tries
  // again.
  volume->state = kVolumeNotIdentified;
  return MD_VolumeIdentify(volume);
}

Status MD_FlushVolume(MdVolume* volume) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (Status status = MdOpenImage(volume, true, &file, &image); !status.ok()) return status;
  std::memcpy(image.header.statistics, volume->statistics, sizeof image.header.statistics);
  if (Status status = MdWriteImage(&file, image); !status.ok()) return status;
  // The warning comes after a successful write, so kMdEarlyWarning means the head was stored.
  return volume->end_warning != 0 ? STATUS_New(kMdEarlyWarning, nullptr, "") : nullptr;
}

// Live memory: changes reach the medium when MD_FlushVolume or MD_FormatVolume copies the block.
uint8_t* MD_VolumeStatisticsBlock(MdVolume* volume) { return volume->statistics; }

}  // namespace orv
