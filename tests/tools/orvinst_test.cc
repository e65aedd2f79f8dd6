// orvinst: the installation made from a description file, its refusals,
// and the description reader under random mutation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "database/control/device_record.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "engine/ct_engine.h"
#include "foundation/password.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/test_env.h"
#include "adminlib/admin_session.h"
#include "adminlib/job_queue.h"
#include "adminlib/server_machine.h"
#include "database/control/notify_record.h"
#include "tools/inst/description.h"

namespace orv {
namespace {

using test::ChildOptions;
using test::ChildProcess;
using test::ReadText;
using test::RunUnprivileged;

class OrvinstTest : public ::testing::Test {
 protected:
  // Runs orvinst on these description lines; its exit code.
  int Install(const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File("desc.txt"));
    for (const std::string& line : lines) out << line << "\n";
    out.close();
    test::ChildOptions options;
    options.stderr_file = scratch_.File("err.txt");
    options.stdout_file = scratch_.File("out.txt");
    test::ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("desc.txt")},
                            options);
    return tool.Wait(30000);
  }
  std::string Errors() { return ReadText(scratch_.File("err.txt")); }
  // Runs a command line of orvinst; its exit code.
  int Run(const std::vector<std::string>& arguments) {
    test::ChildOptions options;
    options.stderr_file = scratch_.File("err.txt");
    options.stdout_file = scratch_.File("out.txt");
    test::ChildProcess tool(arguments, options);
    return tool.Wait(30000);
  }

  // Opens the installation's System Control Database for `body`.
  template <class Body>
  void WithDatabase(Body body) {
    ASSERT_TRUE(test::WithControlDatabase(installation_, body));
  }

  test::ScratchDir scratch_;
  std::string installation_ = scratch_.File("inst");
  // The user's own configuration, where orvinst registers its installations
  // for the administration program, is the test's.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.File("config").c_str()};
  test::ScopedEnv profile_{"ORV_PROFILE_DIR", nullptr};
  test::ScopedEnv registry_{"ORV_REGISTRY", nullptr};
  test::ScopedEnv network_{"ORV_NETWORK_FILE", nullptr};
};

TEST_F(OrvinstTest, WritesTheDescribedRecordsAndLibrary) {
  ASSERT_EQ(Install({
                "# a comment line",
                "system max-processes 3 user backup password \"two words\" description "
                "\"The \"\"main\"\" one\"",
                "library LIB rotation gfs first-set 200",
                "rotation LIB days 0x20 hour 21 minute 30 operation BI weeks 2 months 2 planned-sets 4",
                "target-service 7 tsa TSA ts SRV user u password p restrict 1",
                "volume 2 service 7 resource VOL1",
                "device DRIVE0 location D0 adapter 1 id 2 lun 3 loader-id 4 first-slot 1 last-slot 10",
                "vtl create --drives 1",
            }),
            0)
      << Errors();
  EXPECT_TRUE(std::filesystem::exists(installation_ + "/KSTRNDX.RSF"));
  EXPECT_TRUE(std::filesystem::exists(installation_ + "/vtl/topology.bin"));
  WithDatabase([](SystemControlDatabase* db) {
    DbTablePtr system(OVCLIB_NewSystemTable(db, kScdSingletonKey));
    DB_ResetTableRecord(system.get());
    ASSERT_TRUE(DB_FindRecord(system.get(), DB_FindKey, nullptr).ok());
    const DbSystemRecord s = DB_GetSystem(system.get());
    EXPECT_EQ(s.max_processes, 3);
    EXPECT_STREQ(s.user_name, "backup");
    char clear[kPasswordStoredSize];
    ASSERT_NE(PWD_Unscramble(s.password, clear), nullptr);
    EXPECT_STREQ(clear, "two words");
    EXPECT_STREQ(s.description, "The \"main\" one");

    DbTablePtr library(DB_NewMediaLibTable(db, kScdTypeCodeKey));
    ASSERT_TRUE(DB_FindRecord(library.get(), DB_FirstKey, DB_NextKey).ok());
    const DbMediaLibRecord lib = DB_GetMediaLib(library.get());
    EXPECT_STREQ(lib.library_name, "LIB");
    EXPECT_EQ(lib.rotation_type, kRotationGfs);
    EXPECT_EQ(lib.first_media_set, 200);
    DbTablePtr rotation(DB_NewRotationTable(db, kScdTypeCodeKey));
    ASSERT_TRUE(DB_FindRecord(rotation.get(), DB_FirstKey, DB_NextKey).ok());
    const DbRotationRecord rot = DB_GetRotation(rotation.get());
    EXPECT_EQ(rot.rotation_days, 0x20);
    EXPECT_EQ(rot.rotation_hour, 21);
    EXPECT_EQ(rot.planned_media_sets, 4);
    DbTablePtr archive(DB_NewArchiveTable(db, kScdTypeCodeKey));
    EXPECT_TRUE(DB_FindRecord(archive.get(), DB_FirstKey, DB_NextKey).ok());

    DbTablePtr services(DB_NewTsTable(db, kTsKey));
    ASSERT_TRUE(DB_FindRecord(services.get(), DB_FirstKey, DB_NextKey).ok());
    const DbTsRecord ts = DB_GetTs(services.get());
    EXPECT_EQ(ts.identifier, 7u);
    EXPECT_STREQ(ts.tsa_name, "TSA");
    EXPECT_STREQ(ts.ts_name, "SRV");
    EXPECT_EQ(ts.restrict_concurrency, 1);

    DbTablePtr volumes(DB_NewVolumeTable(db, kVolumeIdKey));
    ASSERT_TRUE(DB_FindRecord(volumes.get(), DB_FirstKey, DB_NextKey).ok());
    const DbVolumeRecord v = DB_GetVolume(volumes.get());
    EXPECT_EQ(v.identifier, 2);
    EXPECT_EQ(v.target_service_id, 7);
    EXPECT_EQ(v.is_resource_active, 1);
    EXPECT_EQ(std::string(v.resource_name, strnlen(v.resource_name, sizeof v.resource_name)),
              "VOL1");

    DbTablePtr devices(DB_NewDeviceTable(db, kDeviceKey));
    ASSERT_TRUE(DB_FindRecord(devices.get(), DB_FirstKey, DB_NextKey).ok());
    const DbDeviceRecord d = DB_GetDevice(devices.get());
    EXPECT_EQ(std::string(d.logical_name, strnlen(d.logical_name, sizeof d.logical_name)),
              "DRIVE0");
    EXPECT_EQ(d.host_adapter, 1);
    EXPECT_EQ(d.id, 2);
    EXPECT_EQ(d.lun, 3);
    EXPECT_EQ(d.has_loader, 1);
    EXPECT_EQ(d.loader_id, 4);
    EXPECT_EQ(d.total_slots, 10);
    EXPECT_EQ(d.cleaning_slot, kDeviceNoCleaningSlot);
  });
}

