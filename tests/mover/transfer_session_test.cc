// The transfer session over the virtual library and the target service of
// this computer; what it wrote is read back by an independent decoder.
#include "mover/transfer_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/md_codes.h"
#include "mover/catalogue_copies.h"
#include "runtime/byte_order.h"
#include "runtime/path_ops.h"
#include "service/app_codes.h"
#include "mover/target_client.h"
#include "tests/helpers/sha256.h"
#include "tests/helpers/write_lock_holder.h"
#include "tests/mover/round_trip_tree.h"
#include "tests/mover/transfer_fixture.h"

namespace orv {
namespace {

using test::MediumSession;
using test::CompareRestoredTree;
using test::MakeRoundTripTree;
using test::Pattern;
using test::Write;

void MakeFiles(const std::string& data, int count, size_t size) {
  for (int i = 0; i < count; ++i) {
    Write(data + "/f" + std::to_string(i), Pattern(size, static_cast<uint32_t>(i + 7)));
  }
}

class TransferSessionTest : public test::TransferFixture {
 protected:
  // DATA:locked holding `text`, write-locked by another process until
  // lock_->Release(); then the client session.
  void ConnectWithLockedFile(const std::string& text) {
    Write(f_.data + "/locked", text);
    lock_.emplace(f_.data + "/locked");
    ASSERT_TRUE(lock_->held());
    Connect();
  }
  std::optional<test::WriteLockHolder> lock_;

  // A session of four files written with the read-back still to come, whose
  // third entry says its data set lies 3 bytes further than it does (no
  // frame there); marked failed, as a copy that did not complete is, when
  // `failed`. The caller deletes the context and the session.
  TransferSession* SessionWithMisplacedEntry(bool failed) {
    Mount();
    MakeFiles(f_.data, 4, 3000);
    Connect();
    TransferSession* s =
        BS_NewSession(target_, volume_, 0, &op_, nullptr, pool_.get(), 3, 1, nullptr, nullptr);
    s->context = SI_NewContext();
    EXPECT_TRUE(BS_WriteSessionToMedia(s, nullptr).ok());
    EXPECT_EQ(SI_EntryCount(s->context), 5u);
    TransferEntry* entry = nullptr;
    EXPECT_TRUE(SI_GetEntry(s->context, &entry, 2).ok());
    if (entry != nullptr) {
      entry->offset += 3;
      if (failed) entry->mark = kBsEntryFailed;
      EXPECT_TRUE(SI_PutEntry(s->context, entry).ok());
    }
    return s;
  }

  // Restores every complete data set of the session into REST: through the
  // target service's restore calls; the names restored.
  std::set<std::string> Restore(const MediumSession& session) {
    std::set<std::string> restored;
    EXPECT_EQ(f_.Connect(), 0u);
    for (const test::MediumEntry& e : session.entries) {
      if (e.mark != 0) continue;
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(test::DataSetBytes(session, e, &bytes)) << e.name;
      size_t start = 0;
      EXPECT_TRUE(test::CharacteristicsEnd(bytes, &start)) << e.name;
      EXPECT_EQ(e.name.rfind("DATA:", 0), 0u) << e.name;
      const std::string relative = e.name.substr(5);
      if (relative.empty()) continue;  // the resource's root
      std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
      EXPECT_EQ(f_.Restore("REST:" + relative, stream, 70000), 0u) << e.name;
      restored.insert(relative);
    }
    f_.Release();
    return restored;
  }
};

TEST_F(TransferSessionTest, SmallTreeGoesOnTheMediumIsRecordedAndMarked) {
  Mount();
  mkdir((f_.data + "/dir").c_str(), 0755);
  Write(f_.data + "/dir/file", "contents");
  Write(f_.data + "/top", "t");
  Connect();
  Status status = Run();
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(medium[0].name, "SV1");
  EXPECT_EQ(medium[0].state, platform::kVtlSessionClosed);
  EXPECT_TRUE(medium[0].index_closed);
  ASSERT_EQ(medium[0].entries.size(), 4u);
  EXPECT_EQ(medium[0].declared, 4u);
  EXPECT_EQ(recorded_.size(), 4u);
  EXPECT_EQ(data_sets_, 2u);  // the prefix flag: files only
  std::set<std::string> restored = Restore(medium[0]);
  EXPECT_EQ(restored, (std::set<std::string>{"top", "dir", "dir/file"}));
  EXPECT_EQ(test::ReadText(rest_ + "/dir/file"), "contents");
  std::vector<std::string> marked = MarkedNames();
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/dir/file"), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/top"), marked.end());
}


