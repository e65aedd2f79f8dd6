#include "platform/tsa_read_ahead.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/regular_file.h"
#include "platform/share_mode.h"
#include "platform/tsa_own_files.h"

namespace orv::platform {
namespace {

constexpr size_t kThreads = 2;
// Closes handed over wait for a batch before a sleeping thread is woken.
constexpr size_t kCloseBatch = 32;

// A file small and dense enough to be read whole in one piece.
bool Small(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kTsaAheadLargest && TsaDense(st);
}

}  // namespace

int TsaTakeReadLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // Every byte a file can hold, but not the sharing bytes past them: a
  // lock there would read as another open's sharing to every program that
  // opens the file with a sharing mode meanwhile (our own databases and
  // message files among them), and would hold up the record engine's
  // writer.
  lock.l_start = 0;
  lock.l_len = kShareSentinelBase;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool TsaDense(const struct stat& st) {
  return static_cast<uint64_t>(st.st_blocks) * 512 >= static_cast<uint64_t>(st.st_size);
}

void TsaReadXattrs(int fd, std::vector<std::pair<std::string, std::string>>* xattrs) {
  ssize_t length = ::flistxattr(fd, nullptr, 0);
  if (length <= 0) return;
  std::vector<char> list(static_cast<size_t>(length));
  length = ::flistxattr(fd, list.data(), list.size());
  if (length <= 0) return;
  for (size_t pos = 0; pos < static_cast<size_t>(length);) {
    std::string name(&list[pos]);
    pos += name.size() + 1;
    // The service's own mark is its bookkeeping of this very file, not the
    // data set's.
    if (name == kTsaOwnMark) continue;
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) continue;
    std::string value(static_cast<size_t>(size), '\0');
    size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size));
    xattrs->emplace_back(name, value);
  }
}

TsaAhead::~TsaAhead() {
  if (fd >= 0) ::close(fd);
}

TsaReadAhead::~TsaReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (int fd : closes_) ::close(fd);
}

void TsaReadAhead::Start() {
  for (size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
}

void TsaReadAhead::Begin(std::shared_ptr<const void> keep, int dir, std::vector<std::string> names,
                         bool whole) {
  auto job = std::make_shared<Job>();
  job->whole = whole;
  job->keep = std::move(keep);
  job->dir = dir;
  job->slots = std::make_unique<Slot[]>(names.size());
  job->names = std::move(names);
  std::shared_ptr<Job> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (threads_.empty()) Start();
    old = std::exchange(job_, std::move(job));
  }
  work_cv_.notify_all();
  // What the threads hold of the directory before is closed as they let go
  // of it (a slot in work keeps its job alive).
}

void TsaReadAhead::Abandon() {
  if (job_ == nullptr) return;
  std::shared_ptr<Job> old;
  std::lock_guard<std::mutex> lock(mu_);
  old = std::exchange(job_, nullptr);
}

std::unique_ptr<TsaAhead> TsaReadAhead::Take(uint32_t index) {
  Job* job = job_.get();
  if (job == nullptr || index >= job->names.size()) return nullptr;
  // The files passed over are let go at once: their locks are not kept.
  const uint32_t from = job->consumed.load(std::memory_order_relaxed);
  for (uint32_t i = from; i < index; ++i) {
    int expected = kFree;
    if (job->slots[i].state.compare_exchange_strong(expected, kTaken)) continue;
    if (expected != kDone) continue;  // in work: closed with the job
    job->slots[i].state.store(kTaken, std::memory_order_relaxed);
    if (job->slots[i].result != nullptr) {
      CloseLater(std::exchange(job->slots[i].result->fd, -1));
      job->slots[i].result.reset();  // its copy of the data too
    }
  }
  if (index + 1 > from) job->consumed.store(index + 1, std::memory_order_release);
  if ((index + 1) % (kTsaAheadWindow / 2) == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (sleeping_ > 0) work_cv_.notify_all();
  }
  Slot& slot = job->slots[index];
  int expected = kFree;
  if (slot.state.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel)) return nullptr;
  if (expected == kBusy) {
    std::unique_lock<std::mutex> lock(mu_);
    scan_waiting_ = true;
    done_cv_.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) == kDone; });
    scan_waiting_ = false;
  }
  if (expected == kTaken) return nullptr;
  slot.state.store(kTaken, std::memory_order_relaxed);
  return std::move(slot.result);
}

