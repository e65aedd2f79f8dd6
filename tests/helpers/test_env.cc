/*
 * Ties scratch directories, environment variables and the time zone to the life of an object, and
 * reads text files and local times for tests.
 */
#include "tests/helpers/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orv::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvtest.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before setenv can overwrite it; without a value, saved_ tells the destructor to remove
  // the variable.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  setting_.emplace("TZ", zone);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // Reset here, as the member's own destruction would come after tzset and leave the C library
  // with the old zone.
  setting_.reset();
  tzset();
}

std::string TestProgram(const std::string& name) {
#ifdef ORV_TEST_BIN_DIR
  return std::string(ORV_TEST_BIN_DIR) + "/" + name;
#else
  return name;
#endif
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int32_t LocalTime(const char* text) {
  std::tm tm{};
  std::sscanf(text, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min);
  // struct tm counts years from 1900 and months from 0: "2000-03-01 12:00" gives 100 and 2. The -1
  // lets mktime decide on summer time.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&tm));
}

}  // namespace orv::test
