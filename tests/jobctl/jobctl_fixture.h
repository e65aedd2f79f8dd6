// A jobctl process started as the job-queue service starts it, against the
// queue stand-in's listener, on a small installation.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "platform/host_path.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"
#include "tests/jobctl/queue_standin.h"

namespace orv::test {

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter and the parent of the process (its /proc stat: the two
// fields after the command's closing bracket); false when it is gone (a
// process may end while it is looked at: its file then reads empty).
inline bool ProcessState(pid_t pid, char* state, long* parent) {
  // Read by the system call: a stream's read of a process that ends under it
  // fails with ESRCH, which the stream throws.
  std::string stat(512, '\0');
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? ::read(fd, stat.data(), stat.size()) : -1;
  if (fd >= 0) ::close(fd);
  stat.resize(got > 0 ? static_cast<size_t>(got) : 0);
  const size_t close = stat.rfind(')');
  return close != std::string::npos &&
         std::sscanf(stat.c_str() + close + 1, " %c %ld", state, parent) == 2;
}

// The process whose parent is `parent` (-1 when there is none).
inline pid_t ChildOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    char state = 0;
    long ppid = 0;
    if (pid > 0 && ProcessState(pid, &state, &ppid) && ppid == parent && state != 'Z') return pid;
  }
  return -1;
}

