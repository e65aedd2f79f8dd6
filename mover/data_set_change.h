// Whether a scanned data set is still what a version of its history holds,
// or what a session read of it.
//
// The target service gives a data set's times in two-second steps (DOS
// date-times), and the history keeps of each version only the modification
// time, the data size and the session that read it. Equal times therefore
// do not prove that nothing changed: a write, a change of attributes or a
// time set back may land in the very step that was recorded. A data set is
// taken as unchanged only when its modification time and size are those
// recorded, and the step of its last change (the change time, which no
// program can set, or the modification time when that is later or the
// target service gives no change time) ended before the session that read
// the version began. Anything else, whatever the clocks say, counts as
// changed.
#pragma once

#include <cstdint>

namespace orv {

// The width of a step of the target service's date-times, in seconds.
inline constexpr int64_t kDosTimeStep = 2;

// What the history holds of a version.
struct RecordedVersion {
  uint32_t modified = 0;    // its modification time (start of its step)
  uint32_t size = 0;        // its data size
  int64_t read_after = 0;   // when its session began (before the read); 0 unknown
};

// What the scan gives now.
struct ScannedDataSet {
  int64_t modified = 0;  // modification time (start of its step)
  int64_t changed = 0;   // change time (start of its step); 0 unknown
  uint32_t size = 0;     // scan value 4
};

bool APBU_UnchangedSinceVersion(const RecordedVersion& version, const ScannedDataSet& now);

// The exact state of a data set that the target service gives with each one
// it scans (its further information): which file it is, its size, and when
// its data and its attributes last changed, to the nanosecond. A mark made
// after a session must be of the data set as the session read it; equal
// two-second times prove nothing there, the state does.
struct DataSetState {
  uint64_t file;  // the file's number (inode); 0: no state given
  uint64_t size;
  int64_t modified;
  int64_t changed;
  uint32_t modified_ns;
  uint32_t changed_ns;
  bool operator==(const DataSetState&) const = default;
};

// Whether the data set found `now` is still the very one that was `read`,
// data and attributes: the same file, size, modification and change time.
// Without a state of either, nothing proves it.
bool APBU_StillAsRead(const DataSetState& read, const DataSetState& now);

}  // namespace orv
