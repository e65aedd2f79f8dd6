// The program channel (see program_channel.h).
#include "guilib/program_channel.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/msgbox/orvmsg.h"

namespace orv {

// The payload pointer and length start from their member defaults, null and 0, so the delete in
// SetPayload has nothing to free. If the copy cannot be made, the new message has length 0.
CChannelMessage::CChannelMessage(const CChannelMessage& other)
    : sender_(other.sender_), receiver_(other.receiver_), code_(other.code_) {
  SetPayload(other.length_, other.payload_);
}

CChannelMessage& CChannelMessage::operator=(const CChannelMessage& other) {
  // Without this test, SetPayload would free the payload it is about to copy from.
  if (this == &other) return *this;
  sender_ = other.sender_;
  receiver_ = other.receiver_;
  code_ = other.code_;
  SetPayload(other.length_, other.payload_);
  return *this;
}

CChannelMessage::~CChannelMessage() { delete[] payload_; }

// The old copy goes before the new one is made, so `data` must not point into this message's own
// payload. Null data counts as no payload and gives 0.
int CChannelMessage::SetPayload(uint16_t length, const void* data) {
  delete[] payload_;
  payload_ = nullptr;
  length_ = 0;
  if (length == 0 || data == nullptr) return 0;
  payload_ = new (std::nothrow) uint8_t[length];
  if (payload_ == nullptr) return 4;
  std::memcpy(payload_, data, length);
  // The length is set last, so it is nonzero only while a payload of that size is held.
  length_ = length;
  return 0;
}

CProgramChannel::~CProgramChannel() {
  if (open_ != 0) MSG_CloseMailbox(number_);
}

uint16_t CProgramChannel::Open(uint16_t number, gui::HWND window) {
  number_ = number;
  last_result_ = MSG_OpenMailbox(number, reinterpret_cast<uintptr_t>(window));
  open_ = last_result_ == 0 ? 1 : 0;
  return last_result_;
}

// The sender is this channel's number and the receiver is `destination`; the sender and receiver
// held in the message are not used.
uint16_t CProgramChannel::Send(uint16_t destination, const CChannelMessage& message) {
  last_result_ = MSG_Send(number_, destination, message.GetCode(), message.GetLength(),
                          message.GetPayload());
  return last_result_;
}

// Works in two steps with the same key: the header tells the length, which sizes the buffer for
// the payload call. Rely on `message` only when the result is 0, as its header is already replaced
// before the payload is read.
uint16_t CProgramChannel::Receive(uintptr_t key, CChannelMessage* message) {
  uint16_t sender = 0, reserved = 0, code = 0, length = 0;
  uint16_t result = MSG_ReceiveHeader(key, &sender, &reserved, &code, &length);
  if (result != 0) {
    last_result_ = result;
    return result;
  }
  message->SetHeader(sender, number_, code);
  std::vector<uint8_t> buffer(length);
  result = MSG_ReceivePayload(key, &sender, &reserved, &code, &length,
                              length != 0 ? buffer.data() : nullptr);
  if (result != 0) {
    last_result_ = result;
    return result;
  }
  last_result_ = 0;
  if (length != 0) last_result_ = uint16_t(message->SetPayload(length, buffer.data()));
  return last_result_;
}

}  // namespace orv
