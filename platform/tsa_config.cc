/*
 * Reads, checks, edits and replaces the text of an installation's targets.conf. LoadTargetsConf
 * accepts only a regular file of the effective user with mode 0600 and hands its text to the line
 * parser, which builds a TsaConfig. To change a login, TargetsConfWithLogin rewrites the text in
 * memory, and ReplaceTargetsConfText puts a text in place by a rename. The word helpers return
 * views into the caller's text, so that text must outlive them.
 */
#include "platform/tsa_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/accounts.h"
#include "platform/ascii_name.h"
#include "platform/files.h"
#include "platform/regular_file.h"
#include "platform/unpredictable_name.h"

namespace orv::platform {
namespace {

// A carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Takes the next blank-separated word off the line.
std::string_view NextWord(std::string_view* line) {
  size_t i = 0;
  while (i < line->size() && IsBlank((*line)[i])) ++i;
  size_t start = i;
  while (i < line->size() && !IsBlank((*line)[i])) ++i;
  std::string_view word = line->substr(start, i - start);
  // The blank behind the word stays and is skipped by the next call: "login bob" gives "login" and
  // leaves " bob". An empty word means the line is used up.
  line->remove_prefix(i);
  return word;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Allows an optional 0x and at most eight digits, so no digit is shifted out of the 32 bits:
// "0x1F" gives (1 << 4) | 15 = 31. A bare "0x" fails, since the prefix is dropped only when
// something follows it. *value is written only on success.
bool ParseHex32(std::string_view word, uint32_t* value) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  if (word.empty() || word.size() > 8) return false;
  uint32_t v = 0;
  for (char c : word) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

bool SamePassword(std::string_view hex, std::span<const uint8_t, 129> password) {
  // Checked first, so that the index 2 * i + 1, at most 257, stays inside the text.
  if (hex.size() != 2 * password.size()) return false;
  for (size_t i = 0; i < password.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0 || static_cast<uint8_t>(hi * 16 + lo) != password[i]) return false;
  }
  return true;
}

bool Fail(std::string* error, size_t line, const char* what) {
  *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

}  // namespace

// The first word of a line selects the branch, and each branch must use up the whole line. Other
// lines belong to the latest tsa line; only smdr lines stand outside and may come before it. The
// first error ends the parse with *config partly filled, so the result counts only when true is
// returned.
bool ParseTargetsConf(std::string_view text, TsaConfig* config, std::string* error) {
  *config = TsaConfig();
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline has end == npos, and end + 1 would wrap to 0: nothing would be
    // removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (HasControl(line)) return Fail(error, number, "control character");
    std::string_view keyword = NextWord(&line);
    // Fetched anew for each line, because adding to the vector may move its elements and leave an
    // older pointer dangling.
    TsaDefinition* tsa = config->tsas.empty() ? nullptr : &config->tsas.back();
    if (keyword == "smdr") {
      std::string_view name = NextWord(&line);
      if (name.empty() || name.size() > kTsaMaxTargetName || !Trim(line).empty()) {
        return Fail(error, number, "smdr takes one name of at most 48 characters");
      }
      config->smdrs.emplace_back(name);
    } else if (keyword == "tsa") {
      std::string_view name = NextWord(&line);
      if (name.empty() || name.size() > kTsaMaxTsaName || !Trim(line).empty() ||
          name.find_first_of("[]\\/:") != std::string_view::npos) {
        return Fail(error, number, "tsa takes one name of at most 99 characters without []\\/:");
      }
      for (const TsaDefinition& other : config->tsas) {
        if (TsaSameName(other.name, name)) return Fail(error, number, "tsa listed twice");
      }
      config->tsas.emplace_back();
      config->tsas.back().name = std::string(name);
    } else if (tsa == nullptr) {
      return Fail(error, number, "a tsa line must come first");
    } else if (keyword == "target") {
      std::string_view name = NextWord(&line);
      if (name.empty() || name.size() > kTsaMaxTargetName || !Trim(line).empty() ||
          !tsa->target.empty()) {
        return Fail(error, number, "target takes one name of at most 48 characters, once");
      }
      tsa->target = std::string(name);
    } else if (keyword == "login") {
      std::string_view user = NextWord(&line);
      std::string_view hex = NextWord(&line);
      if (user.empty() || user.size() > kTsaMaxUserName || hex.size() != 2 * kTsaScrambledSize ||
          !Trim(line).empty()) {
        return Fail(error, number, "login takes a user and 258 hexadecimal digits");
      }
      TsaLogin login;
      login.user = std::string(user);
      for (size_t i = 0; i < kTsaScrambledSize; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return Fail(error, number, "login password is not hexadecimal");
        // The high digit comes first: "4F" gives 4 * 16 + 15 = 79.
        login.scrambled.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      tsa->logins.push_back(std::move(login));
    } else if (keyword == "unsupported") {
      if (!ParseHex32(NextWord(&line), &tsa->unsupported_backup) ||
          !ParseHex32(NextWord(&line), &tsa->unsupported_restore) || !Trim(line).empty()) {
        return Fail(error, number, "unsupported takes two hexadecimal numbers");
      }
    } else if (keyword == "resource") {
      std::string_view name = NextWord(&line);
      // The directory is the whole rest of the line, so it may contain blanks.
      std::string_view directory = Trim(line);
      // At least one character must stand before the closing colon, and no other colon or slash:
      // "A:" passes, ":" and "A:B:" do not.
      if (name.size() < 2 || name.size() > kTsaMaxResourceName || name.back() != ':' ||
          name.substr(0, name.size() - 1).find_first_of(":/\\") != std::string_view::npos) {
        return Fail(error, number, "resource name: at most 30 characters ending in ':'");
      }
      if (directory.empty() || directory.front() != '/') {
        return Fail(error, number, "resource directory must be an absolute path");
      }
      if (FindTsaResource(*tsa, name) != nullptr) {
        return Fail(error, number, "resource listed twice");
      }
      tsa->resources.push_back({std::string(name), std::string(directory)});
    } else {
      return Fail(error, number, "unknown keyword");
    }
  }
  // Checked only after the last line, because the target line may stand anywhere within its tsa.
  for (const TsaDefinition& tsa : config->tsas) {
    if (tsa.target.empty()) {
      *error = "tsa " + tsa.name + " has no target";
      return false;
    }
  }
  return true;
}

bool ReadTargetsConfText(const std::string& installation, std::string* text, bool* exists,
                         std::string* error) {
  text->clear();
  *exists = false;
  std::string path = installation + "/targets.conf";
  // Opened without waiting, read blocking (OpenRegular): a file system may
  // refuse a read of a non-blocking descriptor for the moment.
  int fd = OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  // A missing file is a success with empty text and *exists false; LoadTargetsConf makes an empty
  // configuration of it.
  if (fd < 0 && errno == ENOENT) return true;
  const bool refused = fd < 0 && (errno == EISDIR || errno == kNotRegularFileErrno);
  if (fd < 0 && !refused) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Owner and mode come from the open descriptor and so describe the very file read below. The
  // mode must match exactly: 0400 is refused like 0644. Testing refused first keeps fstat away
  // from a descriptor of -1.
  if (refused || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600) {
    if (fd >= 0) ::close(fd);
    *error = path + ": refused, it must be a regular file of this user with mode 0600";
    return false;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    // Tested after each chunk, so the text never outgrows the limit by more than one buffer.
    // Exactly 1048576 bytes still pass.
    if (text->size() > (1u << 20)) {
      ::close(fd);
      *error = path + ": too large";
      return false;
    }
  }
  ::close(fd);
  *exists = true;
  return true;
}

bool LoadTargetsConf(const std::string& installation, TsaConfig* config, std::string* error) {
  *config = TsaConfig();
  std::string text;
  bool exists = false;
  if (!ReadTargetsConfText(installation, &text, &exists, error)) return false;
  if (!ParseTargetsConf(text, config, error)) {
    *error = installation + "/targets.conf: " + *error;
    return false;
  }
  return true;
}

// Copies the text line by line and sees to it that each tsa section holds the given login. A
// section ends at the next tsa line or at the end of the text, and finish then adds the login if
// no equal one was met. With keep_others false the account's lines with another password are
// dropped; other accounts keep theirs. Nothing is validated here, and lines before the first tsa
// pass through unchanged.
std::string TargetsConfWithLogin(std::string_view text, std::string_view user,
                                 std::span<const uint8_t, 129> password, bool keep_others) {
  std::string login = "login " + std::string(user) + " ";
  for (uint8_t byte : password) {
    // Room for two digits and the terminating zero that snprintf adds.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    login += digits;
  }
  std::vector<std::string> out;
  // The TSA being read: where its new login goes, and whether it has one.
  bool in_tsa = false, accepted = false;
  size_t insert_at = 0;
  const auto finish = [&] {
    if (in_tsa && !accepted) out.insert(out.begin() + static_cast<long>(insert_at), login);
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view rest = line;
    std::vector<std::string_view> words;
    for (std::string_view word = NextWord(&rest); !word.empty() && words.size() < 3; word = NextWord(&rest)) {
      words.push_back(word);
    }
    const std::string_view keyword = words.empty() ? std::string_view() : words[0];
    if (keyword == "tsa") {
      // Must come before the state is reset: it still needs the old section's values, and its
      // insertion changes out.size(), from which the new insert_at is taken.
      finish();
      in_tsa = true;
      accepted = false;
      // The current line is appended only at the end of the loop body, hence the + 1: with 4 lines
      // in out it gets index 4, and a login would go to index 5.
      insert_at = out.size() + 1;
    } else if (in_tsa && keyword == "login" && words.size() == 3 && SameAccount(words[1], user)) {
      // A line that already has this password stays where it is and keeps finish from adding a
      // second one.
      if (SamePassword(words[2], password)) {
        accepted = true;
      } else if (!keep_others) {
        continue;  // the account's old password goes
      }
      insert_at = out.size() + 1;
    } else if (in_tsa && (keyword == "login" || keyword == "target")) {
      // A new login thus lands behind the section's last kept login or target line, ahead of any
      // resource lines after it.
      insert_at = out.size() + 1;
    }
    out.emplace_back(line);
  }
  finish();
  std::string result;
  for (const std::string& line : out) result += line + "\n";
  return result;
}

// Writes a fresh file beside the target, flushes it and renames it over the target. The rename is
// atomic, so a reader finds either the old text or the new one, and when a step before it fails
// the old file is untouched and the new one is removed.
bool ReplaceTargetsConfText(const std::string& installation, const std::string& text,
                            std::string* error) {
  const std::string target = installation + "/targets.conf";
  // The new file lies in the installation directory, where the group may
  // add files: its name is one no one can make first, and it is made only
  // where nothing is (never through a link, never another's file).
  std::string aside;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    aside = target + ".new" + UnpredictableSuffix();
    // Made for this user alone before a byte is written: it holds logins.
    fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try; other errors end the loop at once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = aside + ": " + std::strerror(errno);
    return false;
  }
  // The umask can take bits away from the mode given to open, and ReadTargetsConfText accepts
  // nothing but 0600, so the mode is set again.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteFile(fd, text.data(), text.size());
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  // close stands first in the condition, so the descriptor is closed even when an earlier step
  // failed.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(aside.c_str(), target.c_str()) == 0) return true;
  *error = target + ": " + std::strerror(ok ? errno : saved);
  ::unlink(aside.c_str());
  return false;
}

bool TsaSameName(std::string_view a, std::string_view b) { return AsciiSameName(a, b); }

// The result points into the definition's own vector and holds only until that changes. Null means
// no such resource, which the parser relies on to detect a repeated name.
const TsaResource* FindTsaResource(const TsaDefinition& tsa, std::string_view name) {
  for (const TsaResource& resource : tsa.resources) {
    if (TsaSameName(resource.name, name)) return &resource;
  }
  return nullptr;
}

}  // namespace orv::platform
