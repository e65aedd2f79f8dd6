// Timer program for the data mover: one `mover` process, driven by the
// controller stand-in, backs up (BF, CRC level 1, history and catalogue
// copies on) generated trees onto a medium of the virtual library on the same
// file system, against `tar -cf` of the same tree into a file. Each figure
// is timed after a warm-up run.
//
//   mover_bench   (ORV_BENCH_LARGE_MB scales the large-file tree,
//                  ORV_BENCH_SMALL_FILES the small-file one (100 a directory);
//                  ORV_BENCH_ONLY=LARGE: or SMALL: runs one tree)
//
// With ORV_BENCH_MONITORS set (a list of counts, "0,1,2,5,10,20,40" when
// empty) it times the backup of the small-file tree alone and watched by
// each count of monitor programs instead: they connect to the mover's
// monitor as soon as it announces its address; half of them read all
// along, the other half never read and are killed ORV_BENCH_KILL_MS (3000)
// into the job. The bytes each reading monitor was sent are shown. The
// readers write a line for each record they get, as a monitor that shows
// them; ORV_BENCH_READER=count makes them only count.
// ORV_BENCH_MOVER runs another build's mover (before and after a change).
//
// The trees and the installation live in a scratch directory under the build
// folder, removed at the end.
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/control/device_record.h"
#include "database/control/media_set_record.h"
#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/record_codec.h"
#include "database/core/file_history_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/path_record.h"
#include "engine/ct_engine.h"
#include "foundation/password.h"
#include "jobctl/default_rules.h"
#include "media/vtl_setup.h"
#include "mover/history_manager.h"
#include "mover/operation_classes.h"
#include "mover/volume_messages.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/controller_standin.h"
#include "tests/helpers/installation.h"
#include "service/transport_manager.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
constexpr const char* kHost = "BENCH";
constexpr int kRunMs = 3600 * 1000;
constexpr uint64_t kLargeFileSize = 256ull << 20;
constexpr uint32_t kSmallFiles = 100000;
constexpr uint32_t kSmallFilesPerDirectory = 100;
constexpr uint32_t kSmallFileSize = 1024;
constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteFile(const std::string& path, uint64_t size, uint32_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Data that does not repeat within a block, so nothing on the way can
  // take a short cut.
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = seed * 2654435761u + 1;
  bool ok = true;
  for (uint64_t left = size; left > 0 && ok;) {
    for (uint32_t& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * 4));
    ok = std::fwrite(block.data(), 1, n, f) == n;
    left -= n;
  }
  return std::fclose(f) == 0 && ok;
}

struct Tree {
  std::string name;  // the resource, "LARGE:" or "SMALL:"
  std::string directory;
  uint64_t bytes = 0;
  uint32_t files = 0;
};

bool MakeLargeTree(Tree* tree, uint64_t total) {
  fs::create_directories(tree->directory);
  for (uint32_t i = 0; tree->bytes < total; ++i) {
    const uint64_t size = std::min(kLargeFileSize, total - tree->bytes);
    if (!WriteFile(tree->directory + "/large" + std::to_string(i) + ".bin", size, i)) return false;
    tree->bytes += size;
    ++tree->files;
  }
  return true;
}

bool MakeSmallTree(Tree* tree, uint32_t files) {
  std::vector<char> data(kSmallFileSize);
  for (uint32_t d = 0; d * kSmallFilesPerDirectory < files; ++d) {
    const std::string dir = tree->directory + "/d" + std::to_string(d);
    fs::create_directories(dir);
    for (uint32_t i = 0; i < kSmallFilesPerDirectory; ++i) {
      for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(d * 31 + i * 7 + k);
      std::FILE* f = std::fopen((dir + "/f" + std::to_string(i)).c_str(), "wb");
      if (f == nullptr) return false;
      const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
      if (std::fclose(f) != 0 || !ok) return false;
      tree->bytes += data.size();
      ++tree->files;
    }
  }
  return true;
}

