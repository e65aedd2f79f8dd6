// Reading ahead of a backup walk, for the requester of the target service.
//
// While a scan returns the files of a directory one by one, background
// threads open the small regular files that come next as an open for backup
// in mode 0 would (read lock refused while another process holds a write
// lock), take their state and attributes and read them whole. For scans
// begun at one file of a directory after another (the marks after a
// session) they only open and lock the files that come next. The open for
// backup takes a result over only when the file's name still holds the same
// file, unchanged (same identity); anything else (a refused lock, an error, a
// larger or sparse file, a type that is not a regular file, a file changed or
// removed since) is left to the request itself, which then opens the file as
// it finds it. The threads also close the data sets
// the requester has finished with, releasing their locks off the caller's
// thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::platform {

// A file opened and read ahead.
struct TsaAhead {
  TsaAhead() = default;
  TsaAhead(const TsaAhead&) = delete;
  TsaAhead& operator=(const TsaAhead&) = delete;
  ~TsaAhead();
  int fd = -1;  // read-locked, owned
  struct stat st = {};  // after the lock
  bool whole = false;   // attributes and data read as well:
  std::vector<std::pair<std::string, std::string>> xattrs;
  std::vector<uint8_t> data;  // all st.st_size bytes
};

// Appends the extended attributes of an open file (those that cannot be
// read are left out).
void TsaReadXattrs(int fd, std::vector<std::pair<std::string, std::string>>* xattrs);

// Takes the read lock that an open for backup in mode 0 holds: an open file
// description lock on every byte a file can hold (not the sharing bytes of
// platform/share_mode.h), refused while another process holds a write lock
// there. 0, or the errno of the refusal or failure.
int TsaTakeReadLock(int fd);
// A file with as many blocks as bytes has no holes to look for: one data
// region (any zeros it holds travel as data).
bool TsaDense(const struct stat& st);

// Files at most this large and without holes are read ahead.
inline constexpr uint64_t kTsaAheadLargest = 65536;
// How many files of a directory the threads may hold ahead of the scan.
inline constexpr uint32_t kTsaAheadWindow = 64;

class TsaReadAhead {
 public:
  TsaReadAhead() = default;
  TsaReadAhead(const TsaReadAhead&) = delete;
  TsaReadAhead& operator=(const TsaReadAhead&) = delete;
  // Stops the threads; closes every descriptor still held or handed over.
  ~TsaReadAhead();

  // Reads ahead the named files of the directory `dir` (kept open by
  // `keep`), in this order, whole or only opened; abandons the directory
  // read ahead before.
  void Begin(std::shared_ptr<const void> keep, int dir, std::vector<std::string> names, bool whole);
  // The file at `index` of the directory begun last, once the scan reached
  // it: its result when read ahead, else null (also when the file was not
  // begun yet, which then never is). Files before `index` are passed over.
  std::unique_ptr<TsaAhead> Take(uint32_t index);
  // Abandons the directory begun last.
  void Abandon();
  // Closes the descriptor on a background thread (at once while none runs).
  void CloseLater(int fd);
  // Closes every descriptor handed over and waits until the threads have
  // let go of every descriptor they hold outside the directory begun last
  // (closes in progress, files of a directory abandoned): then no lock of
  // those is held any more.
  void CloseNow();

 private:
  struct Slot {
    std::atomic<int> state{0};  // kFree, kBusy, kDone, kTaken
    std::unique_ptr<TsaAhead> result;
  };
  struct Job {
    std::shared_ptr<const void> keep;
    int dir = -1;
    std::vector<std::string> names;
    bool whole = false;
    std::unique_ptr<Slot[]> slots;
    uint32_t next = 0;                  // the next slot a thread claims (under mu_)
    std::atomic<uint32_t> consumed{0};  // slots the scan has passed
  };
  static constexpr int kFree = 0, kBusy = 1, kDone = 2, kTaken = 3;
  static std::unique_ptr<TsaAhead> Read(int dir, const std::string& name, bool whole);
  void Work();
  void Start();
  void Wake(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable work_cv_;  // threads wait here for work
  std::condition_variable done_cv_;  // the scan waits here for a busy slot
  std::shared_ptr<Job> job_;
  std::vector<int> closes_;
  bool quit_ = false;
  int sleeping_ = 0;       // threads waiting on work_cv_
  bool scan_waiting_ = false;
  int closing_ = 0;  // descriptors a thread has taken from closes_ and not closed yet
  std::vector<const Job*> reading_;  // the job of each read in progress
  std::condition_variable let_go_cv_;  // CloseNow waits here for the threads
  std::vector<std::thread> threads_;
};

}  // namespace orv::platform