TEST_F(OrvinstTest, RefusesFaultyDescriptionsNamingTheLine) {
  struct Case {
    std::vector<std::string> lines;
    const char* message;
  };
  const Case cases[] = {
      {{"system max-processes 300"}, "line 1: \"max-processes\" is not a number"},
      {{"", "library LIB rotation weekly"}, "line 2: rotation is hanoi or gfs"},
      {{"volume 0 service 1"}, "line 1: a volume's identifier"},
      {{"device D0 colour blue"}, "line 1: unknown setting \"colour\""},
      {{"system user"}, "line 1: \"user\" has no value"},
      {{"mail-volume \"unclosed"}, "line 1: a quote is not closed"},
      {{"printer P1"}, "line 1: unknown keyword \"printer\""},
      {{"rotation LIB operation XYZ"}, "line 1: operation is a command word"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(installation_);
    EXPECT_EQ(Install(c.lines), 1) << c.message;
    EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
  }
  // An existing installation is left alone.
  std::filesystem::remove_all(installation_);
  ASSERT_EQ(Install({"system max-processes 1"}), 0) << Errors();
  EXPECT_EQ(Install({"system max-processes 2"}), 1);
  EXPECT_NE(Errors().find("an installation exists already"), std::string::npos) << Errors();
}

// The volume's record keeps its history directory as the description names
// it, and the target service, which copies the history to the medium,
// follows no "." or ".." in a name: such a name, or one with an empty part,
// is refused with its line, saying what to write instead, and nothing is
// made; the same directory named plainly is taken.
TEST_F(OrvinstTest, RefusesAHistoryDirectoryNotNamedPlainly) {
  const std::string base = "volume 1 service 1 resource DATA: history ";
  const struct {
    std::string named;
    std::string instead;  // "": taken
  } cases[] = {
      {"../hist/DATA", scratch_.File("hist/DATA")},
      {"history/../../hist/DATA", scratch_.File("hist/DATA")},
      {scratch_.File("inst/../hist/DATA"), scratch_.File("hist/DATA")},
      {"history/./DATA", "history/DATA"},
      {"./history/DATA", "history/DATA"},
      {"history//DATA", "history/DATA"},
      {"history/DATA/", "history/DATA"},
      {"history/DATA", ""},
      {scratch_.File("hist/DATA"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::error_code error;
    std::filesystem::remove_all(installation_, error);
    std::filesystem::remove_all(scratch_.File("hist"), error);
    EXPECT_EQ(Install({"target-service 1 tsa TSA ts SRV", base + c.named}), c.instead.empty() ? 0 : 1)
        << Errors();
    if (c.instead.empty()) continue;
    EXPECT_NE(Errors().find("line 2: history " + c.named + " is not a plain name: the target "
                            "service, which copies the history to the medium, follows no \".\" "
                            "or \"..\" and no empty part in a name; write history " +
                            c.instead + " instead"),
              std::string::npos)
        << Errors();
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("hist"))) << "a directory was made";
    EXPECT_FALSE(std::filesystem::exists(installation_ + "/history")) << "a directory was made";
  }
}

// A library's rotation as the administration program's pages take it: the
// defaults of its type when the description names no counts, and counts
// outside what the pages accept refused (each limit at n-1, n and n+1), so
// that opening the installation there and saving changes nothing that was
// not touched.
TEST_F(OrvinstTest, RotationCountsAreThoseTheRotationPagesAccept) {
  struct Case {
    const char* library;
    const char* rotation;  // null: no rotation line
    const char* refused;   // null: written
    uint8_t days = 0, on_site = 0, planned = 0, weeks = 0, months = 0;
  };
  const Case cases[] = {
      // Defaults: Tower of Hanoi plans 5 and keeps 2, every day; GFS plans
      // weeks + months and keeps the 7 daily sets, on Friday.
      {"library LIB", nullptr, nullptr, 0x7F, 2, 5, 4, 12},
      {"library LIB rotation hanoi", "rotation LIB hour 21", nullptr, 0x7F, 2, 5, 4, 12},
      {"library LIB rotation gfs", nullptr, nullptr, 0x20, 7, 16, 4, 12},
      {"library LIB rotation gfs", "rotation LIB weeks 5 months 12", nullptr, 0x20, 7, 17, 5, 12},
      // Tower of Hanoi: 2 to 12 planned sets, 1 to planned sets on site.
      {"library LIB", "rotation LIB planned-sets 1 sets-on-site 1", "line 2: planned-sets of a Tower of Hanoi"},
      {"library LIB", "rotation LIB planned-sets 2 sets-on-site 1", nullptr, 0x7F, 1, 2, 4, 12},
      {"library LIB", "rotation LIB planned-sets 12 sets-on-site 12", nullptr, 0x7F, 12, 12, 4, 12},
      {"library LIB", "rotation LIB planned-sets 13", "line 2: planned-sets of a Tower of Hanoi rotation is 2 to 12"},
      {"library LIB", "rotation LIB sets-on-site 0", "line 2: sets-on-site of a Tower of Hanoi rotation is 1 to"},
      {"library LIB", "rotation LIB sets-on-site 5", nullptr, 0x7F, 5, 5, 4, 12},
      {"library LIB", "rotation LIB sets-on-site 6", "line 2: sets-on-site of a Tower of Hanoi rotation is 1 to "
                                                     "planned-sets (5)"},
      {"library LIB", "rotation LIB sets-on-site 32", "line 2: sets-on-site of a Tower of Hanoi"},
      // GFS: one weekday; weeks + months at most 25 and the planned sets;
      // on site the levels' sums.
      {"library LIB rotation gfs", "rotation LIB days 0x7F", "line 2: days of a GFS rotation is one weekday"},
      {"library LIB rotation gfs", "rotation LIB days 0x40", nullptr, 0x40, 7, 16, 4, 12},
      {"library LIB rotation gfs", "rotation LIB weeks 12 months 12", nullptr, 0x20, 7, 24, 12, 12},
      {"library LIB rotation gfs", "rotation LIB weeks 13 months 12 planned-sets 25", nullptr, 0x20, 7, 25, 13, 12},
      {"library LIB rotation gfs", "rotation LIB weeks 14 months 12 planned-sets 26",
       "line 2: weeks + months of a GFS rotation is at most 25"},
      {"library LIB rotation gfs", "rotation LIB planned-sets 15", "line 2: planned-sets of a GFS rotation is "
                                                                  "weeks + months (16)"},
      {"library LIB rotation gfs", "rotation LIB sets-on-site 11", nullptr, 0x20, 11, 16, 4, 12},
      {"library LIB rotation gfs", "rotation LIB sets-on-site 12", "line 2: sets-on-site of a GFS rotation is 0, "
                                                                  "7, 7 + weeks (11) or 7 + weeks + months (23)"},
      {"library LIB rotation gfs", "rotation LIB sets-on-site 23", nullptr, 0x20, 23, 16, 4, 12},
      {"library LIB rotation gfs", "rotation LIB sets-on-site 0", nullptr, 0x20, 0, 16, 4, 12},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.library) + " / " + (c.rotation != nullptr ? c.rotation : "-");
    std::filesystem::remove_all(installation_);
    std::vector<std::string> lines = {c.library};
    if (c.rotation != nullptr) lines.push_back(c.rotation);
    if (c.refused != nullptr) {
      EXPECT_EQ(Install(lines), 1) << what;
      EXPECT_NE(Errors().find(c.refused), std::string::npos) << what << ": " << Errors();
      continue;
    }
    ASSERT_EQ(Install(lines), 0) << what << ": " << Errors();
    WithDatabase([&](SystemControlDatabase* db) {
      DbTablePtr rotation(DB_NewRotationTable(db, kScdTypeCodeKey));
      ASSERT_TRUE(DB_FindRecord(rotation.get(), DB_FirstKey, DB_NextKey).ok());
      const DbRotationRecord r = DB_GetRotation(rotation.get());
      EXPECT_EQ(r.rotation_days, c.days) << what;
      EXPECT_EQ(r.media_sets_on_site, c.on_site) << what;
      EXPECT_EQ(r.planned_media_sets, c.planned) << what;
      EXPECT_EQ(r.number_of_weeks, c.weeks) << what;
      EXPECT_EQ(r.number_of_months, c.months) << what;
      EXPECT_EQ(r.quarterly_backup_month, 2) << what;
      EXPECT_EQ(r.yearly_backup_day, 365) << what;
      DbTablePtr archive(DB_NewArchiveTable(db, kScdTypeCodeKey));
      ASSERT_TRUE(DB_FindRecord(archive.get(), DB_FirstKey, DB_NextKey).ok());
      DbArchiveRecord a;
      DB_DecodeArchive(archive->record->buffer, &a);
      EXPECT_EQ(a.archive_copies, 3) << what;
    });
  }
}

