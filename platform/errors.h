// Error numbers as the system's callers test them.
//
// The programs compare C run-time errors against the numbering of the
// original platform's run-time library (ENOENT 2, EACCES 13, EEXIST 17,
// ENOSPC 28, ...). glibc agrees up to 34 and differs above, so every errno
// that enters the system passes through ToSystemErrno().
#pragma once

#include <cstdint>

namespace orv::platform {

// System numbering of the C run-time errors that callers test by value.
inline constexpr uint32_t kErrPerm = 1;
inline constexpr uint32_t kErrNoEnt = 2;
inline constexpr uint32_t kErrIo = 5;
inline constexpr uint32_t kErrBadF = 9;
inline constexpr uint32_t kErrAgain = 11;
inline constexpr uint32_t kErrNoMem = 12;
inline constexpr uint32_t kErrAccess = 13;
// The system's table of open files is full (ENFILE); this process has used
// up the open files its limit allows (EMFILE).
inline constexpr uint32_t kErrNFile = 23;
inline constexpr uint32_t kErrMFile = 24;
inline constexpr uint32_t kErrExist = 17;
inline constexpr uint32_t kErrNotDir = 20;
inline constexpr uint32_t kErrIsDir = 21;
inline constexpr uint32_t kErrInval = 22;
inline constexpr uint32_t kErrNoSpc = 28;
inline constexpr uint32_t kErrRange = 34;
inline constexpr uint32_t kErrNameTooLong = 38;
inline constexpr uint32_t kErrNotEmpty = 41;
inline constexpr uint32_t kErrOther = 131;  // a host error with no system number

// Win32 system error numbers that callers test.
inline constexpr uint32_t kWinFileNotFound = 2;
inline constexpr uint32_t kWinInsufficientBuffer = 122;
inline constexpr uint32_t kWinPipeBusy = 231;
inline constexpr uint32_t kWinAlreadyRegistered = 1242;

// Whether an opening failed for want of open files (EMFILE, ENFILE): no
// other process lets go of it, so it is no reason to wait and try again.
constexpr bool IsOpenFileLimit(uint32_t system_errno) {
  return system_errno == kErrMFile || system_errno == kErrNFile;
}

// Maps a host errno value to the system's numbering.
uint32_t ToSystemErrno(int host_errno);

// Maps a system errno number back to the host value (0 when it has none),
// so that the C library can give its text.
int ToHostErrno(uint32_t system_errno);

// The calling thread's errno in the system's numbering.
uint32_t CurrentErrno();

// Sets the calling thread's errno from a system number (0 clears it).
void SetCurrentErrno(uint32_t system_errno);

}  // namespace orv::platform
