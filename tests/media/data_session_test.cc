// Volumes and data sessions of the media driver layer over a drive of the
// virtual tape library.
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "database/control/device_record.h"
#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "media/md_internal.h"
#include "media/media_driver.h"
#include "media/scsi_layer.h"
#include "media/tape_identity.h"
#include "platform/clock.h"
#include "platform/vtl.h"
#include "changer/device/media_device_helpers.h"
#include "runtime/byte_order.h"
#include "tests/helpers/private_mount.h"
#include "tests/helpers/test_env.h"
#include "tests/media/media_test_support.h"

namespace orv {
namespace {

constexpr uint32_t kBlock = 512;

std::vector<uint8_t> Bytes(uint32_t seed, size_t size) { return test::SeededBytes(seed, size); }

// A drive without changer holding one inserted medium.
class DataSessionTest : public ::testing::Test {
 protected:
  void Mount(VtlMediumOptions medium) {
    VtlLibraryOptions options;
    options.drives = 1;
    ASSERT_TRUE(VTL_CreateLibrary(library_.directory(), options).ok());
    VtlPlace place;
    place.changer = -1;
    place.drive = 0;
    ASSERT_TRUE(VTL_Insert(library_.directory(), place, medium, &medium_).ok());
    OpenSession();
  }
  void OpenSession() {
    if (session_ != nullptr) MD_CloseSession(session_);
    session_ = MD_NewSession();
    ASSERT_TRUE(MD_ScanScsiBuses(session_, MD_ScanDefaults()).ok());
    ASSERT_TRUE(MD_AttachDeviceAt(session_, MD_ScanDefaults(), 4, 0, 0, &device_).ok());
    ASSERT_NE(device_, nullptr);
    uint32_t changed = 0;
    ASSERT_TRUE(MD_MediaStatus(device_, &changed));
    ASSERT_TRUE(MD_CreateVolume(device_).ok());
    volume_ = device_->current_volume;
    ASSERT_TRUE(MD_VolumeIdentify(volume_).ok());
  }
  void TearDown() override {
    if (session_ != nullptr) MD_CloseSession(session_);
  }
  static VtlMediumOptions Labelled(const char* header) {
    VtlMediumOptions m;
    m.condition = platform::kVtlFormatted;
    m.header = header;
    return m;
  }
  // Writes a closed session of the given blocks; the index part gets one
  // block unless its blocks are given.
  void WriteSession(const char* name, const std::vector<std::vector<uint8_t>>& blocks,
                    const std::vector<std::vector<uint8_t>>& index = {Bytes(99, 100)}) {
    MdDataSession* session = nullptr;
    ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, name, "TSA", "Linux", "6.1", "SERVER", "DATA",
                                           "", &session)
                    .ok());
    for (const auto& block : blocks) ASSERT_TRUE(MD_WriteBlock(session, block).ok());
    ASSERT_TRUE(MD_SetSessionMode(session, kSessionModeIndex).ok());
    for (const auto& block : index) ASSERT_TRUE(MD_WriteBlock(session, block).ok());
    ASSERT_TRUE(MD_SessionClose(session).ok());
    MD_CloseDataSession(session);
  }

  test::ScratchLibrary library_;
  MdSession* session_ = nullptr;
  MediaDevice* device_ = nullptr;
  MdVolume* volume_ = nullptr;
  uint32_t medium_ = 0;
};

uint32_t Digest(const std::vector<std::vector<uint8_t>>& blocks) {
  uint32_t digest = 0;
  for (const auto& b : blocks) digest = platform::VtlCrc32(b.data(), b.size()) ^ (digest * 31);
  return digest;
}

using Records = std::vector<std::vector<uint8_t>>;

// Reads the part of a session on from its cursor into `blocks` until a read
// fails, and gives that read's status. The room is filled with a byte no
// record is made of before each read, so that bytes a read leaves out show.
// No session here has a thousand records: a reader that goes on past them
// hands out records more than once.
Status ReadOn(MdDataSession* session, Records* blocks) {
  std::vector<uint8_t> room(65536);
  for (;;) {
    if (blocks->size() >= 1000) {
      ADD_FAILURE() << "a part read on past 1000 records";
      return nullptr;
    }
    std::fill(room.begin(), room.end(), 0xEE);
    uint32_t length = 0;
    Status status = MD_ReadBlock(session, room, &length);
    if (!status.ok()) return status;
    blocks->emplace_back(room.begin(), room.begin() + length);
  }
}

// Reads the data part of a session to its end.
Records ReadAll(MdDataSession* session, StatusCode* last) {
  Records blocks;
  *last = ReadOn(session, &blocks).code();
  return blocks;
}

// The records read against those written: the first that differs is named.
::testing::AssertionResult SameRecords(const Records& back, const Records& want) {
  for (size_t i = 0; i < std::min(back.size(), want.size()); ++i) {
    if (back[i] != want[i]) {
      return ::testing::AssertionFailure() << "record " << i << " of " << want.size() << ": "
                                           << back[i].size() << " bytes read, " << want[i].size()
                                           << " written"
                                           << (back[i].size() == want[i].size() ? ", not the same"
                                                                                : "");
    }
  }
  if (back.size() != want.size()) {
    return ::testing::AssertionFailure() << back.size() << " records read, " << want.size()
                                         << " written";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DataSessionTest, WrittenSessionReadsBackTheSameBytes) {
  Mount(Labelled("{SIDNA}MONDAY"));
  EXPECT_EQ(volume_->state, kVolumeReady);
  std::vector<std::vector<uint8_t>> blocks = {Bytes(1, 4096), Bytes(2, 4096), Bytes(3, 700),
                                              Bytes(4, 4096)};
  WriteSession("SV1", blocks);

  // The session list names it; it counts.
  struct Seen {
    std::vector<std::string> names;
  } seen;
  MdDataSession* found = nullptr;
  ASSERT_TRUE(MD_ForEachDataSession(
                  volume_,
                  [](MdDataSession* s, void* a) {
                    static_cast<Seen*>(a)->names.push_back(MD_DataSessionName(s));
                    EXPECT_EQ(MD_DataSessionState(s), kDataSessionClosed);
                    return 0;
                  },
                  &seen, &found)
                  .ok());
  EXPECT_EQ(seen.names, std::vector<std::string>{"SV1"});
  EXPECT_EQ(found, nullptr);

  // Read it back in a new session of the layer: first the index part,
  // then (mode 2) the data part, then past the data.
  OpenSession();
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "sv1", &reader).ok());
  StatusCode last = 0;
  auto index = ReadAll(reader, &last);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0], Bytes(99, 100));
  EXPECT_EQ(last, kMdNoData);
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  auto back = ReadAll(reader, &last);
  EXPECT_EQ(Digest(back), Digest(blocks));
  EXPECT_EQ(last, 0x14006Du);
  EXPECT_TRUE(MD_SessionAtEnd(reader));

  // Seek by media block: block 8 holds the second transfer block (each
  // 4096-byte block spans 8 media blocks of 512 bytes), block 19 the fourth.
  ASSERT_TRUE(MD_SessionSeek(reader, 8).ok());
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 8u);
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), blocks[1]);
  ASSERT_TRUE(MD_SessionSeek(reader, 18).ok());
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), blocks[3]);
  EXPECT_EQ(MD_SessionSeek(reader, 9).code(), kMdNoSuchBlock);
  MD_CloseDataSession(reader);
}

// A read takes the records after its own from the medium at once (a window
// of a megabyte): a session of 2.5 MiB reads back every block once and in
// order across the windows, and records read for one part never stand for
// the other's after the mode changes, even where the cursor is the same.
TEST_F(DataSessionTest, ReadAheadHandsOutEachRecordOnceAndOnlyOfItsPart) {
  Mount(Labelled("{SIDNA}AHEAD"));
  std::vector<std::vector<uint8_t>> blocks;
  for (uint8_t i = 1; i <= 40; ++i) blocks.push_back(Bytes(i, 65536));
  WriteSession("SV1", blocks);
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  // The index part's record does not fit: refused, and not taken.
  std::vector<uint8_t> small(50);
  uint32_t length = 0;
  EXPECT_EQ(MD_ReadBlock(reader, small, &length).code(), kMdBadArgument);
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  const auto back = ReadAll(reader, &last);
  ASSERT_EQ(back.size(), blocks.size());
  EXPECT_EQ(Digest(back), Digest(blocks));
  EXPECT_EQ(back.front(), blocks.front());
  EXPECT_EQ(back.back(), blocks.back());
  // Back to the index part: its one record, then its end.
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeIndex).ok());
  std::vector<uint8_t> room(65536);
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), Bytes(99, 100));
  EXPECT_EQ(MD_ReadBlock(reader, room, &length).code(), kMdNoData);
  MD_CloseDataSession(reader);
}