// What cannot be an installation's description, and device lines that name
// no drive of the virtual library (they would fail every job later): each
// refused with what is wrong, exit 1, nothing made.
TEST_F(OrvinstTest, RefusesWhatIsNoDescriptionSayingWhy) {
  const std::string library = "vtl create --row 16 --slots 6 --drives 2";
  struct LineCase {
    std::vector<std::string> lines;
    const char* says;
  };
  const LineCase line_cases[] = {
      {{library, "device DRIVE1"}, "line 2: device needs its location"},
      {{library, "device DRIVE1 location D7 adapter 0 id 6 lun 0 loader-id 4"},
       "line 2: location D7 names no drive of the virtual library (its drives: D0, D1)"},
      {{library, "device DRIVE1 location D1"},
       "line 2: drive D1 of the virtual library lies at adapter 0 id 6 lun 0 loader-adapter 0 "
       "loader-id 4 loader-lun 0: give these settings"},
      {{library, "device DRIVE1 location D1 adapter 0 id 5 lun 0 loader-id 4"},
       "line 2: drive D1 of the virtual library lies at adapter 0 id 6"},
      {{"vtl create --drives 1", "device DRIVE0 location D0 adapter 0 id 4 lun 0 loader-id 4"},
       "line 2: drive D0 is in no changer: leave loader-id out"},
      {{"device DRIVE0 location DRIVE0"}, "line 1: a location has at most 5 characters"},
      {{"system description \"a\001b\""}, "line 1: a control character (0x01) is not text"},
      {{"# only a comment", ""}, "holds no setting"},
  };
  for (const LineCase& c : line_cases) {
    std::filesystem::remove_all(installation_);
    EXPECT_EQ(Install(c.lines), 1) << c.says;
    EXPECT_NE(Errors().find(c.says), std::string::npos) << Errors();
    EXPECT_FALSE(std::filesystem::exists(installation_)) << c.says;
  }
  // The drive as the library has it is taken.
  std::filesystem::remove_all(installation_);
  EXPECT_EQ(Install({library, "device DRIVE1 location D1 adapter 0 id 6 lun 0 loader-id 4"}), 0)
      << Errors();

  // Files that are no description: empty, a directory, a NUL, one byte over
  // the largest size, missing.
  const std::string empty = scratch_.File("empty.txt");
  std::ofstream(empty).close();
  const std::string directory = scratch_.File("a-directory");
  std::filesystem::create_directories(directory);
  const std::string nul = scratch_.File("nul.txt");
  std::ofstream(nul) << "system max-processes 1\n" << std::string("library L", 9) << '\0' << "IB\n";
  const std::string big = scratch_.File("big.txt");
  const std::string at_limit = scratch_.File("at-limit.txt");
  {
    const std::string first = "system max-processes 1\n#";
    const size_t room = tools::kMaxDescriptionSize - first.size() - 1;  // the comment's x's and "\n"
    std::ofstream(at_limit) << first << std::string(room, 'x') << "\n";
    std::ofstream(big) << first << std::string(room + 1, 'x') << "\n";
  }
  ASSERT_EQ(std::filesystem::file_size(at_limit), tools::kMaxDescriptionSize);
  ASSERT_EQ(std::filesystem::file_size(big), tools::kMaxDescriptionSize + 1);
  struct FileCase {
    std::string file;
    std::string says;
  };
  const FileCase file_cases[] = {
      {empty, "empty.txt holds no setting"},
      {directory, "cannot read " + directory + ": it is a directory"},
      {nul, "nul.txt: line 2: a control character (0x00) is not text"},
      {big, "big.txt is larger than 1048576 bytes"},
      {scratch_.File("missing.txt"), "missing.txt: No such file or directory"},
  };
  for (const FileCase& c : file_cases) {
    std::filesystem::remove_all(installation_);
    EXPECT_EQ(Run({ORV_ORVINST_PROGRAM, installation_, c.file}), 1) << c.says;
    EXPECT_NE(Errors().find(c.says), std::string::npos) << Errors();
    EXPECT_FALSE(std::filesystem::exists(installation_)) << c.says;
  }
  std::filesystem::remove_all(installation_);
  EXPECT_EQ(Run({ORV_ORVINST_PROGRAM, installation_, at_limit}), 0) << Errors();

  // --help on standard output with exit 0; bad usage on standard error, 2.
  EXPECT_EQ(Run({ORV_ORVINST_PROGRAM, "--help"}), 0);
  EXPECT_NE(ReadText(scratch_.File("out.txt")).find("usage: orvinst INSTALLATION DESCRIPTION"),
            std::string::npos);
  EXPECT_NE(ReadText(scratch_.File("out.txt")).find("sample-tree"), std::string::npos);
  EXPECT_EQ(Run({ORV_ORVINST_PROGRAM, installation_}), 2);
  EXPECT_EQ(ReadText(scratch_.File("out.txt")), "");
  EXPECT_NE(Errors().find("usage: orvinst"), std::string::npos);
}

