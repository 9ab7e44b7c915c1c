// The HTTP side of the control port: Basic authentication, the mapping of
// a request path to a file, the form text, and the reply header. The page
// itself comes from web_render.cpp, a submitted form is carried out by
// web_actions.cpp.
#include "control/web_admin.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/format_text.h"
#include "common/mailpaths.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "control/http_head.h"
#include "control/login_guard.h"
#include "control/served_paths.h"
#include "control/web_page.h"
#include "mailproc/login_user.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"
#include "userdb/tvr_db.h"

namespace {

constexpr size_t kCredentialsWidth = 2048;
constexpr size_t kDecodedWidth = 260;
constexpr size_t kRequestPathWidth = 260;
constexpr size_t kConnectionWidth = 80;
constexpr size_t kFieldNameMax = 51;

std::string NotFound() {
  return HttpAnswerHead("404 Invalid Object") +
         "Content-Type: text/html\r\n\r\n<body><h1>HTTP/1.0 404 Invalid Object\r\n</h1></body>";
}
std::string BadRequest() {
  return HttpAnswerHead("400 Bad Request") + "Content-Type: text/html\r\n\r\n<body><h1>Bad request</h1></body>";
}
std::string TooLarge() {
  return HttpAnswerHead("413 Request Entity Too Large") +
         "Content-Type: text/html\r\n\r\n<body><h1>Request too large</h1></body>";
}

// The alias of the user record fetched last; it decides only whether the
// login switch shows the start page or asks for a name again.
std::mutex g_lastAliasMutex;
std::string g_lastWebAlias;  // guarded by g_lastAliasMutex

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%xx" at text[i]; true (and the byte) when it is one.
bool PercentByte(std::string_view text, size_t i, char& byte) {
  if (text[i] != '%' || i + 2 >= text.size()) return false;
  int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<char>(hi * 16 + lo);
  return true;
}

// True when `path` lies in the pseudo folder `folder` ("/~log"), written
// as this server's pages link it or in the bracketed form "/<log>" that
// page templates may use, raw or as a browser sends it ("/%3Clog%3E"):
// the folder name alone or followed by "/", without regard to case.
bool IsPseudoFolder(std::string_view path, std::string_view folder) {
  const std::string_view name = folder.substr(2);  // after "/~"
  const std::string forms[] = {std::string(folder), "/<" + std::string(name) + ">",
                               "/%3c" + std::string(name) + "%3e"};
  for (const std::string& form : forms) {
    if (AsciiStartsWithNoCase(path, form) && (path.size() == form.size() || path[form.size()] == '/'))
      return true;
  }
  return false;
}

int32_t Finish(ControlReply& reply, std::string text, int32_t delayMs = 0) {
  reply.text = std::move(text);
  reply.closeAfter = true;
  reply.delayMs = delayMs;
  return DispatchHttp;
}

// Every refusal of a login gets this one answer, a wrong password and a
// user without the administrator flag alike, so it tells a guesser nothing
// about the password; the browser asks again. Who the pages are for is the
// log's to say (kNotServedOnTheWeb).
int32_t AccessDenied(ControlReply& reply, int32_t delayMs) {
  // The host name goes into a quoted header value.
  std::string realm;
  for (char c : GetServerSettings()->HostName)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) realm += c;
  return Finish(reply,
                HttpAnswerHead("401 Access denied") + "WWW-Authenticate: Basic realm=\"" + realm +
                    "\"\r\nContent-Length: 35\r\nContent-Type: text/html\r\n\r\n<body><h1>Access denied</h1></body>",
                delayMs);
}

// The reason a user with the right password but neither administrator
// right is logged with.
constexpr const char* kNotServedOnTheWeb =
    "No permission: the web pages are for administrators and domain administrators (users read their mail over "
    "POP3 and IMAP4)";

// Credentials the login guard does not let be checked yet: answered when
// they may be, saying which of the guard's limits they met.
int32_t NotChecked(ControlReply& reply, const LoginResult& login) {
  const std::string body = login.verdict == LoginVerdict::Busy
                               ? "<body><h1>Another login is being checked</h1><p>Try again later.</p></body>"
                               : "<body><h1>Too many failed logins</h1><p>Try again later.</p></body>";
  return Finish(reply,
                HttpAnswerHead("429 Too Many Requests") + "Retry-After: " +
                    std::to_string((login.delayMs + 999) / 1000) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" +
                    body,
                login.delayMs);
}

// How long a browser told to come back is asked to wait, in seconds.
constexpr int kComeBackSeconds = 30;

