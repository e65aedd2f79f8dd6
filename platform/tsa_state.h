// The "backed up" marks of one resource of the target service.
//
// Kept outside the tree in <installation>/tsa/<TSA>/<resource>.state (the
// resource name without its ':'), read when the resource is first used and
// rewritten atomically (temporary file, fsync, rename) once per release.
// A mark remembers the identity of the data set when it was marked; a data
// set whose identity differs since is "modified" again.
//
// File: "ORVTSAS1", then per mark: u16 length and the data set's path within
// the resource ('/'-separated), u64 inode, u64 size, i64 and u32
// modification time, i64 and u32 change time, u32 the mark (DOS date-time);
// little-endian. A damaged file is read as far as it is sound.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

namespace orv::platform {

struct TsaIdentity {
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t mtime_ns = 0;
  int64_t ctime = 0;
  uint32_t ctime_ns = 0;
  bool operator==(const TsaIdentity&) const = default;
};

TsaIdentity TsaIdentityOf(const struct stat& st);

struct TsaMark {
  TsaIdentity identity;
  uint32_t when = 0;  // DOS date-time
};

using TsaMarks = std::map<std::string, TsaMark>;

// The marks' directory of the TSA `tsa` of the installation at the host
// directory `installation`, and the file name of a resource's marks there
// (`resource` as the configuration names it, with its ':').
std::string TsaMarksDirectory(const std::string& installation, const std::string& tsa);
std::string TsaMarksFileName(const std::string& resource);

// Parses a state file's bytes.
void TsaParseMarks(const std::string& bytes, TsaMarks* marks);
std::string TsaEncodeMarks(const TsaMarks& marks);

// The marks and their directories are the user's alone: a state file whose
// directory, or the directory above it, is not the user's own and closed to
// others (platform/private_directory.h) is neither read (no marks, false)
// nor written (false). A missing file is no marks. The installation
// directory above them is reached without following a link someone else
// could make or change (platform/place_walk.h), and each of the two is
// opened without following a link and judged as it is opened; every file
// is then reached through what was judged.
bool TsaLoadMarks(const std::string& path, TsaMarks* marks);
// Makes the marks' directories (mode 0700) as needed, each only in the one
// above it once that was judged, so that nothing is made through a link;
// true when the place is the user's own, else false with `why` (the
// directory and what is wrong with it, or why it could not be made).
bool TsaMarksPlace(const std::string& directory, std::string* why);
// Writes atomically into a place TsaMarksPlace accepts; false with `why`
// (when given) otherwise.
bool TsaSaveMarks(const std::string& directory, const std::string& file, const TsaMarks& marks,
                  std::string* why = nullptr);

}  // namespace orv::platform