TEST_F(TransferSessionTest, RoundTripOfAnOddTreeThroughTheTargetService) {
  Mount();
  MakeRoundTripTree(f_.data);
  Connect();
  Status status = Run(3);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_TRUE(Reported(kBsReadBackDone));
  EXPECT_TRUE(Reported(kOvsmLongDirectoryName));  // the part of the chain too deep for a path
  // The session's statistics carry the read-back: one read access, one
  // verify, and the bytes read back (at most what was written).
  const uint32_t written = LoadLe32(statistics_ + 4);
  EXPECT_EQ(LoadLe32(statistics_ + 12), 1u);                     // Read Accesses
  EXPECT_EQ(statistics_[16] | statistics_[17] << 8, 1);          // Total Verifies
  EXPECT_GT(LoadLe32(statistics_ + 20), 0u);                     // Bytes Read Last Access
  EXPECT_LE(LoadLe32(statistics_ + 20), written);
  double total_read = 0;
  std::memcpy(&total_read, statistics_ + 32, 8);
  EXPECT_EQ(total_read, static_cast<double>(LoadLe32(statistics_ + 20)));  // Total Bytes Read
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  const MediumSession& session = medium[0];
  EXPECT_EQ(session.state, platform::kVtlSessionClosed);
  EXPECT_TRUE(session.index_closed);
  EXPECT_EQ(session.declared, session.entries.size());
  EXPECT_EQ(recorded_.size(), session.entries.size());
  std::set<std::string> names;
  for (const test::MediumEntry& e : session.entries) {
    EXPECT_EQ(e.mark, 0) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
  }
  std::set<std::string> restored = Restore(session);
  size_t files = 0;
  const size_t compared = CompareRestoredTree(f_.data, rest_, restored, &files);
  EXPECT_GT(compared, 850u);
  // Every complete data set was marked, apart from the directories changed by the restore.
  std::vector<std::string> marked = MarkedNames();
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/sparse"), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), "/many/m600"), marked.end());
}

// The capacity rule on a medium of 4 MiB without early warning.
struct CapacityCase {
  const char* what;
  bool remaining_unknown;
  // name, size (negative: sparse, with 80 KiB of data spread over it)
  std::vector<std::pair<std::string, int64_t>> files;
  StatusCode result;
  std::vector<StatusCode> reported;  // each exactly once
  std::vector<std::string> recorded_files;
};

class CapacityTest : public TransferSessionTest, public ::testing::WithParamInterface<CapacityCase> {};

constexpr int64_t kCapacity = 4 << 20;

TEST_P(CapacityTest, RuleDecides) {
  const CapacityCase& c = GetParam();
  Mount(kCapacity, 0, c.remaining_unknown);
  for (const auto& [name, size] : c.files) {
    const std::string path = f_.data + "/" + name;
    if (name.find('/') != std::string::npos) mkdir((f_.data + "/" + name.substr(0, name.find('/'))).c_str(), 0755);
    if (size < 0) {
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_EQ(::ftruncate(fd, -size), 0);
      const std::string data = Pattern(16384, 5);
      for (int64_t k = 0; k < 5; ++k) {
        const off_t at = static_cast<off_t>((-size / 5) * k) & ~off_t{4095};
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
      }
      ::close(fd);
    } else {
      Write(path, Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size)));
    }
  }
  Connect();
  Status status = Run();
  EXPECT_EQ(status.code(), c.result) << c.what << std::hex << " got " << status.code();
  for (StatusCode code : c.reported) {
    EXPECT_EQ(std::count(reported_.begin(), reported_.end(), code), 1) << c.what << std::hex << code;
  }
  std::vector<std::string> files;
  for (const test::Recorded& r : recorded_) {
    if (!r.children) files.push_back(r.path);
  }
  EXPECT_EQ(files, c.recorded_files) << c.what;
  // The session closed with its index whatever was left over.
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u) << c.what;
  EXPECT_EQ(medium[0].state, platform::kVtlSessionClosed) << c.what;
  EXPECT_TRUE(medium[0].index_closed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapacityTest,
    ::testing::Values(
        CapacityCase{"files that do not fit: BS-12 once, BS-7",
                     false,
                     {{"a1", 3 << 20}, {"a2", 3 << 20}, {"a3", 2 << 20}, {"small", 100}},
                     kBsFilesSkipped,
                     {kBsFileDoesNotFit},
                     {"/a1", "/small"}},
        CapacityCase{"unknown remaining capacity: the free space less the catalogue",
                     true,
                     {{"a1", 3 << 20}, {"a2", 3 << 20}, {"small", 100}},
                     kBsFilesSkipped,
                     {kBsFileDoesNotFit},
                     {"/a1", "/small"}},
        CapacityCase{"a directory that does not fit ends the session: BS-6",
                     false,
                     {{"a1", kCapacity - 7000}, {"sub/x", 10}},
                     kBsMediumFull,
                     {},
                     {"/a1"}},
        CapacityCase{"a data set larger than the medium: BS-9, left out",
                     false,
                     {{"huge", kCapacity + 1}, {"small", 100}},
                     0,
                     {kBsLargerThanMedium},
                     {"/small"}},
        CapacityCase{"sparse files far larger than the medium take only their data's room",
                     false,
                     {{"sparse", -(int64_t{1} << 32)}, {"sparse2", -(kCapacity * 4)}, {"small", 100}},
                     0,
                     {},
                     {"/small", "/sparse", "/sparse2"}}));

