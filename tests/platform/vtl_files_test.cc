// The virtual tape library's files: their documented layouts byte by byte,
// damaged files, and a rewrite killed half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/vtl.h"
#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

// Little-endian helpers for writing the expected bytes by hand.
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // The low byte goes first: 0x120007 is stored as 07 00 12 00. The vector must already reach at +
  // 4.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The terminating NUL is not copied; the expected buffers start zero-filled, so the byte after the
// text already ends it.
void Text(std::vector<uint8_t>& b, size_t at, const char* t) {
  std::memcpy(&b[at], t, std::strlen(t));
}

// One changer with one drive and three slots, shared by most tests below. The links are positions
// in the vectors: the drive names changer 0, and the changer names devices 0 and 1, so the order
// of the push_back calls matters. Elements are numbered 0 for import/export, 1 for the drive and 2
// to 4 for the slots.
VtlTopology SmallTopology() {
  VtlTopology t;
  VtlDevice changer;
  changer.adapter = 1;
  changer.target = 4;
  changer.lun = 0;
  changer.kind = kVtlKindChanger;
  changer.vendor = "EXABYTE";
  changer.product = "EXB-210";
  changer.revision = "0001";
  changer.description = "EXABYTE EXB-210";
  t.devices.push_back(changer);
  VtlDevice drive;
  drive.adapter = 1;
  drive.target = 5;
  drive.kind = kVtlKindDrive;
  drive.vendor = "VIRTUAL";
  drive.product = "TAPE DRIVE";
  drive.revision = "1.0";
  drive.type = "ha";
  drive.name = "D0";
  drive.block_size = 1024;
  drive.description = "Virtual tape drive 0";
  drive.changer = 0;
  t.devices.push_back(drive);
  VtlChanger c;
  c.device = 0;
  c.row = 16;
  c.slots = 3;
  c.drives = 1;
  c.import_export = 0;
  c.first_drive = 1;
  c.first_slot = 2;
  c.flags = kVtlBarCodeReader | kVtlTwoSided;
  c.drive_devices[0] = 1;
  t.changers.push_back(c);
  return t;
}

TEST(VtlFilesTest, TopologyBytesFollowTheDocumentedLayout) {
  // A 16-byte header, two device records of 96 bytes and one changer record of 64, 272 bytes in
  // all. Bytes not set below are expected to be zero.
  std::vector<uint8_t> want(16 + 2 * 96 + 64, 0);
  Text(want, 0, "ORVT");
  Le32(want, 4, 1);
  Le32(want, 8, 2);
  Le32(want, 12, 1);
  size_t d = 16;  // the changer's device record
  want[d + 0] = 1;
  want[d + 1] = 4;
  want[d + 3] = 2;
  Text(want, d + 4, "EXABYTE");
  Text(want, d + 13, "EXB-210");
  Text(want, d + 30, "0001");
  // SmallTopology sets no block size for the changer, so this is the default of the field.
  Le32(want, d + 44, 512);
  Text(want, d + 48, "EXABYTE EXB-210");
  // A device that belongs to no changer holds -1, which is 0xFF in one byte; the drive below holds
  // 0 for the first changer.
  want[d + 88] = 0xFF;
  d += 96;  // the drive
  want[d + 0] = 1;
  want[d + 1] = 5;
  want[d + 3] = 1;
  Text(want, d + 4, "VIRTUAL");
  Text(want, d + 13, "TAPE DRIVE");
  Text(want, d + 30, "1.0");
  Text(want, d + 35, "ha");
  Text(want, d + 38, "D0");
  Le32(want, d + 44, 1024);
  Text(want, d + 48, "Virtual tape drive 0");
  want[d + 88] = 0;
  size_t c = 16 + 2 * 96;  // the changer record
  Le32(want, c + 0, 0);
  Le32(want, c + 4, 16);
  Le32(want, c + 8, 3);
  Le32(want, c + 12, 1);
  Le32(want, c + 16, 2);
  Le32(want, c + 20, 0);
  Le32(want, c + 24, 1);
  // The bar code reader and two-sided flags together.
  Le32(want, c + 28, 3);
  want[c + 32] = 1;
  // The record has room for eight drives; the places without one hold 0xFF, since 0 would name the
  // first device.
  for (int i = 1; i < 8; ++i) want[c + 32 + i] = 0xFF;

  EXPECT_EQ(VtlEncodeTopology(SmallTopology()), want);
  VtlTopology back;
  // Decodes the bytes written by hand, not the encoder's output, so a mistake made alike in both
  // directions still shows.
  ASSERT_EQ(VtlDecodeTopology(want, &back), 0u);
  EXPECT_EQ(back.devices[1].name, "D0");
  EXPECT_EQ(back.changers[0].first_slot, 2);
}

