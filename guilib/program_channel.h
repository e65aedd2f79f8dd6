// The program channel: this program's mailbox in the family's messaging
// library, and the messages that travel through it.
#pragma once

#include <cstdint>

#include "platform/gui/win_types.h"

namespace orv {

// One message: sender, receiver, code and an owned copy of the payload.
// Code 1 asks the receiving program to come to the front.
class CChannelMessage {
 public:
  CChannelMessage() = default;
  explicit CChannelMessage(uint16_t code) : code_(code) {}
  CChannelMessage(const CChannelMessage& other);
  CChannelMessage& operator=(const CChannelMessage& other);
  virtual ~CChannelMessage();

  // Frees the old copy, then copies `length` bytes; 0, or 4 when the copy
  // cannot be made (the length is then 0). A length of 0 leaves no payload.
  virtual int SetPayload(uint16_t length, const void* data);

  void SetHeader(uint16_t sender, uint16_t receiver, uint16_t code) {
    sender_ = sender;
    receiver_ = receiver;
    code_ = code;
  }
  void SetCode(uint16_t code) { code_ = code; }
  uint16_t GetCode() const { return code_; }
  uint16_t GetSender() const { return sender_; }
  uint16_t GetReceiver() const { return receiver_; }
  uint16_t GetLength() const { return length_; }
  const uint8_t* GetPayload() const { return payload_; }

 private:
  uint16_t sender_ = 0;
  uint16_t receiver_ = 0;
  uint16_t length_ = 0;
  uint16_t code_ = 0;
  uint8_t* payload_ = nullptr;
};

// This program's mailbox: open until destroyed once Open succeeded.
class CProgramChannel {
 public:
  CProgramChannel() = default;
  CProgramChannel(uint16_t number, gui::HWND window) { Open(number, window); }
  virtual ~CProgramChannel();
  CProgramChannel(const CProgramChannel&) = delete;
  CProgramChannel& operator=(const CProgramChannel&) = delete;

  // Opens the mailbox of `number`; arrivals post WM_USER+10 to `window`.
  // The library's result, also kept as the last result.
  virtual uint16_t Open(uint16_t number, gui::HWND window);

  bool IsOpen() const { return open_ != 0; }
  uint16_t GetLastResult() const { return last_result_; }
  uint16_t GetProgramNumber() const { return number_; }

  uint16_t Send(uint16_t destination, const CChannelMessage& message);
  // Reads the message announced by the WM_USER+10 whose WPARAM is `key`.
  uint16_t Receive(uintptr_t key, CChannelMessage* message);

 private:
  uint32_t open_ = 0;
  uint16_t last_result_ = 0;
  uint16_t number_ = 0;
};

// The notification the messaging library posts to the main window.
inline constexpr gui::UINT WM_CHANNEL_NOTIFY = gui::WM_USER + 10;

}  // namespace orv
