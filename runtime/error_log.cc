#include "runtime/error_log.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/env_var.h"
#include "platform/errors.h"
#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/own_directory_files.h"
#include "runtime/memory.h"
#include "runtime/status_reporter.h"

namespace orv {
namespace {

constexpr int kOpenRetries = 5;
// How often the clock is read while waiting for its second to change.
constexpr uint32_t kSecondPollMillis = 50;

// The last log refused, with why: said once, not at every report.
std::string& LastRefusal() {
  static std::string* refusal = new std::string;
  return *refusal;
}

// Says `line` on the standard error, once: not again at every report.
void SayOnce(const std::string& line) {
  if (line == LastRefusal()) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  LastRefusal() = line;
}

// The log is appended to only when it is a file this user made or holds
// alone: a name that others may add to its directory (the installation
// directory is its group's to add names to) may be a hard link to a file
// of theirs, or to one they may read, or a symbolic link, put there before
// the log was first made. In a directory of the user's own, such a name is
// removed (nothing is lost: a link holds no data, and the file's stay under
// its other names) and the log made anew in its place. Anything else (a
// file of another user's that no other name reaches, which removing would
// lose; a pipe; a directory; a name in someone else's directory) is left as
// it is and the reports are not written to it. Either way, what was done
// and why is said on the standard error once.
std::FILE* OpenLogFile(const ErrorLog* log) {
  if (log->path == nullptr) return nullptr;
  std::FILE* stream = platform::OpenStream(PATH_FullText(log->path), "a");
  // Refused by the opening itself: a symbolic link, another user's file, a
  // device, a pipe or a directory.
  if (stream == nullptr && platform::CurrentErrno() != platform::kErrPerm) return nullptr;
  std::string host;
  if (!platform::ToHostPath(PATH_FullText(log->path), &host)) host = PATH_FullText(log->path);
  std::string fault = "it is no regular file of the user's own";
  if (stream != nullptr) {
    const size_t slash = host.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    fault = platform::OwnFileFault(::fileno(stream), directory);
    if (fault.empty()) return stream;
    platform::CloseStream(stream);
  }
  const int remade = platform::RemakePlantedFile(host, platform::kOwnFileMode);
  if (remade >= 0) {
    stream = ::fdopen(remade, "a");
    if (stream != nullptr) {
      SayOnce(host + " was made anew as the log: " + fault +
              ", and that name was removed (a link holds no data, and a file's stay under its "
              "other names).");
      return stream;
    }
    ::close(remade);
  }
  SayOnce(host + " is not written as the log: " + fault + ".");
  platform::SetCurrentErrno(platform::kErrPerm);
  return nullptr;
}

void WaitForNextSecond() {
  platform::Clock& clock = platform::CurrentClock();
  const int64_t before = clock.NowSeconds();
  while (clock.NowSeconds() == before) clock.SleepMillis(kSecondPollMillis);
}

}  // namespace

std::FILE* EH_OpenErrorLog(ErrorLog* log) {
  if (log->stream != nullptr) {
    log->users++;
    return log->stream;
  }
  std::FILE* stream = OpenLogFile(log);
  // A name that holds something other than a file of the user's own (a
  // link, another user's file) is refused, and stays so: no waiting. Nor
  // is a process out of open files waited for: nobody else gives them back,
  // and every report of its statuses would cost seconds.
  for (int retries = 0; stream == nullptr && retries < kOpenRetries &&
                        platform::CurrentErrno() != platform::kErrPerm &&
                        !platform::IsOpenFileLimit(platform::CurrentErrno());
       retries++) {
    WaitForNextSecond();
    stream = OpenLogFile(log);
  }
  if (stream == nullptr) return nullptr;
  log->stream = stream;
  log->users = 1;
  return stream;
}

void EH_CloseErrorLog(ErrorLog* log) {
  if (log->stream == nullptr || log->users == 0) return;
  if (--log->users == 0) {
    platform::CloseStream(log->stream);
    log->stream = nullptr;
  }
}

void EH_RestartErrorLog(ErrorLog* log) {
  if (log == nullptr) return;
  if (log->stream != nullptr) platform::CloseStream(log->stream);
  log->stream = nullptr;
  log->users = 0;
  if (log->path != nullptr) (void)platform::RemoveFile(PATH_FullText(log->path));
}

ErrorLog* EH_OpenLogObject(PathName* path) {
  auto* log = static_cast<ErrorLog*>(MEM_Alloc(sizeof(ErrorLog)));
  log->path = path;
  log->stream = nullptr;
  log->users = 0;
  return log;
}

void EH_CloseLogObject(ErrorLog* log) {
  if (log == nullptr) return;
  if (log->stream != nullptr) platform::CloseStream(log->stream);
  PATH_Delete(log->path);
  MEM_Free(log);
}

int DebugFileDirectory(StatusReporter* reporter, PathName* path) {
  if (reporter != nullptr && reporter->directory != nullptr) {
    return PATH_Copy(reporter->directory, path);
  }
  std::string host = platform::GetEnvironment("ORV_TMPDIR").value_or("");
  if (host.empty()) host = "/tmp";
  return PATH_Set(path, platform::FromHostPath(host).c_str());
}

Status EH_TempFilePath(StatusReporter* reporter, PathName* path) {
  if (DebugFileDirectory(reporter, path) != 0) {
    return STATUS_NewErrno(platform::kErrNameTooLong);
  }
  platform::SetCurrentErrno(0);
  if (PATH_MakeTempFile(path) != 0) {
    uint32_t error = platform::CurrentErrno();
    return STATUS_NewErrno(error != 0 ? error : platform::kErrNoEnt);
  }
  return Status();
}

}  // namespace orv