TEST(VtlFilesTest, StateBytesFollowTheDocumentedLayout) {
  // The drive is kept apart from the other elements, so elements[0] is import/export and
  // elements[1] to elements[3] are the slots.
  VtlState state = VtlEmptyState(SmallTopology());
  ASSERT_EQ(state.drives.size(), 1u);
  ASSERT_EQ(state.elements.size(), 4u);  // import/export element and three slots
  state.next_medium = 7;
  state.power_cycles = 2;
  VtlElement& slot = state.elements[2];
  slot.medium = 5;
  slot.flags = kVtlTurned;
  slot.bar_code = "CLN001";
  // The second label, so that its offset inside the record is checked and not just that of the
  // first.
  slot.labels[1] = {"<<<...CLEANING MEDIA...>>>", 1, kVtlLabelStored | kVtlLabelKeep};
  state.drives[0].source = 3;
  state.drives[0].drive_flags = kVtlNeedsCleaning;
  state.drives[0].load_count = 9;
  VtlFault fault;
  fault.command = "move";
  fault.element = 1;
  fault.occurrence = 2;
  fault.code = 0x120007;
  fault.text = "jammed";
  fault.times = 12;
  state.faults.push_back(fault);

  // A 32-byte header, five records of 176 bytes (one drive and four elements) and one fault of 96
  // bytes, 1008 in all.
  std::vector<uint8_t> want(32 + 5 * 176 + 96, 0);
  Text(want, 0, "ORVS");
  Le32(want, 4, 1);
  Le32(want, 8, 1);
  Le32(want, 12, 4);
  Le32(want, 16, 1);
  Le32(want, 20, 7);
  Le32(want, 24, 2);
  // Has to come before the drive's fields, because the drive's source of 3 overwrites the -1 put
  // here.
  for (int r = 0; r < 5; ++r) Le32(want, 32 + r * 176 + 8, 0xFFFFFFFF);  // no source
  size_t drive = 32;
  Le32(want, drive + 8, 3);
  Le32(want, drive + 12, 1);
  Le32(want, drive + 16, 9);
  // Record 0 is the drive and record 1 is import/export, so elements[2] is record 3 and starts at
  // 32 + 528 = 560.
  size_t e = 32 + 3 * 176;  // drives first, then element records: slot 1 of the changer
  Le32(want, e + 0, 5);
  Le32(want, e + 4, 1);
  Text(want, e + 24, "CLN001");
  Text(want, e + 116, "<<<...CLEANING MEDIA...>>>");
  want[e + 116 + 48] = 1;
  // The two label flags, stored and keep, combined.
  want[e + 116 + 50] = 3;
  size_t f = 32 + 5 * 176;
  Text(want, f, "move");
  Le32(want, f + 16, 1);
  Le32(want, f + 20, 2);
  Le32(want, f + 28, 0x120007);
  Text(want, f + 32, "jammed");
  Le32(want, f + 84, 12);
  // A fault field this test leaves at its default, which is written as -1.
  Le32(want, f + 88, 0xFFFFFFFF);

  EXPECT_EQ(VtlEncodeState(state), want);
  VtlState back;
  ASSERT_EQ(VtlDecodeState(want, &back), 0u);
  EXPECT_EQ(back.elements[2].labels[1].text, "<<<...CLEANING MEDIA...>>>");
  EXPECT_EQ(back.faults[0].times, 12u);
}