void TsaReadAhead::CloseLater(int fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (threads_.empty()) {  // nothing read ahead yet: no thread to hand it to
    ::close(fd);
    return;
  }
  closes_.push_back(fd);
  if (closes_.size() >= kCloseBatch && sleeping_ > 0) work_cv_.notify_one();
}

void TsaReadAhead::CloseNow() {
  std::vector<int> closes;
  std::unique_lock<std::mutex> lock(mu_);
  closes.swap(closes_);
  lock.unlock();
  for (int fd : closes) ::close(fd);
  lock.lock();
  // What a thread took to close, or holds of a directory no longer begun,
  // is let go before the caller goes on.
  let_go_cv_.wait(lock, [this] {
    if (closing_ > 0) return false;
    for (const Job* job : reading_) {
      if (job != job_.get()) return false;
    }
    return true;
  });
}

std::unique_ptr<TsaAhead> TsaReadAhead::Read(int dir, const std::string& name, bool whole) {
  struct stat st;
  // Only what is a regular file is opened: opening a device or a pipe could
  // act on it.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (whole && !Small(st)) return nullptr;
  auto ahead = std::make_unique<TsaAhead>();
  ahead->fd = OpenRegularAt(dir, name.c_str(), O_RDONLY | O_NOFOLLOW);
  if (ahead->fd < 0) return nullptr;
  if (TsaTakeReadLock(ahead->fd) != 0) return nullptr;
  if (::fstat(ahead->fd, &ahead->st) != 0 || !S_ISREG(ahead->st.st_mode)) return nullptr;
  if (!whole) return ahead;
  if (!Small(ahead->st)) return nullptr;
  ahead->whole = true;
  TsaReadXattrs(ahead->fd, &ahead->xattrs);
  const size_t size = static_cast<size_t>(ahead->st.st_size);
  ahead->data.resize(size);
  // Shrank or failed: left to the request.
  if (ReadRegularAt(ahead->fd, ahead->data.data(), size, 0) != static_cast<ssize_t>(size)) return nullptr;
  return ahead;
}

void TsaReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!closes_.empty()) {
      std::vector<int> closes;
      closes.swap(closes_);
      closing_ += static_cast<int>(closes.size());
      lock.unlock();
      for (int fd : closes) ::close(fd);
      lock.lock();
      closing_ -= static_cast<int>(closes.size());
      let_go_cv_.notify_all();
      continue;
    }
    if (quit_) return;
    Job* job = job_.get();
    if (job != nullptr && job->next < job->names.size() &&
        job->next < job->consumed.load(std::memory_order_acquire) + kTsaAheadWindow) {
      const uint32_t index = job->next++;
      Slot& slot = job->slots[index];
      int expected = kFree;
      if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
      std::shared_ptr<Job> keep = job_;
      reading_.push_back(job);
      lock.unlock();
      slot.result = Read(job->dir, job->names[index], job->whole);
      slot.state.store(kDone, std::memory_order_release);
      lock.lock();
      if (scan_waiting_) done_cv_.notify_all();
      // The job is let go under the lock: closing its descriptors here is
      // the price of one abandoned directory.
      keep.reset();
      reading_.erase(std::find(reading_.begin(), reading_.end(), job));
      let_go_cv_.notify_all();
      continue;
    }
    ++sleeping_;
    work_cv_.wait(lock);
    --sleeping_;
  }
}

}  // namespace orv::platform