// A line that fails takes back everything orvinst made for the description:
// the installation directory, directories it made outside it, and what it
// put into an installation directory that was there (empty) before. The
// mended description then simply runs again.
TEST_F(OrvinstTest, AFailedLineLeavesNothingBehindAndSaysWhatToDo) {
  const std::string outside = scratch_.File("data/tree");
  const std::vector<std::string> good = {
      "system max-processes 1 user backup password secret",
      "target-service 1 tsa TSA ts SRV default-login 1",
      "volume 1 service 1 resource DATA: history history/DATA",
      "vtl create --drives 1",
      "sample-tree " + outside + " directories 1 files 2 max-size 10",
      "tsa TSA target SRV",
      "resource DATA: " + outside,
      "history 1",
  };
  std::vector<std::string> bad = good;
  bad.push_back("device D0 colour blue");
  EXPECT_EQ(Install(bad), 1);
  EXPECT_NE(Errors().find("line 9: unknown setting \"colour\""), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("nothing of the installation was kept: mend the description and run "
                          "orvinst again"),
            std::string::npos)
      << Errors();
  EXPECT_FALSE(std::filesystem::exists(installation_));
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("data")));
  EXPECT_EQ(Install(good), 0) << Errors();
  std::filesystem::remove_all(installation_);
  std::filesystem::remove_all(scratch_.File("data"));

  // An installation directory that was there stays, as it was.
  std::filesystem::create_directories(installation_);
  std::ofstream(installation_ + "/README").put('x');
  EXPECT_EQ(Install(bad), 1);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(installation_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"README"});
  EXPECT_EQ(Install(good), 0) << Errors();

  // A second run over a made installation says what to do.
  EXPECT_EQ(Install(good), 1);
  EXPECT_NE(Errors().find("an installation exists already in " + installation_ +
                          ": remove that directory to make it anew, or name another one"),
            std::string::npos)
      << Errors();
}

