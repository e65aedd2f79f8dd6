#include "platform/share_mode.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "platform/errors.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/time_bound.h"

namespace orv::platform {
namespace {

// A child process with its stdin and stdout on pipes.
test::ChildOptions Pipes() {
  test::ChildOptions options;
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  return options;
}

class Child : public test::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& args) : ChildProcess(args, Pipes()) {}
  // Closes the child's stdin (which ends a holder) and returns its exit code.
  int Finish() {
    CloseInput();
    return Wait();
  }
};

struct Mode {
  FileAccess access;
  FileShare share;
  const char* access_arg;
  const char* share_arg;
};

constexpr Mode kModes[] = {
    {FileAccess::kRead, FileShare::kDenyNone, "r", "none"},
    {FileAccess::kWrite, FileShare::kDenyNone, "w", "none"},
    {FileAccess::kReadWrite, FileShare::kDenyNone, "rw", "none"},
    {FileAccess::kRead, FileShare::kDenyWrite, "r", "write"},
    {FileAccess::kWrite, FileShare::kDenyWrite, "w", "write"},
    {FileAccess::kReadWrite, FileShare::kDenyWrite, "rw", "write"},
    {FileAccess::kRead, FileShare::kExclusive, "r", "all"},
    {FileAccess::kWrite, FileShare::kExclusive, "w", "all"},
    {FileAccess::kReadWrite, FileShare::kExclusive, "rw", "all"},
};

// Whether a second open is admitted while the first is held: '+' admitted,
// '-' refused. A second open passes when the first denies none of its access
// and it denies none of the first's access.
//
//                                    second: deny none   deny write  exclusive
//                                            r  w  rw    r  w  rw    r  w  rw
constexpr const char* kMatrix[] = {
    /* first r  / deny none  */ "+++ +++ ---",
    /* first w  / deny none  */ "+++ --- ---",
    /* first rw / deny none  */ "+++ --- ---",
    /* first r  / deny write */ "+-- +-- ---",
    /* first w  / deny write */ "+-- --- ---",
    /* first rw / deny write */ "+-- --- ---",
    /* first r  / exclusive  */ "--- --- ---",
    /* first w  / exclusive  */ "--- --- ---",
    /* first rw / exclusive  */ "--- --- ---",
};

bool Admitted(int first, int second) { return kMatrix[first][second + second / 3] == '+'; }

std::string ModeName(int i) {
  return std::string(kModes[i].access_arg) + "/" + kModes[i].share_arg;
}

ShareOpenResult Open(const std::string& path, int i, int flags = 0) {
  return OpenWithShare(path, flags, 0600, kModes[i].access, kModes[i].share);
}

std::string ChildPath() { return test::TestProgram("share_holder_child"); }

std::vector<std::string> ChildArgs(const char* verb, const std::string& path, int mode) {
  return {ChildPath(), verb, path, kModes[mode].access_arg, kModes[mode].share_arg};
}

// The targets of the open descriptors of a process.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> files;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* entry = readdir(d)) {
    char target[4096];
    std::string link = dir + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0) files.emplace_back(target, n);
  }
  closedir(d);
  return files;
}

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("DATA.DAT");
    int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    close(fd);
  }

  void ExpectConflict(const ShareOpenResult& r) {
    EXPECT_EQ(r.fd, -1);
    EXPECT_TRUE(r.share_conflict);
    EXPECT_EQ(r.error, kErrAccess);
    EXPECT_EQ(CurrentErrno(), kErrAccess);
  }

  test::ScratchDir dir_;
  std::string path_;
};

TEST_F(ShareModeTest, MatrixWithinOneProcess) {
  for (int first = 0; first < 9; ++first) {
    ShareOpenResult held = Open(path_, first);
    ASSERT_GE(held.fd, 0) << ModeName(first);
    for (int second = 0; second < 9; ++second) {
      SCOPED_TRACE(ModeName(first) + " then " + ModeName(second));
      ShareOpenResult r = Open(path_, second);
      if (Admitted(first, second)) {
        EXPECT_GE(r.fd, 0);
        EXPECT_EQ(r.error, 0u);
      } else {
        ExpectConflict(r);
      }
      CloseShared(r.fd);
    }
    CloseShared(held.fd);
  }
}