TEST_F(DataSessionTest, DiscardedSessionNoLongerCounts) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("SV1", {Bytes(1, 1000)});
  WriteSession("SV2", {Bytes(2, 1000)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_DiscardDataSession(volume_, reader).ok());
  EXPECT_EQ(MD_DataSessionState(reader), kDataSessionDiscarded);
  MD_CloseDataSession(reader);
  EXPECT_EQ(MD_OpenDataSessionForRead(volume_, "SV1", &reader).code(), kMdNoSuchSession);
  MdVolumeFigures figures;
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, 1u);
  EXPECT_EQ(figures.save_space,
            3.0 * kBlock);  // two data blocks and one index block
}

TEST_F(DataSessionTest, EarlyWarningWritesTheBlockAndTheHardEndWritesNothing) {
  VtlMediumOptions medium = Labelled("{SIDNA}SHORT");
  medium.capacity = 8 * kBlock;
  medium.early_warning = 3 * kBlock;
  Mount(medium);
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV1", "", "", "", "", "", "", &writer).ok());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(MD_WriteBlock(writer, Bytes(i, kBlock)).ok()) << i;
  Status warning = MD_WriteBlock(writer, Bytes(5, kBlock));  // ends at block 6, in the zone
  EXPECT_EQ(warning.code(), 0x1400A6u);
  EXPECT_EQ(MD_WriteBlock(writer, Bytes(6, 2 * kBlock)).code(),
            0x1400A6u);  // ends at 8: still fits
  Status end = MD_WriteBlock(writer, Bytes(7, kBlock));
  EXPECT_EQ(end.code(), kMdEndOfMedium);
  EXPECT_NE(end.code(), 0x1400A6u);
  EXPECT_EQ(MD_SessionCurrentBlock(writer), 8u);
  EXPECT_TRUE(volume_->end_warning);
  EXPECT_EQ(MD_VolumeRemaining(volume_), 0.0);
  ASSERT_TRUE(MD_SessionClose(writer).ok());
  MD_CloseDataSession(writer);
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  EXPECT_EQ(ReadAll(reader, &last).size(),
            7u);  // the block at the hard end is not there
  MD_CloseDataSession(reader);
}

TEST_F(DataSessionTest, IdentityFromTheHeaderOrTheMediumsCondition) {
  struct Case { uint16_t condition; const char* header; const char* tag; const char* name; };
  const Case cases[] = {
      {platform::kVtlFormatted, "{SIDXP}SET:3", "{SIDXP}", "SET:3"},
      {platform::kVtlBlank, "", "{BLANK}", ""},
      {platform::kVtlUnformatted, "", "{UNFMT}", ""},
  };
  for (const Case& c : cases) {
    VtlMediumOptions medium;
    medium.condition = c.condition;
    medium.header = c.header;
    Mount(medium);
    MediaIdentity identity;
    (void)MUM_IdentityFromTapeHeader(&identity, volume_);
    EXPECT_STREQ(identity.tag, c.tag) << c.condition;
    EXPECT_STREQ(identity.name, c.name) << c.condition;
    MD_CloseSession(session_);
    session_ = nullptr;
  }
}

struct ConditionCase {
  uint16_t condition;
  uint32_t state;
  StatusCode code;
};

class MediumConditionTest : public DataSessionTest,
                            public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(MediumConditionTest, HeaderAnswersByCondition) {
  const ConditionCase& c = GetParam();
  VtlMediumOptions medium;
  medium.condition = c.condition;
  Mount(medium);
  char header[kVolumeHeaderSize];
  EXPECT_EQ(MD_ReadVolumeHeader(volume_, header).code(), c.code);
  EXPECT_STREQ(header, "");
  EXPECT_EQ(volume_->state, c.state);
  EXPECT_EQ(device_->media_info->formatted, c.state == kVolumeUnformatted ? 0u : 1u);
  MdDataSession* writer = nullptr;
  EXPECT_EQ(MD_OpenDataSessionForWrite(volume_, "SV1", "", "", "", "", "", "", &writer).code(),
            kMdVolumeNotReady);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, MediumConditionTest,
    ::testing::Values(ConditionCase{platform::kVtlBlank, kVolumeBlank, kMdBlank},
                      ConditionCase{platform::kVtlUnformatted, kVolumeUnformatted, kMdUnformatted},
                      ConditionCase{platform::kVtlCleaning, kVolumeUnformatted, kMdUnformatted}));

TEST_F(DataSessionTest, FormatAndLabelGiveTheHeaderTextAndANewIdentity) {
  Mount(VtlMediumOptions{});
  ASSERT_TRUE(MD_FormatVolume(volume_).ok());
  EXPECT_EQ(volume_->state, kVolumeUnformatted);
  uint8_t first[12];
  ASSERT_TRUE(MD_CopyMediaIdentity(volume_, first, 12).ok());
  ASSERT_TRUE(MD_WriteVolumeLabel(volume_, "{SIDXP}SET:1").ok());
  EXPECT_EQ(volume_->state, kVolumeReady);
  char header[kVolumeHeaderSize];
  ASSERT_TRUE(MD_ReadVolumeHeader(volume_, header).ok());
  EXPECT_STREQ(header, "{SIDXP}SET:1");
  WriteSession("SV1", {Bytes(1, 100)});

  // Formatting again forgets the sessions and makes another identity.
  ASSERT_TRUE(MD_FormatVolume(volume_).ok());
  uint8_t second[12];
  ASSERT_TRUE(MD_CopyMediaIdentity(volume_, second, 12).ok());
  EXPECT_NE(std::memcmp(first, second, 12), 0);
  ASSERT_TRUE(MD_WriteVolumeLabel(volume_, "{SIDXP}SET:2").ok());
  EXPECT_TRUE(MD_AtEndOfData(volume_));
  EXPECT_EQ(LoadLe32(MD_VolumeStatisticsBlock(volume_) + 8),
            2u);  // two overwrites
}

// A writer killed in the middle of a session leaves the closed sessions
// readable; the medium is then in use (state 4) until the open session is
// discarded.
TEST_F(DataSessionTest, ACorruptBlockIsAFailureNeverDataAlsoInStreamMode) {
  Mount(Labelled("{SIDNA}CRC"));
  platform::VtlFault fault;
  fault.command = "corrupt";
  fault.block = 1;
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  WriteSession("SV1", {Bytes(1, kBlock), Bytes(2, kBlock), Bytes(3, kBlock)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  MD_SetStreamMode(reader, 1);
  std::vector<uint8_t> room(kBlock);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(room, Bytes(1, kBlock));
  Status damaged = MD_ReadBlock(reader, room, &length);
  EXPECT_FALSE(damaged.ok());
  EXPECT_NE(damaged.code(), kMdNoData);
  EXPECT_EQ(length, 0u);
  MD_CloseDataSession(reader);
}

// Damage met while reading is named, never taken for the end of the data:
// the record that fails its check, its block and its session. The index
// behind it still reads.
TEST_F(DataSessionTest, ReadingMeetsTheDamagedRecordAndNamesItsBlock) {
  Mount(Labelled("{SIDNA}CRC"));
  platform::VtlFault fault;
  fault.command = "corrupt";
  fault.block = 2;
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  WriteSession("SV1", {Bytes(1, 1000), Bytes(2, kBlock), Bytes(3, kBlock)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());  // the index part
  EXPECT_EQ(length, 100u);
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());  // blocks 0 and 1
  EXPECT_FALSE(MD_SessionAtEnd(reader));
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 2u);
  Status damaged = MD_ReadBlock(reader, room, &length);
  ASSERT_EQ(damaged.code(), kMdRecordFailsCheck);
  ASSERT_EQ(damaged->argument_count, 3u);
  EXPECT_STREQ(damaged->arguments[0].text, "CRC");
  EXPECT_EQ(damaged->arguments[1].value, 2u);
  EXPECT_STREQ(damaged->arguments[2].text, "SV1");
  // Sought past, the session goes on behind the damage.
  ASSERT_TRUE(MD_SessionSeek(reader, 3).ok());
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), Bytes(3, kBlock));
  MD_CloseDataSession(reader);
}

// A record header that does not read, or that does not carry what comes
// next, is damage met while reading, named at the block the record should
// carry; never passed over as if it were not there, and never named by what
// the damaged header says. SV1: a record of 1000 bytes (blocks 0 and 1),
// records of 512 bytes at blocks 2 and 3, then the index (block 4); the
// header of the record at block 2 is damaged.
struct HeaderDamage {
  const char* what;
  uint32_t at;  // offset in the record's 16-byte header of the byte flipped
  StatusCode code;
};

void PrintTo(const HeaderDamage& c, std::ostream* out) { *out << c.what; }