// Every name space the description offers (0 to 4) makes the volume's
// history with its root rule.
TEST_F(OrvinstTest, MakesAVolumeHistoryInEveryOfferedNameSpace) {
  for (int name_space = 0; name_space <= 4; ++name_space) {
    SCOPED_TRACE(name_space);
    installation_ = scratch_.File("inst" + std::to_string(name_space));
    EXPECT_EQ(Install({"library LIB rotation hanoi first-set 100",
                       "target-service 1 tsa TSA ts SRV default-login 1",
                       "volume 1 service 1 resource DATA: name-space " +
                           std::to_string(name_space) + " history history/DATA",
                       "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647"}),
              0)
        << Errors();
    EXPECT_TRUE(std::filesystem::exists(installation_ + "/history/DATA"));
  }
  EXPECT_NE(Install({"volume 1 service 1 resource DATA: name-space 5"}), 0);
}

// A relative installation path is taken from the working directory: the
// records hold the absolute place (the history line used to fail on it).
TEST_F(OrvinstTest, TakesARelativeInstallationPath) {
  std::ofstream out(scratch_.File("desc.txt"));
  for (const char* line : {"library LIB rotation hanoi first-set 100",
                           "target-service 1 tsa TSA ts SRV default-login 1",
                           "volume 1 service 1 resource DATA: history history/DATA",
                           "history 1"}) {
    out << line << "\n";
  }
  out.close();
  ChildOptions options;
  options.stderr_file = scratch_.File("err.txt");
  ChildProcess tool({"/bin/sh", "-c",
                     "cd \"$0\" && exec \"$1\" rel/inst desc.txt", scratch_.path(),
                     ORV_ORVINST_PROGRAM},
                    options);
  ASSERT_EQ(tool.Wait(30000), 0) << Errors();
  installation_ = scratch_.File("rel/inst");
  EXPECT_TRUE(std::filesystem::exists(installation_ + "/history/DATA"));
  WithDatabase([&](SystemControlDatabase* db) {
    DbTablePtr volumes(DB_NewVolumeTable(db, kVolumeIdKey));
    ASSERT_TRUE(DB_FindRecord(volumes.get(), DB_FirstKey, DB_NextKey).ok());
    const DbVolumeRecord v = DB_GetVolume(volumes.get());
    std::string history;
    ASSERT_TRUE(platform::ToHostPath(
        std::string(v.hdb_location, strnlen(v.hdb_location, sizeof v.hdb_location)), &history));
    EXPECT_EQ(history, installation_ + "/history/DATA");
  });
}

// A service user makes its own installation from the built message files:
// they are readable by every user.
TEST_F(OrvinstTest, AnotherUserMakesAnInstallation) {
  std::filesystem::create_directories(scratch_.File("svc"));
  std::ofstream(scratch_.File("svc/desc.txt")) << "system max-processes 1\n";
  const std::string installation = scratch_.File("svc/inst");
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        ChildOptions options;
        options.stderr_file = scratch_.File("svc/err.txt");
        ChildProcess tool({ORV_ORVINST_PROGRAM, installation, scratch_.File("svc/desc.txt")},
                          options);
        EXPECT_EQ(tool.Wait(30000), 0) << ReadText(scratch_.File("svc/err.txt"));
        EXPECT_TRUE(std::filesystem::exists(installation + "/KSTRDAT.RSF"));
      },
      {scratch_.path()}));
}

