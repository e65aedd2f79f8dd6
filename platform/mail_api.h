// The interface of the mail provider library (liborvmail.so), which the
// notification code loads by name from the program's directory. Four entry
// points, looked up by these names; every call answers 0 or a mail error.
//
// Logon: with $ORV_MAIL_PROFILES set (profile names separated by ';'), only
// a profile named there (letter case aside) logs on; the password is never
// kept. The address book lists the addresses of $ORV_MAIL_ADDRESS_BOOK (a
// file, one address a line) in a small list that the host program shows
// through the picker it installs (OrvMailSetPicker); the chosen address
// comes back as one recipient in a buffer freed with MAPIFreeBuffer.
//
// The provider writes each message as an RFC 5322 message into
// $ORV_MAIL_OUTBOX and, when $ORV_MAIL_SENDMAIL names a program, hands it to
// that program's "-t" mode. The logon password is used in memory only.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint32_t kMailSuccess = 0;
inline constexpr uint32_t kMailUserAbort = 1;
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
// Opens the address book for `edit_fields` fields; on success *new_count
// recipients at *new_recipients (one buffer for MAPIFreeBuffer).
using OrvMailAddress = uint32_t (*)(uint32_t session, uintptr_t window, const char* caption,
                                    uint32_t edit_fields, const char* labels, uint32_t recipient_count,
                                    const OrvMailRecipient* recipients, uint32_t flags,
                                    uint32_t reserved, uint32_t* new_count,
                                    OrvMailRecipient** new_recipients);
using OrvMailFreeBuffer = uint32_t (*)(void* buffer);
// The host's small list: shows the entries under the caption and answers the
// index picked, or -1 when the user cancelled.
using OrvMailPicker = int32_t (*)(uintptr_t window, const char* caption, const char* const* entries,
                                  uint32_t count);
using OrvMailSetPickerFn = void (*)(OrvMailPicker picker);

}  // extern "C"

namespace orv::platform {

inline constexpr const char* kMailLibrary = "liborvmail.so";
inline constexpr const char* kMailLogonName = "MAPILogon";
inline constexpr const char* kMailLogoffName = "MAPILogoff";
inline constexpr const char* kMailSendName = "MAPISendMail";
inline constexpr const char* kMailAddressName = "MAPIAddress";
inline constexpr const char* kMailFreeBufferName = "MAPIFreeBuffer";
inline constexpr const char* kMailSetPickerName = "OrvMailSetPicker";

}  // namespace orv::platform