std::string ScrambledHex(const char* password) {
  uint8_t stored[kPasswordStoredSize];
  PWD_Scramble(password, stored);
  std::string hex;
  char two[3];
  for (uint8_t b : stored) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

std::string VolumeName(const Tree& tree) {
  return std::string("[") + kHost + ".TSA]" + kHost + "/" + tree.name;
}

// The installation: the target service, a volume per tree with its history
// database and default rules, the drive and a media set; targets.conf.
class Installation {
 public:
  explicit Installation(std::string directory) : directory_(std::move(directory)) {}

  bool Make(const std::vector<Tree*>& trees) {
    if (!test::MakeInstallation(directory_)) return false;
    std::string conf = std::string("smdr ") + kHost + "\ntsa " + kHost + ".TSA\n  target " +
                       kHost + "\n  login ADMIN " + ScrambledHex("secret") + "\n";
    for (const Tree* tree : trees) conf += "  resource " + tree->name + " " + tree->directory + "\n";
    // C: is the host's root (no ORV_DRIVES), which holds the history
    // databases the catalogue copies read.
    conf += "  resource C: /\n";
    std::FILE* f = std::fopen((directory_ + "/targets.conf").c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(conf.data(), 1, conf.size(), f);
    std::fclose(f);
    ::chmod((directory_ + "/targets.conf").c_str(), 0600);
    return AddRecords(trees);
  }

  const std::string& directory() const { return directory_; }

 private:
  bool AddRecords(const std::vector<Tree*>& trees) {
    const bool engine_here = CT_NodeSize() == 0;
    if (engine_here && CT_Init(3, 132, 4) != 0) return false;
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(directory_).c_str());
    Status status;
    SystemControlDatabase* db =
        DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
    bool ok = db != nullptr && DB_OpenDatabase(db).ok() && DB_BeginUpdate(db).ok();
    if (ok) {
      DbTable* services = DB_NewTsTable(db, kTsKey);
      DbTsRecord ts{};
      ts.identifier = 1;
      DB_SetFieldText(ts.tsa_name, (std::string(kHost) + ".TSA").c_str());
      DB_SetFieldText(ts.ts_name, kHost);
      DB_SetFieldText(ts.login_user_name, "ADMIN");
      PWD_Scramble("secret", ts.password);
      DB_ResetTableRecord(services);
      DB_PutTs(services, ts);
      ok = ok && DB_WriteTableRecord(services).ok();
      DB_DeleteTable(services);
      DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
      int16_t id = 1;
      // A volume per tree with its history database, then C:, the drive
      // holding the installation, whose set catalogue is copied after each
      // backup.
      auto add_volume = [&](const char* name, const std::string& history) {
        DbVolumeRecord v{};
        v.identifier = id;
        v.sequence = id;
        v.target_service_id = 1;
        v.resource_is_volume = 1;
        v.tracking_name_space = 2;
        DB_SetFieldText(v.resource_name, name);
        if (!history.empty()) {
          ::mkdir(history.c_str(), 0700);
          DB_SetFieldText(v.hdb_location, platform::HostDirectoryToSystem(history).c_str());
        }
        DB_ResetTableRecord(volumes);
        DB_PutVolume(volumes, v);
        ++id;
        return DB_WriteTableRecord(volumes).ok();
      };
      for (const Tree* tree : trees) {
        const std::string history = directory_ + "/hist" + std::to_string(id);
        ok = ok && add_volume(tree->name.c_str(), history) && MakeHistory(history, *tree);
      }
      ok = ok && add_volume("C:", "");
      DB_DeleteTable(volumes);
      DbTable* devices = DB_NewDeviceTable(db, kDeviceKey);
      DbDeviceRecord drive{};
      DB_SetFieldText(drive.logical_name, "DRIVE0");
      drive.id = 4;
      drive.is_sequential = 1;
      drive.drive_mapping = kDeviceNoDriveLetter;
      drive.cleaning_slot = kDeviceNoCleaningSlot;
      DB_ResetTableRecord(devices);
      DB_PutDevice(devices, drive);
      ok = ok && DB_WriteTableRecord(devices).ok();
      DB_DeleteTable(devices);
      DbTable* sets = DB_NewMediaSetTable(db, kMediaSetIdKey);
      DbMediaSetRecord set{};
      set.identifier = 5;
      DB_SetFieldText(set.label, "BENCH");
      DB_ResetTableRecord(sets);
      DB_PutMediaSet(sets, set);
      ok = ok && DB_WriteTableRecord(sets).ok();
      DB_DeleteTable(sets);
      ok = DB_EndUpdate(db).ok() && ok;
      ok = DB_CloseDatabase(db).ok() && ok;
    }
    if (db != nullptr) DB_DeleteDatabase(db);
    if (engine_here) {
      CT_CloseAll();
      CT_ReleaseTables();
    }
    return ok;
  }

  // The volume's history database with its default rules, owned by the
  // volume's full name.
  static bool MakeHistory(const std::string& host_directory, const Tree& tree) {
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(path, platform::HostDirectoryToSystem(host_directory).c_str());
    Status status;
    FileHistoryDatabase* history = HM_NewHistoryDatabase(path, VolumeName(tree).c_str(),
                                                         kHistoryCurrentVersion, ".OVC", &status);
    if (history == nullptr) return false;
    status = SYSRULE_CreateDefaultRules(history);
    // The defaults cover system places; every file of the tree is taken by
    // an inherited "*" at its root (name space 2), all ages 0.
    if (status.ok()) status = DB_BeginUpdate(history);
    if (status.ok()) {
      DbTable* rules = DB_NewBackupRuleTable(history, kHistoryRuleKey);
      DbBackupRuleRecord rule = {};
      rule.wildcard = 1;
      rule.inherited = 1;
      DB_ResetTableRecord(rules);
      DB_PutBackupRule(rules, rule);
      PathName* all = PATH_New(kPathDefaultCapacity);
      PATH_SetNameSpace(all, 2);
      PATH_Set(all, "/*");
      status = DB_AddNamedRecordAtPath(rules, all);
      PATH_Delete(all);
      DB_DeleteTable(rules);
      STATUS_Chain(&status, DB_EndUpdate(history));
    }
    const bool ok = status.ok();
    if (!ok) std::fprintf(stderr, "history of %s: %x\n", tree.name.c_str(), status.code());
    DB_DeleteDatabase(history);
    return ok;
  }

  std::string directory_;
};

// Monitor programs watching one job: the first half read everything they
// are sent, the second half never read and are killed part-way.
class MonitorCrowd {
 public:
  // `counting`: the readers only count what they get; otherwise each writes
  // a line a record, as a monitor that shows what it gets.
  MonitorCrowd(int count, std::string scratch, bool counting)
      : count_(count), scratch_(std::move(scratch)), counting_(counting) {}

  // Connects the crowd to the monitor address of a MonitorAddressMessage.
  void Start(const test::Message& address) {
    const size_t at = kMessageHeaderSize + 2;  // after the header and the u16 list length
    if (address.bytes.size() < at + kAddressListEntry) return;
    std::string list(reinterpret_cast<const char*>(address.bytes.data() + at), 4);
    char two[3];
    for (size_t i = 0; i < kNetAddressLength; ++i) {
      std::snprintf(two, sizeof two, "%02x", address.bytes[at + 4 + i]);
      list += two;
    }
    const int readers = (count_ + 1) / 2;
    for (int i = 0; i < count_; ++i) {
      std::vector<std::string> argv = {test::TestProgram("netipc_peer_child"), list};
      if (i < readers) {
        files_.push_back(scratch_ + "/monitor" + std::to_string(i));
        fs::remove(files_.back());
        argv.push_back((counting_ ? "count:" : "record:") + files_.back());
      } else {
        argv.push_back("sleep");
      }
      children_.push_back(std::make_unique<test::ChildProcess>(argv));
    }
    started_ = std::chrono::steady_clock::now();
  }

  // Kills the non-reading half once the kill time has passed.
  void KillWhenDue(uint32_t kill_ms) {
    if (killed_ || children_.empty()) return;
    if (Seconds(started_) * 1000 < kill_ms) return;
    for (size_t i = files_.size(); i < children_.size(); ++i) children_[i]->Kill();
    killed_ = true;
  }

  // Ends the crowd once the mover has gone; gives the bytes the reading
  // monitors received (least, most) and how many of them saw the job's
  // result (type 12) last.
  void End(uint64_t* least, uint64_t* most, int* saw_end) {
    for (size_t i = files_.size(); i < children_.size(); ++i) children_[i]->Kill();
    *least = *most = 0;
    *saw_end = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
      if (children_[i]->Wait(10000) != 0) children_[i]->Kill();  // the mover's end ends it
      std::FILE* f = std::fopen(files_[i].c_str(), "r");
      unsigned long long messages = 0, bytes = 0;
      unsigned last_type = 0;
      if (counting_) {
        if (f != nullptr && std::fscanf(f, "%llu %llu %u", &messages, &bytes, &last_type) != 3) {
          last_type = 0;
        }
      } else {
        unsigned type = 0, length = 0, sequence = 0;
        while (f != nullptr && std::fscanf(f, "%u %u %u", &type, &length, &sequence) == 3) {
          bytes += 2 + length;
          last_type = type;
        }
      }
      *saw_end += last_type == 12 ? 1 : 0;
      if (f != nullptr) std::fclose(f);
      *least = i == 0 ? bytes : std::min<uint64_t>(*least, bytes);
      *most = std::max<uint64_t>(*most, bytes);
    }
  }

  int readers() const { return static_cast<int>(files_.size()); }

 private:
  int count_;
  std::string scratch_;
  std::vector<std::string> files_;
  std::vector<std::unique_ptr<test::ChildProcess>> children_;
  std::chrono::steady_clock::time_point started_;
  bool counting_;
  bool killed_ = false;
};

