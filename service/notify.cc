// The notify callback: network messages and mail to the DBNOTIFY recipients
// and traps to the SNMP agent.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "database/control/notify_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/messages/resource_record.h"
#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "platform/files.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "runtime/path.h"
#include "service/notification.h"
#include "service/reporter.h"

namespace orv {
namespace {

// Passes a reported status chain on to people and to the SNMP agent. EHMGR_EnableNotification
// installs EHMGR_Notify as the reporter's callback; it combines the notification words of the
// chain and opens the system control files if some bit is set and they are not open yet.
// NotifyPeople then goes through the recipient records and sends messages and mail, while
// SendTraps looks up the one SNMP entry and writes a trap per matching status. Failures in sending
// go through ReportQuietly and do not stop the remaining notifications.
constexpr int16_t kNotifyKey = 13;
constexpr uint32_t kSubjectNote = 0x5A0001;
constexpr uint32_t kSubjectWarning = 0x5A0002;
constexpr uint32_t kSubjectError = 0x5A0003;

// Loads the status's definitions before reading its class, so it has to run before Severity is
// asked about the same status.
uint32_t NotifyWord(StatusObject* status) {
  EH_LoadDefinitions(status);
  return status->severity_class != nullptr ? status->severity_class->notify_flags : 0;
}

// Loads nothing itself; a status without a severity class counts as severity 0, which matches no
// recipient mask.
uint32_t Severity(const StatusObject* status) {
  return status->severity_class != nullptr ? status->severity_class->kind : 0;
}

// A failure of a notification is logged and stored, but notifies nobody.
void ReportQuietly(StatusReporter* reporter, Status failure) {
  if (!failure) return;
  // The old flag is put back afterwards rather than set to 1, so a reporter that had notification
  // off keeps it off.
  const uint8_t saved = reporter->notify_flag;
  reporter->notify_flag = 0;
  EH_ReportStatus(reporter, std::move(failure));
  reporter->notify_flag = saved;
}

std::string NetMessageText(StatusObject* status) {
  char buffer[kNetMessageTextSize] = {};
  // The text number comes from the message header if there is one, otherwise from the status code.
  // When no network message text exists under that number, the ordinary formatted message is used.
  const uint32_t id =
      status->message_header != nullptr ? status->message_header->text_id : status->code;
  if (auto text = RSC_Text(EH_ResourceType(kRscTypeNetMessage, status->code_space), id)) {
    EH_FormatWithArguments(status, text->c_str(), buffer, sizeof(buffer));
  } else {
    EH_FormattedMessage(status, buffer, sizeof(buffer));
  }
  buffer[sizeof(buffer) - 1] = 0;
  return buffer;
}

Status SendMessageTo(const DbNotifyRecord& recipient, StatusObject* status) {
  BroadcastMessage* message = NFY_NewBroadcast(kRecipientUser, recipient.user_name,
                                               recipient.server_name,
                                               NetMessageText(status).c_str());
  // The message object is deleted whether or not the sending worked; the result outlives it.
  Status sent = NFY_SendBroadcast(message);
  NFY_DeleteBroadcast(message);
  return sent;
}

// Writes the installation line and then the whole chain in log form. If the file cannot be opened,
// the returned status holds the path, with kEhmgrMailFailed chained to it.
Status WriteMailText(StatusReporter* reporter, StatusObject* chain, const PathName* path) {
  std::FILE* out = platform::OpenStream(PATH_FullText(path), "a");
  if (out == nullptr) {
    Status status = STATUS_New(kEhmgrMailFileOpen, nullptr, "%s", PATH_FullText(path));
    STATUS_Chain(&status, STATUS_New(kEhmgrMailFailed, nullptr, ""));
    return status;
  }
  if (reporter->description != nullptr) {
    std::fprintf(out, "From installation:  %s\n\n", reporter->description);
  } else {
    std::fputs("From unknown installation\n\n", out);
  }
  EH_PrintStatusChain(chain, out, kReportLog);
  (void)platform::CloseStream(out);
  return nullptr;
}

// Mails the whole chain, while trigger, the status that caused the mail, supplies the subject and
// the attachment. The text goes through a temporary file that NFY_SendMail reads, so the file is
// removed after sending, and also when writing it failed.
Status MailChain(StatusReporter* reporter, StatusObject* chain, StatusObject* trigger,
                 const DbNotifyRecord& recipient) {
  PathPtr text(PATH_New(kPathDefaultCapacity));
  if (EH_TempFilePath(reporter, text.get())) {
    return STATUS_New(kEhmgrNoTempFile, nullptr, "");
  }
  Status status = WriteMailText(reporter, chain, text.get());
  if (!status) {
    const uint32_t severity = Severity(trigger);
    // Severity 1 gives the note subject and 2 the warning subject; other values count as errors.
    const uint32_t subject_id =
        severity == 1 ? kSubjectNote : severity == 2 ? kSubjectWarning : kSubjectError;
    const std::string subject = RSC_Text(1, subject_id).value_or("Unknown Orvandel error");
    MailMessage* mail =
        NFY_NewMail(recipient.email_name, subject.c_str(), text.get(), trigger->attached_file);
    status = NFY_SendMail(mail);
    NFY_DeleteMail(mail);
  }
  (void)platform::RemoveFile(PATH_FullText(text.get()));
  return status;
}

// Takes the record by value because it forces a terminator into each name before the names are
// used as strings.
void NotifyRecipient(StatusReporter* reporter, StatusObject* chain, DbNotifyRecord recipient) {
  recipient.user_name[sizeof(recipient.user_name) - 1] = 0;
  recipient.server_name[sizeof(recipient.server_name) - 1] = 0;
  recipient.email_name[sizeof(recipient.email_name) - 1] = 0;
  bool mailed = false;
  // Goes from the end of the chain to its start, so the last status that matches the mail mask
  // becomes the trigger of the mail.
  for (StatusObject* status = STATUS_Last(chain); status != nullptr; status = status->previous) {
    const uint32_t word = NotifyWord(status);
    const uint16_t level = NFY_LevelBit(Severity(status));
    if (word == 0 || level == 0) continue;
    // A mask of 6 (2 + 4) selects warnings and errors: a note has level 1, and 6 & 1 is 0. Network
    // messages also need their own bit in the class's word, and one is sent per matching status.
    if ((recipient.send_mask & level) != 0 && (word & kNotifyNetMessage) != 0) {
      ReportQuietly(reporter, SendMessageTo(recipient, status));
    }
    if ((recipient.mail_mask & level) != 0 && !mailed) {
      // Set before sending, so a failed mail is not tried again for an earlier status. One mail is
      // enough because it holds the whole chain.
      mailed = true;
      ReportQuietly(reporter, MailChain(reporter, chain, status, recipient));
    }
  }
}

void NotifyPeople(StatusReporter* reporter, StatusObject* chain, SystemControlDatabase* scd) {
  DbTablePtr table(DB_AllocTable());
  DB_InitNotifyTable(table.get(), scd, kNotifyKey);
  DB_FilterNotifyUsers(table.get());
  Status status = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    const DbNotifyRecord recipient = DB_GetNotify(t);
    // Someone who chose no severities for either way is skipped before the chain is walked.
    if (recipient.send_mask != 0 || recipient.mail_mask != 0) {
      NotifyRecipient(reporter, chain, recipient);
    }
    return nullptr;
  });
  ReportQuietly(reporter, std::move(status));
}

