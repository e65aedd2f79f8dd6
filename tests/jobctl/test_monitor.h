// A monitor program for the media manager's prompt tests: it connects to
// the job monitor server over loopback on a thread of its own, reads what
// the server sends and answers each prompt from a script. A media prompt
// (203 ... 205) is answered with a list place or a key; a status question
// (215 ... 217) with an answer code; either step may send an abort request
// (211) instead. What it saw is kept for the test to check.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/byte_order.h"
#include "service/channel_messages.h"
#include "service/transport_manager.h"

namespace orv::test {

class TestMonitor {
 public:
  struct Step {
    char kind;        // 'M' a media prompt, 'Q' a status question
    uint16_t value;   // the list place, or the answer code
    uint16_t key;     // a key code, 0 to choose the place
    bool abort;       // send an abort request instead of answering
    std::string name = {};  // when set, the place of the entry with this text
  };
  struct Seen {
    char kind;
    uint32_t argument;                  // a question's answer set
    std::vector<std::string> entries;   // a media prompt's entries: "text|location"
    std::vector<uint32_t> places;       // and their list places
  };

  ~TestMonitor() { Stop(); }

  void Start(const std::string& address_list, std::vector<Step> script) {
    script_.assign(script.begin(), script.end());
    manager_ = NETIPC_New();
    NETIPC_SetPeerAddressList(manager_, address_list.c_str());
    connected_ = NETIPC_Connect(manager_, nullptr, nullptr).ok();
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (manager_ != nullptr) NETIPC_Delete(manager_);
    manager_ = nullptr;
  }
  bool connected() const { return connected_; }
  // An abort request outside any prompt.
  void SendAbort() {
    JobMessageHeader abort_request;
    MSG_Init(&abort_request, kMsgAbortRequest, nullptr);
    (void)NETIPC_Send(manager_, &abort_request, sizeof abort_request, 1);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Prompts that came when the script had no step left, or of another kind;
  // they are answered with Esc or "stop the job" (1).
  int unexpected() const { return unexpected_.load(); }

 private:
  void Run() {
    std::vector<uint8_t> buffer(kMaxMessageLength);
    std::vector<std::string> entries;
    std::vector<uint32_t> places;
    uint32_t argument = 0;
    uint32_t prompt_id = 0;
    while (!stop_) {
      int ready = 0;
      if (!NETIPC_Poll(manager_, &ready).ok() || ready == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      uint16_t length = 0;
      if (!NETIPC_Receive(manager_, static_cast<uint16_t>(buffer.size()), buffer.data(), &length)
               .ok() ||
          length < kMessageHeaderSize) {
        continue;
      }
      const uint8_t* m = buffer.data();
      switch (MSG_Type(m)) {
        case kMsgPromptListHeader:
          prompt_id = LoadLe32(m + offsetof(PromptListHeader, prompt_id));
          entries.clear();
          places.clear();
          break;
        case kMsgPromptListItem:
        case kMsgPromptListItemAmount: {
          const char* text = reinterpret_cast<const char*>(m + offsetof(PromptListItem, description));
          const char* where = reinterpret_cast<const char*>(m + offsetof(PromptListItem, location));
          entries.push_back(std::string(text, strnlen(text, sizeof(PromptListItem::description))) +
                            "|" + std::string(where, strnlen(where, sizeof(PromptListItem::location))));
          places.push_back(LoadLe32(m + offsetof(PromptListItem, index)));
          break;
        }
        case kMsgPromptListTrailer:
          Act('M', prompt_id, 0, entries, places);
          break;
        case kMsgStatusChainHeader:
          prompt_id = LoadLe32(m + offsetof(StatusChainHeader, prompt_id));
          argument = LoadLe32(m + offsetof(StatusChainHeader, argument));
          break;
        case kMsgStatusChainEnd:
          Act('Q', prompt_id, argument, {}, {});
          break;
        default:
          break;
      }
    }
  }

  void Act(char kind, uint32_t prompt_id, uint32_t argument,
           const std::vector<std::string>& entries, const std::vector<uint32_t>& places) {
    Step step{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({kind, argument, entries, places});
      if (script_.empty() || script_.front().kind != kind) {
        // Not in the script: the job is stopped rather than left waiting.
        ++unexpected_;
        step = kind == 'M' ? Step{'M', 0, 27, false} : Step{'Q', 1, 0, false};
      } else {
        step = script_.front();
        script_.pop_front();
      }
    }
    // The named medium where it is located, else where it is listed.
    for (size_t i = entries.size(); !step.name.empty() && i-- > 0;) {
      const size_t at = entries[i].find(step.name + "|");
      if (at == std::string::npos) continue;
      step.value = static_cast<uint16_t>(places[i]);
      if (at + step.name.size() + 1 < entries[i].size()) break;
    }
    if (step.abort) {
      SendAbort();
      return;
    }
    OperatorAnswerMessage answer;
    MSG_Init(&answer, kMsgOperatorAnswer, nullptr);
    MSG_PutU16(answer.prompt_id, static_cast<uint16_t>(prompt_id));
    MSG_PutU16(answer.value, step.value);
    if (step.key != 0) {
      answer.key_given[0] = 1;
      MSG_PutU16(answer.key_code, step.key);
    } else {
      answer.chosen[0] = 1;
    }
    (void)NETIPC_Send(manager_, &answer, sizeof answer, 1);
  }

  TransportManager* manager_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> unexpected_{0};
  bool connected_ = false;
  std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<Seen> seen_;
};

}  // namespace orv::test