// Waits until the process has ended (gone, or a zombie nobody reaped yet);
// false when it still runs after `limit_ms` (a bound against hanging, not a
// verdict on timing).
inline bool ProcessEnds(pid_t pid, int limit_ms = 60000) {
  for (int waited = 0;; waited += 10) {
    char state = 0;
    long parent = 0;
    if (!ProcessState(pid, &state, &parent) || state == 'Z') return true;
    if (waited >= limit_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the clock has left the two-second step (of the target
// service's times) of every change made so far, so that the next job's
// start proves those changes older than its reads (the event waited for is
// the clock passing a time; bounded).
inline void WaitPastTheStep() {
  const int64_t until = (static_cast<int64_t>(std::time(nullptr)) | 1) + 1;
  for (int i = 0; i < 500 && std::time(nullptr) < until; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(std::time(nullptr), until);
}

// Waits until a file made in the directory `dir` is stamped with a birth
// time after the instant of this call. The file system stamps on a coarser
// clock than the fine one a program reads, so a file made within a few
// milliseconds of an instant may bear an earlier time; a test that makes a
// file after a job's walk began (held at a pause point) waits so that the
// file can be told from one made before the walk.
inline void WaitForStampsPastNow(const std::string& dir) {
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string probe = dir + "/.stamp-probe";
  for (int i = 0; i < 5000; ++i) {
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << probe << ": " << std::strerror(errno);
    ::close(fd);
    struct statx sx = {};
    const int looked = ::statx(AT_FDCWD, probe.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
    ::unlink(probe.c_str());
    // Without birth times the service cannot tell either: nothing to wait for.
    if (looked != 0 || (sx.stx_mask & STATX_BTIME) == 0) return;
    if (sx.stx_btime.tv_sec > now.tv_sec ||
        (sx.stx_btime.tv_sec == now.tv_sec &&
         sx.stx_btime.tv_nsec > static_cast<uint32_t>(now.tv_nsec))) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the file system's stamps did not pass " << now.tv_sec << "." << now.tv_nsec;
}

// Puts jobctl, the changer driver beside it and the mover `mover` into the
// directory `bin` (made when missing), as an installation's drive holds
// them: jobctl starts the mover from its own directory.
inline void CopyJobPrograms(const std::string& jobctl, const std::string& mover,
                            const std::string& bin) {
  namespace fs = std::filesystem;
  fs::create_directories(bin);
  const fs::path program(jobctl);
  for (const fs::path& file : {program, program.parent_path() / "liborvaldrv.so", fs::path(mover)}) {
    fs::copy_file(file, bin + "/" + file.filename().string());
  }
}

// A job's drive C: `drive`, as the tests that run whole jobs make it: the
// environment its programs run with (the computer KESTRALI, temporary files
// in `temp`, the clock's waits 50 times shorter), and its command files
// <drive>/<OP>.cmd, each the operation with read-back of the volume DATA:.
inline constexpr const char* kDriveComputer = "KESTRALI";
inline std::vector<std::string> DriveEnvironment(const std::string& drive,
                                                 const std::string& temp) {
  return {"ORV_DRIVES=C=" + drive, std::string("ORV_COMPUTERNAME=") + kDriveComputer,
          "ORV_TMPDIR=" + temp, "ORV_CLOCK_SPEEDUP=50"};
}
// The name of the drive computer's volume `resource` in a command file.
inline std::string DriveVolume(const char* resource = "DATA:") {
  return std::string("[") + kDriveComputer + ".TSA]" + kDriveComputer + "/" + resource;
}
inline void WriteVolumeCommandFiles(const std::string& drive,
                                    std::initializer_list<const char*> operations) {
  for (const char* op : operations) {
    std::ofstream(drive + "/" + op + ".cmd") << "/OP=" << op << "\r\n/V\r\n" << DriveVolume() << "\r\n";
  }
}

// orvshow (`program`) on `installation` and its volume DATA: (its history
// in history/DATA, its tree `tree`), in the environment `env`: its exit
// code; what it printed goes to the files `out` and `err`.
inline int RunOrvshow(const std::string& program, const std::string& installation,
                      const std::string& tree, const std::vector<std::string>& env,
                      const std::string& out, const std::string& err) {
  ChildOptions options;
  options.stdout_file = out;
  options.stderr_file = err;
  options.env = env;
  ChildProcess tool({program, installation,
                     std::string("[") + kDriveComputer + ".TSA]" + kDriveComputer + "/DATA:",
                     installation + "/history/DATA", tree},
                    options);
  return tool.Wait(60000);
}

// Changes the rotation record of the library LIB in the installation's
// control database with `change`, in one update: true when it was written.
inline bool ChangeRotationRecord(SystemControlDatabase* db,
                                 const std::function<void(DbRotationRecord&)>& change) {
  DbTable* rotations = DB_NewRotationTable(db, kScdTypeCodeKey);
  DB_ResetTableRecord(rotations);
  std::memset(rotations->record->buffer, 0, rotations->record->max_length);
  std::memcpy(rotations->record->buffer, "LIB", 3);
  bool written = false;
  if (!DB_FindRecord(rotations, DB_FindKey, nullptr)) {
    DbRotationRecord rotation = DB_GetRotation(rotations);
    change(rotation);
    DB_PutRotation(rotations, rotation);
    written = DB_WriteTableRecord(rotations).ok();
  }
  DB_DeleteTable(rotations);
  return written;
}

// The first lines of the installation description the whole-job tests
// share: one worker, a Hanoi library LIB of set 100 whose rotation runs
// `operation`, the volume DATA: of this computer's target service, and a
// library of six slots with two drives. Each test adds its tree, resources,
// history rules and media.
inline std::vector<std::string> TwoDriveLibraryLines(const std::string& operation) {
  return {
      "system max-processes 1 user backup",
      "library LIB rotation hanoi first-set 100",
      "rotation LIB days 0x7F hour 22 minute 0 operation " + operation,
      "media-set 100 label \"SET 100\"",
      "target-service 1 tsa \"{COMPUTER}.TSA\" ts {COMPUTER} default-login 1",
      "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
      "vtl create --row 16 --slots 6 --drives 2",
      "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 5",
      "device DRIVE1 location D1 adapter 0 id 6 lun 0 loader-id 4 first-slot 0 last-slot 5",
  };
}

class JobctlTest : public ::testing::Test {
 protected:
  void SetUp() override { installation_ = scratch_.File("inst"); }

  // The environment every jobctl of the tests runs with.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {std::string("ORV_COMPUTERNAME=") + kStandInHost,
                                    "ORV_PROTOCOLS=TCP/IP", "ORV_TMPDIR=" + scratch_.path(),
                                    "ORV_LOCKDIR=" + scratch_.File("locks")};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }

  // Starts jobctl with the listener's address, the stand-in's operation id
  // and the installation, plus `more` arguments.
  void Start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {ORV_JOBCTL_PROGRAM, listener_.AddressListText(),
                                     kStandInOperationIdText, installation_};
    argv.insert(argv.end(), more.begin(), more.end());
    StartWith(argv);
  }
  void StartWith(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.stdout_file = scratch_.File("jobctl.out");
    options.stderr_file = scratch_.File("jobctl.err");
    options.default_signals = true;
    options.env = Environment();
    child_ = std::make_unique<ChildProcess>(argv, options);
    ASSERT_TRUE(child_->started());
  }

  // Accepts jobctl's connection and checks its registration (type 1, 22
  // bytes, the operation identifier of argv).
  void AcceptRegistration() {
    queue_ = listener_.Accept();
    ASSERT_NE(queue_, nullptr) << Output();
    std::optional<Bytes> reg = queue_->Next({1});
    ASSERT_TRUE(reg.has_value()) << Output();
    EXPECT_EQ(reg->size(), 22u);
    EXPECT_EQ(Get16(*reg, 0), 1u);
    EXPECT_EQ(Bytes(reg->begin() + 2, reg->begin() + 14), StandInOperationId());
    EXPECT_EQ(Get32(*reg, 18), 0u);
  }

  // The command file `name` in the scratch directory with these lines; its
  // path in the system's notation.
  std::string CommandFile(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File(name));
    for (const std::string& line : lines) out << line << "\r\n";
    return platform::FromHostPath(scratch_.File(name));
  }

  std::string Output() const {
    return ReadFile(scratch_.File("jobctl.out")) + ReadFile(scratch_.File("jobctl.err"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }

  ScratchDir scratch_;
  std::string installation_;
  std::vector<std::string> extra_env_;
  QueueListener listener_;
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<FrameConnection> queue_;
};

}  // namespace orv::test