TEST(VtlFilesTest, ImageHeadFollowsTheDocumentedLayout) {
  VtlImage image;
  VtlImageHeader& h = image.header;
  h.medium = 3;
  // Stored in two bytes, low byte first, so it appears below as 00 24.
  h.kind = 0x2400;
  h.condition = kVtlFormatted;
  for (int i = 0; i < 12; ++i) h.identity[i] = static_cast<uint8_t>(0xA0 + i);
  h.format_time = 0x12345678;
  h.header_text = "{SIDNA}MONDAY";
  // One more than 32 bits can hold: an encoder that dropped the high word would write a capacity
  // of zero.
  h.capacity = 0x100000000ull;
  h.early_warning = 4096;
  h.block_size = 512;
  h.next_block = 10;
  h.data_end = kVtlRecordsOffset + 100;
  h.statistics[4] = 2;
  VtlSession s;
  s.name = "SV1";
  s.state = kVtlSessionClosed;
  s.number = 1;
  s.first_record = kVtlRecordsOffset;
  s.data_blocks = 8;
  s.index_blocks = 2;
  s.tsa = "TSA";
  image.sessions.push_back(s);

  // The encoded head covers everything before the first record, with the session entries starting
  // at byte 512 and unused entries left zero.
  std::vector<uint8_t> want(kVtlRecordsOffset, 0);
  Text(want, 0, "ORVM");
  Le32(want, 4, 1);
  Le32(want, 8, 3);
  want[12] = 0x00;
  want[13] = 0x24;
  want[14] = 2;
  for (int i = 0; i < 12; ++i) want[16 + i] = static_cast<uint8_t>(0xA0 + i);
  Le32(want, 28, 0x12345678);
  Text(want, 32, "{SIDNA}MONDAY");
  Le32(want, 96, 0);
  Le32(want, 100, 1);  // capacity 2^32, high word
  Le32(want, 104, 4096);
  Le32(want, 112, 512);
  Le32(want, 120, 1);
  Le32(want, 124, 10);
  Le32(want, 128, static_cast<uint32_t>(kVtlRecordsOffset + 100));
  // The statistics take one byte each from offset 144, so index 4 lands at 148.
  want[144 + 4] = 2;
  size_t e = 512;
  Text(want, e, "SV1");
  Le32(want, e + 16, 1);
  Le32(want, e + 20, 1);
  Le32(want, e + 36, 8);
  Le32(want, e + 40, 2);
  Le32(want, e + 48, static_cast<uint32_t>(kVtlRecordsOffset));
  Text(want, e + 72, "TSA");
  EXPECT_EQ(VtlEncodeImageHead(image), want);
  VtlImage back;
  ASSERT_EQ(VtlDecodeImageHead(want, &back), 0u);
  EXPECT_EQ(back.header.header_text, "{SIDNA}MONDAY");
  EXPECT_EQ(back.sessions[0].name, "SV1");
}

