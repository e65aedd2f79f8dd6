// Resources of the windowed programs from their built files: the round trip
// from the source through rsc_build to the lookups, damaged files, and the
// family's library in the program's directory or else the program's own
// resource file at start-up.
#include "guilib/resource_file_source.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "database/messages/gui_records.h"
#include "database/messages/resource_file.h"
#include "engine/ct_engine.h"
#include "guilib/suite_app.h"
#include "platform/msgbox/orvmsg.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/program_messages.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error, so a message built from
// build.err is then simply blank.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs rsc_build with the arguments; its exit code.
int RunBuild(const test::ScratchDir& scratch, const std::vector<std::string>& args) {
  // The builder's output goes to files in `scratch`, so a caller whose check fails can show
  // build.err. A builder that could not be started gives -1, which fails the callers' comparison
  // with 0 just as a failing exit code does.
  test::ChildOptions options;
  options.stdout_file = scratch.File("build.out");
  options.stderr_file = scratch.File("build.err");
  std::vector<std::string> argv{ORV_RSC_BUILD};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess child(argv, options);
  return child.started() ? child.Wait() : -1;
}

std::string WriteSource(const test::ScratchDir& scratch, const std::string& name, const std::string& text) {
  const std::string path = scratch.File(name);
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before the path is handed to the builder.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Strings 17133 and 17134 have the same ids in the program's own source further down but other
// texts, so the text found tells which file answered. String 40 is in this source alone. The menu
// and the accelerators share id 17000, so a lookup must go by type as well as id.
constexpr const char* kLibrarySource = R"(string 17133 "library.hlp"
string 17134 "library.ini"
string 40 "Forty"
dialog 41 5 6 100 50 caption="Settings" font="DejaVu Sans" size=8
  control EDIT 1001 4 4 60 12 style=WS_CHILD|WS_VISIBLE|WS_TABSTOP
end
menu 17000
  popup "&File"
    item 37016 "E&xit"
  end
end
accelerators 17000
  vkey 0x74 37016
end
bitmap 42 3 1
  colour "." 192 192 192
  colour "k" 0 0 0
  colour "r" 16 32 48
  row ".kr"
end
)";

// Starts the record engine for the lookups of a test (unless it runs).
class EngineRunning {
 public:
  // A node size of 0 is taken to mean that the engine is not running; otherwise CT_Init is not
  // called. `started_` is true only if this object's own CT_Init succeeded, so the destructor
  // leaves an engine started elsewhere alone. Tests declare this before the library they open, so
  // the library is destroyed while the engine still runs.
  EngineRunning() : started_(CT_NodeSize() == 0 && CT_Init(3, 132, 4) == 0) {}
  ~EngineRunning() {
    if (started_) CT_ReleaseTables();
  }

 private:
  bool started_;
};

class ResourceFileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    // The library is built into the same directory that holds its source and the builder's output.
    // A failed build ends SetUp with a fatal failure, and the test body is then not run.
    ASSERT_EQ(RunBuild(scratch_, {"--gui-library", scratch_.path(),
                                  WriteSource(scratch_, "library.txt", kLibrarySource)}),
              0)
        << ReadAll(scratch_.File("build.err"));
  }
  test::ScratchDir scratch_;
};

TEST_F(ResourceFileSourceTest, BuiltLibraryAnswersWhatTheSourceSays) {
  EngineRunning engine;
  std::unique_ptr<CResourceFileSource> library = OpenFamilyResourceLibrary(scratch_.path());
  ASSERT_NE(library, nullptr);
  std::string text;
  ASSERT_TRUE(library->LoadString(40, &text));
  EXPECT_EQ(text, "Forty");
  EXPECT_FALSE(library->LoadString(41, &text));  // a dialog, not a string

  gui::DialogTemplate dialog;
  ASSERT_TRUE(library->LoadDialog(41, &dialog));
  EXPECT_EQ(dialog.caption, "Settings");
  EXPECT_EQ(dialog.point_size, 8);
  ASSERT_EQ(dialog.items.size(), 1u);
  EXPECT_EQ(dialog.items[0].id, 1001u);
  EXPECT_EQ(dialog.items[0].cx, 60);

  gui::MenuTemplate menu;
  ASSERT_TRUE(library->LoadMenu(17000, &menu));
  ASSERT_EQ(menu.items.size(), 1u);
  EXPECT_EQ(menu.items[0].items.at(0).id, 37016u);

  gui::Bitmap bitmap;
  ASSERT_TRUE(library->LoadBitmap(42, &bitmap));
  EXPECT_EQ(bitmap.width, 3);
  EXPECT_EQ(bitmap.height, 1);
  // Each letter of the row ".kr" becomes one pixel with red in the highest of the three colour
  // bytes: "r" is 16 32 48, which is 0x10, 0x20, 0x30 and so 0x102030.
  EXPECT_EQ(bitmap.pixels, (std::vector<uint32_t>{0xC0C0C0, 0x000000, 0x102030}));
  EXPECT_FALSE(library->LoadBitmap(43, &bitmap));
}

