/*
 * Checks the translation between the host's errno values and the system's own numbers in both
 * directions, and the accessors that apply it to errno.
 */
#include "platform/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

struct ErrnoCase {
  int host;
  uint32_t system;
};

TEST(ErrorsTest, HostErrnoValuesTakeTheSystemNumbering) {
  const ErrnoCase cases[] = {
      {ENOENT, 2},        {EACCES, 13},     {EEXIST, 17},      {ENOSPC, 28},
      {ERANGE, 34},       {EDEADLK, 36},    {ENAMETOOLONG, 38}, {ENOLCK, 39},
      {ENOSYS, 40},       {ENOTEMPTY, 41},  {EILSEQ, 42},      {ECONNREFUSED, 107},
      {ECONNRESET, 108},  {ETIMEDOUT, 138}, {ETXTBSY, 139},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ToSystemErrno(c.host), c.system);
    EXPECT_EQ(ToHostErrno(c.system), c.host);
  }
  EXPECT_EQ(ToSystemErrno(EHWPOISON), kErrOther);
  // On Linux 26 is ETXTBSY, whose system number is 139, so 26 itself must give 0 and not pass
  // through.
  EXPECT_EQ(ToHostErrno(26), 0);
}

TEST(ErrorsTest, CurrentErrnoReadsAndWritesThroughTheNumbering) {
  // Linux uses 38 for ENOSYS, so a number stored untranslated would show here.
  SetCurrentErrno(38);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(CurrentErrno(), 38u);
  SetCurrentErrno(0);
  EXPECT_EQ(errno, 0);
}

}  // namespace
}  // namespace orv::platform
