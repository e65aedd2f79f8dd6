// The interface of the mail provider library (liborvmail.so), which the
// notification code loads by name from the program's directory. Four entry
// points, looked up by these names; every call answers 0 or a mail error.
//
// The provider writes each message as an RFC 5322 message into
// $ORV_MAIL_OUTBOX and, when $ORV_MAIL_SENDMAIL names a program, hands it to
// that program's "-t" mode. The logon password is used in memory only.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint32_t kMailSuccess = 0;
inline constexpr uint32_t kMailFailure = 2;
inline constexpr uint32_t kMailLoginFailure = 3;
inline constexpr uint32_t kMailAttachmentNotFound = 11;
inline constexpr uint32_t kMailUnknownRecipient = 14;
inline constexpr uint32_t kMailInvalidSession = 19;
inline constexpr uint32_t kMailNotSupported = 26;

inline constexpr uint32_t kMailRecipientTo = 1;

struct OrvMailRecipient {
  uint32_t recipient_class;  // kMailRecipientTo
  const char* name;          // the address
};

struct OrvMailAttachment {
  int32_t position;          // -1: not placed in the text
  const char* path;          // host path of the file
  const char* file_name;     // shown name, or null for the file's own name
};

struct OrvMailMessage {
  const char* subject;
  const char* note_text;     // or null
  uint32_t recipient_count;
  const OrvMailRecipient* recipients;
  uint32_t attachment_count;
  const OrvMailAttachment* attachments;
};

using OrvMailLogon = uint32_t (*)(uintptr_t window, const char* profile, const char* password,
                                  uint32_t flags, uint32_t reserved, uint32_t* session);
using OrvMailLogoff = uint32_t (*)(uint32_t session, uintptr_t window, uint32_t flags,
                                   uint32_t reserved);
using OrvMailSend = uint32_t (*)(uint32_t session, uintptr_t window, const OrvMailMessage* message,
                                 uint32_t flags, uint32_t reserved);
using OrvMailAddress = uint32_t (*)(uint32_t session, uintptr_t window, const char* caption,
                                    uint32_t flags, uint32_t reserved);

}  // extern "C"

namespace orv::platform {

inline constexpr const char* kMailLibrary = "liborvmail.so";
inline constexpr const char* kMailLogonName = "MAPILogon";
inline constexpr const char* kMailLogoffName = "MAPILogoff";
inline constexpr const char* kMailSendName = "MAPISendMail";
inline constexpr const char* kMailAddressName = "MAPIAddress";

}  // namespace orv::platform
