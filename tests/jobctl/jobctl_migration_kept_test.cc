// What a migration must leave, run from end to end by orvqueue with the real
// jobctl and mover: a file another program holds open for writing, a user's
// own empty file that looks like a stub, nothing of a killed stub pass, and
// the owner of a file that becomes a stub. And what the job says of what it
// kept or could not remove.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tsa_own_files.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/private_mount.h"
#include "tests/jobctl/migration_fixture.h"

namespace orv::test {
namespace {

// A program that holds a file open for writing, as a logger holds its log
// (O_APPEND), and appends each line it reads on its input. `open` is the
// shell's redirection it opens the file with: ">>" appends, ">" truncates
// first (as a save that writes the file anew), "<>" neither.
class AppendingWriter {
 public:
  explicit AppendingWriter(const std::string& file, const std::string& open = ">>")
      : child_({"/bin/sh", "-c",
                "exec 3" + open + "\"$1\" && echo open && "
                "while IFS= read -r line; do printf '%s\\n' \"$line\" >&3; echo written; done",
                "sh", file},
               Options()) {}
  // Whether its open succeeded (it may wait for a lease before).
  bool Opened() { return child_.ReadLine(60000) == "open"; }
  bool Append(const std::string& line) {
    return child_.WriteInput(line + "\n") && child_.ReadLine(60000) == "written";
  }
  int Close() {
    child_.CloseInput();
    return child_.Wait(60000);
  }

