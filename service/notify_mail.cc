// Mail to recipients through the mail provider library.
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>

#include "database/control/system_record.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/control/system_control_db.h"
#include "foundation/fs_helpers.h"
#include "foundation/password.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/mail_api.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "service/notification.h"

namespace orv {
namespace {

// Sends a text file, with an optional attachment, through a mail library loaded at run time.
// NFY_NewMail copies the texts and paths and looks up the library's entry points, NFY_SendMail
// does the whole session with the service account from the system record, and NFY_DeleteMail frees
// the copies and closes the library. The entry points belong to that library, so a mail must not
// be sent after it has been deleted.
char* CopyOrNull(const char* text) { return text != nullptr ? MEM_StrDup(text) : nullptr; }

// The service account of DBSYSTEM: user name and clear password, both empty
// when no user is set or the record cannot be read. The password stays in
// memory and is wiped by the caller.
void ReadServiceAccount(std::string* user, std::string* password) {
  // Cleared first, so each early way out leaves both strings empty.
  user->clear();
  password->clear();
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return;
  DbTable* table = OVCLIB_NewSystemTable(scd, kScdSingletonKey);
  DB_ResetTableRecord(table);
  if (!DB_FindRecord(table, DB_FindKey, nullptr)) {
    DbSystemRecord system = DB_GetSystem(table);
    // Ends the name even if it fills its whole field, before it is read as a string.
    system.user_name[sizeof(system.user_name) - 1] = 0;
    if (system.user_name[0] != 0) {
      *user = system.user_name;
      char clear[129] = {};
      PWD_Unscramble(system.password, clear);
      *password = clear;
      std::memset(clear, 0, sizeof(clear));
    }
    std::memset(&system, 0, sizeof(system));
  }
  DB_DeleteTable(table);
}

bool ReadText(const PathName* path, std::string* text) {
  std::FILE* in = platform::OpenStream(PATH_FullText(path), "r");
  if (in == nullptr) return false;
  text->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text->append(buffer, n);
  // fread returns 0 both at the end and on an error; ferror tells them apart, so a partly read
  // text is not taken as complete.
  const bool ok = std::ferror(in) == 0;
  (void)platform::CloseStream(in);
  return ok;
}

// A copy of the attachment as a new "TMP%5.5d.TXT" file in its directory.
PathName* CopyAttachment(const PathName* attachment) {
  PathPtr directory(PATH_Clone(attachment));
  PATH_Pop(directory.get());
  // Turns the directory path into the path of the new file, which the copy below uses as its
  // target.
  if (PATH_MakeTempFileExt(directory.get(), "TXT") != 0) return nullptr;
  PathPtr source(PATH_Clone(attachment));
  Status copied = OVCLIB_CopyFile(source.get(), directory.get());
  if (copied) {
    (void)platform::RemoveFile(PATH_FullText(directory.get()));
    return nullptr;
  }
  // The caller receives the path object and also has to remove the file it names.
  return directory.release();
}

}  // namespace

MailMessage* NFY_NewMail(const char* recipient, const char* subject, const PathName* text_file,
                         const PathName* attachment) {
  auto* mail = static_cast<MailMessage*>(MEM_Alloc(sizeof(MailMessage)));
  // Zeroing leaves the fields not set below, such as second_address and session, null or 0.
  std::memset(mail, 0, sizeof(*mail));
  mail->recipient = CopyOrNull(recipient);
  mail->subject = CopyOrNull(subject);
  mail->text_file = PATH_Clone(text_file);
  mail->attachment = attachment != nullptr ? PATH_Clone(attachment) : nullptr;
  // A missing entry point is not reported here; NFY_SendMail checks each one when it needs it.
  mail->library = platform::OpenOwnLibrary(platform::kMailLibrary);
  mail->logon = platform::LibrarySymbol(mail->library, platform::kMailLogonName);
  mail->logoff = platform::LibrarySymbol(mail->library, platform::kMailLogoffName);
  mail->send_mail = platform::LibrarySymbol(mail->library, platform::kMailSendName);
  mail->address = platform::LibrarySymbol(mail->library, platform::kMailAddressName);
  return mail;
}

void NFY_DeleteMail(MailMessage* mail) {
  if (mail == nullptr) return;
  MEM_Free(mail->recipient);
  MEM_Free(mail->second_address);
  MEM_Free(mail->subject);
  PATH_Delete(mail->text_file);
  PATH_Delete(mail->attachment);
  MEM_Free(mail->attachment_name);
  platform::CloseLibrary(mail->library);
  MEM_Free(mail);
}

Status NFY_SendMail(MailMessage* mail) {
  const char* recipient = mail->recipient != nullptr ? mail->recipient : "";
  // Checked before the account is read, so no password is fetched when logging on is impossible.
  if (mail->logon == nullptr) {
    return STATUS_New(kNfyMailMissing, nullptr, "%s%s", recipient, platform::kMailLibrary);
  }
  std::string user;
  std::string password;
  ReadServiceAccount(&user, &password);
  const size_t slash = user.find('\\');
  // The profile is the part after the first backslash: "OFFICE\mailer" gives "mailer". A name
  // without one is used whole.
  const std::string profile = slash == std::string::npos ? user : user.substr(slash + 1);
  uint32_t session = 0;
  const uint32_t logon = reinterpret_cast<OrvMailLogon>(mail->logon)(
      0, profile.c_str(), password.c_str(), 0, 0, &session);
  // Comes before the result is tested, so the password is overwritten after a failed logon too.
  std::fill(password.begin(), password.end(), '\0');
  // The last early return. From here on there is a session to end and perhaps a copied file to
  // remove, so later failures are kept in status.
  if (logon != kMailSuccess) {
    return STATUS_New(kNfyMailFailed, nullptr, "%s%d", recipient, logon);
  }
  mail->session = session;

  // The message holds plain pointers into note, to and copy_host, so all of them must live until
  // the send call is over.
  std::string note;
  const bool have_note = ReadText(mail->text_file, &note);
  OrvMailRecipient to{kMailRecipientTo, recipient};
  OrvMailMessage message{mail->subject != nullptr ? mail->subject : "",
                         have_note ? note.c_str() : nullptr, 1, &to, 0, nullptr};
  // If copying or converting the path fails, the mail goes out without its attachment and no error
  // is raised.
  PathPtr copy(mail->attachment != nullptr ? CopyAttachment(mail->attachment) : nullptr);
  std::string copy_host;
  OrvMailAttachment attached{-1, nullptr, nullptr};
  if (copy != nullptr && platform::ToHostPath(PATH_FullText(copy.get()), &copy_host)) {
    attached.path = copy_host.c_str();
    message.attachment_count = 1;
    message.attachments = &attached;
  }

  Status status;
  if (mail->send_mail == nullptr) {
    status = STATUS_New(kNfyMailMissing, nullptr, "%s%s", recipient, recipient);
  } else {
    const uint32_t sent = reinterpret_cast<OrvMailSend>(mail->send_mail)(0, 0, &message, 0, 0);
    // An unknown recipient gets a code of its own; other failures carry the library's result
    // number.
    if (sent == kMailUnknownRecipient) {
      status = STATUS_New(kNfyUnknownRecipient, nullptr, "%s", recipient);
    } else if (sent != kMailSuccess) {
      status = STATUS_New(kNfyMailFailed, nullptr, "%s%d", recipient, sent);
    }
  }
  // Runs whether or not sending worked, to end the session opened above. Without a logoff entry
  // point, a failure is chained to the sending result.
  if (mail->logoff == nullptr) {
    STATUS_Chain(&status, STATUS_New(kNfyMailFailed, nullptr, "%s%d", recipient, kMailFailure));
  } else {
    (void)reinterpret_cast<OrvMailLogoff>(mail->logoff)(session, 0, 0, 0);
  }
  // Waits until sending is over, because the library gets the attachment as a path and not as
  // data.
  if (copy != nullptr) (void)platform::RemoveFile(PATH_FullText(copy.get()));
  return status;
}

}  // namespace orv
