// Jobs over simulated nights, run from end to end by the operator tool
// (orvqueue) with the real jobctl, mover and maint over the virtual library:
// an installation made by orvinst, and each night's processes reading a wall
// clock moved to that night (the preloaded shift, TZ=UTC). The shift lies
// in a file that every process reads at each reading of its clock, so the
// test can move the clock of a job that holds at a pause point.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/jobctl/backup_records.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"

namespace orv::test {

inline constexpr int64_t kFirstNight = 1767736800;  // Tuesday 2026-01-06 22:00:00 UTC
inline constexpr uint32_t kNightsSlots = 12;

class RotationNights : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    // jobctl starts the maintenance worker from its own directory too.
    fs::copy_file(ORV_MAINT_PROGRAM,
                  drive_ + "/bin/" + fs::path(ORV_MAINT_PROGRAM).filename().string());
    std::ofstream(drive_ + "/rotation.cmd") << "/OP=CC\r\n";
    clock_file_ = scratch_.File("clock");
    std::ofstream(clock_file_, std::ios::binary) << std::string(sizeof(int64_t), '\0');
    // Mapped as the processes under test map it: they read it whole while it
    // is written, never a torn mix of two shifts.
    const int fd = ::open(clock_file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    shared_shift_ = static_cast<int64_t*>(mapped);
  }
  ~RotationNights() override {
    if (shared_shift_ != nullptr) ::munmap(shared_shift_, sizeof(int64_t));
  }

