// Blocks written as one batch answer and land on the medium exactly as the
// same blocks written one at a time: scripted faults inside the batch, the
// early-warning zone and the hard end, blocks of several media blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "platform/vtl.h"
#include "runtime/byte_order.h"
#include "tests/media/media_test_support.h"

namespace orv {
namespace {

constexpr uint32_t kBlock = 512;

struct Case {
  const char* name;
  std::vector<size_t> sizes;  // the blocks' lengths in bytes
  std::vector<platform::VtlFault> faults;
  uint64_t capacity = 64 * kBlock;
  uint64_t early_warning = 8 * kBlock;
  size_t alone_first = 0;  // blocks written alone before the batch
};

platform::VtlFault Fault(const char* command, uint32_t block) {
  platform::VtlFault fault;
  fault.command = command;
  fault.block = block;
  fault.code = 0x100003;
  fault.text = "scripted";
  return fault;
}

struct Outcome {
  std::vector<StatusCode> codes;
  uint32_t next_block = 0;
  bool end_warning = false;
  uint16_t hard_errors = 0;
  std::string records;  // the image's bytes from the records' offset
  std::string head;     // the header and the first session entry
  std::string trace;    // the trace's texts without time and process
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TraceTexts(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line, texts;
  while (std::getline(lines, line)) {
    const size_t second = line.find(' ', line.find(' ') + 1);
    texts += line.substr(second + 1) + "\n";
  }
  return texts;
}

Outcome Write(const Case& c, bool batched) {
  Outcome out;
  test::ScratchLibrary library;
  VtlMediumOptions medium;
  medium.condition = platform::kVtlFormatted;
  medium.header = "{SIDNA}BATCH";
  medium.block_size = kBlock;
  medium.capacity = c.capacity;
  medium.early_warning = c.early_warning;
  test::MountedDrive drive;
  const bool mounted = test::MountOneDrive(library.directory(), medium, &drive);
  EXPECT_TRUE(mounted);
  if (!mounted) return out;
  for (const auto& fault : c.faults) EXPECT_TRUE(VTL_AddFault(library.directory(), fault).ok());
  MdDataSession* writer = nullptr;
  EXPECT_TRUE(
      MD_OpenDataSessionForWrite(drive.volume, "SV1", "", "", "", "", "", "", &writer).ok());
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    blocks.push_back(test::SeededBytes(static_cast<uint32_t>(i + 1), c.sizes[i]));
  }
  size_t i = 0;
  for (; i < c.alone_first; ++i) out.codes.push_back(MD_WriteBlock(writer, blocks[i]).code());
  if (batched) {
    std::vector<std::span<const uint8_t>> spans;
    std::vector<uint32_t> checks;
    for (size_t k = i; k < blocks.size(); ++k) {
      spans.emplace_back(blocks[k]);
      checks.push_back(MD_BlockCheck(blocks[k]));
    }
    std::vector<Status> results(spans.size());
    MD_WriteBlocks(writer, spans, checks, results);
    for (const Status& r : results) out.codes.push_back(r.code());
  } else {
    for (; i < blocks.size(); ++i) out.codes.push_back(MD_WriteBlock(writer, blocks[i]).code());
  }
  out.next_block = MD_SessionCurrentBlock(writer);
  out.end_warning = drive.volume->end_warning != 0;
  out.hard_errors = LoadLe16(MD_VolumeStatisticsBlock(drive.volume) + 72);
  MD_CloseDataSession(writer);
  MD_CloseSession(drive.session);
  const std::string image = FileBytes(platform::VtlImagePath(library.directory(), drive.medium));
  // The header up to its statistics, and the session entry up to its times:
  // both name the same blocks and bytes whichever way they were written.
  out.head = image.substr(96, 48) + image.substr(platform::kVtlImageHeaderSize + 32, 40);
  out.records = image.substr(platform::kVtlRecordsOffset);
  out.trace = TraceTexts(library.Trace());
  return out;
}

TEST(WriteBatchTest, ABatchAnswersAndWritesAsTheBlocksOneAtATime) {
  const Case cases[] = {
      {"plain, one block of two media blocks and an empty one",
       {kBlock, 2 * kBlock, 100, 0, kBlock},
       {}},
      // Block 3 is the third block's (the second takes 1 and 2): it fails,
      // and the fourth block is written at its number.
      {"write fault inside", {kBlock, 2 * kBlock, kBlock, kBlock}, {Fault("write", 3)}},
      {"corrupt and write faults", {kBlock, kBlock, kBlock, kBlock},
       {Fault("corrupt", 1), Fault("write", 2)}},
      {"write fault after blocks written alone", {kBlock, kBlock, kBlock, kBlock},
       {Fault("write", 3)}, 64 * kBlock, 8 * kBlock, 2},
      // Capacity 8, zone of 3: the sixth block warns, a two-block one ending
      // at 8 still fits, the next finds the hard end.
      {"early warning and hard end",
       {kBlock, kBlock, kBlock, kBlock, kBlock, kBlock, 2 * kBlock, kBlock, kBlock},
       {}, 8 * kBlock, 3 * kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome alone = Write(c, false);
    const Outcome batch = Write(c, true);
    EXPECT_EQ(batch.codes, alone.codes);
    EXPECT_EQ(batch.next_block, alone.next_block);
    EXPECT_EQ(batch.end_warning, alone.end_warning);
    EXPECT_EQ(batch.hard_errors, alone.hard_errors);
    EXPECT_EQ(batch.head, alone.head);
    EXPECT_EQ(batch.records, alone.records);
    EXPECT_EQ(batch.trace, alone.trace);
    EXPECT_FALSE(alone.records.empty());
  }
}

}  // namespace
}  // namespace orv
