// The web mail of the logged-in user: the mailbox listing, the message
// page, deleting a message and sending one. Messages are read through the
// IMAP4 store's reader, so scrambled files show their text and an IMAP4
// user's inbox lists its messages whatever flags their names carry.
//
// Sending writes one queue file per recipient as every message the system
// composes is written: the text as it is (a line of a lone "." included),
// put in place only when whole; the SMTP client stuffs dots on the wire.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/web_admin.h"
#include "control/web_page.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_file.h"
#include "mailproc/delivery.h"
#include "mailproc/mailbox_kind.h"
#include "mailproc/admin_scope.h"
#include "platform/files.h"

namespace {

constexpr size_t kListingHead = 2048;
constexpr size_t kMaxRows = 63999;
constexpr size_t kQueueLineMax = 255;

struct MessageFile {
  std::string name;
  uint32_t uid;
};

// The message files of a folder (regular files only, no links), oldest
// first as the store orders them (through the turn of the names' year field).
std::vector<MessageFile> MessageFiles(const std::string& dir) {
  std::vector<MessageFile> files;
  for (const MailboxMessage& m : ListFolderMessages(dir)) files.push_back({m.path.substr(dir.size() + 1), m.uid});
  return files;
}

// The value after the first "name" in the header (case-sensitive), blanks
// skipped, up to CR or LF; `found` tells whether there was one.
std::string HeaderText(std::string_view header, std::string_view name, bool* found = nullptr) {
  size_t at = header.find(name);
  if (found) *found = at != std::string_view::npos;
  if (at == std::string_view::npos) return std::string();
  size_t i = at + name.size();
  while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
  size_t end = header.find_first_of("\r\n", i);
  return std::string(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

std::string Parenthesised(std::string text) {
  for (char& c : text) {
    if (c == '<') c = '(';
    if (c == '>') c = ')';
  }
  return text;
}

std::string SizeText(int64_t size) {
  char buf[48];
  snprintf(buf, sizeof buf, "%ld,%ld KB", static_cast<long>(size / 1024), static_cast<long>((size % 1024) / 100 + 1));
  return buf;
}

std::string Cut(std::string line) {
  // A queue file line keeps its CRLF however long the value was.
  if (line.size() > kQueueLineMax - 2) line.resize(kQueueLineMax - 2);
  return line + "\r\n";
}

// CRLF line ends throughout, and one at the end.
std::string MailText(std::string_view body) {
  std::string text;
  text.reserve(body.size() + 2);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if (body[i] == '\n' || body[i] == '\r') {
      text += "\r\n";
      continue;
    }
    text += body[i];
  }
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) text += "\r\n";
  return text;
}

// The queue files are the SMTP service's once written: when its schedule
// sends normal mail as it arrives, it is asked for a queue pass now, the
// way the control panel asks (the run-now request), instead of leaving the
// message for its next periodic pass.
void AskSmtpToSendWhenDue() {
  const std::string schedule = GetSmtpSettings()->SMTPSchedule;
  const std::string pattern = GetServerSettings()->MailPath + "/forward/*.out";
  if (!IsScheduleDueOnArrival(schedule.c_str(), pattern.c_str())) return;
  SendRunNowRequest(SuiteServiceSmtp);
}

}  // namespace

std::string WebMailboxFolder(const USERSTRUCT& user) {
  std::string dir = ForwardSlashes(UserMailboxFolder(user));
  while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty() || !IsSafeMailboxName(dir)) return std::string();
  // Whatever its record says, a domain administrator reads only a mailbox
  // of its own domain.
  if ((user.Flags & UserFlagAdminDomainOnly) && !MailboxInDomain(dir, user.Domain)) return std::string();
  return dir;
}

std::string WebMailboxDir(const USERSTRUCT& user, bool relative) {
  std::string dir = WebMailboxFolder(user);
  if (dir.empty()) return dir;
  if (user.Flags & UserFlagImap4) dir += "/inbox";
  return relative ? dir : GetServerSettings()->MailPath + "/" + dir;
}