 private:
  static ChildOptions Options() {
    ChildOptions options;
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    return options;
  }
  ChildProcess child_;
};

// Saves `data` as a new version of `file`, as an editor saves: written
// beside it, then renamed over its name.
void SaveByRename(const std::string& file, const std::string& data) {
  std::ofstream(file + ".saving", std::ios::binary) << data;
  ASSERT_EQ(::rename((file + ".saving").c_str(), file.c_str()), 0) << file;
}

// `local` 01:23:44 on 2025-06-01, as tar, cp -p or rsync -t carry it over.
time_t StubLikeTime() {
  struct tm local = {};
  local.tm_year = 125;
  local.tm_mon = 5;
  local.tm_mday = 1;
  local.tm_hour = 1;
  local.tm_min = 23;
  local.tm_sec = 44;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void SetTimes(const std::string& file, time_t access, time_t modified) {
  struct timespec times[2] = {{access, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

int LocalTimeOfDay(time_t t) {
  struct tm local = {};
  ::localtime_r(&t, &local);
  return local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
}

// `text` without its blanks and line ends (orvqueue folds long lines).
std::string Unfolded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// The lease's inode on /proc/locks while a writer waits for it.
bool LeaseBreaking(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(tail) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Waits until a writer waits for the lease on `inode` (the event; bounded).
bool WaitForLeaseBreaking(ino_t inode) {
  for (int i = 0; i < 6000; ++i) {
    if (LeaseBreaking(inode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return LeaseBreaking(inode);
}

// How a new version is saved in an instant of a removal.
enum class Save {
  kRenamed,               // written beside the file, renamed over its name
  kWritten,               // the name opened, truncated and written
  kAppended,              // the name opened to append, and written
  kOpenedThenWritten,     // the name opened before the mover's look, written after it
  kOpenedAfterTradeBack,  // the stub, looked up while it had the name, opened
                          // only once the file has the name back
};
struct SaveCase {
  const char* name;
  bool stubs;
  const char* file;   // the file held
  const char* point;  // where the new version is saved
  bool writer;        // a program waits to open the file for writing there
  Save save;
};

class MigrationKeepsTest : public MigrationJobs {
 protected:
  std::string Ended(const std::string& op) const { return "Job C:\\" + op + ".cmd ended: "; }
  // Whether the last job's output says `text`, however it folded it.
  bool Says(const std::string& text) const {
    return Unfolded(Output()).find(Unfolded(text)) != std::string::npos;
  }

  // orvcheck's exit code on the installation.
  int Check() {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvcheck.out");
    options.stderr_file = scratch_.File("orvcheck.err");
    options.env = Environment();
    ChildProcess tool({ORV_ORVCHECK_PROGRAM, installation_}, options);
    return tool.Wait(120000);
  }

  // Whether a closed data session of the media holds a data set whose name
  // has `part`.
  bool OnAnyMedium(const std::string& part) const {
    for (const auto& [session, files] : OnMedia()) {
      for (const auto& [name, bytes] : files) {
        if (name.find(part) != std::string::npos) return true;
      }
    }
    return false;
  }

  // A fresh installation migrating by stubs or by deletion, whose tree an
  // archive took; the path of its file `name` and that file's status before
  // any migration.
  void ArchiveTree(bool stubs, const std::string& name, std::string* file, struct stat* before) {
    UseDrive(stubs ? "s" : "d");
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    *file = tree_ + "/" + name;
    ASSERT_EQ(::stat(file->c_str(), before), 0);
  }

  // The files of a/ under the service's names (its temporaries, aside
  // files): their paths ("a/.orv-restore-...").
  // Only their names are read: opening one may wait on the mover's lease.
  std::vector<std::string> ServiceNamed() const {
    std::vector<std::string> named;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree_ + "/a")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(platform::kTsaTemporaryPrefix, 0) == 0) named.push_back("a/" + name);
    }
    std::sort(named.begin(), named.end());
    return named;
  }
  // The service's temporary files left in a/.
  size_t Temporaries() const { return ServiceNamed().size(); }
  // The one file of a/ under a service's name, "" when not one.
  std::string OneServiceNamed() const {
    const std::vector<std::string> named = ServiceNamed();
    return named.size() == 1 ? named.front() : "";
  }

  // A new version of the file `c.file` of a/ saved at the pause point
  // `c.point` of a migration (tsa_writer_hold.cc), as `c.save` says, while
  // a program waits to open the file for writing when `c.writer`: see the
  // tests below.
  void SaveInAnInstantOfARemoval(const SaveCase& c) {
    UseDrive(c.name);
    ASSERT_NO_FATAL_FAILURE(Install(c.stubs));
    for (int i = 4; i <= 5; ++i) {
      const std::string name = "a/f" + std::to_string(i);
      originals_[name] = Pattern(kFileSize, static_cast<uint8_t>(i));
      std::ofstream(tree_ + "/" + name, std::ios::binary) << originals_[name];
    }
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    const std::string name = std::string("a/") + c.file;
    const std::string held = tree_ + "/" + name;
    struct stat before = {};
    ASSERT_EQ(::stat(held.c_str(), &before), 0);
    const std::string removing = std::string("tsa-removing-") + c.file;
    const std::string save = c.point + std::string(c.file);
    std::vector<std::string> points = {removing};
    if (save != removing) points.push_back(save);
    PausePoints pauses(scratch_.File(std::string("pauses-") + c.name), points);
    std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached(removing)) << Output();
    std::unique_ptr<AppendingWriter> writer;
    if (c.writer) {
      writer = std::make_unique<AppendingWriter>(held);
      // The event: the writer's open waits on the lease.
      ASSERT_TRUE(WaitForLeaseBreaking(before.st_ino));
    }
    if (save != removing) {
      pauses.Go(removing);
      ASSERT_TRUE(pauses.Reached(save)) << Output();
    }
    const std::string text = "the version saved in the instant of the removal";
    std::string newer = text + "\n";
    std::unique_ptr<AppendingWriter> saver;
    switch (c.save) {
      case Save::kRenamed:
        newer = text;
        ASSERT_NO_FATAL_FAILURE(SaveByRename(held, newer));
        break;
      case Save::kWritten:
      case Save::kAppended:
        saver = std::make_unique<AppendingWriter>(held, c.save == Save::kWritten ? ">" : ">>");
        ASSERT_TRUE(saver->Opened());
        ASSERT_TRUE(saver->Append(text));
        EXPECT_EQ(saver->Close(), 0);
        break;
      case Save::kOpenedThenWritten:
        saver = std::make_unique<AppendingWriter>(held, "<>");
        ASSERT_TRUE(saver->Opened());
        break;
      case Save::kOpenedAfterTradeBack: {
        // The stub under its own name again, the file it stood for back
        // under the name.
        const std::string stub = tree_ + "/" + OneServiceNamed();
        struct stat st = {};
        ASSERT_EQ(::stat(stub.c_str(), &st), 0) << stub;
        ASSERT_EQ(st.st_size, 0);
        saver = std::make_unique<AppendingWriter>(stub, ">");
        // The event: the program's open waits on the mover's lease of the stub.
        ASSERT_TRUE(WaitForLeaseBreaking(st.st_ino));
        break;
      }
    }
    pauses.Go(save);
    const int exit_code = job->Wait(120000);
    if (c.save == Save::kOpenedThenWritten || c.save == Save::kOpenedAfterTradeBack) {
      if (c.save == Save::kOpenedAfterTradeBack) {
        ASSERT_TRUE(saver->Opened());
      }
      ASSERT_TRUE(saver->Append(text));
      EXPECT_EQ(saver->Close(), 0);
    }

    const std::string line = "written by the program that came";
    if (writer) {
      ASSERT_TRUE(writer->Opened());
      ASSERT_TRUE(writer->Append(line));
      EXPECT_EQ(writer->Close(), 0);
    }
    std::map<std::string, std::string> tree = Tree();
    EXPECT_TRUE(tree[name] == newer) << tree[name].size();
    const std::vector<std::string> asides = ServiceNamed();
    if (c.writer) {
      EXPECT_NE(exit_code, 0) << Output();
      EXPECT_EQ(asides.size(), 1u);
      if (asides.size() != 1) return;
      EXPECT_TRUE(tree[asides[0]] == originals_[name] + line + "\n");
      EXPECT_TRUE(Says(std::string(c.stubs ? "BS-16" : "BS-17"))) << Output();
      const std::string how = c.save == Save::kRenamed
                                  ? "another file was renamed over the name meanwhile: it is kept whole beside it as <"
                                  : "another program opened the stub that had taken the name, to write into it: the "
                                    "name keeps what that program wrote, and the file is kept whole beside it as <";
      EXPECT_TRUE(Says(how + asides[0].substr(2) + ">")) << Output();
    } else {
      EXPECT_EQ(exit_code, 0) << Output() << Log();
      EXPECT_TRUE(asides.empty());
      EXPECT_TRUE(Says("APBU-136")) << Output();
      EXPECT_TRUE(Says("the data set </" + name + "> was not removed")) << Output();
    }
    EXPECT_EQ(ClosingLine("MA"), c.stubs ? MigrationLine(0, 4) : MigrationLine(4, 0)) << Output();

    // The next backup takes the new version under the name, and names the
    // old file left beside it.
    ASSERT_EQ(Run("BI"), 0) << Output() << Log();
    EXPECT_TRUE(HeldOnMedium(name, newer));
    if (c.writer) {
      EXPECT_TRUE(Says("OVSM-12")) << Output();
      EXPECT_TRUE(HeldOnMedium(asides[0], originals_[name] + line + "\n"));
    }
    EXPECT_TRUE(ReadFile(held) == newer);
  }
};

// A program holds a/f2 open for writing (a log it appends to) while a
// migration runs: the file stays, under its name, named by a warning; what
// the program writes afterwards is in it. Once the program closed it, an
// archive and a migration take it as any other file. By deletion and by
// stubs.
TEST_F(MigrationKeepsTest, AFileOpenForWritingIsKeptAndNamed) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    std::string held;
    struct stat before = {};
    ASSERT_NO_FATAL_FAILURE(ArchiveTree(stubs, "a/f2", &held, &before));
    AppendingWriter writer(held);
    ASSERT_TRUE(writer.Opened());

    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 2) : MigrationLine(2, 0)) << Output();
    EXPECT_TRUE(Says("APBU-137")) << Output();
    EXPECT_TRUE(Says("the data set </a/f2> was not removed: a program holds it open for writing"))
        << Output();
    struct stat after = {};
    ASSERT_EQ(::stat(held.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    const std::string line = "written after the migration";
    ASSERT_TRUE(writer.Append(line));
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_TRUE(ReadFile(held) == originals_["a/f2"] + line + "\n");

    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 1) : MigrationLine(1, 0)) << Output();
    EXPECT_TRUE(HeldOnMedium("a/f2", originals_["a/f2"] + line + "\n"));
  }
}

// A program that opens a/f2 for writing after the migration found no
// writer, just before the removal: its open waits for the mover's lease,
// and the mover, seeing it wait, keeps the file for it.
TEST_F(MigrationKeepsTest, AWriterThatOpensDuringTheRemovalKeepsItsFile) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  const std::string held = tree_ + "/a/f2";
  struct stat before = {};
  ASSERT_EQ(::stat(held.c_str(), &before), 0);
  PausePoints pauses(scratch_.File("pauses"), {"tsa-remove-f2"});
  std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
  ASSERT_TRUE(pauses.Reached("tsa-remove-f2")) << Output();
  AppendingWriter writer(held);
  // The event: the writer's open waits on the lease.
  ASSERT_TRUE(WaitForLeaseBreaking(before.st_ino));
  pauses.Go("tsa-remove-f2");
  ASSERT_TRUE(writer.Opened());
  ASSERT_EQ(job->Wait(120000), 0) << Output() << Log();
  EXPECT_TRUE(Says("the data set </a/f2> was not removed: a program holds it open for writing"))
      << Output();
  ASSERT_TRUE(writer.Append("written by the late writer"));
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_TRUE(ReadFile(held) == originals_["a/f2"] + "written by the late writer\n");
  EXPECT_EQ(Tree().size(), 1u);
}

// A program opens a/f2 for writing in the very instant of its removal,
// after the last look for a writer: its open waits on the mover's lease.
// The mover finds it came through the name and gives the file back: the
// program's line is in a/f2, the same file, and the job names a/f2 as held
// open for writing, not as removed. The lease is given up before the next
// file is taken. By deletion and by stubs.
TEST_F(MigrationKeepsTest, AWriterThatOpensInTheInstantOfTheRemovalKeepsItsFile) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    std::string held;
    struct stat before = {};
    ASSERT_NO_FATAL_FAILURE(ArchiveTree(stubs, "a/f2", &held, &before));
    PausePoints pauses(scratch_.File(stubs ? "pauses-s" : "pauses-d"), {"tsa-removing-f2", "tsa-remove-f3"});
    std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("tsa-removing-f2")) << Output();
    AppendingWriter writer(held);
    // The event: the writer's open waits on the lease.
    ASSERT_TRUE(WaitForLeaseBreaking(before.st_ino));
    pauses.Go("tsa-removing-f2");
    // The next file is taken only after the writer's open went through.
    ASSERT_TRUE(pauses.Reached("tsa-remove-f3")) << Output();
    ASSERT_TRUE(writer.Opened());
    pauses.Go("tsa-remove-f3");
    ASSERT_EQ(job->Wait(120000), 0) << Output() << Log();

    const std::string line = "written in the instant of the removal";
    ASSERT_TRUE(writer.Append(line));
    EXPECT_EQ(writer.Close(), 0);
    struct stat after = {};
    EXPECT_EQ(::stat(held.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_TRUE(ReadFile(held) == originals_["a/f2"] + line + "\n");
    EXPECT_EQ(Temporaries(), 0u);
    EXPECT_EQ(Tree().size(), stubs ? 3u : 1u);
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 2) : MigrationLine(2, 0)) << Output();
    EXPECT_TRUE(Says("APBU-137")) << Output();
    EXPECT_TRUE(Says("the data set </a/f2> was not removed: a program holds it open for writing"))
        << Output();
    const std::string shown = Show();
    EXPECT_NE(shown.find("data sets marked migrated or stub: 2"), std::string::npos) << shown;
  }
}

