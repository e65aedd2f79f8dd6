// Helpers shared by the tests: a scratch directory removed at the end, a
// pinned time zone and local times from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::test {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable (or, with null, removes it) for the life of
// the object and restores what it was after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Gives the family's messaging library (its mailboxes and the current
// installation) a scratch directory of its own for the life of the object,
// through ORV_MSG_DIR, and restores the previous setting after.
class ScopedMessageDir {
 public:
  ScopedMessageDir() : setting_("ORV_MSG_DIR", dir_.path().c_str()) {}
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  ScratchDir dir_;
  ScopedEnv setting_;
};

// Sets TZ for the life of the object and restores it after (the C library
// reads the zone again at both ends).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::optional<ScopedEnv> setting_;
};

// Seconds of a local time "YYYY-MM-DD HH:MM" in the current zone.
int32_t LocalTime(const char* text);

// Path of a helper program built beside the tests.
std::string TestProgram(const std::string& name);

// The whole text of a file; empty when it cannot be read.
std::string ReadText(const std::string& file);

}  // namespace orv::test