// Reads the record through the resource file functions, not through CResourceFileSource, so a
// change of the stored layout shows up even if writer and reader change together.
TEST_F(ResourceFileSourceTest, StoredRecordAsWrittenOut) {
  EngineRunning engine;
  PathName* directory = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_ParseFullName(directory, platform::HostDirectoryToSystem(scratch_.path()).c_str()), 0);
  Status status;
  ResourceFile* file = RSC_NewNamedResourceFile(directory, kGuiResourceVersion, "KGUINDX", "KGUIDAT", &status);
  ASSERT_NE(file, nullptr);
  uint8_t* record = nullptr;
  uint32_t length = 0;
  ASSERT_FALSE(RSC_ReadRecord(file, kRscTypeGuiAccelerators, 17000, &record, &length));
  // Head: type 0x0203, 0, id 17000 (0x4268), data length 8, 0; then one
  // entry: FVIRTKEY, VK_F5 (0x74), command 37016 (0x9098).
  const std::vector<uint8_t> expected = {0x03, 0x02, 0x00, 0x00, 0x68, 0x42, 0x00, 0x00, 0x08, 0x00,
                                         0x00, 0x00, 0x01, 0x00, 0x74, 0x00, 0x98, 0x90, 0x00, 0x00};
  // Numbers are stored low byte first, so 17000 (0x4268) appears as 68 42. The length returned
  // covers the 12-byte head as well as the 8 bytes of data, 20 in all.
  EXPECT_EQ(std::vector<uint8_t>(record, record + length), expected);
  MEM_Free(record);
  DB_DeleteDatabase(file);
}

TEST_F(ResourceFileSourceTest, FamilyLibraryOfTheBuild) {
  EngineRunning engine;
  std::unique_ptr<CResourceFileSource> library = OpenFamilyResourceLibrary(ORV_RESOURCE_DIR);
  ASSERT_NE(library, nullptr);
  std::string text;
  ASSERT_TRUE(library->LoadString(kIdsHelpFileName, &text));
  EXPECT_EQ(text, "kestrali.hlp");
  gui::MenuTemplate menu;
  ASSERT_TRUE(library->LoadMenu(17000, &menu));
  EXPECT_EQ(menu.items.at(0).text, "&File");
}

TEST_F(ResourceFileSourceTest, OnlyTheGivenDirectoryIsLookedIn) {
  EngineRunning engine;
  test::ScratchDir empty;
  EXPECT_EQ(OpenFamilyResourceLibrary(empty.path()), nullptr);
  // The library one level up is not found either.
  fs::create_directory(scratch_.File("bin"));
  EXPECT_EQ(OpenFamilyResourceLibrary(scratch_.File("bin")), nullptr);
  // The directory holds a library but nothing built with --gui-program, and the library is not
  // accepted in place of program 2's own resources.
  EXPECT_EQ(OpenProgramResources(scratch_.path(), 2), nullptr);
}

