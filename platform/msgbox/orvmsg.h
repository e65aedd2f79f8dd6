// The family's messaging library: one mailbox per program number.
//
// Every running program of the administration family owns the mailbox of its
// program number (1 to 65535). A mailbox is an AF_UNIX stream socket in the
// message directory ($ORV_MSG_DIR, else the user's runtime directory, created
// 0700); an open-file-description lock beside it names its single owner, so a
// dead owner's mailbox is taken over by the next program that opens it. Only
// processes of the same user reach a mailbox. Each arriving message is kept
// under a key and announced by posting WM_USER+10 (WPARAM: the key) to the
// window given at open, through the notifier that the windowed layer installs.
//
// One message on the wire, all fields little-endian (kWireHeaderSize bytes,
// then the payload), after which the sender shuts down its side:
//   0  u16 sender number     2  u16 destination number
//   4  u16 code              6  u16 payload length
// The receiver answers one byte: 0 accepted, 1 refused. A message whose
// stated length differs from the bytes that arrive is dropped (refused).
//
// The family's current installation is a file "current" in the directory
// holding its number in decimal and a line end, replaced atomically; number 0
// removes it (the family then has none). A file of any other form counts as
// none.
#pragma once

#include <cstdint>

#define ORVMSG_API __attribute__((visibility("default")))

namespace orv {

// Results of the mailbox, send and receive operations.
inline constexpr uint16_t kMsgOk = 0;
inline constexpr uint16_t kMsgNoMailbox = 100;      // nobody holds the destination
inline constexpr uint16_t kMsgAlreadyOpen = 101;    // the number is owned elsewhere
inline constexpr uint16_t kMsgRefused = 102;        // the receiver did not take it
inline constexpr uint16_t kMsgTimedOut = 103;       // no answer in time
inline constexpr uint16_t kMsgNoMessage = 104;      // the key names no waiting message
inline constexpr uint16_t kMsgBadArgument = 105;
inline constexpr uint16_t kMsgSystemError = 106;    // socket, file or directory failure
inline constexpr uint16_t kMsgOwnNotOpen = 108;     // the sender's own mailbox is not open

inline constexpr uint32_t kMsgNotifyMessage = 0x0400 + 10;  // WM_USER+10
inline constexpr uint32_t kWireHeaderSize = 8;
// How long a sender waits for the receiver's answer, in milliseconds.
inline constexpr int kMsgSendTimeoutMillis = 5000;
// Messages kept unread per mailbox before further ones are refused.
inline constexpr uint32_t kMsgMaxWaiting = 256;

// Posts `message` with `wparam` to `window`; called from the library's own
// receiving thread, so it must be safe to call from any thread.
using MsgNotifier = void (*)(uintptr_t window, uint32_t message, uintptr_t wparam);

ORVMSG_API void MSG_SetNotifier(MsgNotifier notifier);
ORVMSG_API uint16_t MSG_OpenMailbox(uint16_t number, uintptr_t window);
ORVMSG_API uint16_t MSG_CloseMailbox(uint16_t number);
ORVMSG_API int MSG_IsRegistered(uint16_t number);
// A sender must own its mailbox (else 108), except a second copy of a program
// addressing the running copy of its own number (sender == destination).
ORVMSG_API uint16_t MSG_Send(uint16_t sender, uint16_t destination, uint16_t code,
                             uint16_t length, const void* payload);
ORVMSG_API uint16_t MSG_ReceiveHeader(uintptr_t key, uint16_t* sender, uint16_t* reserved,
                                      uint16_t* code, uint16_t* length);
// Copies the payload (when `buffer` is not null, `length` bytes at most) and
// takes the message out of the mailbox.
ORVMSG_API uint16_t MSG_ReceivePayload(uintptr_t key, uint16_t* sender, uint16_t* reserved,
                                       uint16_t* code, uint16_t* length, void* buffer);
ORVMSG_API uint32_t MSG_GetCurrentInstallation();
ORVMSG_API int MSG_HasCurrentInstallation();
ORVMSG_API uint16_t MSG_SetCurrentInstallation(uint32_t installation);
ORVMSG_API void MSG_SetStartupPath(const char* path);
ORVMSG_API void MSG_SetStartupFlag(int flag);
// Closes every mailbox of the process.
ORVMSG_API void MSG_AtExit();

// The startup path and flag last given (for the programs' tests).
ORVMSG_API const char* MSG_StartupPath();
ORVMSG_API int MSG_StartupFlag();

}  // namespace orv