// The answer to a request that cannot be served now (503): the login could
// not be checked, the request ran short of descriptors or memory
// (platform/shortage.h), or the user database did not answer it - a page
// that could not read what it shows would
// show it missing, a form refused for that would give a wrong reason.
int32_t ComeBack(ControlReply& reply, const std::string& why) {
  reply.file.reset();
  reply.fileOffset = 0;
  reply.trailer.clear();
  return Finish(reply, WebComeBackAnswer(why));
}

// The answer to a form that was carried out when its page could not be
// made whole or is not shown: done, never "come back" nor "not found",
// which a browser or a client would take for a form to send again.
int32_t CarriedOut(ControlReply& reply, std::string answer) {
  reply.file.reset();
  reply.fileOffset = 0;
  reply.trailer.clear();
  return Finish(reply, std::move(answer));
}

// The web pages serve administrators and domain administrators.
bool ServesWeb(const USERSTRUCT& user) { return (user.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly)) != 0; }

// Why a request was not served, into the control service's log (peer text
// cleaned).
void LogWebRefusal(const ControlSession& session, const std::string& why) {
  const std::string text = "Web request refused: " + PrintableLogText(why) + "\r\n";
  WriteLogLine(2, 0, session.ClientAddress.c_str(), nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr,
               false);
}

// A page the page folder lacks: the browser gets only the 404, so the log
// names the page and the folder (a home without its templates answers every
// page this way after a correct login). The name is the client's: cleaned.
void LogMissingPage(const ControlSession& session, const std::string& page, const std::string& folder) {
  const std::string text = "Web page '" + PrintableLogText(page) + "' is not in the page folder " +
                           PrintableLogText(folder) + " (tvrinit copies the page templates the home lacks)\r\n";
  WriteLogLine(1, 0, session.ClientAddress.c_str(), nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr,
               false);
}

