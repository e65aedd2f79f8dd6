// Result classes of status chains, and the ordered process end.
#include "foundation/reply_match.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/exit_handlers.h"
#include "foundation/process_exit.h"
#include "runtime/memory.h"

namespace orv {
namespace {

TEST(ReplyMatchTest, AnyStatusWhoseCodeTextIsAWordMatches) {
  struct Case { StatusCode first; StatusCode second; const char* text; int match; };
  // The upper half of a code selects the prefix and the lower half is printed in decimal: 0x210038
  // reads APBU-56, and 0x2C0030 reads BS-48, which is not BS-3. One matching status anywhere in
  // the chain is enough.
  const Case cases[] = {
      {0x2C0006, 0, "BS-6 BS-7", 1},
      {0x210001, 0x2C0007, "BS-6 BS-7", 1},
      {0x2C0003, 0, "BS-6 BS-7", 0},
      {0x2C0003, 0, "BS-3", 1},
      {0x2C0030, 0, "BS-3", 0},   // a word is matched whole
      {0x210038, 0, "APBU-41  APBU-56 BS-30", 1},
      {0x2C0006, 0, "", 0},
  };
  for (const Case& c : cases) {
    Status chain = STATUS_New(c.first, nullptr, "");
    if (c.second != 0) STATUS_Chain(&chain, STATUS_New(c.second, nullptr, ""));
    EXPECT_EQ(RSC_MatchReply(chain.get(), c.text, 0), c.match) << std::hex << c.first;
  }
  EXPECT_EQ(RSC_MatchReply(nullptr, "BS-3", 0), 0);
}

// Writes to stderr because that is the stream EXPECT_EXIT compares.
void WriteMark(void* argument) { std::fputs(static_cast<const char*>(argument), stderr); }

TEST(ProcessExitDeathTest, RunsHandlersThenExitsWithTheCode) {
  // Handlers run in reverse order of registration. The block runs in a child process, so the test
  // process itself goes on.
  EXPECT_EXIT(
      {
        EXIT_RegisterHandler(&WriteMark, const_cast<char*>("first\n"));
        EXIT_RegisterHandler(&WriteMark, const_cast<char*>("second\n"));
        EXIT_Process(7);
      },
      testing::ExitedWithCode(7), "second\nfirst\n");
}

TEST(ProcessExitDeathTest, OutOfMemoryEndsWithTwelve) {
  EXPECT_EXIT(EXIT_OutOfMemory(), testing::ExitedWithCode(12),
              "0x7c-12 : Out of Memory Exception.\n");
}

// The base comes first, so a pointer to it can be cast back to the whole object.
struct Counted {
  SlotObject base;
  int* destroyed;
};
void DestroyCounted(SlotObject* object) { ++*reinterpret_cast<Counted*>(object)->destroyed; }
void (*const kCountedSlots[])(SlotObject*) = {&DestroyCounted};

TEST(ProcessExitTest, DeleteBySlot0DestroysAndFrees) {
  int destroyed = 0;
  auto* object = static_cast<Counted*>(MEM_Alloc(sizeof(Counted)));
  object->base.operations = kCountedSlots;
  // The counter lives outside the object and can still be read after the object is freed.
  object->destroyed = &destroyed;
  OBJ_DeleteBySlot0(&object->base);
  EXPECT_EQ(destroyed, 1);
  OBJ_DeleteBySlot0(nullptr);
}

}  // namespace
}  // namespace orv