// What the administration program opens the installation by: the named
// administrators as DBNOTIFY records, the job queue named after the
// description and not held, the registry entry through the drive's
// administrative share, the drive's share in this computer's registry and a
// network file naming this computer; without the line, the account that
// runs orvinst; an existing network file is left alone.
TEST_F(OrvinstTest, MakesWhatTheAdministrationProgramOpensItBy) {
  test::ScopedEnv drives("ORV_DRIVES", ("C=" + scratch_.path()).c_str());
  test::ScopedEnv computer("ORV_COMPUTERNAME", "DEMO");
  const std::vector<std::string> volume = {"library LIB rotation hanoi first-set 100",
                                           "target-service 1 tsa TSA ts SRV default-login 1",
                                           "volume 1 service 1 resource DATA: history history/DATA",
                                           "history 1"};
  std::vector<std::string> lines = {"system description \"Branch office\"", "administrators demo\\alice DEMO\\BOB"};
  lines.insert(lines.end(), volume.begin(), volume.end());
  ASSERT_EQ(Install(lines), 0) << Errors();
  EXPECT_EQ(Errors(), "");
  const auto administrators = [&] {
    std::vector<std::string> found;
    WithDatabase([&](SystemControlDatabase* db) {
      DbTablePtr notify(DB_AllocTable());
      DB_InitNotifyTable(notify.get(), db, kScdSingletonKey);
      (void)DB_ForEachRecord(notify.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
        const DbNotifyRecord r = DB_GetNotify(t);
        found.push_back(std::string(r.user_name) + "@" + r.server_name + " " + std::to_string(r.user_type) + " " +
                        std::to_string(r.send_mask) + " " + std::to_string(r.mail_mask));
        return Status();
      });
    });
    return found;
  };
  EXPECT_EQ(administrators(), (std::vector<std::string>{"DEMO\\ALICE@DEMO 1 0 0", "DEMO\\BOB@DEMO 1 0 0"}));

  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  JobQueueApi api;
  JOBQ_Init(&api);
  ASSERT_TRUE(JOBQ_Open(&api, "C:\\inst").ok());
  char name[129] = {};
  uint16_t state = 0;
  EXPECT_TRUE(JOBQ_GetName(&api, name, sizeof name).ok());
  EXPECT_TRUE(JOBQ_GetQueueState(&api, &state).ok());
  EXPECT_STREQ(name, "Branch office");
  EXPECT_EQ(state, 3);
  EXPECT_STREQ(JOBQ_GetServerName(&api), "DEMO");
  JOBQ_Close(&api);

  const std::string config = scratch_.File("config/kestrali");
  {
    CInstallationList list(nullptr);
    ASSERT_TRUE(list.OpenRegistry(platform::HostDirectoryToSystem(config).c_str()).ok());
    std::vector<CInstallationList::ListedInstallation> listed;
    ASSERT_TRUE(list.ListInstallations(&listed, true).ok());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Branch office");
    CInstallationSettings settings;
    ASSERT_TRUE(list.LoadInstallation(listed[0].number, &settings, true).ok());
    EXPECT_STREQ(PATH_FullText(settings.path.GetPath()), "\\\\DEMO\\C$\\inst");
  }
  CT_CloseAll();
  CT_ReleaseTables();
  EXPECT_EQ(ReadText(config + "/registry/DEMO/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares/C"),
            "Path=C:\\");
  const std::string network = ReadText(config + "/network");
  EXPECT_NE(network.find("\n    server DEMO\n      share C\n      user ALICE\n      user BOB\n"), std::string::npos)
      << network;

  // Without the line: the account that runs orvinst, as the administration
  // program names it; the network file stays as it was.
  std::ofstream(config + "/network") << "# mine\n";
  installation_ = scratch_.File("second");
  lines = {"system description Second"};
  lines.insert(lines.end(), volume.begin(), volume.end());
  ASSERT_EQ(Install(lines), 0) << Errors();
  std::string own = CServerMachine(nullptr).GetAccount();
  for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(administrators(), std::vector<std::string>{own + "@DEMO 1 0 0"});
  EXPECT_EQ(ReadText(config + "/network"), "# mine\n");

  // An empty line is refused with its number.
  installation_ = scratch_.File("third");
  EXPECT_EQ(Install({"system description Third", "administrators"}), 1);
  EXPECT_NE(Errors().find("line 2: administrators names no account"), std::string::npos) << Errors();
}

// Where the user's configuration cannot be written, the installation is
// made all the same and the administration program's part is a warning.
TEST_F(OrvinstTest, AnUnwritableConfigurationIsAWarning) {
  std::ofstream(scratch_.File("config")) << "a file, not a directory\n";
  ASSERT_EQ(Install({"system max-processes 1"}), 0) << Errors();
  EXPECT_NE(Errors().find("orvinst: warning: "), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("the administration program will not find this installation"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(installation_ + "/KSTRDAT.RSF"));
}

// The programs reach an installation through a drive letter: a directory on
// no drive of ORV_DRIVES is refused, naming the drives, and nothing is
// written, there or in the user's configuration. A directory whose name only
// begins with a drive's is on no drive.
TEST_F(OrvinstTest, RefusesADirectoryOnNoDrive) {
  const std::string drive = scratch_.File("c");
  std::filesystem::create_directories(drive);
  test::ScopedEnv drives("ORV_DRIVES", ("C=" + drive).c_str());
  struct Case {
    std::string directory;
    bool taken;
  };
  const Case cases[] = {{drive + "x/inst", false}, {scratch_.File("elsewhere/inst"), false},
                        {drive + "/inst", true}};
  for (const Case& c : cases) {
    installation_ = c.directory;
    EXPECT_EQ(Install({"system max-processes 1"}), c.taken ? 0 : 1) << c.directory << Errors();
    EXPECT_EQ(std::filesystem::exists(c.directory), c.taken) << c.directory;
    if (c.taken) continue;
    EXPECT_NE(Errors().find(c.directory + " lies on no drive of ORV_DRIVES (C=" + drive + ")"),
              std::string::npos)
        << Errors();
    EXPECT_NE(Errors().find("nothing was written"), std::string::npos) << Errors();
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("config"))) << c.directory;
  }
}

