// Archives and migrations run from end to end by the operator tool
// (orvqueue) with the real jobctl and mover over the virtual library: an
// installation with a tree of three files, its library's archive settings,
// the jobs' output, orvshow's listing and what the media hold.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"

namespace orv::test {

namespace fs = std::filesystem;

inline constexpr const char* kComputer = kDriveComputer;
inline constexpr size_t kFileSize = 2000;

// A file of `size` bytes of a pattern that `seed` picks.
inline std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return bytes;
}

// The file data a data set's stream on the medium carries: its extents
// (FID 0x8A11) after the characteristics section.
inline std::string StreamData(const std::vector<uint8_t>& bytes) {
  size_t pos = 0;
  if (!CharacteristicsEnd(bytes, &pos)) return "<no characteristics>";
  std::string data;
  SidfField f;
  while (SidfNext(bytes.data(), bytes.size(), pos, &f)) {
    pos = f.end;
    if (f.fid == 0x8A11 && f.value != nullptr) {
      data.append(reinterpret_cast<const char*>(f.value), f.size);
    }
  }
  return data;
}

class MigrationJobs : public ::testing::Test {
 protected:
  void SetUp() override { UseDrive("c"); }

  // Drive C: is the scratch directory `name`, with the programs and the
  // command files; the installation and its tree are made there.
  void UseDrive(const std::string& name) {
    drive_ = scratch_.File(name);
    installation_ = drive_ + "/KESTRALI";
    tree_ = installation_ + "/sample";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    std::ofstream(drive_ + "/CC.cmd") << "/OP=CC\r\n";
    WriteVolumeCommandFiles(drive_, {"AA", "MA", "BI"});
  }

  std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = DriveEnvironment(drive_, scratch_.path());
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // The library's settings the tests change.
  struct Settings {
    bool stubs = false;              // stubs instead of deletion
    uint8_t free_space_level = 0;    // the archive's free-space threshold
    bool perform_migration = false;  // every rotation day's "Perform archiving"
                                     // and "Perform migration"
    std::string rotation_operation = "BF";
    std::string tree;                // the host directory of DATA: (else the
                                     // installation's sample/)
  };