TEST_F(ShareModeTest, MatrixAcrossProcesses) {
  for (int first = 0; first < 9; ++first) {
    Child holder(ChildArgs("hold", path_, first));
    ASSERT_GT(holder.pid(), 0);
    ASSERT_EQ(holder.ReadLine(), "ok") << ModeName(first);
    for (int second = 0; second < 9; ++second) {
      SCOPED_TRACE(ModeName(first) + " then " + ModeName(second));
      ShareOpenResult r = Open(path_, second);
      if (Admitted(first, second)) {
        EXPECT_GE(r.fd, 0);
      } else {
        ExpectConflict(r);
      }
      CloseShared(r.fd);
    }
    EXPECT_EQ(holder.Finish(), 0);
  }
}

// Readers keep the files open everywhere; one process takes the lock file
// and switches its files to read/write denying write; others keep reading
// but can neither take the lock nor switch a file.
TEST_F(ShareModeTest, UpdateBracketAmongReaders) {
  constexpr int kReader = 0;   // r / deny none
  constexpr int kUpdater = 5;  // rw / deny write
  const std::string lock_path = dir_.File("TMPCDOVC.lck");

  Child reader(ChildArgs("hold", path_, kReader));
  ASSERT_EQ(reader.ReadLine(), "ok");

  ShareOpenResult lock = OpenWithShare(lock_path, O_CREAT, 0600, FileAccess::kReadWrite,
                                       FileShare::kDenyWrite);
  ASSERT_GE(lock.fd, 0);
  ShareOpenResult file = Open(path_, kUpdater);
  ASSERT_GE(file.fd, 0);

  // The lock file refuses a second opener in this process and in others.
  ExpectConflict(OpenWithShare(lock_path, O_CREAT, 0600, FileAccess::kReadWrite,
                               FileShare::kDenyWrite));
  for (auto [path, mode, expected] :
       {std::tuple{lock_path, kUpdater, "conflict"}, std::tuple{path_, kUpdater, "conflict"},
        std::tuple{path_, kReader, "ok"}}) {
    Child other(ChildArgs("try", path, mode));
    EXPECT_EQ(other.ReadLine(), expected) << path << " " << ModeName(mode);
    EXPECT_EQ(other.Finish(), 0);
  }

  CloseShared(file.fd);
  CloseShared(lock.fd);
  Child next(ChildArgs("try", lock_path, kUpdater));
  EXPECT_EQ(next.ReadLine(), "ok");
  EXPECT_EQ(reader.Finish(), 0);
}

// A refused open leaves no descriptor, no published sharing and no
// truncated file behind.
TEST_F(ShareModeTest, RefusedOpenLeavesNothingBehind) {
  ShareOpenResult reader = Open(path_, 0);  // r / deny none
  ASSERT_GE(reader.fd, 0);
  const size_t fds_before = OpenFiles(getpid()).size();

  ExpectConflict(Open(path_, 6));                 // r / exclusive: would deny our reader
  ExpectConflict(OpenWithShare(path_, O_TRUNC, 0, FileAccess::kReadWrite,
                               FileShare::kExclusive));
  EXPECT_EQ(OpenFiles(getpid()).size(), fds_before);

  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4) << "a refused open truncated the file";

  // Had the refused exclusive opens kept their bytes, a writer would be
  // refused now.
  ShareOpenResult writer = OpenWithShare(path_, O_TRUNC, 0, FileAccess::kWrite,
                                         FileShare::kDenyNone);
  ASSERT_GE(writer.fd, 0);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  CloseShared(writer.fd);
  CloseShared(reader.fd);
}

