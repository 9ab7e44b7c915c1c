// Inside the web administration: rendering a page template, the form
// actions and the web mail. The request layer (web_admin.cpp) calls
// RenderWebFile and ApplyWebForm; the rest is shared by the fill, action
// and mail files.
//
// A page template is an HTML file whose placeholders (a name between "%%"
// and "%%", found without regard to case) are filled line by line from the
// settings, the user database, firewall.dat, the log folder, the mailbox
// of the requesting user and the submitted form. Every value is escaped
// for where it stands: inside an href, src or action attribute it is
// URL-encoded first, everywhere it is HTML-escaped.
//
// Threads: one page per thread; pages render side by side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/firewall.h"
#include "common/records.h"
#include "common/settings.h"
#include "platform/files.h"

// The settings blocks as one page sees them (copies taken when it starts).
struct WebSettings {
  ServerSettingsBlock g;
  SmtpSettingsBlock smtp;
  Pop3SettingsBlock pop3;
  Imap4SettingsBlock imap4;
  static WebSettings Current();
};

// One page being rendered: the form, the requesting user, the record
// caches (fetched on the line that holds the kind's identifier) and the
// output.
struct WebPage {
  WebPage(const std::string& f, const USERSTRUCT& u) : form(f), user(u), settings(WebSettings::Current()) {}
  const std::string& form;
  const USERSTRUCT& user;
  WebSettings settings;
  std::string out;

  bool DomainAdmin() const { return (user.Flags & UserFlagAdminDomainOnly) != 0; }
  // The form's value of `name` ("" when absent).
  std::string Field(std::string_view name, size_t width = 1024) const;
  bool Has(std::string_view name) const;

  DOMAINSTRUCT dom{};
  bool domFetched = false;
  USERSTRUCT usr{};
  bool usrFetched = false;
  LISTSTRUCT lst{};
  bool lstFetched = false;
  AUTOSTRUCT ats{};
  bool atsFetched = false;
  EXECSTRUCT exe{};
  bool exeFetched = false;
  ACCOUNTSTRUCT acc{};
  bool accFetched = false;
  ROUTESTRUCT rts{};
  bool rtsFetched = false;
  // Whether each page a link of this page names may be opened by its
  // user, as found (web_links.cpp).
  std::vector<std::pair<std::string, int>> linkedPages;
};

// ---- placeholders (web_template.cpp) ----

bool HasPlaceholder(std::string_view text, std::string_view name);
// Replaces every occurrence with `value` as it is (no escaping); the search
// goes on after each inserted value. True when one was replaced.
bool ReplaceTemplatePlaceholder(std::string& text, std::string_view name, std::string_view value);
// Text values: escaped for each occurrence's place (see above).
bool SetTextPlaceholder(std::string& text, std::string_view name, std::string_view value);
bool SetCheckedPlaceholder(std::string& text, std::string_view name, bool on);
bool SetSelectedPlaceholder(std::string& text, std::string_view name, bool on);
bool SetNumberPlaceholder(std::string& text, std::string_view name, long value);
// One row per item of the `separator`-separated list (items empty skipped):
// the item into `name`, "selected" into `selectName` for the item equal to
// `current` (without regard to case). Rows joined into the line.
bool ExpandOptionRows(std::string& line, std::string_view name, std::string_view list, char separator,
                      std::string_view selectName, std::string_view current);
// One row per ";"-separated schedule text: its description into `name`,
// the text into `valueName`.
bool ExpandScheduleRows(std::string& line, std::string_view name, std::string_view valueName, std::string_view list);

std::string HtmlEscape(std::string_view text);
// Percent-encodes all but letters, digits and "-._~/@:,".
std::string UrlEncode(std::string_view text);
// A C string field of a record as a view.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}
template <size_t N>
void SetField(char (&field)[N], std::string_view value) {
  size_t n = value.size() < N - 1 ? value.size() : N - 1;
  value.copy(field, n);
  field[n] = '\0';
}
// Leading decimal digits (with an optional sign) of a form value; 0 without.
long FormNumber(std::string_view text);

// ---- rendering (web_render.cpp, web_fill*.cpp, web_links.cpp) ----

// Whether a template line shows the server-wide settings (a placeholder of
// the groups sys_, con_, adm_, opt_, sec_, ctl_, log_, odbc_, exc_, rts_,
// task_, firewall_, exe_): a page that holds one is no domain
// administrator's, and is refused to him whole.
bool ShowsServerWideSettings(std::string_view line);
// For a domain administrator: drops from a template line every link to a
// page of the page folder that would be refused to him - one that shows
// the server-wide settings, or lists records of a domain and is linked
// without naming his (no dom_domain, or another literal domain) - with the
// separator (" | ", " - ") beside it, so the navigation offers him only
// the pages he may use. Nothing for an administrator. Works on the
// template's own text, before any value is filled in (a domain a
// placeholder names is filled from what he may see).
void DropLinksOutOfReach(WebPage& page, std::string& line);