// The volume's record names its history by a drive path, as the programs
// reach it. In the README's installation (on drive C:, with a drive D:
// beside it) a history inside a drive's directory, relative to the
// installation or absolute, and a drive's own directory, is taken and
// made there, its record leading back to it; one that no drive's
// directory holds (one whose name only begins with a drive's, the
// directory holding the drives, one elsewhere) is refused with its line,
// which names the drives, and nothing is made: neither the directory named
// nor where the programs would have looked for it, nor the installation.
TEST_F(OrvinstTest, AHistoryOnNoDriveIsRefusedBeforeAnythingIsMade) {
  const std::string c = scratch_.File("c"), d = scratch_.File("d");
  const std::string drives = "C=" + c + ",D=" + d;
  test::ScopedEnv drives_setting("ORV_DRIVES", drives.c_str());
  test::ScopedEnv computer("ORV_COMPUTERNAME", "DEMO");
  installation_ = c + "/KESTRALI";
  const struct {
    std::string named;   // as the description writes it
    std::string system;  // the record's drive path; "": refused
  } cases[] = {
      {"history/DATA", "C:\\KESTRALI\\history\\DATA"},
      {c + "/hist/DATA", "C:\\hist\\DATA"},
      {d, "D:\\"},
      {d + "/DATA", "D:\\DATA"},
      {scratch_.File("dx/DATA"), ""},
      {scratch_.path(), ""},
      {scratch_.File("elsewhere/DATA"), ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.named);
    std::error_code error;
    for (const std::string& drive : {c, d}) {
      std::filesystem::remove_all(drive, error);
      std::filesystem::create_directories(drive);
    }
    std::vector<std::string> lines = test::DefaultInstallationLines();
    for (std::string& line : lines) {
      const size_t at = line.find(" history history/DATA");
      if (at != std::string::npos) line = line.substr(0, at) + " history " + item.named;
    }
    EXPECT_EQ(Install(lines), item.system.empty() ? 1 : 0) << Errors();
    if (item.system.empty()) {
      std::string elsewhere;
      ASSERT_TRUE(platform::ToHostPathAsNamed("C:" + item.named, &elsewhere));
      EXPECT_NE(Errors().find("history " + item.named + " lies on no drive (ORV_DRIVES=" + drives +
                              "): the programs reach a history by its drive path and would look "
                              "for this one in " + elsewhere +
                              "; name a directory inside one of the drives (C: " + c + ", D: " +
                              d + "), such as history history/DATA in the installation, or give "
                              "ORV_DRIVES a drive for it"),
                std::string::npos)
          << Errors();
      EXPECT_NE(Errors().find("nothing of the installation was kept"), std::string::npos)
          << Errors();
      EXPECT_FALSE(std::filesystem::exists(installation_));
      EXPECT_FALSE(std::filesystem::exists(scratch_.File("dx")));
      EXPECT_FALSE(std::filesystem::exists(scratch_.File("elsewhere")));
      EXPECT_TRUE(std::filesystem::is_empty(c));
      EXPECT_TRUE(std::filesystem::is_empty(d));
      continue;
    }
    const std::string host = item.named[0] == '/' ? item.named : installation_ + "/" + item.named;
    EXPECT_TRUE(std::filesystem::exists(host + "/AVNX.OVC")) << "the history was not made there";
    WithDatabase([&](SystemControlDatabase* db) {
      DbTablePtr volumes(DB_NewVolumeTable(db, kVolumeIdKey));
      ASSERT_TRUE(DB_FindRecord(volumes.get(), DB_FirstKey, DB_NextKey).ok());
      const DbVolumeRecord v = DB_GetVolume(volumes.get());
      const std::string location(v.hdb_location, strnlen(v.hdb_location, sizeof v.hdb_location));
      EXPECT_EQ(location, item.system);
      std::string back;
      ASSERT_TRUE(platform::ToHostPath(location, &back));
      EXPECT_EQ(back, host);
    });
  }
}