// Makes a copy of the catalogue files of DATA:<directory> matching pattern.
Status CopyCatalogue(test::TransferFixture* t, const std::vector<std::string>& directory,
                     const char* pattern, uint32_t kind, CatalogueOperation* op) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(path, 2);
  PATH_SetRoot(path);
  for (const std::string& d : directory) PATH_Append(path, d.c_str());
  PATH_Append(path, pattern);
  CatalogueCopy* copy = BS_NewCatalogueCopy(t->Target(), path, t->Volume(), op, nullptr, t->Pool(),
                                            kind, nullptr, nullptr);
  Status status = BS_RunCatalogueCopy(copy);
  BS_DeleteCatalogueCopy(copy);
  EXPECT_STREQ(PATH_Text(path), ("/" + directory[0] + "/" + directory[1] + "/" + pattern).c_str());
  PATH_Delete(path);
  return status;
}

TEST_F(TransferSessionTest, SpanningAtTheEarlyWarningClosesTheSessionWithItsIndexAndCatalogues) {
  // The warning zone starts after 4 MiB: the tree's data runs into it.
  Mount(8 << 20, 4 << 20);
  for (int i = 0; i < 10; ++i) {
    Write(f_.data + "/f" + std::to_string(i), Pattern(600000, static_cast<uint32_t>(i)));
  }
  mkdir((f_.data + "/cat").c_str(), 0755);
  mkdir((f_.data + "/cat/db").c_str(), 0755);
  Write(f_.data + "/cat/db/AVNX.OVC", "index");
  Connect();
  op_.select_for_transfer = [](void*, PathName* path, uint32_t, bool, const DateTime*,
                               const DateTime*, bool, bool* take) -> Status {
    *take = std::strncmp(PATH_Text(path), "/cat", 4) != 0;
    return nullptr;
  };
  Status status = Run();
  ASSERT_TRUE(STATUS_HasCode(status.get(), kBsMediumFull)) << std::hex << status.code() << " " << (status ? status->next ? status->next->code : 0 : 0);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMdEarlyWarning));
  CatalogueOperation catalogue;
  catalogue.volume_session_name = "DH1";
  ASSERT_TRUE(CopyCatalogue(this, {"cat", "db"}, "AV*.OVC", kCatalogueVolume, &catalogue).ok());

  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 2u);
  const MediumSession& sv = medium[0];
  EXPECT_EQ(sv.state, platform::kVtlSessionClosed);
  EXPECT_TRUE(sv.index_closed);
  ASSERT_GE(sv.entries.size(), 3u);
  // The cut data set is the last entry, marked failed; it is neither
  // recorded nor marked; every complete one is both.
  EXPECT_EQ(sv.entries.back().mark, 1);
  const std::string cut = sv.entries.back().name.substr(5);
  std::vector<std::string> marked = MarkedNames();
  EXPECT_EQ(std::find(marked.begin(), marked.end(), "/" + cut), marked.end());
  size_t complete = 0;
  for (const test::MediumEntry& e : sv.entries) complete += e.mark == 0 ? 1 : 0;
  EXPECT_EQ(recorded_.size(), complete);
  for (const test::Recorded& r : recorded_) {
    EXPECT_NE(r.path, "/" + cut);
    EXPECT_NE(std::find(marked.begin(), marked.end(), r.path), marked.end()) << r.path;
  }
  std::set<std::string> restored = Restore(sv);
  EXPECT_EQ(restored.count(cut), 0u);
  for (const std::string& name : restored) {
    if (name.empty() || name[0] != 'f') continue;
    EXPECT_EQ(test::Sha256OfFile(f_.data + "/" + name), test::Sha256OfFile(rest_ + "/" + name));
  }
  // The catalogue session went into the warning zone as well, closed.
  EXPECT_EQ(medium[1].name, "DH1");
  EXPECT_EQ(medium[1].state, platform::kVtlSessionClosed);
  EXPECT_TRUE(volume_->end_warning);
}

