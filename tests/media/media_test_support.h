// A virtual tape library in a scratch directory, made current through
// $ORV_VTL_DIR for the life of the object.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// Bytes that do not repeat, the same for the same seed.
inline std::vector<uint8_t> SeededBytes(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The size of a file, 0 when it cannot be had.
inline uint64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Flips the bits of one byte of a file (a medium's image, say).
inline void FlipImageByte(const std::string& path, uint64_t at) {
  std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
  image.seekg(static_cast<std::streamoff>(at));
  const char byte = static_cast<char>(image.get());
  image.seekp(static_cast<std::streamoff>(at));
  image.put(static_cast<char>(byte ^ 0x5A));
}

class ScratchLibrary {
 public:
  ScratchLibrary() : directory_(scratch_.File("vtl")) {
    ::setenv("ORV_VTL_DIR", directory_.c_str(), 1);
  }
  ~ScratchLibrary() { ::unsetenv("ORV_VTL_DIR"); }
  const std::string& directory() const { return directory_; }
  // The trace file's text.
  std::string Trace() const {
    std::ifstream in(directory_ + "/trace.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ScratchDir scratch_;
  std::string directory_;
};

// A library of one drive without changer (target 4, the medium's block
// size) holding the medium, the drive attached and its volume identified.
// False at the first step that fails; the caller closes out->session.
struct MountedDrive {
  MdSession* session = nullptr;
  MediaDevice* device = nullptr;
  MdVolume* volume = nullptr;
  uint32_t medium = 0;
};
inline bool MountOneDrive(const std::string& library, const VtlMediumOptions& medium,
                          MountedDrive* out) {
  VtlLibraryOptions options;
  options.drives = 1;
  options.block_size = medium.block_size;
  if (!VTL_CreateLibrary(library, options).ok()) return false;
  VtlPlace place;
  place.changer = -1;
  place.drive = 0;
  if (!VTL_Insert(library, place, medium, &out->medium).ok()) return false;
  out->session = MD_NewSession();
  if (!MD_ScanScsiBuses(out->session, MD_ScanDefaults()).ok()) return false;
  if (!MD_AttachDeviceAt(out->session, MD_ScanDefaults(), 4, 0, 0, &out->device).ok()) return false;
  uint32_t changed = 0;
  if (!MD_MediaStatus(out->device, &changed) || !MD_CreateVolume(out->device).ok()) return false;
  out->volume = out->device->current_volume;
  return MD_VolumeIdentify(out->volume).ok();
}

}  // namespace orv::test