// Random byte changes in a copy of the built files: opening and every
// lookup either work or fail, and the process goes on.
TEST_F(ResourceFileSourceTest, DamagedFilesAreRefusedCleanly) {
  EngineRunning engine;
  // Both files must be non-empty, because the positions to change are taken modulo their size.
  const std::string data = ReadAll(scratch_.File("KGUIDAT.RSF"));
  const std::string index = ReadAll(scratch_.File("KGUINDX.RSF"));
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(4242);
  for (int round = 0; round < 150; ++round) {
    test::ScratchDir copy;
    std::string d = data, x = index;
    // Rounds 0, 3, 6 and so on damage the index, 50 of the 150; the other 100 damage the data
    // file.
    std::string& target = round % 3 == 0 ? x : d;
    const int changes = 1 + int(random() % 8);
    // A position can come up twice, or a byte be replaced by its own value, so a round may alter
    // fewer than `changes` bytes.
    for (int i = 0; i < changes; ++i) target[random() % target.size()] = char(random());
    std::ofstream(copy.File("KGUIDAT.RSF"), std::ios::binary) << d;
    std::ofstream(copy.File("KGUINDX.RSF"), std::ios::binary) << x;
    std::unique_ptr<CResourceFileSource> library = OpenFamilyResourceLibrary(copy.path());
    // Refusing the files at opening is as good a result as failing in a lookup, and the lookups'
    // results are ignored for the same reason.
    if (library == nullptr) continue;
    std::string text;
    gui::DialogTemplate dialog;
    gui::MenuTemplate menu;
    gui::AcceleratorTable table;
    gui::Bitmap bitmap;
    for (gui::UINT id : {40u, 17133u, 17134u}) (void)library->LoadString(id, &text);
    (void)library->LoadDialog(41, &dialog);
    (void)library->LoadMenu(17000, &menu);
    (void)library->LoadAccelerators(17000, &table);
    (void)library->LoadBitmap(42, &bitmap);
  }
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Start-up: the library in the program's directory, else the own resources.

class ProgramTwo : public CSuiteApp {
 public:
  // The number must match the "2" given to --gui-program in SetUp. It is a base class member, so
  // it is set in the body and not in the initializer list.
  ProgramTwo() : CSuiteApp("two") { program_number_ = 2; }
};

class StartupResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    // Starting with no resource source makes the null checks at the end of the tests meaningful.
    gui::AfxSetResourceHandle(nullptr);
    const std::string own = WriteSource(sources_, "own.txt", "string 17133 \"own.hlp\"\nstring 17134 \"own.ini\"\n");
    ASSERT_EQ(RunBuild(sources_, {"--gui-program", "2", program_dir_.path(), own}), 0)
        << ReadAll(sources_.File("build.err"));
  }
  // Call this before InitInstance, which settles where the profile name comes from. Without the
  // call the program's directory holds only the program's own resources.
  void AddLibrary() {
    ASSERT_EQ(RunBuild(sources_, {"--gui-library", program_dir_.path(),
                                  WriteSource(sources_, "library.txt", kLibrarySource)}),
              0);
  }

  test::ScratchDir sources_;
  test::CapturedStatuses captured_;
  test::ProgramDirectory program_dir_;
};

TEST_F(StartupResourcesTest, WithoutTheLibraryTheProgramsOwnResourcesServe) {
  {
    ProgramTwo app;
    gui::CWnd main;
    ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 100, 100}, "main"));
    app.m_pMainWnd = &main;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.m_pszProfileName, "own.ini");
    // The help file name from string 17133 is joined to the program's directory, while the profile
    // name from string 17134 stays as it is.
    EXPECT_EQ(app.m_pszHelpFilePath, program_dir_.path() + "/own.hlp");
    // `main` is declared after `app` and so destroyed first; clearing the pointer keeps the
    // application from holding a destroyed window.
    app.m_pMainWnd = nullptr;
  }
  EXPECT_EQ(gui::AfxGetResourceHandle(), nullptr);  // gone with the application
}

TEST_F(StartupResourcesTest, TheLibraryReplacesTheOwnResources) {
  AddLibrary();
  {
    ProgramTwo app;
    gui::CWnd main;
    ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 100, 100}, "main"));
    app.m_pMainWnd = &main;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.m_pszProfileName, "library.ini");
    std::string text;
    // Only the library has string 40, so finding it shows that lookups really go through the
    // library.
    EXPECT_TRUE(gui::AfxLoadString(40, &text));
    // Leaving frees the library: the own resources are current again.
    app.OnExit();
    EXPECT_TRUE(gui::AfxLoadString(17134, &text));
    EXPECT_EQ(text, "own.ini");
    app.m_pMainWnd = nullptr;
  }
  // OnExit went back only as far as the program's own resources; the handle becomes null once the
  // application object is destroyed, hence the inner block.
  EXPECT_EQ(gui::AfxGetResourceHandle(), nullptr);
}

}  // namespace
}  // namespace orv