TEST_F(TransferSessionTest, CatalogueSessionsHoldTheFilesAfterEveryDirectoryAboveThem) {
  Mount();
  mkdir((f_.data + "/inst").c_str(), 0755);
  mkdir((f_.data + "/inst/db").c_str(), 0755);
  for (const char* name : {"AVNX.OVC", "AVPA.OVC", "ASNX.OVC", "ASDB.OVC", "ASLONG.OVC", "other"}) {
    Write(f_.data + "/inst/db/" + name, std::string("bytes of ") + name);
  }
  mkdir((f_.data + "/inst/db/AVSUB.OVC").c_str(), 0755);  // a directory is not copied
  Connect();
  CatalogueOperation op;
  op.volume_session_name = "DH7";
  op.set_session_name = "DC7";
  op.own_target = target_;
  ASSERT_TRUE(CopyCatalogue(this, {"inst", "db"}, "AV*.OVC", kCatalogueVolume, &op).ok());
  ASSERT_TRUE(CopyCatalogue(this, {"inst", "db"}, "AS??.OVC", kCatalogueSet, &op).ok());
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 2u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"DH7", {"DATA:", "DATA:inst", "DATA:inst/db", "DATA:inst/db/AVNX.OVC", "DATA:inst/db/AVPA.OVC"}},
      {"DC7", {"DATA:", "DATA:inst", "DATA:inst/db", "DATA:inst/db/ASDB.OVC", "DATA:inst/db/ASNX.OVC"}}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(medium[i].name, expected[i].first);
    EXPECT_EQ(medium[i].state, platform::kVtlSessionClosed);
    std::vector<std::string> names;
    for (const test::MediumEntry& e : medium[i].entries) names.push_back(e.name);
    std::vector<std::string> files(names.begin() + 3, names.end());
    std::sort(files.begin(), files.end());
    names.resize(3);
    names.insert(names.end(), files.begin(), files.end());
    EXPECT_EQ(names, expected[i].second) << expected[i].first;
    EXPECT_EQ(medium[i].data_sets, 2u);  // the files
  }
  std::set<std::string> restored = Restore(medium[0]);
  EXPECT_EQ(test::ReadText(rest_ + "/inst/db/AVNX.OVC"), "bytes of AVNX.OVC");
  // Nothing of a catalogue copy is marked backed up.
  std::vector<std::string> marked = MarkedNames();
  EXPECT_EQ(std::find(marked.begin(), marked.end(), "/inst/db/AVNX.OVC"), marked.end());
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A write that fails, or meets the hard end, in the middle of the data: the
// session does not count, nothing is recorded and nothing is marked; the
// next run takes every file again.
class FailedWriteTest : public TransferSessionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FailedWriteTest, LeavesNoMarksAndNoHistory) {
  Mount();
  MakeFiles(f_.data, 6, 100000);
  platform::VtlFault fault;
  fault.command = "write";
  fault.block = 256;  // the third transfer block
  fault.code = GetParam();
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  Connect();
  Status status = Run(3);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(STATUS_HasCode(status.get(), kBsMediumFull));
  EXPECT_TRUE(recorded_.empty());
  std::vector<std::string> marked = MarkedNames();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(Contains(marked, "/f" + std::to_string(i))) << i;
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(medium[0].state, platform::kVtlSessionDiscarded);
  op_.session_name = "SV2";
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(recorded_.size(), 7u);
  marked = MarkedNames();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Contains(marked, "/f" + std::to_string(i))) << i;
}

INSTANTIATE_TEST_SUITE_P(InjectedAndHardEnd, FailedWriteTest,
                         ::testing::Values(0u, static_cast<uint32_t>(kMdEndOfMedium)));