// Records appended in one call and the counts a block changes land at the
// documented offsets: each record's 16-byte header (block, length, session,
// part, check) before its bytes, the header's next block and data end, and
// the entry's block and byte counts; every other head byte stays as it was.
TEST(VtlFilesTest, AppendedRecordsAndCountsFollowTheDocumentedLayout) {
  test::ScratchDir dir;
  VtlImage image;
  image.header.medium = 3;
  image.header.condition = kVtlFormatted;
  image.header.block_size = 512;
  image.header.capacity = 64 * 512;
  VtlSession s;
  s.name = "SV1";
  s.state = kVtlSessionOpen;
  s.number = 7;
  s.first_record = kVtlRecordsOffset;
  image.sessions.push_back(s);
  // No library is created in this test, so the directory for the images is made by hand first.
  ASSERT_EQ(::mkdir(dir.File("media").c_str(), 0755), 0);
  ASSERT_EQ(VtlCreateImage(dir.path(), image), 0u);
  // The head as created is the base of the final comparison; any byte changed beyond those patched
  // in below makes the test fail.
  const std::vector<uint8_t> before = VtlEncodeImageHead(image);

  const uint8_t a[] = {'A', 'B', 'C', 'D', 'E'};
  const uint8_t b[] = {1, 2, 3};
  const uint8_t c[] = {'x', 'y'};
  // Each record takes its check another way: the first has it computed, the second computed and
  // then XORed with crc_flip, and the third uses the given crc as it stands.
  VtlRecordOut records[3];
  records[0].block = 0;
  records[0].bytes = a;
  records[1].block = 1;
  records[1].bytes = b;
  records[1].crc_flip = 0xFFFFFFFFu;
  records[2].block = 2;
  records[2].bytes = c;
  records[2].crc_known = true;
  records[2].crc = 0x11223344u;
  VtlImageFile file;
  ASSERT_EQ(file.Open(dir.path(), 3, true), 0u);
  uint64_t next = 0;
  // Session 7 and part 1 go into the header of each record in the call.
  ASSERT_EQ(file.AppendRecords(kVtlRecordsOffset, 7, 1, records, &next), 0u);
  // Three 16-byte headers and 5 + 3 + 2 bytes of data: the records take 58 bytes, with no padding
  // between them.
  EXPECT_EQ(next, kVtlRecordsOffset + 3 * 16 + 10);
  VtlImageHeader h = image.header;
  h.next_block = 3;
  h.data_end = next;
  s.data_blocks = 3;
  s.index_blocks = 4;
  s.data_bytes = 10;
  s.index_bytes = 6;
  ASSERT_EQ(file.WriteCounts(h, 0, s), 0u);
  // Preset to values that differ from the expected ones, so a read that stored nothing would be
  // noticed.
  uint32_t state = 99, number = 0;
  ASSERT_EQ(file.ReadEntryState(0, &state, &number), 0u);
  EXPECT_EQ(state, kVtlSessionOpen);
  EXPECT_EQ(number, 7u);
  // Valid entry indexes end at kVtlMaxSessions - 1. The refused call must also leave the file
  // alone, which the byte comparison at the end shows.
  EXPECT_EQ(file.WriteCounts(h, kVtlMaxSessions, s), kVtlDamaged);
  // Closed before the file is read back through a separate stream.
  file.Close();

  std::ifstream in(VtlImagePath(dir.path(), 3), std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> want = before;
  want.resize(kVtlRecordsOffset + 3 * 16 + 10, 0);
  Le32(want, 124, 3);
  Le32(want, 128, static_cast<uint32_t>(next));
  const size_t e = kVtlImageHeaderSize;
  Le32(want, e + 36, 3);
  Le32(want, e + 40, 4);
  Le32(want, e + 56, 10);
  Le32(want, e + 64, 6);
  size_t at = kVtlRecordsOffset;
  // The same three ways of getting a check, worked out here: computed, inverted by the flip, and
  // given.
  const uint32_t checks[3] = {VtlCrc32(a, 5), VtlCrc32(b, 3) ^ 0xFFFFFFFFu, 0x11223344u};
  const uint8_t* bytes[3] = {a, b, c};
  const uint32_t lengths[3] = {5, 3, 2};
  // The records start 0, 21 and 40 bytes after kVtlRecordsOffset, because each one advances by 16
  // plus its own length.
  for (uint32_t i = 0; i < 3; ++i) {
    Le32(want, at, i);
    Le32(want, at + 4, lengths[i]);
    want[at + 8] = 7;  // session, 16 bits
    want[at + 10] = 1;  // part, 16 bits
    Le32(want, at + 12, checks[i]);
    std::memcpy(&want[at + 16], bytes[i], lengths[i]);
    at += 16 + lengths[i];
  }
  EXPECT_EQ(got, want);
}

// Damaged files give kVtlDamaged, never a crash: a table of hand-made
// damages, then a short random-mutation run over each parser.
TEST(VtlFilesTest, DamagedFilesAreRefused) {
  std::vector<uint8_t> topology = VtlEncodeTopology(SmallTopology());
  // Each case damages one thing in an intact topology. A device count of 3, for example, would
  // need 368 bytes where there are 272, and drive device 7 points past the two devices present.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"magic", 0, 'X'},
      {"version", 4, 2},
      {"device count", 8, 3},
      {"device kind", 16 + 3, 9},
      {"vendor without NUL", 0, 0},
      {"changer drive device", 16 + 192 + 32, 7},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = topology;
    if (std::strcmp(c.what, "vendor without NUL") == 0) {
      // The vendor field takes bytes 4 to 12 of the device record and the product starts at 13, so
      // nine letters fill it and leave no NUL. The offset and value in the table are not used for
      // this case.
      std::memset(&bytes[16 + 4], 'A', 9);
    } else {
      bytes[c.at] = c.value;
    }
    VtlTopology out;
    EXPECT_EQ(VtlDecodeTopology(bytes, &out), kVtlDamaged) << c.what;
  }
  VtlTopology out;
  // Ten bytes do not even hold the 16-byte header.
  EXPECT_EQ(VtlDecodeTopology(std::span<const uint8_t>(topology.data(), 10), &out), kVtlDamaged);
}