class ReadHeaderDamageTest : public DataSessionTest,
                             public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(ReadHeaderDamageTest, DamageIsNamedAtTheBlockTheRecordShouldCarry) {
  const HeaderDamage& c = GetParam();
  Mount(Labelled("{SIDNA}HEAD"));
  WriteSession("SV1", {Bytes(1, 1000), Bytes(2, kBlock), Bytes(3, kBlock)});
  test::FlipImageByte(platform::VtlImagePath(library_.directory(), medium_),
                      14848 + 16 + 1000 + c.at);
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok()) << c.what;  // blocks 0 and 1
  EXPECT_FALSE(MD_SessionAtEnd(reader)) << c.what;
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 2u) << c.what;
  Status damaged = MD_ReadBlock(reader, room, &length);
  ASSERT_EQ(damaged.code(), c.code) << c.what;
  ASSERT_EQ(damaged->argument_count, 3u);
  const bool fails_check = c.code == kMdRecordFailsCheck;
  EXPECT_STREQ(damaged->arguments[fails_check ? 2 : 1].text, "SV1") << c.what;
  EXPECT_EQ(damaged->arguments[fails_check ? 1 : 2].value, 2u) << c.what;
  EXPECT_EQ(length, 0u);
  MD_CloseDataSession(reader);
  OpenSession();  // and the check of the medium says the same
  Status checked = MD_CheckVolume(volume_);
  ASSERT_EQ(checked.code(), c.code) << c.what;
  EXPECT_EQ(checked->arguments[fails_check ? 1 : 2].value, 2u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHeaderDamageTest,
    ::testing::Values(HeaderDamage{"its block number", 0, kMdRecordsBreakOff},
                      HeaderDamage{"its length (past the medium's data)", 5, kMdRecordsBreakOff},
                      HeaderDamage{"its session number", 8, kMdRecordsBreakOff},
                      HeaderDamage{"its part", 10, kMdRecordsBreakOff},
                      HeaderDamage{"its stored check", 12, kMdRecordFailsCheck}));

// A medium held against what its sessions recorded, after five sessions of
// three data records of 8000 bytes (16 blocks each) and one index record of
// 100 bytes: 49 blocks and 24,164 bytes of records a session, the first
// record at 14,848. The damage is named; nothing is appended to the medium.
struct DamageCase {
  const char* what;
  enum Kind { kNone, kFlip, kCut, kZero } kind;
  uint64_t at;  // the byte flipped or set to zero, or the length the image is cut to
  StatusCode code;
  const char* session;
  uint32_t block;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.what; }

class VolumeCheckTest : public DataSessionTest, public ::testing::WithParamInterface<DamageCase> {};

constexpr uint64_t kFirstRecord = 14848;
constexpr uint64_t kVtlSessionsAt = 512;  // the first session entry of an image
constexpr uint64_t kSessionRecords = 3 * (16 + 8000) + 16 + 100;

TEST_P(VolumeCheckTest, DamageIsNamedAndNothingIsAppended) {
  const DamageCase& c = GetParam();
  Mount(Labelled("{SIDNA}FIVE"));
  const char* names[] = {"SV1", "SV2", "SV3", "SV4", "SV5"};
  for (uint32_t i = 0; i < 5; ++i) {
    WriteSession(names[i], {Bytes(3 * i, 8000), Bytes(3 * i + 1, 8000), Bytes(3 * i + 2, 8000)});
  }
  const std::string path = platform::VtlImagePath(library_.directory(), medium_);
  ASSERT_EQ(test::FileSize(path), kFirstRecord + 5 * kSessionRecords);
  if (c.kind == DamageCase::kFlip) {
    test::FlipImageByte(path, c.at);
  } else if (c.kind == DamageCase::kZero) {
    std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(c.at));
    image.put('\0');
  } else if (c.kind == DamageCase::kCut) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.at)), 0);
  }
  const uint64_t size = test::FileSize(path);
  OpenSession();  // another job: a new volume object
  Status checked = MD_CheckVolume(volume_);
  ASSERT_EQ(checked.code(), c.code) << c.what;
  MdDataSession* writer = nullptr;
  Status opened = MD_OpenDataSessionForWrite(volume_, "SV6", "TSA", "Linux", "6.1", "SERVER",
                                             "DATA", "", &writer);
  if (c.code == 0) {
    ASSERT_TRUE(opened.ok()) << c.what;
    MD_CloseDataSession(writer);
    return;
  }
  EXPECT_EQ(opened.code(), c.code) << c.what;
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(test::FileSize(path), size) << c.what;
  platform::VtlImageFile file;
  platform::VtlImage image;
  ASSERT_EQ(file.Open(library_.directory(), medium_, false), 0u);
  ASSERT_EQ(file.ReadHead(&image), 0u);
  EXPECT_EQ(image.sessions.size(), 5u) << c.what;
  for (const platform::VtlSession& s : image.sessions) {
    EXPECT_NE(s.state, platform::kVtlSessionDiscarded) << c.what << ": " << s.name;
  }
  ASSERT_EQ(checked->argument_count, 3u);
  // The medium as the other statuses name it: its name, without the tag.
  EXPECT_STREQ(checked->arguments[0].text, "FIVE");
  const bool fails_check = c.code == kMdRecordFailsCheck;
  EXPECT_STREQ(checked->arguments[fails_check ? 2 : 1].text, c.session) << c.what;
  EXPECT_EQ(checked->arguments[fails_check ? 1 : 2].value, c.block) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeCheckTest,
    ::testing::Values(
        DamageCase{"whole", DamageCase::kNone, 0, 0, "", 0},
        DamageCase{"a data byte of SV3's second record (block 98 + 16)", DamageCase::kFlip,
                   kFirstRecord + 2 * kSessionRecords + 8016 + 16 + 10, kMdRecordFailsCheck,
                   "SV3", 114},
        DamageCase{"the length in the header of SV4's third record (block 147 + 32)",
                   DamageCase::kFlip, kFirstRecord + 3 * kSessionRecords + 2 * 8016 + 4 + 2,
                   kMdRecordsBreakOff, "SV4", 179},
        DamageCase{"the session number in the header of SV2's first record (block 49)",
                   DamageCase::kFlip, kFirstRecord + 1 * kSessionRecords + 8, kMdRecordsBreakOff,
                   "SV2", 49},
        DamageCase{"a byte of SV5's index (block 196 + 48)", DamageCase::kFlip,
                   kFirstRecord + 4 * kSessionRecords + 3 * 8016 + 16 + 5, kMdRecordFailsCheck,
                   "SV5", 244},
        DamageCase{"cut to 100,000 bytes: inside SV4's second record (block 147 + 16)",
                   DamageCase::kCut, 100000, kMdRecordsBreakOff, "SV4", 163},
        DamageCase{"cut behind SV5's last data record: its index is missing (block 196 + 48)",
                   DamageCase::kCut, kFirstRecord + 4 * kSessionRecords + 3 * 8016,
                   kMdRecordsBreakOff, "SV5", 244},
        // The record's bytes and its place in the chain are sound; only the
        // block number in its header is not the one that comes next.
        DamageCase{"the block number alone in the header of SV3's second record (114)",
                   DamageCase::kFlip, kFirstRecord + 2 * kSessionRecords + 8016,
                   kMdRecordsBreakOff, "SV3", 114},
        // Every record reads and follows the one before; only the entry's
        // totals differ from them (named at the block after the last record).
        DamageCase{"SV2's data byte count alone", DamageCase::kFlip,
                   kVtlSessionsAt + 1 * platform::kVtlSessionEntrySize + 56, kMdRecordsBreakOff,
                   "SV2", 98},
        DamageCase{"SV1's index block count alone (1 becomes 91)", DamageCase::kFlip,
                   kVtlSessionsAt + 0 * platform::kVtlSessionEntrySize + 40, kMdRecordsBreakOff,
                   "SV1", 49},
        // A closed session whose state word reads open (1 becomes 0): one
        // followed by others, and the last one with its closed time, were
        // closed once and are damage, never a session left open.
        DamageCase{"SV2's state word reads open, three sessions behind it", DamageCase::kZero,
                   kVtlSessionsAt + 1 * platform::kVtlSessionEntrySize + 16, kMdRecordsBreakOff,
                   "SV2", 49},
        DamageCase{"SV5's state word reads open, with its closed time and index",
                   DamageCase::kZero, kVtlSessionsAt + 4 * platform::kVtlSessionEntrySize + 16,
                   kMdRecordsBreakOff, "SV5", 196}));

// The session table holds 32 entries: the 31st and 32nd session open, the
// 33rd is refused without touching the medium, whose sessions all still read.
TEST_F(DataSessionTest, SessionTableTakesThirtyTwoSessions) {
  Mount(Labelled("{SIDNA}TABLE"));
  for (uint32_t i = 1; i <= platform::kVtlMaxSessions - 2; ++i) {
    WriteSession(("S" + std::to_string(i)).c_str(), {Bytes(i, 100)});
  }
  const std::string path = platform::VtlImagePath(library_.directory(), medium_);
  for (uint32_t n : {platform::kVtlMaxSessions - 1, platform::kVtlMaxSessions,
                     platform::kVtlMaxSessions + 1}) {
    const uint64_t size = test::FileSize(path);
    MdDataSession* writer = nullptr;
    Status opened = MD_OpenDataSessionForWrite(volume_, ("S" + std::to_string(n)).c_str(), "TSA",
                                               "Linux", "6.1", "SERVER", "DATA", "", &writer);
    if (n <= platform::kVtlMaxSessions) {
      ASSERT_TRUE(opened.ok()) << n;
      ASSERT_TRUE(MD_WriteBlock(writer, Bytes(n, 100)).ok()) << n;
      ASSERT_TRUE(MD_SessionClose(writer).ok()) << n;
      MD_CloseDataSession(writer);
    } else {
      EXPECT_EQ(opened.code(), kMdSessionTableFull);
      EXPECT_EQ(writer, nullptr);
      EXPECT_EQ(test::FileSize(path), size);
    }
  }
  OpenSession();
  EXPECT_TRUE(MD_CheckVolume(volume_).ok());
  MdVolumeFigures figures{};
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, platform::kVtlMaxSessions);
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "S32", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  std::vector<uint8_t> room(kBlock);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + length), Bytes(32, 100));
  MD_CloseDataSession(reader);
}