// One backup of a tree by a mover process onto a new blank medium; the
// seconds from the request to the reply, or a negative figure on failure.
// With a crowd, it watches the job from the mover's first announcement of
// its monitor address on.
double MoverBackup(const Installation& installation, const Tree& tree, const std::string& scratch,
                   MonitorCrowd* crowd = nullptr, uint32_t kill_ms = 0,
                   double* exit_seconds = nullptr) {
  const std::string vtl = scratch + "/vtl";
  fs::remove_all(vtl);
  VtlLibraryOptions library;
  library.drives = 1;
  library.block_size = 65536;
  VtlMediumOptions medium;
  medium.condition = platform::kVtlBlank;
  medium.block_size = 65536;
  medium.capacity = 1ull << 40;
  medium.early_warning = 1ull << 30;
  VtlPlace drive;
  drive.changer = -1;
  drive.drive = 0;
  uint32_t number = 0;
  if (!VTL_CreateLibrary(vtl, library).ok() || !VTL_Insert(vtl, drive, medium, &number).ok()) {
    return -1;
  }
  test::Listener listener(kHost);
  test::ChildOptions options;
  options.stdout_file = scratch + "/mover.out";
  options.stderr_file = scratch + "/mover.err";
  options.default_signals = true;
  options.env = {"ORV_PROTOCOLS=TCP/IP", std::string("ORV_COMPUTERNAME=") + kHost,
                 "ORV_TMPDIR=" + scratch, "ORV_VTL_DIR=" + vtl,
                 "ORV_LOCKDIR=" + installation.directory() + "/locks",
                 "ORV_SAP_DIR=" + scratch + "/sap"};
  // ORV_BENCH_MOVER names another build's mover (before and after a change).
  const char* program = std::getenv("ORV_BENCH_MOVER");
  test::ChildProcess child({program != nullptr ? program : ORV_MOVER_PROGRAM, listener.AddressList(), "000001:102495:140508:001",
                            platform::HostDirectoryToSystem(installation.directory())},
                           options);
  const int parent = listener.Accept();
  test::Message message;
  if (parent < 0 || !test::ReadMessage(parent, &message)) return -1;

  std::vector<uint8_t> work = test::Header(30, kVolumeWorkSize);
  NetLocation location;
  LOC_Clear(&location);
  LOC_Parse(&location, VolumeName(tree).c_str());
  LOC_Encode(&location, std::span<uint8_t, kNetLocationSize>(work.data() + kWorkLocation,
                                                             kNetLocationSize));
  work[kWorkBlank] = 1;
  StoreLe16(work.data() + kWorkMediaSet, 5);
  StoreLe32(work.data() + kWorkJobStart, 1000000);
  StoreLe16(work.data() + kWorkJobHeader, kOpBackupFull);
  std::memcpy(work.data() + kWorkDeviceName, "DRIVE0", 6);
  uint8_t* o = work.data() + kWorkJobOptions;
  StoreLe32(o + 4, 1);  // CRC level 1
  o[20] = 1;            // history on
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  bool replied = test::SendMessage(parent, work);
  bool crowd_started = crowd == nullptr;
  while (replied) {
    // Looks every 100 ms while the crowd waits for its killing time; a
    // message once begun is read whole.
    if (crowd != nullptr) {
      crowd->KillWhenDue(kill_ms);
      pollfd ready{parent, POLLIN, 0};
      if (::poll(&ready, 1, 100) == 0) {
        replied = Seconds(start) * 1000 < kRunMs;
        continue;
      }
    }
    if (!test::ReadMessage(parent, &message, kRunMs)) {
      replied = false;
      continue;
    }
    if (crowd != nullptr) crowd->KillWhenDue(kill_ms);
    if (message.type == 13 && !crowd_started) {
      crowd->Start(message);
      crowd_started = true;
    }
    if (message.type == 31) break;
  }
  if (replied) {
    seconds = Seconds(start);
    const uint32_t code = LoadLe32(message.bytes.data() + 22);
    if (code != kApbuFinished && code != 0) {
      std::printf("  %s: the request ended with %#x (see %s)\n", tree.name.c_str(), code,
                  (installation.directory() + "/ORV_LOG").c_str());
      seconds = -1;
    }
  }
  (void)test::SendMessage(parent, test::Header(2));
  const auto stop = std::chrono::steady_clock::now();
  child.Wait(60000);
  if (exit_seconds != nullptr) *exit_seconds = Seconds(stop);
  ::close(parent);
  return seconds;
}