// Fills one template line into page.out (as a line, or as rows). False when
// the page must be refused (a domain administrator asking for another
// domain's records).
bool FillTemplateLine(WebPage& page, std::string& line);
// The groups of the settings, filled in place (web_fill_settings.cpp).
void FillSettingsGroups(WebPage& page, std::string& line);
// The rows of the settings pages: firewall rules, log files, schedules.
// True when the line became rows (written to page.out).
bool FillFirewallRows(WebPage& page, std::string& line);
bool FillLogFileRows(WebPage& page, std::string& line);
void FillTaskGroup(WebPage& page, std::string& line);
void FillFirewallGroup(WebPage& page, std::string& line);
// Whether a template line lists records of a domain (the users, lists,
// auto-responders, program aliases or remote accounts of the form's
// dom_domain): refused to a domain administrator for any domain but his.
bool ListsDomainRecords(std::string_view line);
// Record lists and records (web_fill_records.cpp). Returns 0 when the line
// goes on, 1 when it became rows, -1 to refuse the page.
int FillRecordLists(WebPage& page, std::string& line);
int FillRecords(WebPage& page, std::string& line);

// Where a requested file lies, which alone decides what it may become:
// only the page folder holds pages (control/served_paths.h, IsServedPage).
// The log folder and the mail store hold bytes others shaped - a log line
// quotes a client, a queue file is an outsider's message byte for byte -
// and none of them is ever sent as markup of this site.
enum class WebFileOrigin { PageFolder, LogFolder, MailStore };
struct WebFile {
  std::string path;
  WebFileOrigin origin;
};

// A file rendered for sending, with the type it goes out as.
struct RenderedWebFile {
  platform::UniqueFd fd;
  const char* contentType = "text/html";
  explicit operator bool() const { return static_cast<bool>(fd); }
};

// The file rendered for sending, by its origin:
//  - page folder: templates (".html", ".htm", or no extension) filled,
//    ".txt" as HTML text, images as they are ("image/gif", "image/jpeg",
//    "image/x-icon"), anything else as it is with the type text/html;
//  - log folder: ".txt" as HTML text (every character of the file shown,
//    none taken as markup), anything else as it is, as text/plain;
//  - mail store: a stored message as the message page (every value
//    escaped), anything else (a queue file, a spool, a list's file) as it
//    is, as text/plain.
// The request layer sends every answer with "X-Content-Type-Options:
// nosniff", so text/plain is never read as a page. The copy is made in
// TempPath and unlinked at once: the open descriptor is all that is left
// of it. An empty descriptor when the file can't be opened, is no regular
// file, is said to be of the page folder and lies elsewhere, the copy
// can't be made or the page was refused.
RenderedWebFile RenderWebFile(const WebFile& file, const std::string& form, const USERSTRUCT& user);

// Text as HTML: CRLF "<br>", runs of blanks and tabs "&nbsp;", markup
// escaped. Keeps the column across calls.
class HtmlTextWriter {
 public:
  void WriteHtmlText(std::string& out, std::string_view text);

 private:
  int32_t column_ = 0;
};

// ---- form actions (web_actions*.cpp) ----

// Carries out the form's service-state fields and its `action`. True when
// a settings, record or schedule action ran. `user` limits a domain
// administrator. A form that cannot be stored as it is - a path setting
// outside the home (control/served_paths.h), a user without a password -
// stores nothing, and `refusal` says why; so does every form that is not
// carried out or changes nothing it asked for: an action a domain
// administrator may not take, a save with its key left empty, a member or
// file for a list that is not there (or not its domain's), a delete of a
// record, rule, schedule entry or message that is not there, a service
// that did not reach the state asked for, a message that reached nobody.
// A refusal names a field by its label on the page.
bool ApplyWebForm(const std::string& form, const USERSTRUCT& user, std::string* notice = nullptr,
                  std::string* refusal = nullptr);
bool ApplySettingsAction(const std::string& action, const std::string& form, std::string* refusal = nullptr);
// An action that ran and stored nothing: `why` into `refusal` (when given),
// for the page to show; true, as the action was the form's.
inline bool Refused(std::string* refusal, std::string why) {
  if (refusal) *refusal = std::move(why);
  return true;
}
bool ApplyRecordAction(const std::string& action, const std::string& form, const USERSTRUCT& user,
                       std::string* refusal = nullptr);
// The user database's answer to a record save (`result` of a TVR_DB_Save*):
// true, and for a save it refused its reason (a second record of a key, the
// Id of another record) into `refusal`.
bool RecordSaved(int result, std::string* refusal);
bool ApplyTaskAction(const std::string& action, const std::string& form, std::string* refusal = nullptr);
bool ApplyFirewallAction(const std::string& action, const std::string& form, std::string* refusal = nullptr);

// ---- web mail (web_mail.cpp) ----