// Hands 3000 damaged copies of seed to decode. Each round starts again from the intact seed, so
// damage does not pile up. The seed must not be empty, because positions are taken modulo its
// size.
template <class Decode>
void Fuzz(std::vector<uint8_t> seed, Decode decode) {
  // The fixed seed gives the same sequence in each run, so a failing input can be produced again.
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = seed;
    int flips = 1 + static_cast<int>(random() % 8);
    // One to eight bytes get a random value; a position may be hit twice, and a new value may
    // equal the old one.
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    // About one round in ten also cuts the data short, to any length from zero up to one byte less
    // than the whole.
    if (random() % 10 == 0) bytes.resize(random() % bytes.size());
    decode(bytes);  // must return, never crash or read out of bounds
  }
}

TEST(VtlFilesTest, ParsersSurviveRandomDamage) {
  VtlTopology topology = SmallTopology();
  Fuzz(VtlEncodeTopology(topology), [](const std::vector<uint8_t>& b) {
    VtlTopology t;
    // Some damage still decodes, such as a changed letter in a description. The element lookup
    // must then cope with whatever numbers were accepted, so it is asked for elements from -1 to
    // 11, beyond both ends of the small changer.
    if (VtlDecodeTopology(b, &t) == 0) {
      bool is_drive = false;
      for (size_t c = 0; c < t.changers.size(); ++c) {
        for (int32_t e = -1; e < 12; ++e)
          VtlElementRecord(t, static_cast<uint32_t>(c), e, &is_drive);
      }
    }
  });
  VtlState state = VtlEmptyState(topology);
  // Without a fault in the seed, the part of the parser that reads fault records would get little
  // exercise.
  state.faults.push_back(VtlFault{});
  Fuzz(VtlEncodeState(state), [](const std::vector<uint8_t>& b) {
    VtlState s;
    VtlDecodeState(b, &s);
  });
  VtlImage image;
  // Gives the parser session entries to read as well as the header.
  image.sessions.resize(2);
  image.sessions[1].first_record = kVtlRecordsOffset;
  Fuzz(VtlEncodeImageHead(image), [](const std::vector<uint8_t>& b) {
    VtlImage i;
    VtlDecodeImageHead(b, &i);
  });
}

TEST(VtlFilesTest, DamagedStateFileGivesAnErrorToEveryTransaction) {
  test::ScratchDir dir;
  std::string library = dir.File("vtl");
  ASSERT_EQ(VtlCreateLibrary(library, SmallTopology()), 0u);
  { std::ofstream(library + "/state.bin", std::ios::binary) << "garbage"; }
  // Shows that the callback is not entered when the state cannot be decoded, so it cannot work on,
  // or write back, a half-read state.
  bool ran = false;
  EXPECT_EQ(VtlTransact(library,
                        [&](VtlState&, bool*) {
                          ran = true;
                          return 0u;
                        }),
            kVtlDamaged);
  EXPECT_FALSE(ran);
  VtlTopology none;
  // A directory that does not exist is reported apart from a damaged one.
  EXPECT_EQ(VtlReadTopology(dir.File("none"), &none), kVtlNoLibrary);
}