  // The installation with the files a/f1 to a/f3 (different bytes each);
  // the library keeps one archive copy, with the settings given.
  void Install(bool stubs) {
    Settings settings;
    settings.stubs = stubs;
    Install(settings);
  }
  void Install(const Settings& settings) {
    if (!settings.tree.empty()) tree_ = settings.tree;
    std::vector<std::string> lines = TwoDriveLibraryLines(settings.rotation_operation);
    lines.insert(lines.end(), {
        "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
        "resource DATA: " + (settings.tree.empty() ? std::string("sample") : settings.tree),
        "resource C: ..",
        "history 1 root-checkpoint 0 root-save 0 root-migrate 0",
        "vtl insert --slot 0 --kind blank --media-kind 1",
        "vtl insert --slot 1 --kind blank --media-kind 1",
    });
    ASSERT_NO_FATAL_FAILURE(
        InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment()));
    fs::create_directories(tree_ + "/a");
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "a/f" + std::to_string(i);
      originals_[name] = Pattern(kFileSize, static_cast<uint8_t>(i));
      std::ofstream(tree_ + "/" + name, std::ios::binary) << originals_[name];
    }
    bool written = false;
    ASSERT_TRUE(WithControlDatabase(installation_, [&](SystemControlDatabase* db) {
      if (DB_BeginUpdate(db)) return;
      DbTable* table = DB_NewArchiveTable(db, kScdTypeCodeKey);
      DB_ResetTableRecord(table);
      std::memset(table->record->buffer, 0, table->record->max_length);
      std::memcpy(table->record->buffer, "LIB", 3);
      if (!DB_FindRecord(table, DB_FindKey, nullptr)) {
        DbArchiveRecord archive;
        DB_DecodeArchive(table->record->buffer, &archive);
        archive.archive_copies = 1;
        archive.phantom_file_type = settings.stubs ? 1 : 0;
        archive.auto_migration_level = settings.free_space_level;
        DB_EncodeArchive(archive, table->record->buffer);
        written = DB_WriteTableRecord(table).ok();
      }
      DB_DeleteTable(table);
      written = written && ChangeRotationRecord(db, [&](DbRotationRecord& rotation) {
                  for (RotationOperations& day : rotation.operations) {
                    day.perform_archiving = settings.perform_migration ? 1 : 0;
                    day.perform_migration = settings.perform_migration ? 1 : 0;
                  }
                });
      (void)DB_EndUpdate(db);
    }));
    ASSERT_TRUE(written);
    // The tree is older than the archive that follows: a file changed in the
    // step the archive began in cannot be proved unchanged, and stays.
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  }

  // Runs the job `op` through orvqueue, unattended; its exit code. Output()
  // is what it printed.
  int Run(const std::string& op, const std::vector<std::string>& env = {}) {
    return Start(op, env)->Wait(120000);
  }
  // The same, started: the caller waits for it.
  std::unique_ptr<ChildProcess> Start(const std::string& op, const std::vector<std::string>& env = {}) {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue.out");
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = Environment(env);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl", drive_ + "/bin/jobctl",
                                 "C:\\KESTRALI", "C:\\" + op + ".cmd"},
        options);
  }
  std::string Output() const {
    return ReadFile(scratch_.File("orvqueue.out")) + ReadFile(scratch_.File("orvqueue.err"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }

  // orvshow's listing of the installation and the volume's history.
  std::string Show() {
    EXPECT_EQ(RunOrvshow(ORV_ORVSHOW_PROGRAM, installation_, tree_, Environment(),
                         scratch_.File("orvshow.out"), scratch_.File("orvshow.err")),
              0)
        << ReadFile(scratch_.File("orvshow.err"));
    return ReadFile(scratch_.File("orvshow.out"));
  }

  // Every data session of the library's media.
  std::vector<MediumSession> AllSessions() const { return ReadMedia(installation_ + "/vtl", 2); }

  // The file data of every data set of the closed data sessions, by session
  // name and then by path in the tree ("a/f1").
  std::map<std::string, std::map<std::string, std::string>> OnMedia() const {
    std::map<std::string, std::map<std::string, std::string>> found;
    for (const MediumSession& s : AllSessions()) {
      if (s.state != 1 || s.name.rfind("D", 0) == 0) continue;
      for (const MediumEntry& e : s.entries) {
        if (e.flag3 != 0) continue;  // a directory
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(DataSetBytes(s, e, &bytes)) << s.name << " " << e.name;
        const std::string name = e.name.substr(e.name.find(':') + 1);
        found[s.name][name] = StreamData(bytes);
      }
    }
    return found;
  }

  // Whether the media hold `bytes` as the data of the data set `name`.
  bool HeldOnMedium(const std::string& name, const std::string& bytes) const {
    for (const auto& [session, files] : OnMedia()) {
      auto it = files.find(name);
      if (it != files.end() && it->second == bytes) return true;
    }
    return false;
  }

  // The closing line of a migration that wrote nothing and removed
  // `deleted` data sets and stubbed `stubbed`.
  static std::string MigrationLine(uint32_t deleted, uint32_t stubbed) {
    return "Job C:\\MA.cmd wrote 0 files, 0 bytes in 0 sessions; its migration deleted " +
           std::to_string(deleted) + (deleted == 1 ? " data set" : " data sets") + " and replaced " +
           std::to_string(stubbed) + " with stubs.";
  }

  // The files of a/ now: their bytes by path.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree_ + "/a")) {
      files["a/" + entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
  }

  // MA deletes (or stubs) every archived file and says how many; a second
  // MA finds nothing and says so. Each removed file's bytes are those of
  // its copy on the medium; orvshow lists the marks the migration left.
  void MigrateAll(bool stubs, const std::string& first, const std::string& marks) {
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("AA"), "Job C:\\AA.cmd wrote 3 files, 6,000 bytes in 1 session.")
        << Output();
    // An archive asked for no migration: it says nothing of one (but for its
    // worker's status line of the step that reads the migration candidates,
    // which every archive runs).
    std::string said = Output();
    const std::string step = "Updating the File History Database from the migration candidates";
    for (size_t at = said.find(step); at != std::string::npos; at = said.find(step, at)) {
      said.erase(at, step.size());
    }
    EXPECT_EQ(said.find("migration"), std::string::npos) << Output();

    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"),
              "Job C:\\MA.cmd wrote 0 files, 0 bytes in 0 sessions; its migration " + first + ".")
        << Output();
    EXPECT_NE(Output().find("BS-48"), std::string::npos) << Output();

    // What is left of each file, and its copy on the medium.
    EXPECT_EQ(Tree().size(), stubs ? 3u : 0u);
    for (const auto& [name, bytes] : originals_) {
      EXPECT_TRUE(HeldOnMedium(name, bytes)) << name;
      if (stubs) {
        struct stat st = {};
        ASSERT_EQ(::stat((tree_ + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_size, 0) << name;
      }
    }
    const std::string shown = Show();
    EXPECT_NE(shown.find("data sets marked migrated or stub: 3"), std::string::npos) << shown;
    for (const auto& [name, bytes] : originals_) {
      EXPECT_NE(shown.find("  " + name + "  " + marks + "\n"), std::string::npos) << shown;
    }

    // Nothing more to remove: said as well.
    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"),
              "Job C:\\MA.cmd wrote 0 files, 0 bytes in 0 sessions; its migration deleted 0 data "
              "sets and replaced 0 with stubs.")
        << Output();
  }

  // The closing line of the job `op`: what it wrote and what it removed.
  std::string ClosingLine(const std::string& op) const {
    const std::string output = Output();
    const std::string head = "Job C:\\" + op + ".cmd wrote ";
    const size_t at = output.rfind(head);
    if (at == std::string::npos) return "";
    return output.substr(at, output.find('\n', at) - at);
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
  std::string tree_;
  std::map<std::string, std::string> originals_;
};

}  // namespace orv::test