// A new version of a file, saved by renaming it over the file's name as an
// editor saves, in an instant of the file's removal: before the name goes,
// or while the stub (or nothing) holds it and a program waits to open the
// file for writing. The new version keeps the name, whole; the old file,
// which a writer came for, stays whole beside it under the aside name with
// the writer's line, and the job says so and ends with errors; without a
// writer the old file goes (an archive holds it) and the job names the file
// as changed. The backup after it takes the new version. At the 3rd and the
// 5th file of a/, by stubs and by deletion.
TEST_F(MigrationKeepsTest, ANewVersionSavedInTheInstantOfARemovalKeepsTheName) {
  const SaveCase cases[] = {
      {"stub-instant-5th", true, "f5", "tsa-aside-", true, Save::kRenamed},
      {"stub-instant-3rd", true, "f3", "tsa-aside-", true, Save::kRenamed},
      {"stub-before", true, "f3", "tsa-removing-", false, Save::kRenamed},
      {"delete-instant", false, "f3", "tsa-aside-", true, Save::kRenamed},
      {"delete-before", false, "f3", "tsa-removing-", false, Save::kRenamed},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SaveInAnInstantOfARemoval(c));
  }
}

// A new version written into the stub while it holds the name and a program
// waits to open the file the stub stands for: a save that truncates and
// writes (at the 5th and the 3rd file of a/), an append, a program that
// opened the stub before the mover's look at it and writes after, one that
// looked the stub up while it had the name but opens it only once the file
// has the name back. What the program wrote is never discarded: the stub
// keeps the name with it, and the file stays whole beside it under the
// aside name with the writer's line; the job says so and ends with errors,
// and the next backup takes both.
TEST_F(MigrationKeepsTest, AVersionWrittenIntoTheStubKeepsTheName) {
  const SaveCase cases[] = {
      {"stub-written-5th", true, "f5", "tsa-aside-", true, Save::kWritten},
      {"stub-written-3rd", true, "f3", "tsa-aside-", true, Save::kWritten},
      {"stub-appended", true, "f3", "tsa-aside-", true, Save::kAppended},
      {"stub-open-at-the-look", true, "f3", "tsa-aside-", true, Save::kOpenedThenWritten},
      {"stub-opened-after-trade", true, "f3", "tsa-traded-back-", true, Save::kOpenedAfterTradeBack},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SaveInAnInstantOfARemoval(c));
  }
}

// Two new versions of a/f3 saved by renaming an instant apart in a stub's
// instants: the first just before the stub takes the name (it goes aside in
// the file's place), the second in the instant before the first is given the
// name back. The newest keeps the name; the first stays whole beside it, and
// the job's line says which is the newer; the next backup takes both and
// never calls the one beside the name the newer.
TEST_F(MigrationKeepsTest, OfTwoSavesAnInstantApartTheNewestKeepsTheName) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  const std::string held = tree_ + "/a/f3";
  PausePoints pauses(scratch_.File("pauses"), {"tsa-removing-f3", "tsa-trading-back-f3"});
  std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
  ASSERT_TRUE(pauses.Reached("tsa-removing-f3")) << Output();
  const std::string first = "the first version saved";
  ASSERT_NO_FATAL_FAILURE(SaveByRename(held, first));
  pauses.Go("tsa-removing-f3");
  ASSERT_TRUE(pauses.Reached("tsa-trading-back-f3")) << Output();
  const std::string second = "the second version saved, an instant later";
  ASSERT_NO_FATAL_FAILURE(SaveByRename(held, second));
  pauses.Go("tsa-trading-back-f3");
  EXPECT_NE(job->Wait(120000), 0) << Output();

  std::map<std::string, std::string> tree = Tree();
  EXPECT_TRUE(tree["a/f3"] == second) << tree["a/f3"];
  const std::string aside = OneServiceNamed();
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(tree[aside] == first) << tree[aside];
  EXPECT_TRUE(Says("BS-16")) << Output();
  EXPECT_TRUE(Says("A new version was renamed over its name before the name went, and a newer one took the name "
                   "meanwhile: the name keeps the newer, and the first new version is kept whole beside it as <" +
                   aside.substr(2) + ">"))
      << Output();
  EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 2)) << Output();

  ASSERT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_TRUE(Says("OVSM-12")) << Output();
  EXPECT_FALSE(Says("this one is the newer")) << Output();
  EXPECT_TRUE(HeldOnMedium("a/f3", second));
  EXPECT_TRUE(HeldOnMedium(aside, first));
}

