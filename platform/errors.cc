/*
 * Translates errno values between the host's numbering and the system's. Numbers 0 to 34 pass
 * unchanged both ways except 26, and the rest go through one table searched in either direction.
 * CurrentErrno and SetCurrentErrno apply this to the calling thread's errno.
 */
#include "platform/errors.h"

#include <cerrno>

namespace orv::platform {
namespace {

struct ErrnoPair {
  int host;
  uint32_t system;
};

// Host values above 34 and their numbers in the system's run-time library,
// including its POSIX supplement from 100 on.
constexpr ErrnoPair kHighErrnos[] = {
    {EDEADLK, 36},      {ENAMETOOLONG, 38}, {ENOLCK, 39},          {ENOSYS, 40},
    {ENOTEMPTY, 41},    {EILSEQ, 42},       {EADDRINUSE, 100},     {EADDRNOTAVAIL, 101},
    {EAFNOSUPPORT, 102}, {EALREADY, 103},   {EBADMSG, 104},        {ECANCELED, 105},
    {ECONNABORTED, 106}, {ECONNREFUSED, 107}, {ECONNRESET, 108},   {EDESTADDRREQ, 109},
    {EHOSTUNREACH, 110}, {EIDRM, 111},      {EINPROGRESS, 112},    {EISCONN, 113},
    {ELOOP, 114},       {EMSGSIZE, 115},    {ENETDOWN, 116},       {ENETRESET, 117},
    {ENETUNREACH, 118}, {ENOBUFS, 119},     {ENODATA, 120},        {ENOLINK, 121},
    {ENOMSG, 122},      {ENOPROTOOPT, 123}, {ENOSR, 124},          {ENOSTR, 125},
    {ENOTCONN, 126},    {ENOTRECOVERABLE, 127}, {ENOTSOCK, 128},   {ENOTSUP, 129},
    {EOVERFLOW, 132},   {EOWNERDEAD, 133},  {EPROTO, 134},         {EPROTONOSUPPORT, 135},
    {EPROTOTYPE, 136},  {ETIME, 137},       {ETIMEDOUT, 138},      {ETXTBSY, 139},
};

}  // namespace

uint32_t ToSystemErrno(int host_errno) {
  // ETXTBSY is 26 on Linux but 139 in the system's numbering, so it has to miss this shortcut and
  // reach the table; EDEADLK, 35 on Linux, becomes 36 there.
  if (host_errno >= 0 && host_errno <= 34 && host_errno != ETXTBSY) {
    return static_cast<uint32_t>(host_errno);
  }
  for (const ErrnoPair& pair : kHighErrnos) {
    if (pair.host == host_errno) return pair.system;
  }
  return kErrOther;
}

int ToHostErrno(uint32_t system_errno) {
  if (system_errno <= 34 && system_errno != 26) return static_cast<int>(system_errno);
  for (const ErrnoPair& pair : kHighErrnos) {
    if (pair.system == system_errno) return pair.host;
  }
  // A number without a table row, such as 26 or 35, gives 0.
  return 0;
}

// Call it right after the failure, since a later library call may overwrite errno.
uint32_t CurrentErrno() { return ToSystemErrno(errno); }

void SetCurrentErrno(uint32_t system_errno) {
  errno = system_errno == 0 ? 0 : ToHostErrno(system_errno);
}

}  // namespace orv::platform