// A block stored corrupt: the read-back names the damage (the record that
// fails its check, its block) before the data set it belongs to, and fails
// the session (BS-4). That data set is neither recorded nor marked; the
// others, in front of the damage and behind it, read back and are both.
TEST_F(TransferSessionTest, CorruptBlockFoundByTheReadBackIsNamedWithItsDataSet) {
  Mount();
  MakeFiles(f_.data, 6, 100000);
  platform::VtlFault fault;
  fault.command = "corrupt";
  fault.block = 256;
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  Connect();
  Status status = Run(3);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kBsReadBackFailed)) << std::hex << status.code();
  EXPECT_FALSE(Reported(kBsReadBackDone));
  // Each data set not read back is reported behind the damage that names block 256.
  size_t damaged = 0;
  for (size_t i = 0; i < reported_.size(); ++i) {
    if (reported_[i] != kBsNotReadBack) continue;
    ++damaged;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(reported_[i - 1], kMdRecordFailsCheck);
  }
  EXPECT_GE(damaged, 1u);
  EXPECT_LE(damaged, 2u);  // block 256 holds the end of one file and the start of the next
  EXPECT_EQ(std::count(damage_blocks_.begin(), damage_blocks_.end(), 256u),
            static_cast<long>(damaged));
  std::vector<std::string> marked = MarkedNames();
  size_t files_recorded = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "/f" + std::to_string(i);
    bool recorded = false;
    for (const test::Recorded& r : recorded_) recorded = recorded || r.path == name;
    EXPECT_EQ(Contains(marked, name), recorded) << name;
    files_recorded += recorded ? 1 : 0;
  }
  EXPECT_EQ(files_recorded, 6 - damaged);
  // The files behind the damage read back as well.
  bool last_recorded = false;
  for (const test::Recorded& r : recorded_) last_recorded = last_recorded || r.path == "/f5";
  EXPECT_TRUE(last_recorded);
}

// A file whose size changes after it was read while its modification time
// stays what it was (within the time's resolution) is not marked backed
// up: marking weighs the size as well as the time.
TEST_F(TransferSessionTest, FileWhoseSizeAloneChangedIsNotMarked) {
  Mount();
  MakeFiles(f_.data, 3, 5000);
  Connect();
  static std::string grown;
  static decltype(op_.record_data_set) record = nullptr;
  grown = f_.data + "/f1";
  record = op_.record_data_set;
  op_.record_data_set = [](void* object, PathName* path, uint32_t size, const DateTime* time,
                           bool fallback, bool children) -> Status {
    if (std::strcmp(PATH_Text(path), "/f1") == 0) {
      struct stat before{};
      EXPECT_EQ(::stat(grown.c_str(), &before), 0);
      const int fd = ::open(grown.c_str(), O_WRONLY | O_APPEND);
      EXPECT_EQ(::write(fd, "more", 4), 4);
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      EXPECT_EQ(::futimens(fd, times), 0);
      ::close(fd);
    }
    return record(object, path, size, time, fallback, children);
  };
  ASSERT_TRUE(Run().ok());
  std::vector<std::string> marked = MarkedNames();
  EXPECT_FALSE(Contains(marked, "/f1"));
  EXPECT_TRUE(Contains(marked, "/f0"));
  EXPECT_TRUE(Contains(marked, "/f2"));
}

// A file's size counts with every byte in the bytes moved and recorded (the
// session record's size), on either side of 4 GiB; the fields that keep 32
// bits, the history's version size and the medium's index entry, hold at
// most 0xFFFFFFFF. The files are sparse: their holes take no room.
class FileSizeTest : public TransferSessionTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(FileSizeTest, SizesAroundFourGiBCountWithEveryByte) {
  const uint64_t size = GetParam();
  Mount();
  const std::string file = f_.data + "/large.img";
  Write(file, "");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  Write(f_.data + "/small", "abc");
  Connect();
  Status status = Run();
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // Moved: every data set, the resource's root directory too; recorded:
  // the files.
  struct stat root{};
  ASSERT_EQ(::stat(f_.data.c_str(), &root), 0);
  EXPECT_EQ(static_cast<uint64_t>(bytes_moved_), size + 3 + static_cast<uint64_t>(root.st_size));
  EXPECT_EQ(static_cast<uint64_t>(bytes_recorded_), size + 3);
  const uint32_t narrow = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  bool recorded = false;
  for (const test::Recorded& r : recorded_) {
    if (r.path != "/large.img") continue;
    recorded = true;
    EXPECT_EQ(r.size, narrow);
  }
  EXPECT_TRUE(recorded);
  bool on_medium = false;
  for (const MediumSession& session : Medium()) {
    for (const test::MediumEntry& e : session.entries) {
      if (e.name != "DATA:large.img") continue;
      on_medium = true;
      EXPECT_EQ(e.size4, narrow);
    }
  }
  EXPECT_TRUE(on_medium);
}