// A write the file system refuses says the library could not be written
// (MD-168 with the error), not that it could not be read. The process's
// file-size limit refuses the write as a full disk would (EFBIG, 27).
TEST_F(DataSessionTest, RefusedWriteSaysTheLibraryCannotBeWritten) {
  Mount(Labelled("{SIDNA}FULL"));
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV1", "TSA", "Linux", "6.1", "SERVER", "DATA",
                                         "", &writer)
                  .ok());
  const std::string path = platform::VtlImagePath(library_.directory(), medium_);
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  limited.rlim_cur = test::FileSize(path) + 20000;
  void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  Status status;
  for (int i = 0; i < 10 && status.ok(); ++i) status = MD_WriteBlock(writer, Bytes(i, 8000));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, handler);
  ASSERT_EQ(status.code(), kMdLibraryUnwritable);
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_EQ(status->arguments[1].value, 27u);
  MD_CloseDataSession(writer);
}

// What the writer on a full file system found (the child's exit code).
enum FullDiskResult : int {
  kFullDiskAsExpected = 0,
  kFullDiskNoNamespace = 2,  // no private mount namespace or tmpfs here: skipped
  kFullDiskNoLibrary = 3,
  kFullDiskFirstSession = 4,
  kFullDiskNeverFull = 5,
  kFullDiskWrongCode = 6,
  kFullDiskWrongError = 7,
  kFullDiskEarlierLost = 8,
};

// A real full disk: the library lies on a tmpfs of 1 MiB in a mount
// namespace of the child's own. A closed session is written, then another
// until the file system is full: the write that fails says the library
// could not be written (MD-168, error 28), not that it could not be read,
// and the closed session still reads back whole.
TEST_F(DataSessionTest, FullFileSystemSaysTheLibraryCannotBeWritten) {
  const std::string library = library_.directory();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!test::MountPrivateTmpfs(library, "1m")) ::_exit(kFullDiskNoNamespace);
    test::MountedDrive drive;
    if (!test::MountOneDrive(library, Labelled("{SIDNA}FULL"), &drive)) ::_exit(kFullDiskNoLibrary);
    const std::vector<std::vector<uint8_t>> first = {Bytes(1, 3000), Bytes(2, 3000)};
    MdDataSession* writer = nullptr;
    bool written = MD_OpenDataSessionForWrite(drive.volume, "SV1", "TSA", "Linux", "6.1",
                                              "SERVER", "DATA", "", &writer).ok();
    for (const auto& block : first) written = written && MD_WriteBlock(writer, block).ok();
    written = written && MD_SetSessionMode(writer, kSessionModeIndex).ok() &&
              MD_WriteBlock(writer, Bytes(99, 100)).ok() && MD_SessionClose(writer).ok();
    if (writer != nullptr) MD_CloseDataSession(writer);
    if (!written) ::_exit(kFullDiskFirstSession);

    writer = nullptr;
    if (!MD_OpenDataSessionForWrite(drive.volume, "SV2", "TSA", "Linux", "6.1", "SERVER", "DATA",
                                    "", &writer).ok()) {
      ::_exit(kFullDiskFirstSession);
    }
    Status status;
    for (int i = 0; i < 1000 && status.ok(); ++i) status = MD_WriteBlock(writer, Bytes(i, 8000));
    MD_CloseDataSession(writer);
    if (status.ok()) ::_exit(kFullDiskNeverFull);
    if (status.code() != kMdLibraryUnwritable) {
      std::fprintf(stderr, "full disk gave %x\n", status.code());
      ::_exit(kFullDiskWrongCode);
    }
    if (status->argument_count != 2 || status->arguments[1].value != 28) ::_exit(kFullDiskWrongError);

    MdDataSession* reader = nullptr;
    StatusCode last = 0;
    if (!MD_OpenDataSessionForRead(drive.volume, "SV1", &reader).ok() ||
        !MD_SetSessionMode(reader, kSessionModeRead).ok() ||
        Digest(ReadAll(reader, &last)) != Digest(first)) {
      ::_exit(kFullDiskEarlierLost);
    }
    MD_CloseDataSession(reader);
    MD_CloseSession(drive.session);
    ::_exit(kFullDiskAsExpected);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the writer ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kFullDiskNoNamespace) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here "
                    "(unshare or mount refused)";
  }
  EXPECT_EQ(WEXITSTATUS(status), kFullDiskAsExpected);
}

TEST_F(DataSessionTest, DescriptorKeepsNumberAndOpeningTime) {
  Mount(Labelled("{SIDNA}DESC"));
  WriteSession("SV1", {Bytes(1, kBlock)});
  WriteSession("SV2", {Bytes(2, kBlock)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV2", &reader).ok());
  EXPECT_EQ(MD_SessionDescriptorValue(reader), 2u);
  DateTime when{};
  MD_SessionDescriptorDateTime(reader, &when);
  EXPECT_EQ(when.time, MD_SessionDescriptor(reader)->created);
  EXPECT_GT(when.time, 0);
  MD_CloseDataSession(reader);
}

// A writer keeps the medium's image open between blocks and writes only the
// counts a block changes: after every block the head, as another process
// reads it, counts exactly the records before its data end, for the second
// session of the medium as for the first, in the data and the index part.
TEST_F(DataSessionTest, HeadCountsEveryBlockAsAnotherProcessReadsIt) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("SV1", {Bytes(1, 3000)});
  auto read_head = [&](platform::VtlImage* image) {
    platform::VtlImageFile file;
    ASSERT_EQ(file.Open(library_.directory(), medium_, false), 0u);
    ASSERT_EQ(file.ReadHead(image), 0u);
  };
  platform::VtlImage before;
  read_head(&before);
  const double remaining_before = MD_VolumeRemaining(volume_);
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV2", "TSA", "Linux", "6.1", "SERVER", "DATA",
                                         "", &writer)
                  .ok());
  const uint32_t block_size = before.header.block_size;
  uint32_t blocks = 0;
  uint64_t bytes[2] = {0, 0};
  uint32_t part_blocks[2] = {0, 0};
  uint64_t records = 0;
  const std::vector<size_t> sizes = {4096, 1, 700, 65536, 513};
  for (size_t i = 0; i <= sizes.size(); ++i) {
    const int part = i == sizes.size() ? 1 : 0;
    if (part == 1) {
      ASSERT_TRUE(MD_SetSessionMode(writer, kSessionModeIndex).ok());
    }
    const size_t size = part == 1 ? 100 : sizes[i];
    ASSERT_TRUE(MD_WriteBlock(writer, Bytes(static_cast<uint32_t>(20 + i), size)).ok());
    const uint32_t used = static_cast<uint32_t>((size + block_size - 1) / block_size);
    blocks += used;
    part_blocks[part] += used;
    bytes[part] += size;
    records += platform::kVtlRecordHeaderSize + size;
    platform::VtlImage image;
    read_head(&image);
    SCOPED_TRACE(i);
    ASSERT_EQ(image.sessions.size(), 2u);
    EXPECT_EQ(image.header.next_block, before.header.next_block + blocks);
    EXPECT_EQ(image.header.data_end, before.header.data_end + records);
    const platform::VtlSession& entry = image.sessions[1];
    EXPECT_EQ(entry.state, platform::kVtlSessionOpen);
    EXPECT_EQ(entry.first_record, before.header.data_end);
    EXPECT_EQ(entry.data_blocks, part_blocks[0]);
    EXPECT_EQ(entry.index_blocks, part_blocks[1]);
    EXPECT_EQ(entry.data_bytes, bytes[0]);
    EXPECT_EQ(entry.index_bytes, bytes[1]);
    EXPECT_EQ(image.sessions[0].data_bytes, 3000u);  // the closed session is untouched
    EXPECT_DOUBLE_EQ(MD_VolumeRemaining(volume_),
                     remaining_before - static_cast<double>(blocks) * block_size);
  }
  ASSERT_TRUE(MD_SessionClose(writer).ok());
  MD_CloseDataSession(writer);
  platform::VtlImage closed;
  read_head(&closed);
  EXPECT_EQ(closed.sessions[1].state, platform::kVtlSessionClosed);
  EXPECT_EQ(closed.sessions[1].data_bytes, bytes[0]);
  EXPECT_EQ(closed.header.data_end, before.header.data_end + records);

  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV2", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  EXPECT_EQ(ReadAll(reader, &last).size(), sizes.size());
  EXPECT_EQ(last, kMdNoData);
  MD_CloseDataSession(reader);
}