bool ListMailboxPage(std::string& line, const USERSTRUCT& user) {
  // Mail stored before the user's kind changed is brought to where this
  // kind reads it (mailproc/mailbox_kind.h).
  if (const std::string folder = WebMailboxFolder(user); !folder.empty())
    SettleMailboxKind(folder, (user.Flags & UserFlagImap4) != 0, kControlLogPrefix);
  const std::string dir = WebMailboxDir(user);
  const std::string link = std::string(kWebMailFolder) + "/" + WebMailboxDir(user, true) + "/";
  std::string rows;
  for (const MessageFile& f : dir.empty() ? std::vector<MessageFile>() : MessageFiles(dir)) {
    MessageReader reader;
    if (!reader.Open(platform::OpenFile(dir + "/" + f.name, O_RDONLY)) || reader.size() == 0) continue;
    char buf[kListingHead];
    std::string header(buf, reader.Read(0, buf, sizeof buf));
    header = header.substr(0, header.find("\r\n\r\n"));
    std::string row = line;
    SetTextPlaceholder(row, "mail_id", link + f.name);
    SetTextPlaceholder(row, "mail_size", SizeText(reader.size()));
    bool found = false;
    std::string from = Parenthesised(HeaderText(header, "From:", &found));
    SetTextPlaceholder(row, "mail_from", found ? from : " ");
    std::string subject = Parenthesised(HeaderText(header, "Subject:", &found));
    SetTextPlaceholder(row, "mail_subject", found ? subject : " ");
    std::string date = Parenthesised(HeaderText(header, "Date:", &found));
    if (size_t colon = date.find(':'); colon != std::string::npos) date = date.substr(0, colon >= 2 ? colon - 2 : 0);
    SetTextPlaceholder(row, "mail_date", found ? date : " ");
    if (rows.size() + row.size() > kMaxRows) break;
    rows += row;
  }
  if (rows.empty()) {
    for (const char* name : {"mail_id", "mail_size", "mail_date", "mail_subject"}) SetTextPlaceholder(line, name, "");
    SetTextPlaceholder(line, "mail_from", "No messages available !");
    return false;
  }
  line = rows;
  return true;
}