INSTANTIATE_TEST_SUITE_P(AroundFourGiB, FileSizeTest,
                         ::testing::Values((uint64_t{1} << 32) - 1, uint64_t{1} << 32,
                                           (uint64_t{1} << 32) + 1,
                                           (uint64_t{1} << 32) + 12346));

// An entry marked failed while it was written (its copy did not complete,
// so its bytes on the medium are not a whole data set) is passed over by the
// read-back, which reads every other one back: BS-3, no BS-25, no BS-4.
TEST_F(TransferSessionTest, ReadBackPassesOverAnEntryThatFailedWhileWritten) {
  TransferSession* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(s = SessionWithMisplacedEntry(true));
  Status status = BS_ReadBackSession(s);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_TRUE(Reported(kBsReadBackDone));
  EXPECT_FALSE(Reported(kBsNotReadBack));
  EXPECT_EQ(s->read_back_failures, 0u);
  SI_DeleteContext(s->context);
  s->context = nullptr;
  BS_DeleteSession(s);
}

TEST_F(TransferSessionTest, VerificationLevels) {
  Mount();
  MakeFiles(f_.data, 3, 70000);
  Connect();
  const char* names[] = {"SV1", "SV2", "SV3", "SV4"};
  for (uint32_t level : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(level);
    reported_.clear();
    recorded_.clear();
    op_.session_name = names[level];
    ASSERT_TRUE(Run(level).ok());
    EXPECT_EQ(recorded_.size(), 4u);
    EXPECT_EQ(Reported(kBsReadBackDone), level == 3);
  }
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 4u);
  for (const MediumSession& session : medium) {
    EXPECT_EQ(session.state, platform::kVtlSessionClosed);
    std::set<std::string> restored;
    for (const test::MediumEntry& e : session.entries) {
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(test::DataSetBytes(session, e, &bytes)) << session.name << e.name;
    }
  }
}

TEST_F(TransferSessionTest, FallbackOpenAndVanishedFile) {
  Mount();
  MakeFiles(f_.data, 3, 1000);
  Write(f_.data + "/gone", "removed before it is read");
  ConnectWithLockedFile("held by another process");
  static std::string gone;
  gone = f_.data + "/gone";
  op_.select_for_transfer = [](void*, PathName* path, uint32_t, bool, const DateTime*,
                               const DateTime*, bool, bool* take) -> Status {
    if (std::strcmp(PATH_Text(path), "/gone") == 0) ::unlink(gone.c_str());
    *take = true;
    return nullptr;
  };
  // The lock is given up while the data sets are recorded, before any is
  // marked: only the fallback rule keeps the locked file unmarked.
  static decltype(this) self = nullptr;
  static decltype(op_.record_data_set) record = nullptr;
  self = this;
  record = op_.record_data_set;
  op_.record_data_set = [](void* object, PathName* path, uint32_t size, const DateTime* time,
                           bool fallback, bool children) -> Status {
    self->lock_->Release();
    return record(object, path, size, time, fallback, children);
  };
  Status status = Run(3);
  EXPECT_FALSE(lock_->held()) << "the lock was not released before marking";
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_TRUE(Reported(kBsFallbackOpen));
  // The vanished file is said to be gone (the target service's reason with
  // BS-23), not in use; it is left out and counted. The one read in the
  // fallback mode is on the medium.
  EXPECT_TRUE(Reported(kBsOpenFailed));
  EXPECT_FALSE(Reported(kBsInUse));
  EXPECT_EQ(missing_, 1u);
  std::map<std::string, bool> fallback;
  for (const test::Recorded& r : recorded_) fallback[r.path] = r.fallback;
  ASSERT_EQ(fallback.count("/locked"), 1u);
  EXPECT_TRUE(fallback["/locked"]);
  EXPECT_EQ(fallback.count("/gone"), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fallback["/f" + std::to_string(i)]);
  std::vector<std::string> marked = MarkedNames();
  EXPECT_FALSE(Contains(marked, "/locked"));
  EXPECT_TRUE(Contains(marked, "/f2"));
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  for (const test::MediumEntry& e : medium[0].entries) {
    EXPECT_EQ(e.fallback, e.name == "DATA:locked" ? 1 : 0) << e.name;
  }
}