// A transaction asked to write a state it did not change leaves state.bin
// as it is (the same file); a change is written as before.
TEST(VtlFilesTest, UnchangedStateIsNotRewritten) {
  test::ScratchDir dir;
  std::string library = dir.File("vtl");
  ASSERT_EQ(VtlCreateLibrary(library, SmallTopology()), 0u);
  // Stands for the identity of the file. A rewrite makes a new file beside the old one and renames
  // it over, so the inode changes even if the bytes were the same.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((library + "/state.bin").c_str(), &st), 0);
    return st.st_ino;
  };
  const ino_t first = inode();
  // Asks for a write each time; whether one takes place is left to VtlTransact, which has to
  // notice that nothing changed.
  auto transact = [&](uint32_t next_medium) {
    return VtlTransact(library, [&](VtlState& state, bool* write) {
      state.next_medium = next_medium;
      *write = true;
      return 0u;
    });
  };
  VtlState state;
  ASSERT_EQ(VtlReadState(library, &state), 0u);
  // Sets next_medium to the value it already has.
  ASSERT_EQ(transact(state.next_medium), 0u);
  EXPECT_EQ(inode(), first);
  ASSERT_EQ(transact(state.next_medium + 7), 0u);
  EXPECT_NE(inode(), first);
  VtlState changed;
  ASSERT_EQ(VtlReadState(library, &changed), 0u);
  EXPECT_EQ(changed.next_medium, state.next_medium + 7);
}

// A process killed while it rewrites the state leaves the old or the new
// state, never a torn one: the rewrite goes through a temporary file and a
// rename under the lock.
TEST(VtlFilesTest, KilledRewriteLeavesOldOrNewState) {
  test::ScratchDir dir;
  std::string library = dir.File("vtl");
  VtlTopology topology = SmallTopology();
  topology.changers[0].slots = 400;  // a state file of some size
  ASSERT_EQ(VtlCreateLibrary(library, topology), 0u);
  // The wait before the kill grows from 2 ms to 18.5 ms over the twelve rounds, so that the signal
  // strikes at different points of the loop. The library is kept between rounds, so each child
  // also starts from what a killed one left behind.
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has no way out of this loop except the signal, so it does not run on into the
      // parent's part of the test.
      for (uint32_t n = 0;; ++n) {
        VtlTransact(library, [&](VtlState& state, bool* write) {
          state.next_medium = n;
          // Putting the same number in each element and in next_medium makes a mix of two rewrites
          // visible to the parent.
          for (auto& e : state.elements) e.bar_code = std::to_string(n);
          *write = true;
          return 0u;
        });
      }
    }
    ::usleep(2000 + round * 1500);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone, and no longer writing, before the state is
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    VtlState state;
    ASSERT_EQ(VtlReadState(library, &state), 0u) << "round " << round;
    // Every element was written in the same rewrite as the header.
    for (const auto& e : state.elements) {
      // Bar codes are still empty if the child was killed before any rewrite was completed; that
      // is the old state and just as valid.
      if (!e.bar_code.empty()) {
        EXPECT_EQ(e.bar_code, std::to_string(state.next_medium));
      }
    }
  }
}