bool DeleteWebMessage(const std::string& form, const USERSTRUCT& user) {
  std::string value;
  if (!GetFormField(form, "mail_delete", value, 259) || value.find("..") != std::string::npos) return false;
  value = ForwardSlashes(std::move(value));
  size_t slash = value.rfind('/');
  if (slash == std::string::npos) return false;
  // The folder must be the user's own, compared as a whole path, so one
  // user's name that begins another's ("bob", "bobby") reaches nothing.
  std::string folder = value.substr(0, slash), name = value.substr(slash + 1), base;
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  int32_t mask = 0;
  const std::string own = WebMailboxDir(user, true);
  if (own.empty() || folder != own || !ParseMessageFileName(name, base, mask)) return false;
  const std::string path = WebMailboxDir(user) + "/" + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool WriteMessagePage(platform::UniqueFd fd, const std::string& path, std::string& out) {
  MessageReader reader;
  if (!reader.Open(std::move(fd))) return false;
  std::string text;
  if (!reader.ReadRange(0, reader.size(), text)) return false;
  size_t split = text.find("\r\n\r\n");
  std::string header = split == std::string::npos ? text : text.substr(0, split);
  std::string body = split == std::string::npos ? std::string() : text.substr(split + 4);

  std::string from = HeaderText(header, "From:"), subject = HeaderText(header, "Subject:");
  bool hasDate = false;
  std::string date = HeaderText(header, "Date:", &hasDate);
  std::string addressLine = "From: " + from, local, domain;
  ParseHeaderAddress(addressLine, local, domain, nullptr);
  const std::string mailPath = GetServerSettings()->MailPath;
  std::string relative = path.compare(0, mailPath.size(), mailPath) == 0 ? path.substr(mailPath.size()) : path;

  auto url = [](std::string_view v) { return HtmlEscape(UrlEncode(v)); };
  out += "<html><head><title>TAVRIN SMTP/POP3/IMAP4 Server Mailbox</title></head>\r\n";
  out += "<body leftmargin=\"100\" topmargin=\"50\" bgcolor=\"c0c0c0\" text=\"black\">\r\n<table border=\"0\" "
         "cellspacing=\"0\" cellpadding=\"2\">\r\n";
  out += "<tr><td colspan=\"2\"><font face=\"Verdana\" color=\"navy\" size=\"2\"><b>TAVRIN Mail "
         "Message</b></font></td></tr>\r\n";
  out += "<tr><td colspan=\"2\">&nbsp;</td></tr></table>\r\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  out += "<tr><td align=\"center\" bgcolor=\"808080\" width=\"150\"><font face=\"Verdana\" size=\"2\"><b><a "
         "href=\"/sendmail.html&mail_to=" +
         url(local) + "@" + url(domain) + "+mail_subject=" + url("Re: " + subject) +
         "\">Reply</b></font></a></td>\r\n";
  out += "<td width=\"5\"></td><td align=\"center\" bgcolor=\"808080\" width=\"150\"><font face=\"Verdana\" "
         "size=\"2\"><b><a href=\"/sendmail.html&mail_subject=" +
         url("Fw: " + subject) + "\">Forward</b></font></a></td>\r\n";
  // Deleting changes the mailbox, so it is a form the server checks, not a
  // link that any page could make the browser follow.
  out += "<td width=\"5\"></td><td align=\"center\" bgcolor=\"808080\" width=\"150\"><form method=\"post\" "
         "action=\"/mailbox.html\" style=\"margin:0\"><input type=\"hidden\" name=\"mail_delete\" value=\"" +
         HtmlEscape(relative) + "\"><input type=\"submit\" value=\"Delete\"></form></td>\r\n";
  out += "<td width=\"5\"><td align=\"center\" bgcolor=\"808080\" width=\"150\"><font face=\"Verdana\" "
         "size=\"2\"><b><a href=\"/default.html\">Back to the start page</b></a></font></td></tr>\r\n";
  out += "<tr><td colspan=\"2\">&nbsp;</td></tr></table>";
  out += "<table border=\"0\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  out += "<tr><td><font face=\"Verdana\" size=\"2\"><b>From:</b></font></td><td><font face=\"Verdana\" "
         "size=\"2\"><b>" +
         HtmlEscape(Parenthesised(from)) + "</b></font></td></tr>";
  out += "<tr><td><font face=\"Verdana\" size=\"2\"><b>Date:</b></font></td><td><font face=\"Verdana\" "
         "size=\"2\"><b>" +
         (hasDate ? HtmlEscape(date) : std::string()) + "</b></font></td></tr>";
  out += "<tr><td><font face=\"Verdana\" size=\"2\"><b>Subject:</b></font></td><td><font face=\"Verdana\" "
         "size=\"2\"><b>" +
         HtmlEscape(subject) + "</b></font></td></tr><tr><td colspan=\"2\">&nbsp;</td></tr></table>";
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find_first_of("\r\n", start);
    if (end == std::string::npos) end = body.size();
    out += HtmlEscape(std::string_view(body).substr(start, end - start)) + "<br>\r\n";
    start = end + ((end + 1 < body.size() && body[end] == '\r' && body[end + 1] == '\n') ? 2 : 1);
  }
  out += "</body></html>";
  return true;
}

namespace {

// The fields that become header lines; the text itself has its own rules.
const struct {
  const char* field;
  const char* label;
} kHeaderFields[] = {{"mail_subject", "subject"}, {"mail_to", "To"}, {"mail_cc", "Cc"}};

std::string ControlCharacterRefusal(const char* label, std::string_view value) {
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f)
      return std::string("The message was not sent: its ") + label +
             (c == '\r' || c == '\n' ? " holds a line break" : " holds a control character") +
             ", which a mail header cannot carry.";
  }
  return std::string();
}

// The header fields of an encoded form text (entries separated by one of
// `separators`), each value decoded as the form decoder does, up to the
// mail text's entry: what follows it is the text.
std::string EncodedFieldsRefusal(std::string_view encoded, std::string_view separators) {
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find_first_of(separators, start);
    if (end == std::string_view::npos) end = encoded.size();
    const std::string_view entry = encoded.substr(start, end - start);
    start = end + 1;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = DecodeFormBody(entry.substr(0, eq));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (AsciiEqualNoCase(name, "mail_body")) break;
    for (const auto& h : kHeaderFields) {
      if (!AsciiEqualNoCase(name, h.field)) continue;
      std::string why = ControlCharacterRefusal(h.label, DecodeFormBody(entry.substr(eq + 1)));
      if (!why.empty()) return why;
    }
  }
  return std::string();
}

}  // namespace

