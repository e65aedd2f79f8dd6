// orvshow on a tree that cannot be read whole: links are neither counted
// nor followed (a loop ends nothing), a directory it may not read is named,
// the rest is counted, and the exit code says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OrvshowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream description(scratch_.File("desc.txt"));
    description << "library LIB rotation hanoi first-set 100\n"
                   "target-service 1 tsa TSA ts SRV default-login 1\n"
                   "volume 1 service 1 resource DATA: history history/DATA\n"
                   "history 1\n";
    description.close();
    ChildOptions options;
    options.stderr_file = scratch_.File("orvinst.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config")};  // the user's own configuration
    ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("desc.txt")}, options);
    ASSERT_EQ(tool.Wait(30000), 0) << ReadAll(scratch_.File("orvinst.err"));
    // Four regular files, a link to one of them, a link loop, and a
    // directory holding a fifth file.
    fs::create_directories(tree_ + "/sub");
    fs::create_directories(tree_ + "/closed");
    for (const char* name : {"a", "b", "sub/c", "sub/d", "closed/e"}) {
      std::ofstream(tree_ + "/" + name) << name;
    }
    fs::create_symlink(tree_ + "/a", tree_ + "/link-to-a");
    fs::create_symlink("loop", tree_ + "/loop");
    fs::create_directory_symlink(tree_, tree_ + "/sub/up");
  }

  // orvshow's exit code; its output in `output_`. Run as the unprivileged
  // user when this process is the super-user, so that a directory's mode
  // binds it.
  int Show() {
    const std::string code_file = scratch_.File("code.txt");
    fs::remove(code_file);
    EXPECT_TRUE(RunUnprivileged(
        [&] {
          ChildOptions options;
          options.stdout_file = scratch_.File("out.txt");
          options.stderr_file = scratch_.File("err.txt");
          ChildProcess tool({ORV_ORVSHOW_PROGRAM, installation_, "[TSA]SRV/DATA:",
                             installation_ + "/history/DATA", tree_},
                            options);
          std::ofstream(code_file) << tool.Wait(30000);
        },
        {scratch_.path()}));
    output_ = ReadAll(scratch_.File("out.txt")) + ReadAll(scratch_.File("err.txt"));
    const std::string code = ReadAll(code_file);
    return code.empty() ? -1 : std::stoi(code);
  }

  ScratchDir scratch_;
  std::string installation_ = scratch_.File("inst");
  std::string tree_ = scratch_.File("tree");
  std::string output_;
};

TEST_F(OrvshowTest, CountsRegularFilesAndNamesWhatItCannotRead) {
  // Readable whole: the five files, no link.
  EXPECT_EQ(Show(), 0) << output_;
  EXPECT_NE(output_.find("files in the tree: 5 (they differ)"), std::string::npos) << output_;

  ASSERT_EQ(::chmod((tree_ + "/closed").c_str(), 0), 0);
  EXPECT_EQ(Show(), 1) << output_;
  EXPECT_NE(output_.find("cannot read " + tree_ + "/closed: Permission denied"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("files in the tree: 4 in what could be read (1 place could not be read)"),
            std::string::npos)
      << output_;
  ::chmod((tree_ + "/closed").c_str(), 0755);
}

// A damaged message file is named first, with what to do, and the exit code
// says that something could not be read; no status report is printed in
// the middle of the records.
TEST_F(OrvshowTest, NamesAMessageFileItCannotReadAndExitsOne) {
  const std::string index = installation_ + "/KSTRNDX.RSF";
  const std::string data = installation_ + "/KSTRDAT.RSF";
  ASSERT_TRUE(fs::exists(index) && fs::exists(data));
  fs::copy_file(index, scratch_.File("index.keep"));
  fs::copy_file(data, scratch_.File("data.keep"));
  struct Case {
    const char* damage;
    std::function<void()> make;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"data file gone", [&] { fs::remove(data); }, data + " is missing"},
      {"index file gone", [&] { fs::remove(index); }, index + " is missing"},
      {"both gone", [&] { fs::remove(index), fs::remove(data); },
       index + " is missing; " + data + " is missing"},
      {"data file empty", [&] { fs::resize_file(data, 0); },
       "CT-36; DB-21 An attempt to open the <Resource File> file <"},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(Show(), 1) << c.damage << "\n" << output_;
    EXPECT_EQ(output_.rfind("-- the message file cannot be read: " + c.named, 0), 0u)
        << c.damage << "\n" << output_;
    EXPECT_NE(output_.find("copy both files back into the installation"), std::string::npos)
        << c.damage << "\n" << output_;
    EXPECT_EQ(output_.find("DESCRIPTION:"), std::string::npos) << c.damage << "\n" << output_;
    // The records are still printed.
    EXPECT_NE(output_.find("-- volume records"), std::string::npos) << c.damage << "\n" << output_;
    fs::remove(index);
    fs::remove(data);
    fs::copy_file(scratch_.File("index.keep"), index);
    fs::copy_file(scratch_.File("data.keep"), data);
  }
  EXPECT_EQ(Show(), 0) << output_;
}

}  // namespace
}  // namespace orv::test
