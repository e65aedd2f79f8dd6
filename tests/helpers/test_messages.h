// The one way tests install message texts: a small in-memory message table of
// records by (type, id), laid out as the resource file stores them (texts
// with their terminator, headers and classes as little-endian u32 words). The
// object installs itself as the process's message source for its life; the
// last one made is the one in force.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/message_text.h"
#include "runtime/memory.h"

namespace orv::test {

class TestMessages {
 public:
  TestMessages() : outer_(current_) {
    current_ = this;
    before_ = RSC_SetMessageSource(&Lookup);
  }
  ~TestMessages() {
    RSC_SetMessageSource(before_);
    current_ = outer_;
  }
  TestMessages(const TestMessages&) = delete;
  TestMessages& operator=(const TestMessages&) = delete;

  void Raw(uint16_t type, uint32_t id, std::vector<uint8_t> data) {
    records_[{type, id}] = std::move(data);
  }
  void Text(uint16_t type, uint32_t id, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    Raw(type, id, std::move(data));
  }
  // Type-1 texts (report lines, names) by identifier.
  void Texts(const std::map<uint32_t, std::string>& texts) {
    for (const auto& [id, text] : texts) Text(1, id, text);
  }
  void Words(uint16_t type, uint32_t id, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> data;
    for (uint32_t w : words) {
      for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(w >> shift));
    }
    Raw(type, id, std::move(data));
  }
  // A message header of the own code space (type 16).
  void Header(uint32_t code, uint32_t class_id, uint32_t title, uint32_t text,
              uint32_t recommendation) {
    Words(16, code, {class_id, title, text, recommendation});
  }
  // A severity class (type 8) and its name (type 32).
  void Class(uint32_t class_id, uint32_t kind, uint32_t console, uint32_t log, uint32_t notify,
             const std::string& name = "") {
    Words(8, class_id, {class_id, kind, console, log, notify});
    if (!name.empty()) Text(32, class_id, name);
  }
  void Remove(uint16_t type, uint32_t id) { records_.erase({type, id}); }
  void Clear() { records_.clear(); }

  // The classes and the 0x170009 texts that every installation carries.
  void Standard() {
    Class(6, 8, 0x106, 0x7FFF, 0xC4F, "INTERNAL");
    Class(5, 4, 0x106, 0x1B47, 0xC4F, "ERROR");
    Class(3, 2, 0x106, 0x1B47, 0xC4F, "WARNING");
    Text(32, 0x170000, "Application Startup Exception");
    Header(0x170009, 5, 0x170000, 0x170009, 0x170009);
    Text(48, 0x170009,
         "Resources required to run this application are not found. If the volume containing "
         "the installation directory is inaccessible, recover your installation volume. Refer "
         "to the User's Guide for instructions.");
  }

  int lookups() const { return lookups_; }

 private:
  static Status Lookup(uint16_t type, uint32_t id, void** data, uint32_t* length) {
    TestMessages* self = current_;
    self->lookups_++;
    auto it = self->records_.find({type, id});
    if (it == self->records_.end()) return STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
    const std::vector<uint8_t>& bytes = it->second;
    *data = MEM_Alloc(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*data, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    return Status();
  }

  static inline TestMessages* current_ = nullptr;
  TestMessages* outer_ = nullptr;
  MessageSource before_ = nullptr;
  std::map<std::pair<uint16_t, uint32_t>, std::vector<uint8_t>> records_;
  int lookups_ = 0;
};

}  // namespace orv::test