// The administrator makes the installation directory first, root's and
// shared with a group (2770), and a member of that group puts things there
// before orvinst runs: files of its own under the message resource file's
// names (which would stay the member's, and name the programs root's jobs
// start), or links under orvinst's names to a file or a directory of
// root's. orvinst takes none of them: it refuses the directory, naming
// what the member put there and what to do, writes and re-modes no file of
// root's, and builds nothing in root's directory; what the member put
// there stays as it was. With nothing put there it makes the installation,
// and the directories it makes take the directory's group and keep its
// set-group-ID bit, so that the jobs take the history as the group's.
TEST_F(OrvinstTest, AMemberOfTheSharedDirectorysGroupGetsNothingOfTheInstallation) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
  const test::OtherIdentity member{test::kOtherUser, test::kOtherGroup, {test::kOtherGroup}};
  const std::string roots_file = scratch_.File("roots/secret");
  const std::string roots_directory = scratch_.File("roots/place");
  std::filesystem::create_directories(roots_directory);
  std::ofstream(roots_file) << "root's own\n";
  ASSERT_EQ(::chmod(roots_file.c_str(), 0600), 0);
  const std::vector<std::string> description = {
      "system max-processes 1 user backup password secret",
      "target-service 1 tsa TSA ts SRV default-login 1",
      "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
      "tsa TSA target SRV",
      "resource DATA: " + scratch_.File("data"),
      "history 1",
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> planted;  // name, link target ("" a file)
    bool during;  // put there while orvinst runs, just before it makes the first name
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"the member's own empty message files", {{"KSTRNDX.RSF", ""}, {"KSTRDAT.RSF", ""}}, false},
      {"links to root's file as the message files",
       {{"KSTRNDX.RSF", roots_file}, {"KSTRDAT.RSF", roots_file}},
       false},
      {"a link to root's file as targets.conf", {{"targets.conf", roots_file}}, false},
      {"a link to root's directory as history", {{"history", roots_directory}}, false},
      {"the member's own empty message file, while orvinst runs", {{"KSTRDAT.RSF", ""}}, true},
      {"a link to root's file as targets.conf, while orvinst runs",
       {{"targets.conf", roots_file}},
       true},
      {"a link to root's directory as history, while orvinst runs",
       {{"history", roots_directory}},
       true},
  };
  {
    std::ofstream out(scratch_.File("desc.txt"));
    for (const std::string& line : description) out << line << "\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installation_ = scratch_.File(std::string("shared-") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(installation_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(installation_.c_str(), 0, test::kOtherGroup), 0);
    ASSERT_EQ(::chmod(installation_.c_str(), 02770), 0);
    const auto plant = [&] {
      test::OtherUserChild planting(
          [&] {
            for (const auto& [name, target] : c.planted) {
              const std::string path = installation_ + "/" + name;
              if (!target.empty()) {
                if (::symlink(target.c_str(), path.c_str()) != 0) return 1;
                continue;
              }
              const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              if (fd < 0 || ::close(fd) != 0) return 1;
            }
            return 0;
          },
          member);
      return planting.Result();
    };
    if (!c.during) {
      ASSERT_EQ(plant(), 0);
    }
    const std::string point = c.planted.empty() ? "" : "orvinst-makes-" + c.planted[0].first;
    test::PausePoints pauses(scratch_.File("pauses-" + std::to_string(&c - cases)),
                             {point.empty() ? "none" : point});
    test::ChildOptions options;
    options.stderr_file = scratch_.File("err.txt");
    options.stdout_file = scratch_.File("out.txt");
    options.env = {pauses.Setting()};
    test::ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("desc.txt")},
                            options);
    if (c.during) {
      ASSERT_TRUE(pauses.Reached(point));
      EXPECT_EQ(plant(), 0);
      pauses.Go(point);
    }
    const int code = tool.Wait(30000);

    struct stat file {};
    ASSERT_EQ(::stat(roots_file.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadText(roots_file), "root's own\n");
    EXPECT_TRUE(std::filesystem::is_empty(roots_directory));
    if (c.planted.empty()) {
      ASSERT_EQ(code, 0) << Errors();
      for (const auto& [name, mode] : std::vector<std::pair<std::string, unsigned>>{
               {"", 03770}, {"/history", 03770}, {"/history/DATA", 02770}}) {
        struct stat made {};
        ASSERT_EQ(::stat((installation_ + name).c_str(), &made), 0) << name;
        EXPECT_EQ(made.st_mode & 07777, mode) << name;
        EXPECT_EQ(made.st_gid, test::kOtherGroup) << name;
      }
      continue;
    }
    EXPECT_EQ(code, 1) << c.name;
    for (const auto& [name, target] : c.planted) {
      EXPECT_NE(Errors().find(c.during ? installation_ + "/" + name + " is there already, and "
                                             "orvinst did not make it"
                                       : name + " (uid " + std::to_string(test::kOtherUser) + ")"),
                std::string::npos)
          << Errors();
      struct stat left {};
      const std::string path = installation_ + "/" + name;
      ASSERT_EQ(::lstat(path.c_str(), &left), 0) << name;
      EXPECT_EQ(left.st_uid, test::kOtherUser) << name;
      if (target.empty()) {
        EXPECT_EQ(left.st_size, 0) << name;
      }
    }
    EXPECT_NE(Errors().find(c.during ? "remove it as root or its owner, and run orvinst again"
                                     : "remove these as root or their owner, and run orvinst again"),
              std::string::npos)
        << Errors();
    // Nothing of the installation was kept; a directory refused at once
    // was not changed.
    EXPECT_FALSE(std::filesystem::exists(installation_ + "/ASNX.OVC"));
    struct stat refused {};
    ASSERT_EQ(::stat(installation_.c_str(), &refused), 0);
    EXPECT_EQ(refused.st_mode & 07777, c.during ? 03770u : 02770u);
    EXPECT_FALSE(std::filesystem::exists(installation_ + "/KSTRNDX.RSF") &&
                 c.planted[0].first != "KSTRNDX.RSF");
  }
}

TEST(InstallationDescription, SurvivesRandomMutation) {
  const std::string seed =
      "system max-processes 2 user \"a \"\"b\"\" c\" password x\n"
      "# comment\n\nvolume 1 service 1 resource DATA\r\nvtl insert --slot 3\n";
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, static_cast<char>(random() % 256));
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = "\" \n#\r\t0x"[random() % 8];
          break;
      }
    }
    std::vector<tools::DescriptionLine> lines;
    std::string error;
    if (!tools::ParseDescription(text, &lines, &error)) {
      EXPECT_EQ(error.rfind("line ", 0), 0u);
      continue;
    }
    for (const tools::DescriptionLine& line : lines) {
      EXPECT_GT(line.number, 0);
      std::map<std::string, std::string> options;
      (void)tools::ParseOptions(line, 0, {"user", "service"}, &options, &error);
      for (const std::string& word : line.words) (void)tools::ParseNumber(word, 0xFFFF);
    }
  }
  EXPECT_EQ(tools::ParseNumber("0x10", 0xFF), 16u);
  EXPECT_EQ(tools::ParseNumber("65536", 0xFFFF), std::nullopt);
  EXPECT_EQ(tools::ParseNumber("99999999999", 0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(tools::ParseNumber("0x", 0xFF), std::nullopt);
}

}  // namespace
}  // namespace orv