  // A library of the scheme `rotation` ("hanoi" or "gfs", whose weekly day
  // is Friday) that keeps its backups `days_kept` days (no value: what
  // orvinst keeps when the description says nothing), one drive and
  // `slots` blank media.
  void Install(const std::string& rotation, bool second_volume = false,
               std::optional<int> days_kept = 1, uint32_t slots = kNightsSlots) {
    slots_ = slots;
    std::vector<std::string> lines = {
        "system max-processes 1 user backup",
        "library LIB rotation " + rotation + " first-set 100",
        std::string("rotation LIB days ") + (rotation == "gfs" ? "0x20" : "0x7F") +
            " hour 22 minute 0 operation BF" +
            (days_kept ? " days-kept " + std::to_string(*days_kept) : std::string()),
        "target-service 1 tsa \"{COMPUTER}.TSA\" ts {COMPUTER} default-login 1",
        "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
        "vtl create --row 16 --slots " + std::to_string(slots) + " --drives 1",
        "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot " +
            std::to_string(slots - 1),
        "sample-tree sample directories 1 files 3 max-size 1000",
        "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
        "resource DATA: sample",
        "resource C: ..",
        "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
    };
    if (second_volume) {
      lines.insert(lines.begin() + 5,
                   "volume 2 service 1 resource DATB: name-space 2 history history/DATB");
      // A tree of its own, which a test can take away from DATB: alone.
      lines.insert(lines.begin() + 9, "sample-tree sampleb directories 1 files 3 max-size 1000");
      lines.insert(lines.begin() + 12, "resource DATB: sampleb");
      lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
    }
    for (uint32_t slot = 0; slot < slots; ++slot) {
      lines.push_back("vtl insert --slot " + std::to_string(slot) + " --kind blank --media-kind 1");
    }
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment());
  }

  // The README's own installation (tools/inst/default-installation.txt):
  // one changer of six slots and two drives, with the first `blanks` of
  // the blank media it inserts (the README's walk-through inserts two);
  // `history`, when given, stands for its line that makes the volume's
  // history (the rule ages of its root).
  void InstallReadme(int blanks = 3, const std::string& history = "") {
    slots_ = 6;
    std::ifstream in(std::string(ORV_TEST_SOURCE_DIR) +
                     "/../tools/inst/default-installation.txt");
    std::vector<std::string> lines;
    int inserted = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("vtl insert ", 0) == 0 && ++inserted > blanks) continue;
      if (!history.empty() && line.rfind("history ", 0) == 0) line = history;
      lines.push_back(line);
    }
    ASSERT_GE(inserted, blanks);
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment());
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> environment = DriveEnvironment(drive_, scratch_.path());
    environment.insert(environment.end(),
                       {"TZ=UTC",
                        std::string("LD_PRELOAD=") + ORV_SHIFT_TIME_PRELOAD +
                            (more_preload_.empty() ? "" : ":" + more_preload_),
                        // Under the sanitizers the preloaded library comes first.
                        "ASAN_OPTIONS=verify_asan_link_order=0",
                        "ORV_TEST_TIME_SHIFT_FILE=" + clock_file_});
    return environment;
  }

  // The wall clock of the processes the test starts reads `shift` seconds
  // later than the machine's (stored in place in one step: they read it as
  // it is).
  void SetShift(int64_t shift) {
    ASSERT_NE(shared_shift_, nullptr);
    __atomic_store_n(shared_shift_, shift, __ATOMIC_RELEASE);
    shift_ = shift;
  }
  // Moves that clock on by `seconds`, for every process at once.
  void MoveClock(int64_t seconds) { SetShift(shift_ + seconds); }

  // Starts the job of night `night` (1 the first) through orvqueue,
  // unattended, `minutes` after the night's hour, with `more` environment
  // entries. Output(run) is what it prints, `run` counting the jobs from 1.
  std::unique_ptr<ChildProcess> StartNight(int night, int minutes = 0,
                                           const std::string& command = "C:\\rotation.cmd",
                                           const std::vector<std::string>& more = {}) {
    const int64_t now = platform::SystemClock().NowSeconds();
    SetShift(first_night_ + static_cast<int64_t>(night - 1) * 86400 + int64_t{minutes} * 60 - now);
    ChildOptions options;
    options.stdout_file = scratch_.File("night" + std::to_string(++runs_) + ".out");
    options.stderr_file = options.stdout_file;
    options.env = Environment();
    options.env.insert(options.env.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl",
                                 drive_ + "/bin/jobctl", "C:\\KESTRALI", command},
        options);
  }
  // The same job, waited for: its exit code.
  int RunNight(int night, int minutes = 0, const std::string& command = "C:\\rotation.cmd") {
    return StartNight(night, minutes, command)->Wait(120000);
  }
  std::string Output(int run) const {
    return ReadFile(scratch_.File("night" + std::to_string(run) + ".out"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }

  // The data sessions of every medium of the library, by medium.
  std::vector<std::vector<MediumSession>> Media() const {
    std::vector<std::vector<MediumSession>> media;
    for (uint32_t medium = 1; medium <= slots_; ++medium) {
      std::vector<MediumSession> sessions;
      if (ReadMedium(installation_ + "/vtl", medium, &sessions)) media.push_back(sessions);
    }
    return media;
  }

  std::string Volume(const char* resource = "DATA:") const { return DriveVolume(resource); }

  BackupRecords Records() {
    BackupRecords records;
    ReadRecords(installation_, Volume(), &records, installation_ + "/history/DATA");
    return records;
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
  std::string clock_file_;
  int64_t* shared_shift_ = nullptr;  // the clock file, mapped shared
  int64_t shift_ = 0;
  int runs_ = 0;
  std::string more_preload_;  // preloaded after the clock's shift, when set
  uint32_t slots_ = kNightsSlots;  // of the library Install made
  // The evening of night 1, 22:00 UTC. A test whose files must be older
  // than its nights (a file changed after a job began cannot be told
  // unchanged since that job) puts it after the machine's own clock.
  int64_t first_night_ = kFirstNight;
};

// The names of the sessions, each followed by a blank.
inline std::string Names(const std::vector<MediumSession>& sessions) {
  std::string names;
  for (const MediumSession& s : sessions) names += s.name + " ";
  return names;
}

}  // namespace orv::test
