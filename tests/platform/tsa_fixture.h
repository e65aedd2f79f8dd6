// A target service of this computer over a scratch tree, for the tests of
// the stand-in and of the data mover's client.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/password.h"
#include "platform/tsa_interface.h"
#include "platform/tsa_names.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// Sets up a scratch installation and data directory, points the process-wide TSA settings at them,
// and wraps the requester's operation table in short calls for tests. Connect must succeed before
// a scan, read or restore, since these go through the requester it obtains. A scan yields sequence
// numbers, ReadStream turns one into a byte stream, and Restore writes such a stream back under a
// chosen name. Results come back as raw codes, so tests can check refusals as well as successes.
inline std::string ScrambledHex(const char* password) {
  uint8_t stored[kPasswordStoredSize];
  PWD_Scramble(password, stored);
  std::string hex;
  char two[3];
  for (uint8_t b : stored) {
    // Two digits per byte keep the text aligned: 0x0a becomes "0a", and the third char holds the
    // terminator.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// An existing file is truncated and rewritten in place, so it keeps its inode. The chmod gives the
// exact mode whatever the umask or the file's earlier mode.
inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  chmod(path.c_str(), mode);
}

// An installation with targets.conf naming one TSA "HOST.TSA" (target HOST,
// login ADMIN/secret) with the resource DATA: over <scratch>/data.
class TsaFixture {
 public:
  TsaFixture() {
    platform::TsaSetPasswordReader(&PWD_Unscramble);
    install = scratch.File("install");
    data = scratch.File("data");
    mkdir(install.c_str(), 0700);
    mkdir(data.c_str(), 0755);
    WriteConf(Conf());
  }
  ~TsaFixture() {
    if (requester != nullptr) Release();
    platform::TsaSetInstallation("");
  }

  // `more` lands after the resource line, still under HOST.TSA, and must bring its own line ends.
  std::string Conf(const std::string& more = "") const {
    return "# test\nsmdr HOST\ntsa HOST.TSA\n  target HOST\n  login ADMIN " + ScrambledHex("secret") +
           "\n  resource DATA: " + data + "\n" + more;
  }
  // The default mode matters: a targets.conf with mode 0644 is refused.
  void WriteConf(const std::string& text, mode_t mode = 0600) {
    WriteText(install + "/targets.conf", text, mode);
    platform::TsaSetInstallation(install);
  }

  static std::vector<uint8_t> Counted(const std::string& text) {
    // Length word, the text, a terminating zero.
    std::vector<uint8_t> out(text.size() + 3, 0);
    // The length is little-endian and leaves out the final zero: "secret" gives 06 00, six
    // letters, 00, nine bytes in all.
    out[0] = static_cast<uint8_t>(text.size());
    out[1] = static_cast<uint8_t>(text.size() >> 8);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
  }

  // A refused login leaves the requester from the first step in place, so call Release before
  // connecting again.
  uint32_t Connect(const std::string& password = "secret", const char* user = "ADMIN") {
    platform::TsaRegistry* reg = platform::SMTargetGlobal();
    uint32_t rc = reg->ops->connect_to_tsa(reg, "HOST.TSA", "SMA", "1.0", &platform::SMNewTsaServiceRequestor,
                                           &requester);
    if (rc != 0) return rc;
    std::vector<uint8_t> pw = Counted(password);
    return requester->ops->connect_to_target_service(&requester, "HOST", user, pw.data());
  }
  void Release() {
    requester->ops->release_target_service(&requester);
    platform::TsaRegistry* reg = platform::SMTargetGlobal();
    reg->ops->release_tsa(reg, requester);
    // Cleared so that the destructor does not release it a second time.
    requester = nullptr;
  }

  static std::vector<uint8_t> Name(const std::string& text, uint32_t selection = 0) {
    std::vector<uint8_t> buffer;
    platform::TsaAppendName(&buffer, {platform::kTsaNameSpaceType, selection, text, {}, {}});
    return buffer;
  }

  // The first name of a scan's name list.
  static std::string FirstName(const uint8_t* names) {
    std::vector<platform::TsaName> list;
    platform::TsaReadNames(names, platform::TsaNameBufferSize(names), &list);
    return list.empty() ? "" : list[0].text;
  }

  struct Scanned {
    std::string name;
    std::vector<uint8_t> info;
    uint32_t sequence;
  };
  // Every data set of a scan from `base`.
  std::vector<Scanned> ScanAll(const std::string& base, uint32_t type_bits = 0, bool no_dirs = false,
                               const uint8_t* selection = nullptr) {
    std::vector<Scanned> out;
    std::vector<uint8_t> name = Name(base);
    uint8_t control[platform::kScanControlSize] = {};
    control[platform::kScanControlTypeAt] = static_cast<uint8_t>(type_bits);
    control[platform::kScanControlNoDirectoriesAt] = no_dirs ? 1 : 0;
    uint32_t sequence = 0;
    uint8_t* info = nullptr;
    uint8_t* names = nullptr;
    uint32_t rc = requester->ops->scan_begin(requester, name.data(), control, selection, &sequence, &info, &names);
    // Any nonzero result ends the loop, also a passed-over or changed-directory notice. A complete
    // scan therefore leaves kSmsNoMoreDataSets in last_scan_result, not 0.
    while (rc == 0) {
      out.push_back({FirstName(names), std::vector<uint8_t>(info, info + platform::kScanInfoSize), sequence});
      rc = requester->ops->scan_next(requester, &sequence, &info, &names);
    }
    last_scan_result = rc;
    return out;
  }

  // Reads a data set's whole stream.
  uint32_t ReadStream(uint32_t sequence, uint32_t mode, std::vector<uint8_t>* stream, uint32_t* handle_out = nullptr) {
    uint32_t handle = 0;
    uint32_t rc = requester->ops->open_for_backup(requester, sequence, mode, &handle);
    if (rc != 0) return rc;
    uint8_t buffer[1000];
    for (;;) {
      uint32_t got = 0;
      rc = requester->ops->read_data_set(requester, handle, sizeof buffer, &got, buffer);
      if (rc != 0) return rc;
      stream->insert(stream->end(), buffer, buffer + got);
      // A short read marks the end: 2500 bytes arrive as 1000, 1000 and 500, while 2000 bytes need
      // a third read that returns 0.
      if (got < sizeof buffer) break;
    }
    // The data set stays open for a caller that wants to mark it, and that caller must close it.
    // Otherwise the close result is returned, which tells of a file changed while read.
    if (handle_out != nullptr) {
      *handle_out = handle;
      return 0;
    }
    return requester->ops->close_data_set(requester, &handle);
  }

  uint32_t Restore(const std::string& name, const std::vector<uint8_t>& stream, size_t piece = 333) {
    std::vector<uint8_t> buffer = Name(name);
    uint32_t handle = 0;
    uint32_t rc = requester->ops->open_for_restore(requester, 0, buffer.data(), 1, &handle);
    if (rc != 0) return rc;
    // `piece` must not be 0, or the position would never advance. With 333, a 700-byte stream goes
    // out as 333, 333 and 34.
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      size_t n = std::min(piece, stream.size() - pos);
      rc = requester->ops->write_data_set(requester, handle, static_cast<uint32_t>(n), stream.data() + pos);
      if (rc != 0) break;
    }
    // Closed even after a failed write, whose error then takes precedence. The restored file
    // appears only at the close, so its result counts too.
    uint32_t close_rc = requester->ops->close_data_set(requester, &handle);
    return rc != 0 ? rc : close_rc;
  }

  // Declared first, so it is destroyed after the other members.
  ScratchDir scratch;
  std::string install, data;
  platform::TsaRequester* requester = nullptr;
  uint32_t last_scan_result = 0;
};

}  // namespace orv::test