// The user removes a/f2 after the migration found it and just before the
// removal: the pass goes on with the other files, names a/f2 by the
// changed-file warning, and the job ends without an error.
TEST_F(MigrationKeepsTest, AFileItsUserRemovedDuringThePassIsNamedNotFailed) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  PausePoints pauses(scratch_.File("pauses"), {"tsa-remove-f2"});
  std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
  ASSERT_TRUE(pauses.Reached("tsa-remove-f2")) << Output();
  ASSERT_EQ(::unlink((tree_ + "/a/f2").c_str()), 0);
  pauses.Go("tsa-remove-f2");
  ASSERT_EQ(job->Wait(120000), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("MA"), MigrationLine(2, 0)) << Output();
  EXPECT_TRUE(Says("APBU-136")) << Output();
  EXPECT_TRUE(Says("the data set </a/f2> was not removed")) << Output();
  EXPECT_EQ(Output().find("ERROR"), std::string::npos) << Output();
  EXPECT_TRUE(Tree().empty());
}

// A user empties a/f1 (archived with its data) and gives it the time
// 01:23:44, as a copy that keeps times may; a/f4 was always empty with that
// time. Neither is a stub: the backup saves both as they are, and the
// history marks neither migrated.
TEST_F(MigrationKeepsTest, AUsersEmptyFileWithTheStubsTimeIsNoStub) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  const time_t stub_like = StubLikeTime();
  ASSERT_EQ(LocalTimeOfDay(stub_like), 12344);
  std::ofstream(tree_ + "/a/f4").close();
  ASSERT_NO_FATAL_FAILURE(SetTimes(tree_ + "/a/f4", stub_like, stub_like));
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("AA"), "Job C:\\AA.cmd wrote 4 files, 6,000 bytes in 1 session.") << Output();

  ASSERT_EQ(::truncate((tree_ + "/a/f1").c_str(), 0), 0);
  ASSERT_NO_FATAL_FAILURE(SetTimes(tree_ + "/a/f1", stub_like, stub_like));
  ASSERT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("BI"), "Job C:\\BI.cmd wrote 1 file, 0 bytes in 1 session.") << Output();
  bool saved_empty = false;
  for (const auto& [session, files] : OnMedia()) {
    if (session.rfind("CP", 0) == 0 && files.count("a/f1") != 0 && files.at("a/f1").empty()) {
      saved_empty = true;
    }
  }
  EXPECT_TRUE(saved_empty);
  EXPECT_EQ(Show().find("marked migrated"), std::string::npos) << Show();
}

// A mover killed while it writes a stub, at each step before the stub takes
// the file's place: the file is as it was, and what the pass had named in
// the directory is the service's own. The next job removes it and no backup
// saves it; the databases check sound, and the next migration stubs every
// file.
TEST_F(MigrationKeepsTest, AKilledStubPassLeavesNothingInTheTree) {
  const struct {
    const char* point;
    size_t left;  // temporaries the kill leaves
  } kills[] = {{"tsa-restore-written", 0}, {"tsa-temporary-named", 1}, {"tsa-restore-synced", 1}};
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.point);
    UseDrive(kill.point);
    ASSERT_NO_FATAL_FAILURE(Install(true));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    EXPECT_NE(Run("MA", {std::string("ORV_TEST_FAILPOINT=") + kill.point}), 0) << Output();
    EXPECT_EQ(Temporaries(), kill.left);
    for (const auto& [name, bytes] : originals_) {
      EXPECT_TRUE(ReadFile(tree_ + "/" + name) == bytes) << name;
    }

    ASSERT_EQ(Run("BI"), 0) << Output() << Log();
    // Nothing changed since the archive; nothing else is a data set.
    EXPECT_EQ(ClosingLine("BI"), "Job C:\\BI.cmd wrote 0 files, 0 bytes in 1 session.")
        << Output();
    EXPECT_EQ(Temporaries(), 0u);
    EXPECT_FALSE(OnAnyMedium(platform::kTsaTemporaryPrefix));
    EXPECT_EQ(Check(), 0) << ReadFile(scratch_.File("orvcheck.out"));

    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 3)) << Output();
    EXPECT_EQ(Temporaries(), 0u);
    EXPECT_NE(Show().find("data sets marked migrated or stub: 3"), std::string::npos);
  }
}

// A mover killed once a stub's temporary was named and synced leaves it in
// a/, its name carrying the file's; the user then removes that file.
// orvcheck never gives the service's temporary the file's name (it is no
// aside file, no user's data): it names nothing and exits 0.
TEST_F(MigrationKeepsTest, OrvcheckGivesALeftOverTemporaryNoUsersName) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_NE(Run("MA", {"ORV_TEST_FAILPOINT=tsa-restore-synced"}), 0) << Output();
  const std::string temporary = OneServiceNamed();
  std::string own;
  ASSERT_TRUE(platform::TsaParseAsideName(temporary.substr(temporary.find('/') + 1), &own)) << temporary;
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(::unlink((tree_ + "/a/" + own).c_str()), 0);
  EXPECT_EQ(Check(), 0) << ReadFile(scratch_.File("orvcheck.out"));
  EXPECT_EQ(ReadFile(scratch_.File("orvcheck.out")).find("== Files set aside"), std::string::npos)
      << ReadFile(scratch_.File("orvcheck.out"));
  struct stat st = {};
  EXPECT_NE(::lstat((tree_ + "/a/" + own).c_str(), &st), 0);
  EXPECT_EQ(Temporaries(), 1u);
}

