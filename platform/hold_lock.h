// A hold that ends with the process that holds it: an open-file-description
// lock (F_OFD_SETLK) on the whole of a file, which the kernel gives back
// when the holder closes the descriptor or dies, however it ends.
//
// Holders of one kind exclude the other: one exclusive holder, or any
// number of shared ones. The file may also carry a short mark that its
// holder writes while it holds it; a mark left with no holder tells that a
// holder ended without taking it away.
//
// The hold and its mark change in two steps (taken, then marked; unmarked,
// then given back). A second lock of the same file, its gate, makes the two
// one step for those who read both: the holder keeps the gate exclusively
// across both steps, a reader takes it shared while it tries the hold and
// reads the mark. The two locks lie on ranges of their own, so that neither
// stands in the other's way.
#pragma once

#include <string>

namespace orv::platform {

enum class HoldKind { kNone, kShared, kExclusive, kFailed };

class HoldLockFile {
 public:
  HoldLockFile() = default;
  ~HoldLockFile() { Close(); }
  HoldLockFile(const HoldLockFile&) = delete;
  HoldLockFile& operator=(const HoldLockFile&) = delete;

  // Opens the file at the host path, creating it (mode 0600) when
  // `create`; false with errno otherwise (EPERM for anything but a file of
  // the user's own in its place: a link, another user's file).
  bool Open(const std::string& host_path, bool create);
  bool is_open() const { return fd_ >= 0; }

  // One try without waiting: kNone when taken, else the kind of a holder
  // that keeps it (kFailed on any other error).
  HoldKind TryTake(HoldKind kind);
  // The strongest kind other holders hold now (kNone: nobody else).
  HoldKind Holder() const;
  void Release();
  void Close();

  // The gate: waits until it is taken (false when it cannot be: the file
  // not open, a lock the system refuses); given back by ReleaseGate or
  // Close.
  bool WaitGate(HoldKind kind);
  void ReleaseGate();

  // The mark: written whole, read at most 256 bytes, cleared to nothing.
  bool WriteMark(const std::string& mark);
  std::string ReadMark() const;
  bool ClearMark();

 private:
  int fd_ = -1;
};

}  // namespace orv::platform