double TarBackup(const Tree& tree, const std::string& scratch) {
  const std::string archive = scratch + "/tree.tar";
  const std::string command = "tar -cf '" + archive + "' -C '" + tree.directory + "' .";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = Seconds(start);
  fs::remove(archive);
  return rc == 0 ? seconds : -1;
}

// Warm-up, then the timed run.
double Timed(const std::function<double()>& run) {
  if (run() < 0) return -1;
  return run();
}

// The small-file backup alone and watched by each count of monitors: the
// seconds to the reply, and from the stop request to the mover's exit.
int RunMonitors(const Installation& installation, const Tree& small, const std::string& scratch,
                const std::string& counts) {
  uint32_t kill_ms = 3000;
  if (const char* ms = std::getenv("ORV_BENCH_KILL_MS")) kill_ms = std::strtoul(ms, nullptr, 10);
  const char* reader = std::getenv("ORV_BENCH_READER");
  const bool counting = reader != nullptr && std::string(reader) == "count";
  std::printf("SMALL: %u files; monitors: half read (%s), half never read and die %u ms in\n",
              small.files, counting ? "counting only" : "a line a record", kill_ms);
  if (MoverBackup(installation, small, scratch) < 0) {  // warm-up
    std::printf("  the warm-up failed\n");
    return 1;
  }
  int result = 0;
  double alone = 0;
  for (size_t at = 0; at < counts.size();) {
    size_t comma = counts.find(',', at);
    if (comma == std::string::npos) comma = counts.size();
    const int count = std::atoi(counts.substr(at, comma - at).c_str());
    at = comma + 1;
    MonitorCrowd crowd(count, scratch, counting);
    double exit_seconds = 0;
    const double seconds =
        MoverBackup(installation, small, scratch, &crowd, kill_ms, &exit_seconds);
    uint64_t least = 0, most = 0;
    int saw_end = 0;
    crowd.End(&least, &most, &saw_end);
    if (seconds < 0) {
      std::printf("  %2d monitors: failed\n", count);
      result = 1;
      continue;
    }
    if (count == 0) alone = seconds;
    std::printf("  %2d monitors: %8.2f s", count, seconds);
    if (alone > 0) std::printf("  %5.2fx alone", seconds / alone);
    std::printf("  exit %5.2f s", exit_seconds);
    if (count > 0) {
      std::printf("  a reading monitor got %.2f-%.2f MB (%.0f bytes a file), %d of %d the end",
                  least / 1e6, most / 1e6, double(most) / small.files, saw_end, crowd.readers());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return result;
}

int Run() {
  const std::string scratch = ORV_BENCH_SCRATCH;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  uint64_t large_bytes = 2048ull << 20;
  if (const char* mb = std::getenv("ORV_BENCH_LARGE_MB")) large_bytes = std::strtoull(mb, nullptr, 10) << 20;
  uint32_t small_files = kSmallFiles;
  if (const char* n = std::getenv("ORV_BENCH_SMALL_FILES")) {
    small_files = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
  }
  // The tree, two media (the old one goes before the next run) and tar's
  // archive: about four times the tree, plus the small tree and room.
  struct statvfs vfs{};
  if (::statvfs(scratch.c_str(), &vfs) == 0) {
    const uint64_t free_bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
    const uint64_t needed = 4 * large_bytes + (2ull << 30);
    if (free_bytes < needed) {
      large_bytes = free_bytes > (2ull << 30) ? (free_bytes - (2ull << 30)) / 4 : 0;
      large_bytes &= ~((1ull << 20) - 1);
      std::printf("disk short (%.0f MiB free): the large-file tree is scaled down\n",
                  free_bytes / kMiB);
    }
  }
  std::printf("mover benchmark in %s\n", scratch.c_str());
  std::printf("large-file tree: %.0f MiB (ORV_BENCH_LARGE_MB; scale %.3f of 2 GiB)\n",
              large_bytes / kMiB, large_bytes / double(2048ull << 20));
  Tree large{"LARGE:", scratch + "/large"};
  Tree small{"SMALL:", scratch + "/small"};
  const char* monitor_counts = std::getenv("ORV_BENCH_MONITORS");
  const bool large_wanted = monitor_counts == nullptr;  // the monitors watch the small tree
  if ((large_wanted && (large_bytes == 0 || !MakeLargeTree(&large, large_bytes))) ||
      !MakeSmallTree(&small, small_files)) {
    std::printf("the trees could not be made\n");
    fs::remove_all(scratch);
    return 1;
  }
  Installation installation(scratch + "/inst");
  if (!installation.Make(large_wanted ? std::vector<Tree*>{&large, &small}
                                      : std::vector<Tree*>{&small})) {
    std::printf("the installation could not be made\n");
    fs::remove_all(scratch);
    return 1;
  }
  int result = 0;
  if (monitor_counts != nullptr) {
    result = RunMonitors(installation, small, scratch,
                         *monitor_counts != 0 ? monitor_counts : "0,1,2,5,10,20,40");
    if (std::getenv("ORV_BENCH_KEEP") == nullptr) fs::remove_all(scratch);
    return result;
  }
  const char* only = std::getenv("ORV_BENCH_ONLY");  // "LARGE:" or "SMALL:"
  for (Tree* tree : {&large, &small}) {
    if (only != nullptr && tree->name != only) continue;
    const double mover = Timed([&] { return MoverBackup(installation, *tree, scratch); });
    const double tar = Timed([&] { return TarBackup(*tree, scratch); });
    std::printf("%-7s %u files, %.0f MiB\n", tree->name.c_str(), tree->files, tree->bytes / kMiB);
    if (mover < 0 || tar < 0) {
      std::printf("  failed (mover %.2f s, tar %.2f s)\n", mover, tar);
      result = 1;
      continue;
    }
    const double mover_mbs = tree->bytes / kMiB / mover, tar_mbs = tree->bytes / kMiB / tar;
    const double mover_fps = tree->files / mover, tar_fps = tree->files / tar;
    std::printf("  mover %8.2f s %9.1f MB/s %10.0f files/s\n", mover, mover_mbs, mover_fps);
    std::printf("  tar   %8.2f s %9.1f MB/s %10.0f files/s\n", tar, tar_mbs, tar_fps);
    if (tree == &large) {
      std::printf("  throughput ratio %.2f of tar (target at least 0.80): %s\n", mover_mbs / tar_mbs,
                  mover_mbs / tar_mbs >= 0.8 ? "met" : "not met");
    } else {
      std::printf("  %.0f files/s, %.2f of tar (target at least 15,000 files/s): %s\n", mover_fps,
                  mover_fps / tar_fps, mover_fps >= 15000 ? "met" : "not met");
    }
  }
  if (std::getenv("ORV_BENCH_KEEP") == nullptr) fs::remove_all(scratch);
  return result;
}

}  // namespace
}  // namespace orv

int main() { return orv::Run(); }