std::string WebMailRefusal(const std::string& form, std::string_view encodedBody,
                           std::string_view encodedPathFields) {
  for (const auto& h : kHeaderFields) {
    std::string value;
    GetFormField(form, h.field, value, std::string::npos);
    std::string why = ControlCharacterRefusal(h.label, value);
    if (!why.empty()) return why;
  }
  std::string why = EncodedFieldsRefusal(encodedBody, "&");
  return why.empty() ? EncodedFieldsRefusal(encodedPathFields, "&+ ") : why;
}

bool WebMailSend(const std::string& form, const USERSTRUCT& user, std::string* notice) {
  std::string body;
  if (!GetFormField(form, "mail_body", body, 0)) return false;
  if (!WebMailRefusal(form).empty()) return false;
  // The mail text is everything after its entry's "=", line breaks and all.
  size_t at = AsciiFindNoCase(form, "mail_body");
  while (at != std::string::npos && at > 0 && form[at - 1] != '\n' && form[at - 1] != '\r')
    at = AsciiFindNoCase(form, "mail_body", at + 1);
  if (at == std::string::npos) return false;
  body = MailText(std::string_view(form).substr(std::min(form.size(), at + 10)));

  std::string subject, to, cc;
  GetFormField(form, "mail_subject", subject, 127);
  GetFormField(form, "mail_to", to, 255);
  GetFormField(form, "mail_cc", cc, 255);
  std::vector<WebMailRecipient> recipients = WebMailRecipients(to, cc);
  // The header lists each address once, as the user wrote it (a mail client
  // reads "To: Alice <alice@vm>, carol@vm"); what is no address is named
  // on the page, not written into the message.
  std::string list;
  for (const WebMailRecipient& r : recipients)
    if (r.outcome != WebMailRecipient::Refused) list += (list.empty() ? "" : ", ") + r.address;
  auto g = GetServerSettings();
  const std::string sender = std::string(user.Alias) + "@" + user.Domain;
  const std::string date = FormatLocalDate();
  const bool scramble = (g->Flags & SysFlagScrambleMessages) != 0;
  const std::string message = Cut("From: " + sender) + WebMailAddressField("To", recipients, false) +
                              WebMailAddressField("Cc", recipients, true) + Cut("Date: " + date) +
                              Cut("Subject: " + subject) + "\r\n" + body;

  // The queue files first, then the local delivery: once that begins, a
  // kill of this service leaves nothing of the message unwritten.
  bool queued = false;
  for (WebMailRecipient& r : recipients) {
    if (r.outcome == WebMailRecipient::Refused || r.local) continue;
    const std::string received = FormatReceivedLine(nullptr, list);
    const std::string text = Cut("To: " + r.address) + Cut("From: " + sender) +
                             Cut(received.substr(0, received.size() - 2)) + message;
    // A file that can't be made is named on the page; the other recipients
    // still get theirs.
    NewFileResult written = WriteNewMessageFile(
        g->MailPath, "forward", "out", true,
        [&](int fd, const std::string&, std::string&) {
          if (scramble && !platform::WriteAll(fd, std::string_view("\0", 1))) return false;
          int32_t count = 0;
          return WriteFileScrambled(fd, text.data(), static_cast<int32_t>(text.size()), &count, scramble) &&
                 platform::SyncFile(fd);
        },
        nullptr);
    if (written == NewFileResult::Written) {
      r.outcome = WebMailRecipient::Queued;
      queued = true;
    }
  }
  DeliverWebMailLocally(message, sender, recipients);
  if (queued) AskSmtpToSendWhenDue();
  const std::string report = ReportWebMail(sender, recipients);
  if (notice) *notice = report;
  // A message that reached nobody, and that nothing keeps, was not sent:
  // the page says so instead of showing the mailbox as after a send.
  for (const WebMailRecipient& r : recipients)
    if (r.outcome != WebMailRecipient::Refused && r.outcome != WebMailRecipient::Pending) return true;
  return false;
}