TEST_F(DataSessionTest, WriterKilledMidSessionLeavesClosedSessionsReadable) {
  Mount(Labelled("{SIDNA}MONDAY"));
  std::vector<std::vector<uint8_t>> first = {Bytes(1, 3000), Bytes(2, 3000)};
  WriteSession("SV1", first);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MdDataSession* writer = nullptr;
    if (!MD_OpenDataSessionForWrite(volume_, "SV2", "", "", "", "", "", "", &writer).ok()) _exit(3);
    for (int i = 0; i < 3; ++i) (void)MD_WriteBlock(writer, Bytes(10 + i, 2000));
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  OpenSession();
  EXPECT_EQ(volume_->state, kVolumeInUse);
  Status in_use = MD_VolumeStatus(volume_);
  EXPECT_EQ(in_use.code(), kMdSessionLeftOpen);
  char header[kVolumeHeaderSize];
  EXPECT_TRUE(MD_ReadVolumeHeader(volume_, header).ok());  // labelled: not blank
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  EXPECT_EQ(Digest(ReadAll(reader, &last)), Digest(first));
  MD_CloseDataSession(reader);

  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV2", &reader).ok());
  EXPECT_EQ(MD_DataSessionState(reader), kDataSessionDiscarded);
  ASSERT_TRUE(MD_DiscardDataSession(volume_, reader).ok());
  MD_CloseDataSession(reader);
  EXPECT_EQ(volume_->state, kVolumeReady);
}

TEST_F(DataSessionTest, NextWriteOpenDiscardsASessionLeftOpen) {
  Mount(Labelled("{SIDNA}TUESDAY"));
  WriteSession("SV1", {Bytes(1, 3000)});
  MdDataSession* left = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV2", "", "", "", "", "", "", &left).ok());
  ASSERT_TRUE(MD_WriteBlock(left, Bytes(2, 2000)).ok());
  MD_CloseDataSession(left);  // never closed on the medium
  OpenSession();
  EXPECT_EQ(volume_->state, kVolumeInUse);
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV3", "", "", "", "", "", "", &writer).ok());
  EXPECT_EQ(volume_->state, kVolumeReady);
  ASSERT_TRUE(MD_SessionClose(writer).ok());
  MD_CloseDataSession(writer);
  MdDataSession* reader = nullptr;
  EXPECT_EQ(MD_OpenDataSessionForRead(volume_, "SV2", &reader).code(), kMdNoSuchSession);
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV3", &reader).ok());
  MD_CloseDataSession(reader);
}

// A session left open is discarded only when no living writer can hold
// it: while another process holds the drive's lock, and while this process
// writes, the medium stays in use (MD-161); once the lock is ours, the left
// session goes (MD-169 names it) and the sessions before it stay.
TEST_F(DataSessionTest, ALeftOpenSessionIsDiscardedOnlyWhenNoLivingWriterCanHoldIt) {
  test::ScratchDir locks;
  ASSERT_EQ(::setenv("ORV_LOCKDIR", locks.path().c_str(), 1), 0);
  Mount(Labelled("{SIDNA}FRIDAY"));
  const std::vector<std::vector<uint8_t>> first = {Bytes(1, 3000)};
  WriteSession("SV1", first);
  MdDataSession* left = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV2", "", "", "", "", "", "", &left).ok());
  ASSERT_TRUE(MD_WriteBlock(left, Bytes(2, 2000)).ok());
  MD_CloseDataSession(left);  // its writer ended without closing it
  OpenSession();
  ASSERT_EQ(volume_->state, kVolumeInUse);

  // Another process holds the drive.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = MD_LockDevice(device_, 0).ok() ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) _exit(2);
    if (::read(done[0], &byte, 1) < 0) _exit(3);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 1);
  EXPECT_FALSE(MD_LockDevice(device_, 0).ok());
  Status notice;
  EXPECT_EQ(MD_DiscardLeftOpenSessions(volume_, &notice).code(), kMdSessionLeftOpen);
  EXPECT_FALSE(notice);
  EXPECT_EQ(volume_->state, kVolumeInUse);
  ASSERT_EQ(::write(done[1], &held, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  // The holder is gone: the lock is ours and the left session is discarded.
  ASSERT_TRUE(MD_LockDevice(device_, 0).ok());
  ASSERT_TRUE(MD_DiscardLeftOpenSessions(volume_, &notice).ok());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice.code(), kMdLeftOpenDiscarded);
  EXPECT_EQ(notice->next, nullptr);
  EXPECT_STREQ(notice->arguments[0].text, "SV2");
  EXPECT_EQ(volume_->state, kVolumeReady);
  MdDataSession* reader = nullptr;
  EXPECT_EQ(MD_OpenDataSessionForRead(volume_, "SV2", &reader).code(), kMdNoSuchSession);
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  EXPECT_EQ(Digest(ReadAll(reader, &last)), Digest(first));
  MD_CloseDataSession(reader);

  // This process writing: its own session is not taken from it.
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV3", "", "", "", "", "", "", &writer).ok());
  ASSERT_TRUE(MD_VolumeIdentify(volume_).ok());
  ASSERT_EQ(volume_->state, kVolumeInUse);
  Status none;
  EXPECT_EQ(MD_DiscardLeftOpenSessions(volume_, &none).code(), kMdSessionLeftOpen);
  EXPECT_FALSE(none);
  ASSERT_TRUE(MD_SessionClose(writer).ok());
  MD_CloseDataSession(writer);
  MD_UnlockDevice(device_);
  ::unsetenv("ORV_LOCKDIR");
}

// A closed session whose state word reads open (1 became 0) is not a
// session left open: recovering the medium discards only the last session,
// which a writer left, and the check then names the damaged one; nothing is
// appended.
TEST_F(DataSessionTest, AClosedSessionReadingOpenIsDamageNeverDiscarded) {
  test::ScratchDir locks;
  ASSERT_EQ(::setenv("ORV_LOCKDIR", locks.path().c_str(), 1), 0);
  Mount(Labelled("{SIDNA}SUNDAY"));
  WriteSession("SV1", {Bytes(1, 3000)});
  WriteSession("SV2", {Bytes(2, 3000)});
  MdDataSession* left = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV3", "", "", "", "", "", "", &left).ok());
  ASSERT_TRUE(MD_WriteBlock(left, Bytes(3, 2000)).ok());
  MD_CloseDataSession(left);  // its writer ended without closing it
  const std::string path = platform::VtlImagePath(library_.directory(), medium_);
  {
    std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(512 + platform::kVtlSessionEntrySize + 16));
    image.put('\0');
  }
  auto states = [&] {
    platform::VtlImageFile file;
    platform::VtlImage image;
    std::vector<uint32_t> all;
    if (file.Open(library_.directory(), medium_, false) == 0 && file.ReadHead(&image) == 0) {
      for (const platform::VtlSession& s : image.sessions) all.push_back(s.state);
    }
    return all;
  };
  OpenSession();
  ASSERT_EQ(volume_->state, kVolumeInUse);
  ASSERT_TRUE(MD_LockDevice(device_, 0).ok());
  Status notice;
  ASSERT_TRUE(MD_DiscardLeftOpenSessions(volume_, &notice).ok());
  ASSERT_TRUE(notice);
  EXPECT_STREQ(notice->arguments[0].text, "SV3");
  EXPECT_EQ(notice->next, nullptr);
  EXPECT_EQ(states(), (std::vector<uint32_t>{platform::kVtlSessionClosed,
                                             platform::kVtlSessionOpen,
                                             platform::kVtlSessionDiscarded}));
  const uint64_t size = test::FileSize(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status damaged = attempt == 0 ? MD_CheckVolume(volume_)
                                  : MD_OpenDataSessionForWrite(volume_, "SV4", "", "", "", "", "",
                                                               "", &left);
    ASSERT_EQ(damaged.code(), kMdRecordsBreakOff) << attempt;
    EXPECT_STREQ(damaged->arguments[1].text, "SV2");
    EXPECT_EQ(damaged->arguments[2].value, 7u);  // SV1 took blocks 0 to 6
  }
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(test::FileSize(path), size);
  EXPECT_EQ(states().size(), 3u);
  MD_UnlockDevice(device_);
  ::unsetenv("ORV_LOCKDIR");
}

// A clock that stands still until the test moves it.
class StillClock : public platform::Clock {
 public:
  int64_t now = 1800000000;
  int64_t NowSeconds() override { return now; }
  uint64_t MonotonicMillis() override { return static_cast<uint64_t>(now) * 1000; }
  void SleepMillis(uint32_t) override {}
};

