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

}  // namespace
}  // namespace orv