// Processes that change the state at the same moment never lose each
// other's changes: each transaction reads the state under the lock and
// writes it before the lock is given up. Three processes change labels of
// elements of their own and count in one shared field; every change is there
// afterwards.
TEST(VtlFilesTest, TransactionsOfSeveralProcessesLoseNoChange) {
  test::ScratchDir dir;
  std::string library = dir.File("vtl");
  ASSERT_EQ(VtlCreateLibrary(library, SmallTopology()), 0u);
  VtlState before;
  ASSERT_EQ(VtlReadState(library, &before), 0u);
  // Process p changes elements[p], so there must be one element for each process.
  ASSERT_GE(before.elements.size(), 3u);
  constexpr int kProcesses = 3;
  constexpr uint32_t kChanges = 150;
  // A starting gate. The children block reading from the pipe, and since nothing is written to it,
  // they go on at end of file, when the last write end is closed. That is why each child first
  // closes its own copy: while it held one, its read would not end.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte = 0;
      // End of file returns 0 and lets the child go on; only an error is negative.
      if (::read(go[0], &byte, 1) < 0) _exit(3);  // all start together
      for (uint32_t n = 1; n <= kChanges; ++n) {
        const uint32_t error = VtlTransact(library, [&](VtlState& state, bool* write) {
          // An increment depends on the value read, so two transactions working from the same old
          // state would lose one count.
          state.next_medium += 1;
          state.elements[p].labels[1].text = std::to_string(n);
          *write = true;
          return 0u;
        });
        if (error != 0) _exit(2);
      }
      // _exit skips destructors and the test framework's exit handling, so the child does not run
      // the cleanup of the ScratchDir it shares with its parent.
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);  // the end of the pipe lets every child go at once
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, as does one that left with status 2 or 3.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  VtlState after;
  ASSERT_EQ(VtlReadState(library, &after), 0u);
  // Three processes with 150 increments each must add exactly 450.
  EXPECT_EQ(after.next_medium, before.next_medium + kProcesses * kChanges);
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(after.elements[p].labels[1].text, std::to_string(kChanges)) << p;
  }
}

}  // namespace
}  // namespace orv::platform

namespace orv::platform {
namespace {

// The record CRC is the common reflected CRC-32 (check value 0xCBF43926),
// whatever the length and alignment.
TEST(VtlFilesTest, RecordCrcIsTheCommonCrc32) {
  const char* check = "123456789";
  EXPECT_EQ(VtlCrc32(check, 9), 0xCBF43926u);
  // With no input, the initial all-ones register meets the final inversion and gives zero.
  EXPECT_EQ(VtlCrc32(check, 0), 0u);
  std::vector<uint8_t> bytes(300);
  // 37 is odd, so the pattern runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // Different starts shift the data against any word boundary, and the lengths in steps of 7 leave
  // varying tails.
  for (size_t start : {0u, 1u, 3u}) {
    for (size_t length = 0; length + start <= bytes.size(); length += 7) {
      // A plain reference working bit by bit: the register starts as all ones and is inverted at
      // the end.
      uint32_t crc = 0xFFFFFFFFu;
      for (size_t i = start; i < start + length; ++i) {
        crc ^= bytes[i];
        // Bits leave at the low end; when a 1 drops out, the reflected polynomial 0xEDB88320 is
        // XORed in.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
      }
      EXPECT_EQ(VtlCrc32(bytes.data() + start, length), crc ^ 0xFFFFFFFFu) << start << " " << length;
    }
  }
  // Whole blocks and odd lengths around them, against one byte at a time.
  std::vector<uint8_t> block(65536 + 200);
  // Start value of a xorshift generator, fixed so that each run checks the same bytes. It must not
  // be zero, since shifts and XORs would keep it at zero.
  uint32_t x = 2463534242u;
  for (uint8_t& b : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  // Lengths on and next to multiples of 16 and 64, and around 64 KiB, where code working in blocks
  // hands over to its tail. The longest, 65735 from offset 1, ends on the last byte of the 65736
  // in the buffer.
  for (size_t length : {64u, 65u, 79u, 80u, 127u, 128u, 1000u, 4096u, 65535u, 65536u, 65536u + 199u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 1; i < 1 + length; ++i) {
      crc ^= block[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    EXPECT_EQ(VtlCrc32(block.data() + 1, length), crc ^ 0xFFFFFFFFu) << length;
  }
}

}  // namespace
}  // namespace orv::platform