class PositionTest : public DataSessionTest {
 protected:
  void SetUp() override { previous_ = platform::SetClock(&clock_); }
  void TearDown() override {
    DataSessionTest::TearDown();
    platform::SetClock(previous_);
  }
  // Positions the volume keeping the checkpoint sessions closed at most
  // `seconds` ago: an age-based choice of the caller, as a job would make.
  // Every session here was closed at `written_at_` (the clock stands still
  // while they are written).
  Status PositionKeepingYoungerThan(uint32_t seconds) {
    struct Age {
      int64_t closed, seconds, now;
    } age{written_at_, seconds, clock_.now};
    return MD_PositionKeeping(
        volume_,
        [](const char*, void* context) {
          const Age* a = static_cast<const Age*>(context);
          return a->closed + a->seconds >= a->now ? 1 : 0;
        },
        &age);
  }
  StillClock clock_;
  const int64_t written_at_ = clock_.now;
  platform::Clock* previous_ = nullptr;
};

TEST_F(PositionTest, PositionPurgesExpiredCheckpointsFromTheEnd) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("CP1", {Bytes(1, 100)});
  WriteSession("SV2", {Bytes(2, 100)});
  WriteSession("CP3", {Bytes(3, 100)});
  WriteSession("CP4", {Bytes(4, 100)});
  ASSERT_TRUE(PositionKeepingYoungerThan(3600).ok());  // all closed just now: kept
  MdVolumeFigures figures;
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, 4u);
  double remaining = MD_VolumeRemaining(volume_);
  clock_.now += 10;
  ASSERT_TRUE(PositionKeepingYoungerThan(5).ok());  // trailing checkpoints go, up to SV2
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, 2u);
  EXPECT_EQ(figures.checkpoint_space, 2.0 * kBlock);
  EXPECT_EQ(figures.save_space, 2.0 * kBlock);
  EXPECT_EQ(MD_VolumeRemaining(volume_), remaining + 4.0 * kBlock);  // their room is free again
  WriteSession("SV5", {Bytes(5, 100)});  // written where CP3 was
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV5", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 4u);
  StatusCode last = 0;
  EXPECT_EQ(ReadAll(reader, &last), std::vector<std::vector<uint8_t>>{Bytes(5, 100)});
  MD_CloseDataSession(reader);
  EXPECT_EQ(MD_OpenDataSessionForRead(volume_, "CP3", &reader).code(), kMdNoSuchSession);
}

// The catalogue copies a request puts behind its checkpoint session go with
// it; copies behind a session that stays are kept.
TEST_F(PositionTest, PositionTakesTheCatalogueCopiesOfAnExpiredCheckpoint) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("SV1", {Bytes(1, 100)});
  WriteSession("DH1", {Bytes(2, 100)});
  WriteSession("CP2", {Bytes(3, 100)});
  WriteSession("DH2", {Bytes(4, 100)});
  WriteSession("DC2", {Bytes(5, 100)});
  WriteSession("CP3", {Bytes(6, 100)});
  WriteSession("DH3", {Bytes(7, 100)});
  WriteSession("DC3", {Bytes(8, 100)});
  MdVolumeFigures figures;
  clock_.now += 10;
  ASSERT_TRUE(PositionKeepingYoungerThan(10).ok());  // closed exactly 10 s ago: kept
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, 8u);
  ASSERT_TRUE(PositionKeepingYoungerThan(9).ok());  // both requests' sessions go, up to DH1
  ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
  EXPECT_EQ(figures.sessions, 2u);
  MdDataSession* reader = nullptr;
  EXPECT_EQ(MD_OpenDataSessionForRead(volume_, "DC2", &reader).code(), kMdNoSuchSession);
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "DH1", &reader).ok());
  MD_CloseDataSession(reader);
}

// Positioning that keeps what the caller keeps: a trailing checkpoint
// session goes, with the catalogue copies behind it, exactly when the
// caller does not keep it, however young it is (the clock stands still:
// every session was closed just now); one that is kept stops the purge, so
// an unkept session before it stays too.
TEST_F(PositionTest, PositionKeepingGivesUpTheTrailingCheckpointsNotKept) {
  Mount(Labelled("{SIDNA}MONDAY"));
  for (const char* name : {"CP1", "DH1", "DC1", "CP3", "DH3", "DC3"}) {
    WriteSession(name, {Bytes(1, 100)});
  }
  const double full = MD_VolumeRemaining(volume_);
  const struct {
    std::vector<std::string> kept;
    uint32_t sessions_left;
  } steps[] = {
      {{"CP1", "CP3"}, 6},  // both kept: nothing goes
      {{"CP3"}, 6},         // CP3 kept: CP1 before it stays
      {{"cp1"}, 3},         // CP3 and its copies go (names compared ignoring case)
      {{}, 0},              // nothing kept: the medium is empty again
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sessions_left);
    std::vector<std::string> kept = step.kept;
    auto keep = [](const char* name, void* context) -> int {
      for (const std::string& k : *static_cast<std::vector<std::string>*>(context)) {
        if (strcasecmp(k.c_str(), name) == 0) return 1;
      }
      return 0;
    };
    ASSERT_TRUE(MD_PositionKeeping(volume_, keep, &kept).ok());
    MdVolumeFigures figures;
    ASSERT_TRUE(MD_VolumeStatistics(volume_, &figures).ok());
    EXPECT_EQ(figures.sessions, step.sessions_left);
    // Each session took two blocks; those that went gave them back.
    EXPECT_EQ(MD_VolumeRemaining(volume_), full + (6 - step.sessions_left) * 2.0 * kBlock);
  }
}

TEST_F(DataSessionTest, ScriptedWriteFailsAtItsBlockOnly) {
  Mount(Labelled("{SIDNA}MONDAY"));
  platform::VtlFault fault;
  fault.command = "write";
  fault.block = 2;
  fault.code = 0x100003;
  fault.text = "write error";
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV1", "", "", "", "", "", "", &writer).ok());
  ASSERT_TRUE(MD_WriteBlock(writer, Bytes(1, 2 * kBlock)).ok());
  Status failed = MD_WriteBlock(writer, Bytes(2, kBlock));
  EXPECT_EQ(failed.code(), 0x100003u);
  EXPECT_EQ(MD_SessionCurrentBlock(writer), 2u);  // nothing written
  EXPECT_TRUE(MD_WriteBlock(writer, Bytes(2, kBlock)).ok());  // the fault is spent
  EXPECT_EQ(LoadLe16(MD_VolumeStatisticsBlock(volume_) + 72), 1u);  // one hard error
  MD_CloseDataSession(writer);
  EXPECT_NE(library_.Trace().find("write block 2 failed: write error"), std::string::npos);
}

// A damaged image or record gives a status, never a crash.
TEST_F(DataSessionTest, DamagedImageAndRecordGiveStatuses) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("SV1", {Bytes(1, 1000)});
  std::string path = platform::VtlImagePath(library_.directory(), medium_);
  {
    // Flip a byte of the first record's data: its check no longer holds.
    std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(platform::kVtlRecordsOffset + 16 + 10));
    image.put('\x5A');
  }
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  EXPECT_EQ(MD_ReadBlock(reader, room, &length).code(), kMdRecordFailsCheck);
  MD_CloseDataSession(reader);
  {
    std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(120);  // the session count
    image.put('\x7F');
  }
  volume_->state = kVolumeNotIdentified;
  EXPECT_EQ(MD_VolumeIdentify(volume_).code(), kMdLibraryDamaged);
  char header[kVolumeHeaderSize];
  EXPECT_EQ(MD_ReadVolumeHeader(volume_, header).code(), kMdLibraryDamaged);
}

// Changer moves (state lock, then an image's) and block writes (an image's
// lock alone) run at once in two processes without deadlock.
TEST(LockOrderTest, MovesAndWritesInTwoProcessesDoNotDeadlock) {
  test::ScratchLibrary library;
  VtlLibraryOptions options;
  options.row = 16;
  options.slots = 4;
  options.drives = 2;
  ASSERT_TRUE(VTL_CreateLibrary(library.directory(), options).ok());
  VtlMediumOptions labelled;
  labelled.condition = platform::kVtlFormatted;
  labelled.header = "{SIDNA}BUSY";
  VtlMediumOptions cleaning;
  cleaning.condition = platform::kVtlCleaning;
  uint32_t number = 0;
  ASSERT_TRUE(VTL_Insert(library.directory(), VtlPlace{0, 1, -1}, labelled, &number).ok());
  ASSERT_TRUE(VTL_Insert(library.directory(), VtlPlace{0, 3, -1}, cleaning, &number).ok());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    ScsiChanger* changer = SD_NewExabyte210Changer(4, 0, 0);
    for (int i = 0; i < 40; ++i) {
      // The cleaning cartridge in and out of drive 2: each move into the
      // drive reads the cartridge's image under the state lock.
      if (SD_MoveMedium(changer, 2, 3, 0) != 0 || SD_MoveMedium(changer, 3, 2, 0) != 0) _exit(4);
    }
    _exit(0);
  }
  ::alarm(60);
  MdSession* session = MD_NewSession();
  MediaDevice* device = nullptr;
  ASSERT_TRUE(MD_AttachDeviceAt(session, MD_ScanDefaults(), 5, 0, 0, &device).ok());
  ASSERT_TRUE(MD_MediaStatus(device, nullptr));
  ASSERT_TRUE(MD_CreateVolume(device).ok());
  MdDataSession* writer = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForWrite(device->current_volume, "SV1", "", "", "", "", "", "",
                                         &writer)
                  .ok());
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(MD_WriteBlock(writer, Bytes(i, 600)).ok());
  EXPECT_TRUE(MD_SessionClose(writer).ok());
  MD_CloseDataSession(writer);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::alarm(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  MD_CloseSession(session);
}