// The page of a form that was not carried out, with the reason.
std::string RefusalPage(const std::string& title, const std::string& why, const std::string& link,
                        const std::string& linkText, const char* status = "400 Bad Request") {
  const std::string body = "<html><head><title>TAVRIN - " + title + "</title></head><body><h1>" + title + "</h1><p>" +
                           HtmlEscape(why) + "</p><p><a href=\"" + HtmlEscape(link) + "\">" + linkText + "</a></p></body></html>";
  return HttpAnswerHead(status) + "Content-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The page of a message web mail did not send, with the reason.
std::string NotSentPage(const std::string& why) {
  return RefusalPage("Message not sent", why, "/sendmail.html", "Write a message");
}

// A request header whose lines all end in CRLF and hold no other control
// character than a tab, and no continued (folded) line: only then is every
// header a whole line whose name starts it, and no value can carry a line
// break into the answer's header.
bool WellFormedHead(std::string_view head) {
  for (size_t i = 0; i < head.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      if (i + 1 >= head.size() || head[i + 1] != '\n') return false;
      ++i;
      if (i + 1 < head.size() && (head[i + 1] == ' ' || head[i + 1] == '\t')) return false;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The value of header `name` (with its colon) in the header lines after
// the request line, the name matched whole at the start of a line (the
// head is well formed): blanks skipped, up to CRLF, trailing blanks removed.
// `from` (when given) is where the search starts and receives the end of
// the line found, so that a loop reads every line of the name.
bool HeaderValue(std::string_view head, std::string_view name, std::string& value, size_t* from = nullptr) {
  size_t at = AsciiFindNoCase(head, "\r\n" + std::string(name), from ? *from : 0);
  if (at == std::string_view::npos) return false;
  size_t i = at + 2 + name.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  size_t end = head.find("\r\n", i);
  if (end == std::string_view::npos) end = head.size();
  value.assign(head.substr(i, end - i));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (from) *from = end;
  return true;
}

// The request's Content-Length ("" when there is none): false when it is
// given more than once with different values, or is not a number. The
// connection reads the body by the first one; a server in front of this
// one might read it by another, and the two would then take different
// bytes for the next request.
bool OneContentLength(std::string_view head, std::string& length) {
  length.clear();
  bool seen = false;
  std::string value;
  for (size_t from = 0; HeaderValue(head, "Content-Length:", value, &from);) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return false;
    if (seen && value != length) return false;
    length = value;
    seen = true;
  }
  return true;
}

// A state change is carried out only for a form this server's own pages
// posted: the browser names the page's origin (or, without Origin, the
// page) and it must be the host the request went to. Returns why a post is
// not one ("" when it is).
std::string CrossSiteRefusal(std::string_view head) {
  std::string host, origin, referer;
  if (!HeaderValue(head, "Host:", host) || host.empty()) return "the request names no Host";
  const std::string self = "http://" + host;
  if (HeaderValue(head, "Origin:", origin))
    return AsciiEqualNoCase(origin, self) ? std::string() : "its Origin " + origin + " is not " + self;
  if (HeaderValue(head, "Referer:", referer))
    return AsciiEqualNoCase(referer, self) || AsciiStartsWithNoCase(referer, self + "/")
               ? std::string()
               : "its Referer " + referer + " is not a page of " + self;
  return "it names neither Origin nor Referer";
}

// The answer to a form that did not come from this server's pages.
std::string CrossSitePage() {
  return RefusalPage("Form not carried out",
                     "The browser did not show that this form was sent from a page of this server (no matching "
                     "Origin or Referer header), so nothing was changed. Open the page from this server and send "
                     "the form again.",
                     "/default.html", "Start page", "403 Forbidden");
}

struct Login {
  bool given = false;  // an Authorization header with the Basic scheme
  std::string name, alias, domain, password;
};

Login ReadCredentials(std::string_view head) {
  Login login;
  std::string value;
  if (!HeaderValue(head, "Authorization:", value)) return login;
  std::string_view credentials = value;
  if (!AsciiStartsWithNoCase(credentials, "Basic") || credentials.size() < 6 ||
      (credentials[5] != ' ' && credentials[5] != '\t'))
    return login;
  credentials.remove_prefix(5);
  while (!credentials.empty() && (credentials.front() == ' ' || credentials.front() == '\t')) credentials.remove_prefix(1);
  std::string_view encoded = credentials;
  login.given = true;
  if (encoded.size() >= kCredentialsWidth) return login;  // refused like a wrong one
  std::string decoded = Base64DecodeString(encoded);
  if (decoded.size() >= kDecodedWidth || decoded.find('\0') != std::string::npos) return login;
  size_t colon = decoded.find(':');
  login.name = decoded.substr(0, colon);
  if (colon != std::string::npos) login.password = decoded.substr(colon + 1);
  std::string user = login.name;
  ParseHeaderAddress(user, login.alias, login.domain, nullptr);
  return login;
}

// Whether `rel` (a path relative to MailPath) is `dir` or lies below it,
// compared by whole path components.
bool BelowDirectory(std::string_view rel, std::string_view dir) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return false;
  return rel == dir || (rel.size() > dir.size() && rel.substr(0, dir.size()) == dir && rel[dir.size()] == '/');
}

}  // namespace

bool GetFormField(std::string_view form, std::string_view name, std::string& value, size_t width) {
  value.clear();
  if (name.size() > kFieldNameMax) return false;
  const bool wantBody = AsciiEqualNoCase(name, "mail_body");
  size_t i = 0;
  while (i < form.size()) {
    while (i < form.size() && (form[i] == ' ' || form[i] == '\r' || form[i] == '\n')) ++i;
    size_t lineEnd = form.find_first_of("\r\n", i);
    if (lineEnd == std::string_view::npos) lineEnd = form.size();
    size_t eq = form.find('=', i);
    if (eq != std::string_view::npos && eq < lineEnd) {
      std::string_view entry = form.substr(i, eq - i);
      while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
      const bool isBody = AsciiEqualNoCase(entry, "mail_body");
      if (AsciiEqualNoCase(entry, name)) {
        size_t v = eq;
        while (v < lineEnd && (form[v] == '=' || form[v] == ' ')) ++v;
        std::string_view found = form.substr(v, lineEnd - v);
        value.assign(found.substr(0, width));
        return true;
      }
      // What follows the mail text's entry is the text itself.
      if (isBody && !wantBody) return false;
    }
    i = lineEnd;
  }
  return false;
}

std::string DecodeFormBody(std::string_view body) {
  std::string form;
  form.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char byte;
    if (body[i] == '&') {
      form += '\n';
    } else if (body[i] == '+') {
      form += ' ';
    } else if (PercentByte(body, i, byte)) {
      form += byte;
      i += 2;
    } else {
      form += body[i];
    }
  }
  return form;
}