// The mailbox folder web mail opens for a user, relative to MailPath
// (Mailbox, or Alias without one); empty when there is none it may open: a
// remote user's, a name that would leave MailPath, or, for a domain
// administrator, one outside its own domain's folder.
std::string WebMailboxFolder(const USERSTRUCT& user);
// The folder web mail lists (that folder, "/inbox" for an IMAP4 user) as
// a path, or relative to MailPath; empty as above.
std::string WebMailboxDir(const USERSTRUCT& user, bool relative = false);
// The listing rows of a line holding mail_id (in place); false when the
// folder holds no message (the line then keeps one "No messages" row).
bool ListMailboxPage(std::string& line, const USERSTRUCT& user);
// Deletes the message the form's mail_delete names when it is one of the
// user's own messages. Called only for a form the server accepted.
bool DeleteWebMessage(const std::string& form, const USERSTRUCT& user);
// The message page of a stored message into `out`.
bool WriteMessagePage(platform::UniqueFd fd, const std::string& path, std::string& out);
// Why the form's message is not sent: a NUL or other control character (a
// tab aside) in mail_subject, mail_to or mail_cc, which would reach the
// wire inside a header line. Empty when it may be sent. The decoded form
// ends a value at its first CR or LF, so the fields are also read as the
// browser encoded them (`encodedBody`: the request body, entries separated
// by "&"; `encodedPathFields`: the fields of the request path, separated by
// "&", "+" or blanks), where a CR or LF is still part of the value.
std::string WebMailRefusal(const std::string& form, std::string_view encodedBody = {},
                           std::string_view encodedPathFields = {});
// Sends the form's message (mail_to, mail_cc, mail_subject, mail_body):
// each recipient once, a local one delivered at once, any other queued (one
// queue file each). `notice` (when given) receives what became of each
// recipient, for the page. False without mail_body, when
// WebMailRefusal names a reason, or when no recipient got the message or
// has it kept for a later attempt (none given, each refused or not stored).
bool WebMailSend(const std::string& form, const USERSTRUCT& user, std::string* notice = nullptr);

// ---- web mail recipients (web_mail_recipients.cpp) ----

struct WebMailRecipient {
  // Pending: nothing reached anyone and nothing keeps it (not sent);
  // Returned: it went back to the sender with the reason (its mailbox is
  // over its limit, or no store can take it); InPart: some copies were
  // delivered and others kept, returned or lost (a list, a forward) -
  // the counts say how many of each.
  enum Outcome { Pending, Delivered, Kept, Returned, InPart, Queued, Refused };
  std::string address;
  std::string display;  // the name written with it ("Alice" of "Alice <alice@vm>"), as written
  bool cc = false;      // written in the Cc field
  bool local = false;   // this server delivers to it
  Outcome outcome = Pending;
  std::string note;     // why it was refused
  // What its local delivery came to (mailproc/mailbox_router.h, RouteReport).
  int stored = 0, kept = 0, returned = 0;
  bool failed = false;
};
// The addresses of the To and Cc fields as a user writes them: a list
// separated by "," (or ";"), each item an address or a display name with
// the address in angle brackets ("Alice <alice@vm>", "\"Smith, J\" <j@vm>");
// bare addresses may also be separated by blanks. Each address once
// (compared without regard to case, the first place it is written counts);
// a text that is no address comes back refused.
std::vector<WebMailRecipient> WebMailRecipients(const std::string& to, const std::string& cc);
// The header field `name` ("To", "Cc") listing the recipients of that field
// that are not refused, as RFC 5322 writes an address list (comma
// separated, display names kept), folded into lines a mail client reads;
// empty when none is left.
std::string WebMailAddressField(const char* name, const std::vector<WebMailRecipient>& recipients, bool cc);
// Delivers message `text` (header and body) from `sender` to the local
// recipients among `recipients` (those not refused) through the shared
// local routing, each on its own (one served list for all: a mailbox, a
// list or a program reached through two of them gets the message once), and
// sets each one's outcome: Delivered; Kept when it was handed to the SMTP
// service for a later delivery attempt (the user database did not answer,
// a mailbox could not take it now, the service's stop ended a program);
// Returned when it went back to the sender; InPart when a list or a
// forward reached some mailboxes and not others; Pending (logged) when it
// was not delivered and nothing keeps it. What mail processing writes
// meanwhile (a list's copies, a notice) is routed by the same router.
//
// The delivery is guarded from its start by a pending message of its own
// that owes every one of them (mailproc/delivery_parts.h, GuardedStep),
// into which each step is recorded as it ends: a kill of this service in
// the middle leaves the rest to the SMTP service, which repeats at most the
// step that was under way. Without one (TempPath refuses it) it goes on
// unguarded.
void DeliverWebMailLocally(const std::string& text, const std::string& sender,
                           std::vector<WebMailRecipient>& recipients);
// One line for the page, each recipient with its outcome; queued and
// refused ones are logged too.
std::string ReportWebMail(const std::string& sender, const std::vector<WebMailRecipient>& recipients);
// The outcome of a local recipient from the counts its delivery left, and
// the page's words for an outcome ("delivered in part: 2 copies delivered,
// 1 copy kept for a later delivery attempt" for InPart).
WebMailRecipient::Outcome WebMailOutcomeOf(const WebMailRecipient& recipient);
std::string WebMailOutcomeText(const WebMailRecipient& recipient);