// The statistics blocks land at the record offsets: the drive's 72 bytes at
// DBDEVICE 112 and the medium's 80 bytes at DBMEDIA 168.
TEST_F(DataSessionTest, StatisticsBlocksFitTheRecordOffsets) {
  Mount(Labelled("{SIDNA}MONDAY"));
  WriteSession("SV1", {Bytes(1, 4096), Bytes(2, 1000)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SessionPrepare(reader).ok());  // a read-back: one verify
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  StatusCode last = 0;
  ReadAll(reader, &last);
  // The reader's own figures, at DBSESSION 104: one read access, one
  // verify, the data blocks read in the last access and in total.
  uint8_t read_record[kSessionRecordLength] = {};
  ASSERT_TRUE(MD_SessionStatistics(reader, read_record + 104).ok());
  MD_CloseDataSession(reader);
  DbSessionRecord read;
  DB_DecodeSession(read_record, &read);
  EXPECT_EQ(read.bytes_written, 4096u + 1000 + 100);
  EXPECT_EQ(read.read_accesses, 1);
  EXPECT_EQ(read.total_verifies, 1u);
  EXPECT_EQ(read.bytes_read_last_access, 4096u + 1000);
  EXPECT_EQ(read.total_bytes_read, 4096.0 + 1000);
  EXPECT_EQ(read.units_read_last_access, 8u + 2);
  EXPECT_EQ(read.total_units_read, 8.0 + 2);
  EXPECT_EQ(LoadLe32(read_record + 116), 1u);            // Read Accesses
  EXPECT_EQ(read_record[120] | read_record[121] << 8, 1);  // Total Verifies
  EXPECT_EQ(LoadLe32(read_record + 124), 4096u + 1000);  // Bytes Read Last Access

  uint8_t device_record[kDeviceRecordLength] = {};
  std::memcpy(device_record + 112, MD_DeviceStatistics(device_), kDeviceStatisticsSize);
  DbDeviceRecord d;
  DB_DecodeDevice(device_record, &d);
  EXPECT_EQ(d.bytes_written, 4096.0 + 1000 + 100);
  EXPECT_EQ(d.bytes_written_since_clean, 4096.0 + 1000 + 100);
  EXPECT_EQ(d.bytes_read, 4096.0 + 1000);
  EXPECT_EQ(d.total_loads, 1u);

  uint8_t media_record[kMediaRecordLength] = {};
  std::memcpy(media_record + 168, MD_VolumeStatisticsBlock(volume_), kMediumStatisticsSize);
  DbMediaRecord m;
  DB_DecodeMedia(media_record, &m);
  EXPECT_EQ(m.total_opens, 2u);
  EXPECT_EQ(m.bytes_written, 4096.0 + 1000 + 100);
  EXPECT_EQ(m.units_written, 8.0 + 2 + 1);
  EXPECT_EQ(m.units_read, 8.0 + 2);

  // The session's 88 bytes at DBSESSION 104: written by the writer (the
  // 100-byte header block of the session included); a reader that only
  // opened it counts its access and has read nothing yet.
  MdDataSession* again = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &again).ok());
  uint8_t session_record[kSessionRecordLength] = {};
  ASSERT_TRUE(MD_SessionStatistics(again, session_record + 104).ok());
  MD_CloseDataSession(again);
  DbSessionRecord r;
  DB_DecodeSession(session_record, &r);
  EXPECT_EQ(r.bytes_written, 4096u + 1000 + 100);
  EXPECT_EQ(r.units_written, 8u + 2 + 1);
  EXPECT_EQ(r.bytes_read_last_access, 0u);
  EXPECT_EQ(r.total_bytes_read, 0.0);
  EXPECT_EQ(r.total_verifies, 0u);
  EXPECT_EQ(r.read_accesses, 1);
  // The same figures at the record's own offsets: Bytes Written u32 @108,
  // Units Written u32 @148, nothing in the read figures @124 and @136.
  EXPECT_EQ(LoadLe32(session_record + 108), 4096u + 1000 + 100);
  EXPECT_EQ(LoadLe32(session_record + 148), 8u + 2 + 1);
  EXPECT_EQ(LoadLe32(session_record + 124), 0u);
  EXPECT_EQ(LoadLe32(session_record + 136) | LoadLe32(session_record + 140), 0u);

  // The image keeps the block for the next mount.
  ASSERT_TRUE(MD_FlushVolume(volume_).ok());
  uint8_t kept[kMediumStatisticsSize];
  std::memcpy(kept, MD_VolumeStatisticsBlock(volume_), sizeof kept);
  OpenSession();
  EXPECT_EQ(std::memcmp(MD_VolumeStatisticsBlock(volume_), kept, sizeof kept), 0);
}

// A session laid out by the lengths of its records: the records of each part
// (0 the data, 1 the index, written after all of the data), the media block
// each begins at (512-byte blocks; a record takes one at least) and the
// offset of its 16-byte header in the image (the first session's records
// begin at kFirstRecord, one after the other).
struct Layout {
  Records parts[2];
  std::vector<uint32_t> blocks[2];
  std::vector<uint64_t> offsets[2];
  uint32_t end_block = 0;  // the block after the session's last record
};

Layout LayOut(const std::vector<size_t>& data, const std::vector<size_t>& index) {
  Layout layout;
  uint64_t offset = kFirstRecord;
  uint32_t seed = 1;
  for (uint32_t part : {0u, 1u}) {
    for (size_t length : part == 0 ? data : index) {
      layout.parts[part].push_back(Bytes(seed++, length));
      layout.blocks[part].push_back(layout.end_block);
      layout.offsets[part].push_back(offset);
      layout.end_block += std::max<uint32_t>(1, static_cast<uint32_t>((length + 511) / 512));
      offset += 16 + length;
    }
  }
  return layout;
}

// Data records of `count` lengths, each long one followed by a shorter one:
// about 192 KB every eight.
std::vector<size_t> VaryingLengths(size_t count) {
  static const size_t kLengths[] = {65536, 3, 40000, 512, 65535, 1, 20000, 513};
  std::vector<size_t> lengths;
  for (size_t i = 0; i < count; ++i) lengths.push_back(kLengths[i % 8]);
  return lengths;
}

uint32_t ModeOf(uint32_t part) { return part == 0 ? kSessionModeRead : kSessionModeIndex; }

// The block that a status about a record or a seek names.
uint32_t NamedBlock(const Status& status) {
  const uint32_t at = status.code() == kMdRecordFailsCheck  ? 1
                      : status.code() == kMdRecordsBreakOff ? 2
                      : status.code() == kMdNoSuchBlock     ? 0
                                                            : 99;
  if (status.ok() || at >= status->argument_count) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(status->arguments[at].value);
}

// Records of many lengths, each long one followed by a short one, read back
// across the read-ahead's megabyte windows, the index part and the data part
// in turn, twice: every record gives exactly its own bytes (a buffer that
// held a longer record before never lends it its tail), and each part reads
// whole though the other's records lie in its way.
TEST_F(DataSessionTest, RecordsOfEveryLengthReadBackExactlyInBothPartsInTurn) {
  Mount(Labelled("{SIDNA}LENGTHS"));
  const Layout layout = LayOut(VaryingLengths(128), {30000, 10, 65536, 1, 4096});
  WriteSession("SV1", layout.parts[0], layout.parts[1]);
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  for (int round = 1; round <= 2; ++round) {
    for (uint32_t part : {1u, 0u}) {
      ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(part)).ok());
      Records back;
      EXPECT_EQ(ReadOn(reader, &back).code(), kMdNoData) << "round " << round << ", part " << part;
      EXPECT_TRUE(SameRecords(back, layout.parts[part])) << "round " << round << ", part " << part;
    }
  }
  MD_CloseDataSession(reader);
}