// A mover killed in the instant a file is aside, after its name went and
// before the last look for a writer, while a program waits to open the file
// for writing: the file's data, and what the program writes once the mover
// is gone, stay whole in a/ under the service's aside name, which carries
// the file's own name (and a/f1 is the stub, when stubbing). The next job
// names it. By deletion it gives the file its own name back, and the
// databases check sound. By stubs, the stub holding that name, it leaves
// it and says why, backs it up under the aside name, and orvcheck names it
// too. No migration takes it under the aside name.
TEST_F(MigrationKeepsTest, AMoverKilledWithAFileAsideLeavesItsDataInTheTree) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    UseDrive(stubs ? "s" : "d");
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    const std::string held = tree_ + "/a/f1";
    struct stat before = {};
    ASSERT_EQ(::stat(held.c_str(), &before), 0);
    PausePoints pauses(scratch_.File(stubs ? "pauses-s" : "pauses-d"), {"tsa-removing-f1"});
    std::unique_ptr<ChildProcess> job =
        Start("MA", {pauses.Setting(), "ORV_TEST_FAILPOINT=tsa-remove-aside"});
    ASSERT_TRUE(pauses.Reached("tsa-removing-f1")) << Output();
    AppendingWriter writer(held);
    // The event: the writer's open waits on the lease.
    ASSERT_TRUE(WaitForLeaseBreaking(before.st_ino));
    pauses.Go("tsa-removing-f1");
    EXPECT_NE(job->Wait(120000), 0) << Output();
    ASSERT_TRUE(writer.Opened());
    const std::string line = "written once the mover was gone";
    ASSERT_TRUE(writer.Append(line));
    EXPECT_EQ(writer.Close(), 0);
    const std::string data = originals_["a/f1"] + line + "\n";

    std::map<std::string, std::string> tree = Tree();
    const std::string aside = OneServiceNamed();
    ASSERT_FALSE(aside.empty());
    std::string own;
    ASSERT_TRUE(platform::TsaParseAsideName(aside.substr(aside.rfind('/') + 1), &own)) << aside;
    EXPECT_EQ(own, "f1");
    EXPECT_TRUE(tree[aside] == data);
    EXPECT_EQ(tree.count("a/f1"), stubs ? 1u : 0u);
    if (stubs) {
      EXPECT_TRUE(tree["a/f1"].empty());
    }
    EXPECT_TRUE(tree["a/f2"] == originals_["a/f2"]);
    EXPECT_TRUE(tree["a/f3"] == originals_["a/f3"]);

    ASSERT_EQ(Run("BI"), 0) << Output() << Log();
    if (!stubs) {
      EXPECT_TRUE(Says("OVSM-11")) << Output();
      EXPECT_TRUE(Says("it has its own name <DATA:a/f1> again")) << Output();
      EXPECT_TRUE(ReadFile(held) == data);
      EXPECT_EQ(Temporaries(), 0u);
      EXPECT_TRUE(HeldOnMedium("a/f1", data));
      EXPECT_EQ(Check(), 0) << ReadFile(scratch_.File("orvcheck.out"));
      ASSERT_EQ(Run("MA"), 0) << Output() << Log();
      // Changed since the archive: kept; the others go.
      EXPECT_EQ(ClosingLine("MA"), MigrationLine(2, 0)) << Output();
      EXPECT_TRUE(ReadFile(held) == data);
      continue;
    }
    EXPECT_TRUE(Says("OVSM-12")) << Output();
    EXPECT_TRUE(Says("bears the name the target service gives a file it sets aside in the instant it takes "
                     "the file's name <DATA:a/f1>"))
        << Output();
    EXPECT_TRUE(Says("its own name holds the stub that took it as it was set aside, which holds no data: mv this "
                     "file over the stub to have its data under its own name"))
        << Output();
    EXPECT_FALSE(Says("this one is the")) << Output();
    EXPECT_TRUE(HeldOnMedium(aside, data));
    EXPECT_EQ(Check(), 1);
    const std::string checked = ReadFile(scratch_.File("orvcheck.out"));
    EXPECT_NE(checked.find(tree_ + "/" + aside + ": it bears the name the target service gives a file it sets "
                                                 "aside in the instant it takes the file's name " +
                           tree_ + "/a/f1"),
              std::string::npos)
        << checked;
    // Archived (its times told from the archive's) and due: still kept.
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    EXPECT_TRUE(HeldOnMedium(aside, data));
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_TRUE(Says("OVSM-12")) << Output();
    EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 2)) << Output();
    EXPECT_TRUE(ReadFile(tree_ + "/" + aside) == data);
  }
}

// A mover killed with a/f1 aside; the user then makes a newer a/f1, which
// the next jobs archive and a migration deletes. The aside file is named
// each time and never takes the name the newer file had: the name is free,
// but the migration's removal of the newer file is recorded under it, and
// the line says so, without calling either the older. orvcheck leaves it
// the same way.
TEST_F(MigrationKeepsTest, AnAsideFileNeverTakesBackANameANewerFileHad) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_NE(Run("MA", {"ORV_TEST_FAILPOINT=tsa-remove-aside"}), 0) << Output();
  const std::string aside = OneServiceNamed();
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(Tree()[aside] == originals_["a/f1"]);
  const std::string newer = "the newer a/f1, made once the first was aside";
  std::ofstream(tree_ + "/a/f1", std::ios::binary) << newer;
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_TRUE(Says("another file took its own name as this one was set aside or after, and has it")) << Output();
  EXPECT_TRUE(HeldOnMedium("a/f1", newer));
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("MA"), 0) << Output() << Log();
  EXPECT_EQ(Tree().count("a/f1"), 0u) << "the newer a/f1 was migrated";

  ASSERT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_EQ(Tree().count("a/f1"), 0u);
  EXPECT_TRUE(Tree()[aside] == originals_["a/f1"]);
  EXPECT_FALSE(Says("OVSM-11")) << Output();
  EXPECT_TRUE(Says("OVSM-12")) << Output();
  const std::string why = "its own name is free, but the last record under it (a backup's or a migration's) is of "
                          "another file, and which of the two is newer is not known";
  EXPECT_TRUE(Says(why)) << Output();
  EXPECT_FALSE(Says("this one is the older")) << Output();
  EXPECT_FALSE(Says("compare it with the file of its own name")) << Output();
  // What the user does with it, on the job's own line.
  EXPECT_TRUE(Says("mv it there if it is wanted under its own name")) << Output();
  EXPECT_EQ(Check(), 1);
  const std::string checked = ReadFile(scratch_.File("orvcheck.out"));
  EXPECT_NE(checked.find(tree_ + "/" + aside + ": it bears the name"), std::string::npos) << checked;
  EXPECT_NE(Unfolded(checked).find(Unfolded(why)), std::string::npos) << checked;
  EXPECT_EQ(Tree().count("a/f1"), 0u);
}

