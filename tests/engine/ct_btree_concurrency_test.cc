// A reader in this process walks an index while a writer process splits its
// leaves: every walk comes out ordered, with matching record positions and
// every key committed before the writer started. The walks step by value, as
// the key layer does (the first value above / below the last one found): a
// step by scan position alone can repeat or skip entries that a split moved
// between two steps.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(long n) { return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }
uint32_t PositionOf(long n) { return static_cast<uint32_t>(10 * n + 7); }
long NumberOf(const uint8_t* key) { return (key[0] << 8) | key[1]; }

class CtConcurrency : public test::CtEngineTest {};

TEST_F(CtConcurrency, ReadersPassOverSplitsOfAnotherProcess) {
  constexpr long kLast = 6000;
  std::string index = Path("C.IDX");
  ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
  for (long n = 2; n <= kLast; n += 2) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x013), 0);  // shared, read only

  // The writer puts the odd keys between them: splits all over the leaves.
  std::string program = test::TestProgram("ct_writer_child");
  std::vector<std::string> args = {program, index, "2", "1", std::to_string(kLast), "2"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  int forward_walks = 0;
  int backward_walks = 0;
  int interrupted = 0;
  int status = 0;
  uint8_t out[2];
  for (bool running = true; running;) {
    running = waitpid(pid, &status, WNOHANG) == 0;
    long previous = -1;
    long evens = 0;
    for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_FindKeyGreater(1, Key(previous).data(), out)) {
      long n = NumberOf(out);
      ASSERT_GT(n, previous) << "forward walk out of order";
      ASSERT_EQ(p, PositionOf(n));
      if (n % 2 == 0) ++evens;
      previous = n;
    }
    ASSERT_EQ(CT_ErrorWord(), 0);
    ASSERT_EQ(evens, kLast / 2) << "a committed key was missed";
    ++forward_walks;

    previous = kLast + 1;
    evens = 0;
    for (uint32_t p = CT_LastKey(1, out); p != 0; p = CT_FindKeyLess(1, Key(previous).data(), out)) {
      long n = NumberOf(out);
      ASSERT_LT(n, previous) << "backward walk out of order";
      ASSERT_EQ(p, PositionOf(n));
      if (n % 2 == 0) ++evens;
      previous = n;
    }
    if (CT_ErrorWord() == kCtWalkInconsistent) {
      ++interrupted;  // the writer held a left link pending through every retry
    } else {
      ASSERT_EQ(CT_ErrorWord(), 0);
      ASSERT_EQ(evens, kLast / 2) << "a committed key was missed going back";
    }
    ++backward_walks;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(forward_walks, 1);
  EXPECT_LT(interrupted, backward_walks);

  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++count;
  EXPECT_EQ(count, kLast);
  ASSERT_EQ(CT_CloseFile(1), 0);
  auto leaves = test::VerifyIndex(test::LoadIndex(index), 0);
  EXPECT_EQ(leaves.size(), static_cast<size_t>(kLast));
}

// Starts the writer child inserting first..last by step into the index.
pid_t StartWriter(const std::string& index, long first, long last, long step) {
  std::string program = test::TestProgram("ct_writer_child");
  std::vector<std::string> args = {program, index, "2", std::to_string(first),
                                   std::to_string(last), std::to_string(step)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The walks step with the scan position alone (next and previous key): the
// cursor stands in a leaf and finds its place again by the last key's value
// while the writer splits that leaf and its neighbours.
TEST_F(CtConcurrency, CursorWalksNeitherSkipNorRepeatDuringSplits) {
  constexpr long kLast = 6000;
  std::string index = Path("K.IDX");
  ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
  for (long n = 3; n <= kLast; n += 3) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x013), 0);

  pid_t pid = StartWriter(index, 1, kLast, 3);  // 1, 4, 7, ...: between the committed keys
  ASSERT_GT(pid, 0);
  int walks = 0;
  int interrupted = 0;
  int status = 0;
  uint8_t out[2];
  for (bool running = true; running;) {
    running = waitpid(pid, &status, WNOHANG) == 0;
    long previous = -1;
    long committed = 0;
    for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) {
      long n = NumberOf(out);
      ASSERT_GT(n, previous) << "the cursor repeated or went back";
      ASSERT_EQ(p, PositionOf(n));
      if (n % 3 == 0) ++committed;
      previous = n;
    }
    ASSERT_EQ(CT_ErrorWord(), 0);
    ASSERT_EQ(committed, kLast / 3) << "the cursor skipped a committed key";

    previous = kLast + 1;
    committed = 0;
    for (uint32_t p = CT_LastKey(1, out); p != 0; p = CT_PrevKey(1, out)) {
      long n = NumberOf(out);
      ASSERT_LT(n, previous) << "the cursor repeated or went forward";
      ASSERT_EQ(p, PositionOf(n));
      if (n % 3 == 0) ++committed;
      previous = n;
    }
    if (CT_ErrorWord() == kCtWalkInconsistent) {
      ++interrupted;
    } else {
      ASSERT_EQ(CT_ErrorWord(), 0);
      ASSERT_EQ(committed, kLast / 3) << "the cursor skipped a committed key going back";
    }
    ++walks;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(walks, 1);
  EXPECT_LT(interrupted, walks);
  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++count;
  EXPECT_EQ(count, kLast / 3 * 2);
}

// A file held so that no one else may write it keeps what it read; the
// pages go with the handle, so after a close another process's writes are
// read, and while the handle is held that process cannot write at all.
TEST_F(CtConcurrency, KeptBytesEndWithTheWritingHandle) {
  std::string index = Path("H.IDX");
  ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x102), 0);  // read/write, others may only read
  for (long n = 2; n <= 2000; n += 2) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
  for (long n = 2; n <= 2000; n += 2) ASSERT_EQ(CT_FindKeyEqual(1, Key(n).data()), PositionOf(n));
  EXPECT_GT(ct::CachedPageCount(), 0u);
  // Another process cannot open the file to write while this handle is held.
  pid_t blocked = StartWriter(index, 1, 1, 1);
  int status = 0;
  ASSERT_EQ(waitpid(blocked, &status, 0), blocked);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  ASSERT_EQ(CT_CloseFile(1), 0);
  EXPECT_EQ(ct::CachedPageCount(), 0u);

  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x013), 0);  // shared: never kept
  pid_t writer = StartWriter(index, 1, 1999, 2);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ct::CachedPageCount(), 0u);
  uint8_t out[2];
  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out), ++count) {
    ASSERT_EQ(NumberOf(out), count + 1);
  }
  EXPECT_EQ(count, 2000);

  // Held for writing again: the pages are read afresh and give the writer's keys.
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x102), 0);
  for (long n = 1; n <= 2000; ++n) ASSERT_EQ(CT_FindKeyEqual(1, Key(n).data()), PositionOf(n));
}

}  // namespace
}  // namespace orv