// A reader keeps the buffers of its last read-ahead for the next one, but
// at most 32: a read-ahead takes every record of a session of tiny records
// at once. Parts of 31, 32 and 33 records (each one read-ahead) are read to
// their end, and then the index; the buffers kept stay within the bound.
TEST_F(DataSessionTest, AReaderKeepsAtMostThirtyTwoBuffersForItsNextReadAhead) {
  for (const size_t records : {31u, 32u, 33u, 900u}) {
    SCOPED_TRACE(records);
    Mount(Labelled("{SIDNA}SPARE"));
    const Layout layout = LayOut(std::vector<size_t>(records, 3), {10});
    WriteSession("SV1", layout.parts[0], layout.parts[1]);
    MdDataSession* reader = nullptr;
    ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
    for (uint32_t part : {0u, 1u}) {
      ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(part)).ok());
      Records back;
      EXPECT_EQ(ReadOn(reader, &back).code(), kMdNoData);
      EXPECT_TRUE(SameRecords(back, layout.parts[part])) << "part " << part;
      if (part == 0) {
        EXPECT_EQ(reader->spare.size(), std::min<size_t>(records, 32));
      }
    }
    EXPECT_LE(reader->spare.size(), 32u);
    MD_CloseDataSession(reader);
  }
}

// One record of a session damaged: the reads of its part meet the damage
// and name it at the record's block at every try, the other part reads
// whole unless the damage breaks the chain of records it has to step
// across, and a seek to the record's block fails naming it while seeks to
// the blocks before and behind it succeed. The data: records of 1000, 512,
// 3000, 700, 512 and 2048 bytes at blocks 0, 2, 3, 9, 11 and 12; the index:
// records of 300, 5000 and 20 bytes at blocks 16, 17 and 27.
struct ReadDamage {
  const char* what;
  uint32_t part;  // of the damaged record
  size_t record;  // its place in its part
  uint32_t at;    // of the byte flipped, from the record's header
  uint32_t block;
  StatusCode code;   // reading its part at it
  StatusCode other;  // reading the other part (0: it reads whole)
  StatusCode seek;   // seeking its block
};

void PrintTo(const ReadDamage& c, std::ostream* out) { *out << c.what; }

class ReadDamageTest : public DataSessionTest, public ::testing::WithParamInterface<ReadDamage> {};

TEST_P(ReadDamageTest, DamageIsMetAtItsBlockEveryTimeAndPassedOverWhereItMayBe) {
  const ReadDamage& c = GetParam();
  Mount(Labelled("{SIDNA}DAMAGE"));
  const Layout layout = LayOut({1000, 512, 3000, 700, 512, 2048}, {300, 5000, 20});
  ASSERT_EQ(layout.blocks[c.part][c.record], c.block);
  WriteSession("SV1", layout.parts[0], layout.parts[1]);
  test::FlipImageByte(platform::VtlImagePath(library_.directory(), medium_),
                layout.offsets[c.part][c.record] + c.at);
  const Records& own = layout.parts[c.part];
  const Records before(own.begin(), own.begin() + static_cast<long>(c.record));
  const Records behind(own.begin() + static_cast<long>(c.record) + 1, own.end());
  const uint32_t other = 1 - c.part;
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(c.part)).ok());
    Records back;
    Status met = ReadOn(reader, &back);
    EXPECT_TRUE(SameRecords(back, before));
    EXPECT_EQ(met.code(), c.code);
    EXPECT_EQ(NamedBlock(met), c.block);
    EXPECT_EQ(MD_SessionCurrentBlock(reader), c.block);
    EXPECT_FALSE(MD_SessionAtEnd(reader));
    met = MD_ReadBlock(reader, room, &length);  // again: the same
    EXPECT_EQ(met.code(), c.code);
    EXPECT_EQ(NamedBlock(met), c.block);

    ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(other)).ok());
    back.clear();
    met = ReadOn(reader, &back);
    if (c.other == 0) {
      EXPECT_EQ(met.code(), kMdNoData);
      EXPECT_TRUE(SameRecords(back, layout.parts[other]));
    } else {
      // Met on the way to the index: no index record has come yet.
      EXPECT_EQ(met.code(), c.other);
      EXPECT_EQ(NamedBlock(met), c.block);
      EXPECT_TRUE(back.empty());
    }

    ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(c.part)).ok());
    met = MD_SessionSeek(reader, c.block);
    EXPECT_EQ(met.code(), c.seek);
    EXPECT_EQ(NamedBlock(met), c.block);
    // Behind the damage; then before it, the record there and the damage
    // again (a seek that passed over the damage is no leave to read past
    // it); then behind it again, the rest of the part.
    const uint32_t next = layout.blocks[c.part][c.record + 1];
    ASSERT_TRUE(MD_SessionSeek(reader, next).ok());
    EXPECT_EQ(MD_SessionCurrentBlock(reader), next);
    ASSERT_TRUE(MD_SessionSeek(reader, layout.blocks[c.part][c.record - 1]).ok());
    back.clear();
    met = ReadOn(reader, &back);
    EXPECT_TRUE(SameRecords(back, {own[c.record - 1]}));
    EXPECT_EQ(met.code(), c.code);
    EXPECT_EQ(NamedBlock(met), c.block);
    ASSERT_TRUE(MD_SessionSeek(reader, next).ok());
    back.clear();
    EXPECT_EQ(ReadOn(reader, &back).code(), kMdNoData);
    EXPECT_TRUE(SameRecords(back, behind));
  }
  MD_CloseDataSession(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDamageTest,
    ::testing::Values(
        ReadDamage{"a byte of the data record at block 9", 0, 3, 16 + 350, 9, kMdRecordFailsCheck,
                   0, kMdRecordFailsCheck},
        // Out of turn: passed over by a seek, never taken for the block.
        ReadDamage{"the block number in the header of the data record at block 9", 0, 3, 0, 9,
                   kMdRecordsBreakOff, kMdRecordsBreakOff, kMdNoSuchBlock},
        ReadDamage{"the session number in the header of the data record at block 9", 0, 3, 8, 9,
                   kMdRecordsBreakOff, kMdRecordsBreakOff, kMdNoSuchBlock},
        ReadDamage{"a byte of the index record at block 17", 1, 1, 16 + 2500, 17,
                   kMdRecordFailsCheck, 0, kMdRecordFailsCheck}));

// The block at the cursor and whether the part has ended are the same
// answers whether the record at the cursor has been read ahead or not: at
// the start of each part, at every record on through the read-ahead's
// windows (against a second reader sought there, which has read nothing
// ahead), and at the end of each part.
TEST_F(DataSessionTest, CurrentBlockAndEndAreTheSameFromTheReadAheadAndFromTheMedium) {
  Mount(Labelled("{SIDNA}WHERE"));
  const Layout layout = LayOut(VaryingLengths(96), {30000, 10, 65536, 1, 4096});
  WriteSession("SV1", layout.parts[0], layout.parts[1]);
  MdDataSession* reader = nullptr;
  MdDataSession* probe = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &probe).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  for (uint32_t part : {1u, 0u}) {
    ASSERT_TRUE(MD_SetSessionMode(reader, ModeOf(part)).ok());
    ASSERT_TRUE(MD_SetSessionMode(probe, ModeOf(part)).ok());
    for (size_t i = 0; i < layout.parts[part].size(); ++i) {
      SCOPED_TRACE(testing::Message() << "part " << part << ", record " << i);
      const uint32_t block = layout.blocks[part][i];
      EXPECT_EQ(MD_SessionCurrentBlock(reader), block);
      EXPECT_FALSE(MD_SessionAtEnd(reader));
      ASSERT_TRUE(MD_SessionSeek(probe, block).ok());
      EXPECT_EQ(MD_SessionCurrentBlock(probe), block);
      EXPECT_FALSE(MD_SessionAtEnd(probe));
      ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
      ASSERT_EQ(length, layout.parts[part][i].size());
    }
    SCOPED_TRACE(testing::Message() << "the end of part " << part);
    for (int round = 1; round <= 2; ++round) {  // before and after the read that meets it
      EXPECT_EQ(MD_SessionCurrentBlock(reader), layout.end_block);
      EXPECT_TRUE(MD_SessionAtEnd(reader));
      EXPECT_EQ(MD_ReadBlock(reader, room, &length).code(), kMdNoData);
    }
  }
  MD_CloseDataSession(probe);
  MD_CloseDataSession(reader);
}

// Once the medium has gone from its drive, the records read ahead are not
// handed out, nor taken for the answer to where the reader is: there is no
// more to read.
TEST_F(DataSessionTest, AMediumGoneFromItsDriveIsNotReadFromTheReadAhead) {
  Mount(Labelled("{SIDNA}GONE"));
  WriteSession("SV1", {Bytes(1, 1000), Bytes(2, 1000), Bytes(3, 1000)});
  MdDataSession* reader = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &reader).ok());
  ASSERT_TRUE(MD_SetSessionMode(reader, kSessionModeRead).ok());
  std::vector<uint8_t> room(65536);
  uint32_t length = 0;
  ASSERT_TRUE(MD_ReadBlock(reader, room, &length).ok());
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 2u);  // the next two are read ahead
  EXPECT_FALSE(MD_SessionAtEnd(reader));
  MD_MarkVolumeGone(volume_);
  EXPECT_TRUE(MD_SessionAtEnd(reader));
  EXPECT_EQ(MD_SessionCurrentBlock(reader), 0u);
  EXPECT_EQ(MD_ReadBlock(reader, room, &length).code(), kMdVolumeGone);
  MD_CloseDataSession(reader);
}

}  // namespace
}  // namespace orv