// What a mover killed with a/f1 aside leaves (by deletion, after the file
// went aside), and what happens in its directory before the next backup:
//  - a file added beside it (notes.txt): its own name is free and nothing
//    else had it, so it is given that name back, with or without a program
//    that wrote its line into it once the mover was gone; no line speaks of
//    a file of its own name or of which is the older;
//  - a new version saved under its name, whose time is older than the
//    aside file's (as cp -p keeps a copy's time): the aside file stays, and
//    the line says that the one at the name took it later, never calling
//    the aside file the newer by its time;
//  - by stubs, the stub put in its place removed by the user and a newer
//    file saved there, which a migration then stubs: the line says that
//    stub is a later file's, not the one put in the aside file's place.
// orvcheck agrees.
TEST_F(MigrationKeepsTest, AnAsideFileIsGivenItsFreeNameAndItsLineSaysWhatIsThere) {
  enum class After { kFileAdded, kNewerSaved, kNewerStubbed };
  struct Case {
    const char* name;
    bool writer;
    After after;
  };
  const Case cases[] = {
      {"notes-added", false, After::kFileAdded},
      {"notes-added-after-a-writer", true, After::kFileAdded},
      {"newer-saved-with-an-old-time", false, After::kNewerSaved},
      {"newer-saved-and-stubbed", false, After::kNewerStubbed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDrive(c.name);
    const bool stubs = c.after == After::kNewerStubbed;
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    const std::string held = tree_ + "/a/f1";
    struct stat before = {};
    ASSERT_EQ(::stat(held.c_str(), &before), 0);
    PausePoints pauses(scratch_.File(std::string("pauses-") + c.name), {"tsa-removing-f1"});
    std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting(), "ORV_TEST_FAILPOINT=tsa-remove-aside"});
    ASSERT_TRUE(pauses.Reached("tsa-removing-f1")) << Output();
    std::unique_ptr<AppendingWriter> writer;
    if (c.writer) {
      writer = std::make_unique<AppendingWriter>(held);
      // The event: the writer's open waits on the lease.
      ASSERT_TRUE(WaitForLeaseBreaking(before.st_ino));
    }
    pauses.Go("tsa-removing-f1");
    EXPECT_NE(job->Wait(120000), 0) << Output();
    std::string data = originals_["a/f1"];
    if (writer) {
      const std::string line = "written once the mover was gone";
      ASSERT_TRUE(writer->Opened());
      ASSERT_TRUE(writer->Append(line));
      EXPECT_EQ(writer->Close(), 0);
      data += line + "\n";
    }
    const std::string aside = OneServiceNamed();
    ASSERT_FALSE(aside.empty());
    ASSERT_TRUE(Tree()[aside] == data);
    ASSERT_EQ(Tree().count("a/f1"), stubs ? 1u : 0u);
    const std::string newer = "a newer a/f1, saved with an older time";
    // Later than anything the kill left (a clock's step later).
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    if (c.after == After::kFileAdded) {
      std::ofstream(tree_ + "/a/notes.txt") << "a note of the user's\n";
    } else if (c.after == After::kNewerSaved) {
      std::ofstream(held, std::ios::binary) << newer;
      ASSERT_NO_FATAL_FAILURE(SetTimes(held, before.st_mtime - 3600, before.st_mtime - 3600));
    } else {
      ASSERT_EQ(::unlink(held.c_str()), 0);
      std::ofstream(held, std::ios::binary) << "a newer a/f1, made where the stub was";
      ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
      ASSERT_EQ(Run("AA"), 0) << Output() << Log();
      ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
      ASSERT_EQ(Run("MA"), 0) << Output() << Log();
      ASSERT_TRUE(ReadFile(held).empty()) << "the newer a/f1 was stubbed";
    }

    ASSERT_EQ(Run("BI"), 0) << Output() << Log();
    EXPECT_FALSE(Says("this one is the older")) << Output();
    EXPECT_FALSE(Says("this one is the newer")) << Output();
    EXPECT_FALSE(Says("compare it with the file of its own name")) << Output();
    const int checked = Check();
    const std::string check_out = ReadFile(scratch_.File("orvcheck.out"));
    if (c.after == After::kFileAdded) {
      EXPECT_TRUE(Says("OVSM-11")) << Output();
      EXPECT_FALSE(Says("OVSM-12")) << Output();
      EXPECT_TRUE(Says("it has its own name <DATA:a/f1> again")) << Output();
      EXPECT_TRUE(ReadFile(held) == data);
      EXPECT_EQ(Temporaries(), 0u);
      EXPECT_TRUE(HeldOnMedium("a/f1", data));
      EXPECT_EQ(checked, 0) << check_out;
      continue;
    }
    EXPECT_TRUE(Says("OVSM-12")) << Output();
    EXPECT_TRUE(ReadFile(tree_ + "/" + aside) == data);
    EXPECT_TRUE(HeldOnMedium(aside, data));
    if (c.after == After::kNewerStubbed) {
      EXPECT_TRUE(Says("its own name holds a stub written later for another file that had the name after this one, "
                       "so that one is the later at the name (its data archived); compare the two and keep the one "
                       "wanted under the name (mv)"))
          << Output();
      EXPECT_FALSE(Says("holds the stub that took it as it was set aside")) << Output();
      EXPECT_EQ(checked, 1) << check_out;
      continue;
    }
    EXPECT_TRUE(Says("another file took its own name as this one was set aside or after, and has it, so that one is "
                     "the later at the name; compare the two and keep the one wanted under the name (mv)"))
        << Output();
    EXPECT_TRUE(ReadFile(held) == newer);
    EXPECT_EQ(checked, 1) << check_out;
    EXPECT_NE(check_out.find("so that one is the later at the name"), std::string::npos) << check_out;
    EXPECT_EQ(check_out.find("this one is the"), std::string::npos) << check_out;
  }
}