// While it lives, this thread meets file permissions as they are: the
// super-user's power over them is put aside (and given back at the end).
class PermissionsBind {
 public:
  PermissionsBind() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct bound[2];
    std::memcpy(bound, saved_, sizeof bound);
    bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    set_ = ::syscall(SYS_capset, &header_, bound) == 0;
  }
  ~PermissionsBind() {
    if (set_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  __user_cap_header_struct header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool set_ = false;
};

// A directory that cannot be read (mode 000) can neither be opened (BS-22)
// nor listed (OVSM-8, its contents left out): both are said, and it is one
// data set left out.
TEST_F(TransferSessionTest, UnreadableDirectoryIsCountedOnce) {
  Mount();
  MakeFiles(f_.data, 2, 100);
  const std::string locked = f_.data + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  Write(locked + "/inside", "not read");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  Connect();
  Status status;
  {
    PermissionsBind bind;
    status = Run();
  }
  ::chmod(locked.c_str(), 0755);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_TRUE(Reported(kBsAccessDenied));
  EXPECT_TRUE(Reported(kOvsmLongDirectoryName));
  EXPECT_EQ(missing_, 1u);
  for (const test::Recorded& r : recorded_) EXPECT_EQ(r.path.find("/locked"), std::string::npos);
}

// Each data set read whole, and not in the fallback mode, is marked once
// with the open mode. A mark that keeps the archive bit (mode 6) is made as
// the data set is read, before anything is recorded; one that clears it
// (mode 7) waits until the session is closed and recorded.
struct MarkTiming {
  uint8_t backup_option;
  uint16_t value;
  size_t recorded_before;  // data sets recorded when each mark comes
};
class MarkTimingTest : public TransferSessionTest, public ::testing::WithParamInterface<MarkTiming> {};

TEST_P(MarkTimingTest, MarksComeAsTheirOpenModeAllows) {
  Mount();
  MakeFiles(f_.data, 3, 3000);
  ConnectWithLockedFile("read in the fallback mode");
  static std::vector<std::pair<uint16_t, size_t>> calls;
  static const std::vector<test::Recorded>* recorded = nullptr;
  static const platform::TsaRequesterOps* real = nullptr;
  static platform::TsaRequesterOps spy;
  calls.clear();
  recorded = &recorded_;
  TsaRequester* requester = target_->connection->requester;
  real = requester->ops;
  spy = *real;
  spy.mark_backed_up = [](TsaRequester* r, uint32_t handle, uint16_t value, uint32_t when) -> uint32_t {
    calls.emplace_back(value, recorded->size());
    return real->mark_backed_up(r, handle, value, when);
  };
  requester->ops = &spy;
  op_.backup_option = GetParam().backup_option;
  Status status = Run();
  requester->ops = real;
  lock_->Release();
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_EQ(recorded_.size(), 5u);  // the root, three files and the locked one
  ASSERT_EQ(calls.size(), 4u);      // not the locked one
  for (const auto& [value, recorded_before] : calls) {
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(recorded_before, GetParam().recorded_before);
  }
}

INSTANTIATE_TEST_SUITE_P(KeepOrClearTheArchiveBit, MarkTimingTest,
                         ::testing::Values(MarkTiming{0, 6, 0}, MarkTiming{1, 7, 5}));

// A data set the read-back cannot find where its entry says: BS-25 for it,
// BS-4 for the session; the other entries are still recorded.
TEST_F(TransferSessionTest, EntryThatCannotBeReadBackIsPassedOverWhenRecording) {
  TransferSession* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(s = SessionWithMisplacedEntry(false));
  Status status = BS_ReadBackSession(s);
  EXPECT_EQ(status.code(), kBsReadBackFailed);
  EXPECT_TRUE(Reported(kBsNotReadBack));
  EXPECT_EQ(s->read_back_failures, 1u);
  ASSERT_TRUE(BS_RecordCatalogue(s, true, false).ok());
  EXPECT_EQ(recorded_.size(), 4u);
  SI_DeleteContext(s->context);
  s->context = nullptr;
  BS_DeleteSession(s);
}

// A stop read during the transfer (the abort callback's AP-15) ends it: the
// data session is discarded, nothing is recorded or marked.
TEST_F(TransferSessionTest, StopDuringTheTransferLeavesNothing) {
  Mount();
  MakeFiles(f_.data, 5, 20000);
  Connect();
  static int calls = 0;
  calls = 0;
  abort_check_ = [](void*) -> Status {
    return ++calls > 3 ? STATUS_New(kApJobCancelled, nullptr, "") : Status();
  };
  Status status = Run(3);
  EXPECT_EQ(status.code(), kApJobCancelled);
  EXPECT_TRUE(recorded_.empty());
  std::vector<std::string> marked = MarkedNames();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Contains(marked, "/f" + std::to_string(i))) << i;
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(medium[0].state, platform::kVtlSessionDiscarded);
}

