// Notification: telling people and systems about reported statuses whose
// severity class asks for it. Each DBNOTIFY recipient gets network messages
// and mail at the severities it chose; the SNMP agent gets trap records on
// its pipe. Every failure of a notification is reported with notification
// switched off, so it is logged and stored but notifies nobody.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv {

inline constexpr uint32_t kModuleNfy = 0x82;
inline constexpr StatusCode kNfyMailMissing = MakeStatusCode(kModuleNfy, 7);      // "%s%s"
inline constexpr StatusCode kNfyBadRecipientKind = MakeStatusCode(kModuleNfy, 14); // "%s"
inline constexpr StatusCode kNfyTrapWrite = MakeStatusCode(kModuleNfy, 17);
inline constexpr StatusCode kNfyTrapPipe = MakeStatusCode(kModuleNfy, 18);
inline constexpr StatusCode kNfyUnknownRecipient = MakeStatusCode(kModuleNfy, 19); // "%s"
inline constexpr StatusCode kNfyMailFailed = MakeStatusCode(kModuleNfy, 20);      // "%s%d"
inline constexpr StatusCode kNfyMessageFailed = MakeStatusCode(kModuleNfy, 21);   // "%s%d"
inline constexpr StatusCode kNfyConversion = MakeStatusCode(kModuleNfy, 22);      // "%d"

// Notification word bits of a severity class.
inline constexpr uint32_t kNotifyNetMessage = 0x4;
inline constexpr uint32_t kNotifyTrap = 0x8000;
inline constexpr uint32_t kNotifyPeople = 0x7FFF;

// Attempts to open the trap pipe, and the wait before each new attempt.
inline constexpr int kTrapPipeAttempts = 5;
inline constexpr uint32_t kTrapPipeWaitMillis = 1000;
inline constexpr size_t kNetMessageTextSize = 2048;
inline constexpr int kTrapMaxFields = 10;
inline constexpr int kTrapPrefixWords = 7;

struct MailMessage {
  char* recipient;          // owned: the e-mail name
  char* second_address;     // owned, not used for sending
  char* subject;            // owned
  PathName* text_file;      // owned
  PathName* attachment;     // owned or null
  char* attachment_name;    // owned or null
  uint32_t session;
  void* library;            // the mail provider, or null
  void* logon;              // entry points, each null when absent
  void* logoff;
  void* send_mail;
  void* address;
};

inline constexpr uint32_t kRecipientUnknown = 0;
inline constexpr uint32_t kRecipientUser = 1;
inline constexpr uint32_t kRecipientGroup = 2;

struct BroadcastMessage {
  uint32_t recipient_kind;  // kRecipient*
  char* recipient;          // owned
  char* server;             // owned
  char* text;               // owned
};

struct TrapField {
  uint32_t type;
  uint32_t length;
  const void* data;
};

struct SnmpTrapRecord {
  std::vector<uint32_t> suffix;  // the OID suffix (without its ending zero word)
  uint8_t kind;                  // 1 note, 2 warning, 3 error
  uint8_t field_count;
  TrapField fields[kTrapMaxFields];
};

// A mail of the text file to the recipient; the provider's entry points are
// loaded from the program's directory. Free with NFY_DeleteMail.
[[nodiscard]] MailMessage* NFY_NewMail(const char* recipient, const char* subject,
                                       const PathName* text_file, const PathName* attachment);
void NFY_DeleteMail(MailMessage* mail);
// Logs on with the service account, sends, logs off.
Status NFY_SendMail(MailMessage* mail);

[[nodiscard]] BroadcastMessage* NFY_NewBroadcast(uint32_t kind, const char* recipient,
                                                 const char* server, const char* text);
void NFY_DeleteBroadcast(BroadcastMessage* message);
// Sends the network message to the recipient's name after its first '\'.
Status NFY_SendBroadcast(const BroadcastMessage* message);

// Adds a field; false beyond ten.
bool NFY_AddTrapField(SnmpTrapRecord* record, uint32_t type, const void* data, uint32_t length);
// The enterprise number of the installation (setting ORV_SNMP_ENTERPRISE).
uint32_t NFY_EnterpriseNumber();
// The pipe record of a trap (all words little-endian).
std::vector<uint8_t> NFY_EncodeTrapRecord(const SnmpTrapRecord& record, uint32_t enterprise);
// Opens the pipe: up to five attempts, waiting 1000 ms while it is busy or
// absent; NFY-18 after the fifth or on any other error. *fd is the socket.
Status NFY_OpenTrapPipe(int* fd, std::string* name);
// Writes one record to the pipe (NFY-17 when the writing fails).
Status NFY_SendTrap(const SnmpTrapRecord& record);

// The level bit of a severity: 1 for NOTE, 2 for WARNING, 4 for any other
// non-zero severity, 0 for none; the trap kind 1, 2 or 3 (0 for none).
uint16_t NFY_LevelBit(uint32_t severity);
uint8_t NFY_TrapKind(uint32_t severity);

// The notify callback.
Status EHMGR_Notify(StatusReporter* reporter, StatusObject* chain);

// Installs EHMGR_Notify as the reporter's notify callback and sets the
// notify flag.
void EHMGR_EnableNotification(StatusReporter* reporter);

}  // namespace orv