// A new version saved under a/f3 right after its stub took its place and
// the file went (renamed over the name, or written into the stub): the name
// holds that version, no stub, so the migration counts a/f3 among the data
// sets deleted, not among those replaced with stubs, and names it; the next
// backup takes the new version.
TEST_F(MigrationKeepsTest, ASaveThatTookTheNameRightAfterTheStubIsNoStubInTheCount) {
  for (const Save save : {Save::kRenamed, Save::kWritten}) {
    SCOPED_TRACE(save == Save::kRenamed ? "renamed" : "written");
    UseDrive(save == Save::kRenamed ? "r" : "w");
    ASSERT_NO_FATAL_FAILURE(Install(true));
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    const std::string held = tree_ + "/a/f3";
    PausePoints pauses(scratch_.File(save == Save::kRenamed ? "pauses-r" : "pauses-w"), {"tsa-stubbed-f3"});
    std::unique_ptr<ChildProcess> job = Start("MA", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("tsa-stubbed-f3")) << Output();
    const std::string newer = "the version saved right after the stub took the name";
    if (save == Save::kRenamed) {
      ASSERT_NO_FATAL_FAILURE(SaveByRename(held, newer));
    } else {
      std::ofstream(held, std::ios::binary | std::ios::trunc) << newer;
    }
    pauses.Go("tsa-stubbed-f3");
    EXPECT_EQ(job->Wait(120000), 0) << Output() << Log();
    EXPECT_TRUE(Says("APBU-139")) << Output();
    EXPECT_TRUE(Says("the data set </a/f3> was removed as a migration stub took its place, but right after its "
                     "name held no stub any more"))
        << Output();
    EXPECT_EQ(ClosingLine("MA"), MigrationLine(1, 2)) << Output();
    EXPECT_TRUE(ReadFile(held) == newer);
    EXPECT_EQ(Temporaries(), 0u);

    ASSERT_EQ(Run("BI"), 0) << Output() << Log();
    EXPECT_TRUE(HeldOnMedium("a/f3", newer));
  }
}

// A file an earlier version set aside (".orv-restore-<digits>-<digits>",
// whose name carries none of its own) is the user's data: archived under its
// name but never deleted or stubbed, named by each job with its directory
// and by orvcheck. By deletion and by stubs.
TEST_F(MigrationKeepsTest, AFileAnEarlierVersionSetAsideIsNeverMigrated) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    UseDrive(stubs ? "s" : "d");
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    const std::string name = std::string("a/") + platform::kTsaTemporaryPrefix + "4242-7";
    const std::string data = "the only copy of what a writer wrote in that instant";
    std::ofstream(tree_ + "/" + name, std::ios::binary) << data;
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    EXPECT_TRUE(HeldOnMedium(name, data));
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 3) : MigrationLine(3, 0)) << Output();
    EXPECT_TRUE(ReadFile(tree_ + "/" + name) == data);
    EXPECT_TRUE(Says("OVSM-13")) << Output();
    EXPECT_TRUE(Says("in the instant it takes the file's name, one of the directory <DATA:a>")) << Output();
    EXPECT_TRUE(Says("an earlier version of the target service gave it this name")) << Output();
    EXPECT_EQ(Check(), 1);
    const std::string checked = ReadFile(scratch_.File("orvcheck.out"));
    EXPECT_NE(checked.find(tree_ + "/" + name + ": it bears the name the target service gives a file it sets aside "
                                                "in the instant it takes a file's name in " + tree_ + "/a"),
              std::string::npos)
        << checked;
  }
}

// Another user makes, in a sticky directory shared with the volume's owner,
// files of the service's names for the owner's files there. They block no
// stub, and no job renames them (each job names them, as files of another
// user's that it leaves). Where the names drawn are foreseen (a test's
// setting stands in for one who could foresee them), each stub that cannot
// be written is named with the reason.
TEST_F(MigrationKeepsTest, NamesAnotherUserMadeFirstBlockNoStub) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  ASSERT_NO_FATAL_FAILURE(Install(true));
  const std::string shared = tree_ + "/a";
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  const std::string foreseen = "00000000deadbeef";
  std::vector<std::string> planted;
  for (int i = 1; i <= 3; ++i) {
    planted.push_back(std::string(platform::kTsaTemporaryPrefix) + foreseen + "-f" + std::to_string(i));
  }
  const int directory = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  OtherUserChild planter([directory, &planted] {
    for (const std::string& name : planted) {
      const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return errno;
      ::close(fd);
    }
    return 0;
  });
  ASSERT_EQ(planter.Result(), 0);
  planter.Finish();
  ::close(directory);

  EXPECT_NE(Run("MA", {"ORV_TEST_FORESEEN_NAMES=" + foreseen}), 0) << Output();
  EXPECT_TRUE(Says("BS-16")) << Output();
  EXPECT_TRUE(Says("Every name the target service drew for its file beside the data set was taken"))
      << Output();
  for (const auto& [name, bytes] : originals_) {
    EXPECT_TRUE(ReadFile(tree_ + "/" + name) == bytes) << name;
  }
  EXPECT_TRUE(Says("it is neither the volume owner's nor its directory owner's file")) << Output();

  ASSERT_EQ(Run("MA"), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 3)) << Output();
  for (const std::string& name : planted) {
    struct stat st = {};
    EXPECT_EQ(::stat((shared + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kOtherUser);
  }
}

// A mover killed after a stub took a file's place and before it marked the
// file: the next migration knows the stub as its own and marks it, and says
// nothing of a change.
TEST_F(MigrationKeepsTest, TheNextMigrationMarksAStubAKilledMoverLeft) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_NE(Run("MA", {"ORV_TEST_FAILPOINT=mover-pass-changed"}), 0) << Output();
  ASSERT_EQ(Run("MA"), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 2)) << Output();
  EXPECT_EQ(Output().find("APBU-136"), std::string::npos) << Output();
  const std::string shown = Show();
  EXPECT_NE(shown.find("data sets marked migrated or stub: 3"), std::string::npos) << shown;
}

// a/f4 is another name of a/f1. Removing one name changes the other's
// change time, which is the pass's own doing: the pass removes both, by
// deletion and by stubs, and says nothing of a change.
TEST_F(MigrationKeepsTest, BothNamesOfAFileWithTwoNamesAreRemoved) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    UseDrive(stubs ? "s" : "d");
    ASSERT_NO_FATAL_FAILURE(Install(stubs));
    ASSERT_EQ(::link((tree_ + "/a/f1").c_str(), (tree_ + "/a/f4").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("AA"), 0) << Output() << Log();
    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 4) : MigrationLine(4, 0)) << Output();
    EXPECT_EQ(Output().find("APBU-136"), std::string::npos) << Output();
    EXPECT_TRUE(HeldOnMedium("a/f4", originals_["a/f1"]));
  }
}