// A data set whose name list would not fit the transfer context (or whose
// characteristics or index entry would not fit their places) is reported
// with 0xFFFBFFFA and passed over before anything of it is written.
TEST_F(TransferSessionTest, DataSetWhoseNamesDoNotFitIsPassedOverBeforeItsFrame) {
  Mount();
  Write(f_.data + "/x", "x");
  Connect();
  ScanEntry* entry = nullptr;
  ASSERT_TRUE(OVSM_ScanBegin(target_, &entry).ok());
  uint8_t* names = nullptr;
  ASSERT_EQ(NWSMPutOneName(&names, 2, 0, 0, ":", "/", std::string(5000, 'a').c_str()), 0u);
  ScanEntry large = *entry;
  large.names = names;
  large.name_handle = nullptr;
  TransferContext* context = SI_NewContext();
  std::vector<uint8_t> scratch(kBsScratchSize);
  bool fallback = true;
  uint32_t bytes = 7;
  Status status = BS_ReadDataSetFromTarget(target_, &large, nullptr, nullptr, scratch.data(),
                                           context, 7, true, &fallback, &bytes);
  ASSERT_EQ(status.code(), kBsOpenFailed);
  ASSERT_GE(status->argument_count, 3u);
  EXPECT_EQ(status->arguments[2].value, 0xFFFBFFFAu);
  EXPECT_EQ(SI_EntryCount(context), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_FALSE(fallback);
  SI_DeleteContext(context);
  std::free(names);
  ASSERT_TRUE(OVSM_ScanEnd(target_, &entry).ok());
}

// The volume catalogue's directory, a path of this computer, is reached
// through the request's own target session when it lies on the same
// resource; the history is closed for the copy and activated again.
TEST_F(TransferSessionTest, VolumeCatalogueCopyReachesItsDirectoryThroughTheTarget) {
  ::setenv("ORV_COMPUTERNAME", "host", 1);
  const std::string drive = f_.scratch.File("cdrive");
  for (const char* d : {"", "/inst", "/inst/db"}) mkdir((drive + d).c_str(), 0755);
  Write(drive + "/inst/db/AVNX.OVC", "index file");
  Write(drive + "/inst/db/AVPA.OVC", "path file");
  Write(drive + "/inst/db/ASNX.OVC", "not this one");
  f_.WriteConf(f_.Conf("  resource REST: " + rest_ + "\n  resource C: " + drive + "\n"));
  Mount();
  list_ = OVSM_NewConnectionList(nullptr);
  NetLocation location;
  LOC_Clear(&location);
  LOC_Parse(&location, "HOST/C:");
  ASSERT_TRUE(OVSM_OpenDataSet(list_, &location, "ADMIN", "secret", &target_).ok());
  PathName* directory = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_ParseFullName(directory, "C:\\inst\\db"), 0);
  CatalogueMover mover;
  mover.connections = list_;
  mover.request_location = &location;
  mover.request_target = target_;
  mover.history_directory = directory;
  mover.volume = volume_;
  mover.pool = pool_.get();
  static int closes = 0, activations = 0;
  closes = activations = 0;
  CatalogueOperation op;
  op.volume_session_name = "DH3";
  op.own_target = target_;
  op.close_history = [](void*) -> Status { return ++closes, Status(); };
  op.activate_history = [](void*) -> Status { return ++activations, Status(); };
  Status status = APBU_CopyVolumeCatalogue(&mover, &op);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(op.volume_catalogue_copied, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(mover.catalogue_target, nullptr);  // no second connection
  std::vector<MediumSession> medium = Medium();
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(medium[0].name, "DH3");
  std::vector<std::string> names;
  for (const test::MediumEntry& e : medium[0].entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C:", "C:inst", "C:inst/db", "C:inst/db/AVNX.OVC",
                                             "C:inst/db/AVPA.OVC"}));
  LOC_Delete(mover.catalogue_location);
  PATH_Delete(directory);
  ::unsetenv("ORV_COMPUTERNAME");
}

}  // namespace
}  // namespace orv