TEST_F(ShareModeTest, KilledHolderReleasesAtOnce) {
  Child holder(ChildArgs("hold", path_, 8));  // rw / exclusive
  ASSERT_EQ(holder.ReadLine(), "ok");
  ExpectConflict(Open(path_, 0));
  holder.Kill();
  ShareOpenResult r = Open(path_, 8);
  EXPECT_GE(r.fd, 0);
  CloseShared(r.fd);
}

TEST_F(ShareModeTest, OtherOpenFailuresAreNotConflicts) {
  struct Case {
    std::string path;
    int flags;
    FileAccess access;
    uint32_t error;
  } cases[] = {
      {dir_.File("MISSING.DAT"), 0, FileAccess::kRead, kErrNoEnt},
      {dir_.path(), 0, FileAccess::kReadWrite, kErrIsDir},
      {path_, O_CREAT | O_EXCL, FileAccess::kReadWrite, kErrExist},
      {path_, O_TRUNC, FileAccess::kRead, kErrInval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ShareOpenResult r = OpenWithShare(c.path, c.flags, 0600, c.access, FileShare::kDenyNone);
    EXPECT_EQ(r.fd, -1);
    EXPECT_FALSE(r.share_conflict);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(CurrentErrno(), c.error);
  }
}

// A real permission error is access denied too, but never a share conflict.
// Root passes every permission check, so as root the open is made by a child
// that first drops to an unprivileged user.
TEST_F(ShareModeTest, PermissionErrorIsNotAConflict) {
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  if (geteuid() != 0) {
    ShareOpenResult r = Open(path_, 0);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(r.error, kErrAccess);
    EXPECT_FALSE(r.share_conflict);
    return;
  }
  Child child(ChildArgs("nobody", path_, 0));
  EXPECT_EQ(child.ReadLine(), "error 13");
  EXPECT_EQ(child.Finish(), 0);
}

// A spawned program inherits neither the descriptor nor its sharing.
TEST_F(ShareModeTest, SpawnedChildInheritsNothing) {
  ShareOpenResult held = Open(path_, 8);  // rw / exclusive
  ASSERT_GE(held.fd, 0);
  const std::string other = dir_.File("OTHER.DAT");
  ASSERT_EQ(close(open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);

  Child child(ChildArgs("hold", other, 0));
  ASSERT_EQ(child.ReadLine(), "ok");  // the child has gone through exec
  for (const std::string& file : OpenFiles(child.pid())) EXPECT_NE(file, path_);

  CloseShared(held.fd);
  ShareOpenResult again = Open(path_, 8);
  EXPECT_GE(again.fd, 0) << "the child kept the sharing alive";
  CloseShared(again.fd);
  EXPECT_EQ(child.Finish(), 0);
}

// Racing exclusive openers never hold the file together: threads of one
// process, and processes adding to a counter in the file without losing a
// step.
TEST_F(ShareModeTest, RacingExclusiveOpenersNeverOverlap) {
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        ShareOpenResult r = Open(path_, 8);
        if (r.fd < 0) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        holders.fetch_sub(1);
        CloseShared(r.fd);
      }
    });
  }
  test::RunWithin([&] {
    for (std::thread& t : threads) t.join();
  });
  EXPECT_EQ(overlaps.load(), 0);

  const std::string counter = dir_.File("COUNTER");
  ASSERT_EQ(close(open(counter.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  constexpr int kProcesses = 4;
  constexpr int kSteps = 200;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(
        std::make_unique<Child>(std::vector<std::string>{ChildPath(), "count", counter,
                                                         std::to_string(kSteps)}));
  }
  for (auto& child : children) {
    EXPECT_EQ(child->ReadLine(), "done");
    EXPECT_EQ(child->Finish(), 0);
  }
  char text[32] = {};
  int fd = open(counter.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GT(read(fd, text, sizeof(text) - 1), 0);
  close(fd);
  EXPECT_EQ(std::atol(text), kProcesses * kSteps);
}

}  // namespace
}  // namespace orv::platform