void SendTraps(StatusReporter* reporter, StatusObject* chain, SystemControlDatabase* scd) {
  DbTablePtr table(DB_AllocTable());
  DB_InitNotifyTable(table.get(), scd, kNotifyKey);
  DB_ResetTableRecord(table.get());
  // The search goes by the key in the table's record buffer, so the wanted identifier is put there
  // first.
  DbNotifyRecord wanted{};
  DB_SetNotifyIdentifier(&wanted, kNotifySnmpEntry);
  DB_PutNotify(table.get(), wanted);
  // Without an SNMP entry no traps are sent, and this is not reported.
  if (DB_FindRecord(table.get(), DB_FindKey, nullptr)) return;
  const DbNotifyRecord entry = DB_GetNotify(table.get());
  for (StatusObject* status = STATUS_Last(chain); status != nullptr; status = status->previous) {
    if ((NotifyWord(status) & kNotifyTrap) == 0) continue;
    const uint32_t severity = Severity(status);
    if ((entry.send_mask & NFY_LevelBit(severity)) == 0) continue;
    char code[64] = {};
    EH_CodeText(status, code, sizeof(code));
    char description[kNetMessageTextSize] = {};
    EH_FormattedMessage(status, description, sizeof(description));
    // One byte longer than the stored name, which may fill its field without a terminator.
    char library[kScdLibraryNameSize + 1] = {};
    std::memcpy(library, scd->current_library, kScdLibraryNameSize);
    SnmpTrapRecord record;
    record.suffix = {1};
    record.kind = NFY_TrapKind(severity);
    // The record is not zeroed when declared, so the count must be set before the first field is
    // added.
    record.field_count = 0;
    // Fields refer to their data by pointer, so the local buffers have to last until NFY_SendTrap
    // returns.
    NFY_AddTrapField(&record, 1, code, static_cast<uint32_t>(std::strlen(code)));
    NFY_AddTrapField(&record, 2, description, static_cast<uint32_t>(std::strlen(description)));
    NFY_AddTrapField(&record, 3, library, static_cast<uint32_t>(std::strlen(library) + 1));
    NFY_AddTrapField(&record, 4, nullptr, 0);
    ReportQuietly(reporter, NFY_SendTrap(record));
  }
}

}  // namespace

// Returns null on every path, so the reporter never sees an error from here. Words 0x4 and 0x8000
// in one chain give the mask 0x8004, and both people and the agent are served.
Status EHMGR_Notify(StatusReporter* reporter, StatusObject* chain) {
  uint32_t mask = 0;
  for (StatusObject* status = chain; status != nullptr; status = status->next) {
    mask |= NotifyWord(status);
  }
  // Spares the database access when no class in the chain asks for notification.
  if (mask == 0) return nullptr;
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return nullptr;
  // Inside an update bracket the files are open already, and closing them
  // here would give up the bracket's lock.
  const bool open_here = scd->update_count == 0;
  if (open_here && scd->ops->open_files(scd)) return nullptr;
  if ((mask & kNotifyPeople) != 0) NotifyPeople(reporter, chain, scd);
  if ((mask & kNotifyTrap) != 0) SendTraps(reporter, chain, scd);
  if (open_here) Status closed = scd->ops->close_files(scd);
  return nullptr;
}

void EHMGR_EnableNotification(StatusReporter* reporter) {
  reporter->notify_callback = EHMGR_Notify;
  reporter->notify_flag = 1;
}

}  // namespace orv