void AppendUrlFields(std::string& form, std::string_view fields) {
  while (!form.empty() && form.back() == '\n') form.pop_back();
  if (!form.empty()) form += '\n';
  for (size_t i = 0; i < fields.size(); ++i) {
    char c = fields[i], byte;
    if (c == '&' || c == '+' || c == ' ') {
      form += '\n';
    } else if (c == '%' && PercentByte(fields, i, byte)) {
      form += byte;
      i += 2;
    } else {
      form += c;
    }
  }
}

void InstallWebAdministration() { SetControlHttpHandler(HttpAdminRequest); }

std::string WebComeBackAnswer(const std::string& why) {
  const std::string body = "<body><h1>Service unavailable</h1><p>" + HtmlEscape(why) +
                           ".</p><p>Nothing was changed; try again later.</p></body>";
  return HttpAnswerHead("503 Service Unavailable") + "Retry-After: " + std::to_string(kComeBackSeconds) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

namespace {

// The page of a form that was carried out when the page after it is not
// shown: what the form did (`notice`, may be empty) and why its page is
// missing (`sentences`, text).
std::string CarriedOutAnswer(const std::string& notice, const std::string& sentences) {
  const std::string body = "<body><h1>The form was carried out</h1>" +
                           (notice.empty() ? std::string() : "<p>" + HtmlEscape(notice) + "</p>") + "<p>" +
                           HtmlEscape(sentences) + "</p><p><a href=\"/default.html\">Start page</a></p></body>";
  return HttpAnswerHead("200 OK") + "Content-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/html\r\nPragma: No-Cache\r\n\r\n" + body;
}

}  // namespace

std::string WebCarriedOutAnswer(const std::string& why, const std::string& notice) {
  return CarriedOutAnswer(notice,
                          why + ": its page cannot be shown now. Open the page again later, without sending the form "
                                "again.");
}

namespace {

// What became of a request's form, and of the page shown after it.
struct FormOutcome {
  bool carriedOut = false;  // a form was carried out
  std::string notice;       // what it did, as its page would say
  // The page after a carried-out form ran short of descriptors or memory,
  // or of the user database's answers: it may show things missing.
  bool pageShort = false;
  bool pageUnanswered = false;
  // The page the form was posted to is not shown to this user as asked (a
  // page a domain administrator may not open so, or none): the form is
  // done all the same, and the answer must say so, never "not found".
  bool pageRefused = false;
  std::string path;  // the page's path
};

// Steps 14 and 15 of ServeHttpRequest: the page of `served` for `form`.
int32_t ServePage(ControlSession& session, const WebFile& served, const std::string& form, const USERSTRUCT& user,
                  const std::string& path, std::string_view head, ControlReply& reply);

int32_t ServeHttpRequest(ControlSession& session, std::string_view request, ControlReply& reply, FormOutcome& outcome) {
  // 1. Header part and body; the body as form text.
  std::string_view head = request, body;
  if (size_t end = request.find("\r\n\r\n"); end != std::string_view::npos) {
    head = request.substr(0, end);
    body = request.substr(end + 4);
  }
  if (!WellFormedHead(head)) return Finish(reply, BadRequest());
  const bool post = AsciiStartsWithNoCase(request, "POST ");
  std::string length;
  if (!OneContentLength(head, length)) return Finish(reply, BadRequest());
  if (post && !length.empty() && (length.size() > 9 || static_cast<size_t>(std::stoul(length)) > kHttpMaxBody))
    return Finish(reply, TooLarge());
  std::string form = DecodeFormBody(body);

  // 2.-4. Who asks, and may they.
  Login login = ReadCredentials(head);
  LoginResult checked;
  if (login.given) {
    LoginRequest request;
    request.clientAddress = session.ClientAddress;
    request.name = login.name;
    request.password = login.password;
    request.serves = ServesWeb;
    request.notServed = kNotServedOnTheWeb;
    request.firewallService = FwConfig;
    checked = CheckControlLogin("web", request);
  }
  if (checked.verdict == LoginVerdict::Paused || checked.verdict == LoginVerdict::Busy)
    return NotChecked(reply, checked);
  // Nobody's fault: the browser keeps the credentials and comes back.
  if (checked.verdict == LoginVerdict::Unavailable) return ComeBack(reply, "The login cannot be checked now");
  const bool found = login.given && checked.verdict == LoginVerdict::LoggedIn;
  const USERSTRUCT user = checked.user;
  const std::string alias = found ? std::string(FieldText(user.Alias)) : login.alias;
  std::string loginTarget;
  {
    std::lock_guard<std::mutex> lock(g_lastAliasMutex);
    if (!AsciiEqualNoCase(alias, g_lastWebAlias) && AsciiFindNoCase(head, "login.xxx") != std::string_view::npos)
      loginTarget = "/default.html";
    if (found) g_lastWebAlias = alias;
  }
  // Every refusal alike; a refused login's answer waits its pause.
  if (!found) return AccessDenied(reply, checked.delayMs);
  const bool domainAdmin = (user.Flags & UserFlagAdminDomainOnly) != 0;

  // 5. The path of the request line.
  size_t lineEnd = request.find("\r\n");
  std::string_view line = request.substr(0, lineEnd);
  size_t blank = line.find(' ');
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (size_t v = rest.find("HTTP/"); v != std::string_view::npos) rest = rest.substr(0, v);
  std::string path(rest.substr(0, kRequestPathWidth - 1));
  if (path.find("..") != std::string::npos) return Finish(reply, NotFound());
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Finish(reply, NotFound());

  // 6. The login switch: a new user starts at the start page, the same
  // user is asked for a name again (the way to log out).
  if (AsciiFindNoCase(path, "login.xxx") != std::string::npos) {
    if (loginTarget.empty()) return AccessDenied(reply, 0);
    path = loginTarget;
  }

  // 7. Form entries of the path.
  std::string pathFields;
  if (size_t amp = path.find('&'); amp != std::string::npos) {
    pathFields = path.substr(amp + 1);
    AppendUrlFields(form, pathFields);
    path.erase(amp);
  }

  // 8.-9. The start page. (The content type is the renderer's: it follows
  // from where the file lies, not from what the path says.)
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  path = ForwardSlashes(std::move(path));
  if (path.empty() || path == "/") path = "/default.html";

  // 10.-11. The file, and what a domain administrator may reach.
  auto g = GetServerSettings();
  auto pseudo = [&](std::string_view folder) { return IsPseudoFolder(path, folder); };
  auto restAfterFolder = [&]() -> std::string {
    size_t sep = path.find('/', 1);
    return sep == std::string::npos ? path : path.substr(sep);
  };
  WebFile served{std::string(), WebFileOrigin::PageFolder};
  std::string& file = served.path;
  if (pseudo(kWebLogFolder)) {
    if (domainAdmin) return Finish(reply, NotFound());
    // Only what the file commands of the control port serve: LogPath may
    // have been pointed anywhere by a page of this very server.
    if (!IsServedPath(g->LogPath + restAfterFolder(), &file)) return Finish(reply, NotFound());
    served.origin = WebFileOrigin::LogFolder;
  } else if (pseudo(kWebMailFolder)) {
    std::string rel = restAfterFolder();
    if (domainAdmin && !BelowDirectory(rel, WebMailboxFolder(user))) return Finish(reply, NotFound());
    file = g->MailPath + rel;
    // A link placed in a mailbox leads nowhere else.
    if (!platform::PathInside(file, g->MailPath)) return Finish(reply, NotFound());
    served.origin = WebFileOrigin::MailStore;
  } else {
    if (domainAdmin && AsciiEqualNoCase(path, "/default.html")) {
      while (!form.empty() && form.back() == '\n') form.pop_back();
      form += "\r\ndom_domain=" + std::string(user.Domain);
      path = "/users.html";
    }
    if (!platform::FindPathNoCase(g->HTMLPath, path, file)) return Finish(reply, NotFound());
    if (!IsServedPage(file, &file)) {
      LogWebRefusal(session, "page " + path + " not served: it does not lie in the home's page folder (HTMLPath " +
                                 g->HTMLPath + ")");
      return Finish(reply, NotFound());
    }
  }

  // 13. A form this server's page posted is carried out first. A message
  // that cannot be sent as written is answered with the reason. What the
  // form did for the page goes ahead of the form, so a link cannot forge it.
  std::string notice;
  if (post) {
    if (std::string why = CrossSiteRefusal(head); !why.empty()) {
      LogWebRefusal(session, "a form posted to " + path + " was not carried out: " + why);
      return Finish(reply, CrossSitePage());
    }
    std::string action;
    if (GetFormField(form, "action", action) && AsciiEqualNoCase(action, "mail_send")) {
      if (std::string why = WebMailRefusal(form, body, pathFields); !why.empty())
        return Finish(reply, NotSentPage(why));
    }
    std::string refusal;
    const bool done = ApplyWebForm(form, user, &notice, &refusal);
    if (!refusal.empty() && AsciiEqualNoCase(action, "mail_send")) {
      if (!done) return Finish(reply, NotSentPage(refusal));
      // Sent: a "not sent" page would have the user send it twice. What
      // else the form asked and was refused is told beside the report.
      notice = refusal + (notice.empty() ? "" : "; " + notice);
    } else if (!refusal.empty())
      return Finish(reply, RefusalPage("Not saved", "Nothing was saved: " + refusal + ".", path, "Back"));
    outcome.carriedOut = true;
    outcome.notice = notice;
  }
  form = "mail_notice=" + notice + "\r\n" + form;

  // 14.-15. The page, watched on its own: a form carried out is answered as
  // done whatever its own steps met and passed (HttpAdminRequest).
  const platform::ShortageWatch pageWatch;
  const MailDbWatch pageDb;
  const int32_t result = ServePage(session, served, form, user, path, head, reply);
  outcome.pageShort = pageWatch.seen();
  outcome.pageUnanswered = pageDb.Unanswered();
  outcome.pageRefused = !reply.file;
  outcome.path = path;
  return result;
}

int32_t ServePage(ControlSession& session, const WebFile& served, const std::string& form, const USERSTRUCT& user,
                  const std::string& path, std::string_view head, ControlReply& reply) {
  const bool pageFolder = served.origin == WebFileOrigin::PageFolder;
  const std::string& file = served.path;
  auto g = GetServerSettings();
  // 14. The page.
  RenderedWebFile page = RenderWebFile(served, form, user);
  if (!page) {
    struct stat missing {};
    // Every browser asks for the site's icon on its own: a page folder
    // without one is no missing template, and the log stays for those.
    if (pageFolder && !AsciiEqualNoCase(path, "/favicon.ico") && ::lstat(file.c_str(), &missing) != 0 &&
        errno == ENOENT)
      LogMissingPage(session, path, g->HTMLPath);
    return Finish(reply, NotFound());
  }
  struct stat st {};
  if (::fstat(page.fd.get(), &st) != 0) return Finish(reply, NotFound());

  // 15. The header.
  std::string connectionLine, connection;
  if (HeaderValue(head, "Connection:", connection)) {
    connection = AsciiLowerCopy(connection.substr(0, kConnectionWidth));
    connectionLine = "Connection: " + connection + "\r\n";
  }
  reply.text = HttpAnswerHead("200 OK") + "Server: TAVRIN Control-Service v" + std::string(kWebServerVersion) +
               "\r\n" + connectionLine + "Date: " + FormatLocalDate() + "\r\nContent-Type: " + page.contentType +
               "\r\nAccept-Ranges: bytes\r\nExpires: Tue, 02 Jan 1990 00:00:00 GMT\r\nPragma: No-Cache\r\n"
               "Content-Length: " +
               std::to_string(static_cast<long>(st.st_size) + 2) + "\r\n\r\n";
  reply.file = std::move(page.fd);
  reply.fileOffset = 0;
  reply.trailer = "\r\n";
  reply.closeAfter = connection != "keep-alive";
  return DispatchHttp;
}

}  // namespace

int32_t HttpAdminRequest(ControlSession& session, std::string_view request, ControlReply& reply) {
  const platform::ShortageWatch watch;
  // A listing the user database cut short (its server down, a list's member
  // file that cannot be read) would show records missing.
  const MailDbWatch db;
  FormOutcome outcome;
  const int32_t result = ServeHttpRequest(session, request, reply, outcome);
  // A form carried out is done, whatever its steps met and passed on the
  // way (an Id sequence or a login guard table they did without): only its
  // page can be missing, and the answer says which.
  if (outcome.carriedOut) {
    if (outcome.pageShort)
      return CarriedOut(reply, WebCarriedOutAnswer("The server is short of resources", outcome.notice));
    if (outcome.pageUnanswered)
      return CarriedOut(reply, WebCarriedOutAnswer("The user database does not answer", outcome.notice));
    if (outcome.pageRefused)
      return CarriedOut(reply, CarriedOutAnswer(outcome.notice,
                                                "Its page " + outcome.path +
                                                    " is not shown to this user as asked (a page of another domain "
                                                    "or of the server's settings, or none). Go on from the start "
                                                    "page, without sending the form again."));
    return result;
  }
  if (watch.seen()) return ComeBack(reply, std::string("The server is short of resources"));
  // (A login it could not check is answered so already, with its reason.)
  const bool comeBackGiven = reply.text.rfind("HTTP/1.0 503 ", 0) == 0;
  if (db.Unanswered() && !comeBackGiven) return ComeBack(reply, std::string("The user database does not answer"));
  return result;
}