// A file of nobody:nogroup, mode 0640, becomes a stub of the same owner,
// group and mode, with its access time; its owner can still write it.
TEST_F(MigrationKeepsTest, AStubKeepsTheFilesOwnerModeAndAccessTime) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_NO_FATAL_FAILURE(Install(true));
  const std::string file = tree_ + "/a/f1";
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  // As the archive's read left it (a later read within the day leaves it).
  struct stat before = {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(Run("MA"), 0) << Output() << Log();
  struct stat stub = {};
  ASSERT_EQ(::stat(file.c_str(), &stub), 0);
  EXPECT_EQ(stub.st_size, 0);
  EXPECT_EQ(stub.st_uid, kOtherUser);
  EXPECT_EQ(stub.st_gid, kOtherGroup);
  EXPECT_EQ(stub.st_mode & 07777, 0640u);
  EXPECT_EQ(stub.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(stub.st_atim.tv_nsec, before.st_atim.tv_nsec);
  EXPECT_EQ(LocalTimeOfDay(stub.st_mtime), 12344);
  // Its owner opens it for writing, from a directory it may search.
  const int directory = ::open((tree_ + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  OtherUserChild owner([directory] {
    const int fd = ::openat(directory, "f1", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
  EXPECT_EQ(owner.Result(), 0);
  owner.Finish();
  ::close(directory);
}

// A path too long for the 512 bytes of a stub: the file is kept and said
// to be (BS-16), and the job does not end in plain success.
TEST_F(MigrationKeepsTest, AFileNoStubCanTakeEndsTheJobWithErrors) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  const std::string deep = "a/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  fs::create_directories(tree_ + "/" + deep);
  const std::string long_name = deep + "/" + std::string(100, 'g');
  std::ofstream(tree_ + "/" + long_name) << "kept whole";
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_NE(Run("MA"), 0) << Output();
  const std::string output = Output();
  EXPECT_NE(output.find("BS-16"), std::string::npos) << output;
  EXPECT_TRUE(Says("BS-52")) << output;
  EXPECT_TRUE(Says("could not remove <1> data sets")) << output;
  EXPECT_NE(output.find(Ended("MA") + "APBU-33"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(tree_ + "/" + long_name), "kept whole");
  EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 3)) << output;
}

// On a file system that can neither trade two names nor rename one without
// replacing another (some FUSE and network file systems; a preloaded rename
// stands in for one), a name could only be taken outright, over whatever a
// program saved there after the last look. So no file is stubbed or
// deleted: each stays whole under its name, with no file of the service's
// beside it, named with the reason, and the job ends with errors. Where
// names can be traded, the next migration takes them. By stubs and by
// deletion.
TEST_F(MigrationKeepsTest, WhereNamesCannotBeTradedNoFileIsRemoved) {
  for (const bool stubs : {false, true}) {
    SCOPED_TRACE(stubs ? "stubs" : "deletion");
    std::string file;
    struct stat before = {};
    ASSERT_NO_FATAL_FAILURE(ArchiveTree(stubs, "a/f1", &file, &before));
    const std::string tree = fs::canonical(tree_).string();
    // Under the sanitizers the preloaded library comes first.
    EXPECT_NE(Run("MA", {std::string("LD_PRELOAD=") + ORV_NO_RENAME_FLAGS_PRELOAD,
                         "ASAN_OPTIONS=verify_asan_link_order=0", "ORV_TEST_NO_RENAME_FLAGS=" + tree}),
              0)
        << Output();
    EXPECT_EQ(ClosingLine("MA"), MigrationLine(0, 0)) << Output();
    EXPECT_TRUE(Says(stubs ? "BS-16" : "BS-17")) << Output();
    EXPECT_TRUE(Says("The file system cannot trade two names, or rename a file without replacing another")) << Output();
    EXPECT_FALSE(Says("Reading or writing the data set failed")) << Output();
    EXPECT_TRUE(Says("could not remove <3> data sets")) << Output();
    const std::map<std::string, std::string> left = Tree();
    EXPECT_EQ(left.size(), originals_.size());
    for (const auto& [name, bytes] : originals_) {
      EXPECT_TRUE(left.count(name) != 0 && left.at(name) == bytes) << name;
    }
    struct stat after = {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    ASSERT_EQ(Run("MA"), 0) << Output() << Log();
    EXPECT_EQ(ClosingLine("MA"), stubs ? MigrationLine(0, 3) : MigrationLine(3, 0)) << Output();
  }
}

// The free share that starts a rotation's migration is the one df shows:
// free to the users out of what they can hold, the blocks kept for the
// super-user being neither. On a file system that keeps half its blocks,
// the threshold lies between that share and the share of all blocks: no
// file is removed, and BS-49 quotes df's figure.
TEST_F(MigrationKeepsTest, TheFreeShareIsTheOneDfShows) {
  const std::string tree = scratch_.File("ext4");
  if (!MountPrivateExt4(scratch_.File("ext4.img"), tree, 16, 50)) {
    GTEST_SKIP() << "no private ext4 file system can be made here";
  }
  struct Unmount {
    std::string directory;
    ~Unmount() { UnmountPrivate(directory); }
  } unmount{tree};
  auto shares = [&](uint32_t* df, uint32_t* of_all) {
    struct statvfs vfs = {};
    ASSERT_EQ(::statvfs(tree.c_str(), &vfs), 0);
    const uint64_t users = vfs.f_blocks - vfs.f_bfree + vfs.f_bavail;
    *df = static_cast<uint32_t>(vfs.f_bavail * 100 / users);
    *of_all = static_cast<uint32_t>(vfs.f_bavail * 100 / vfs.f_blocks);
  };
  uint32_t df = 0, of_all = 0;
  ASSERT_NO_FATAL_FAILURE(shares(&df, &of_all));
  ASSERT_GE(df, of_all + 20) << "half the blocks are the super-user's";
  Settings settings;
  settings.tree = tree;
  settings.perform_migration = true;
  settings.rotation_operation = "AA";
  // Migration runs while the free share is at most 100 less the level.
  settings.free_space_level = static_cast<uint8_t>(100 - (df + of_all) / 2);
  ASSERT_NO_FATAL_FAILURE(Install(settings));
  ASSERT_NO_FATAL_FAILURE(shares(&df, &of_all));
  ASSERT_EQ(Run("CC"), 0) << Output() << Log();
  EXPECT_TRUE(Says("BS-49")) << Output();
  EXPECT_TRUE(Says("<" + std::to_string(df) + "> percent of the volume is free")) << Output();
  EXPECT_EQ(Tree().size(), 3u);
}

}  // namespace
}  // namespace orv::test
