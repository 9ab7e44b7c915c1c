// The dispatcher: the trim, the HTTP hand-over, the two login steps, and one
// table of commands with the rights each needs. The commands that act on
// services and settings live in cmd_services.cpp, the two stream commands
// in cmd_streams.cpp.
#include "control/session.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/service_runtime.h"
#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "control/http_head.h"
#include "control/login_guard.h"
#include "control/refused_store.h"
#include "control/session_internal.h"
#include "mailproc/delivery.h"
#include "mailproc/maildb.h"
#include "platform/shortage.h"
#include "userdb/tvr_db.h"

namespace {

constexpr size_t kMaxUserName = 128;

const char kUsernamePrompt[] = "Username: ";
const char kNoPermission[] = "You have no permissions to config the software\r\n";
const char kHttpAccessDeniedFields[] =
    "Content-Length: 35\r\nContent-Type: text/html\r\n\r\n<body><h1>Access denied</h1></body>";

// ---- HTTP ----

std::shared_mutex g_httpMutex;
ControlHttpHandler g_httpHandler;  // guarded by g_httpMutex

int32_t RefuseHttp(ControlSession&, std::string_view, ControlReply& reply) {
  static const std::string body = "<body><h1>The web administration is not available</h1></body>";
  reply.text = HttpAnswerHead("501 Not Implemented") + "Content-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: text/html\r\n\r\n" + body;
  reply.closeAfter = true;
  return DispatchHttp;
}

bool IsHttpRequest(std::string_view text) {
  return AsciiStartsWithNoCase(text, "GET ") || AsciiStartsWithNoCase(text, "POST ");
}

int32_t NotImplemented(ControlReply& reply) {
  static const std::string body = "<body><h1>Not implemented</h1></body>";
  reply.text = HttpAnswerHead("501 Not Implemented") + "Content-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: text/html\r\n\r\n" + body;
  reply.closeAfter = true;
  return DispatchHttp;
}

// An HTTP request on a connection the banner greeted: a browser that
// opened the connection ahead of its request (as Chromium does for the
// next click) and spoke after the wait. It has the banner in front of
// whatever is answered and shows an error, so the request is not served -
// a form carried out behind that error would be sent again - and the
// connection ends without a word.
int32_t RefuseHttpAfterBanner(ControlSession& s, ControlReply& reply) {
  WriteLogLine(2, 0, s.ClientAddress.c_str(), nullptr, "***",
               "HTTP request on a connection greeted with the control banner not served (nothing carried out); "
               "browsers have the web port (WebPort)\r\n",
               -1, kControlLogPrefix, nullptr, false);
  reply.text.clear();
  reply.closeAfter = true;
  return DispatchHttp;
}

// ---- Firewall batches ----

// A rule line of a PUTSTREAM FIREWALL batch begins with the rule's index;
// every command begins with a letter.
bool IsFirewallRuleLine(std::string_view line) {
  line = SkipBlanks(line);
  if (!line.empty() && line.front() == '-') line.remove_prefix(1);
  return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

bool StartsFirewallBatch(std::string_view request) {
  if (!AsciiStartsWithNoCase(request, "PUTSTREAM")) return false;
  return AsciiStartsWithNoCase(SkipBlanks(request.substr(9)), "FIREWALL");
}

// ---- Login ----

// The control protocol serves administrators (a domain administrator holds
// the administrator right too).
bool ServesControl(const USERSTRUCT& user) { return (user.Flags & UserFlagAdmin) != 0; }

int32_t ControlLoginUser(ControlSession& s, std::string_view request, ControlReply& reply) {
  if (request.size() > kMaxUserName) return Answer(reply, std::string("Invalid user name\r\n") + kUsernamePrompt, DispatchRefused);
  s.UserName.assign(request);
  s.State = ControlStatePassword;
  return Answer(reply, "Password: ", DispatchOk);
}

int32_t ControlLoginPassword(ControlSession& s, std::string_view password, ControlReply& reply) {
  LoginRequest request;
  request.clientAddress = s.ClientAddress;
  request.name = s.UserName;
  request.password.assign(password);
  request.serves = ServesControl;
  request.notServed = "No permission";
  request.firewallService = FwConfig;
  const LoginResult r = CheckControlLogin("control", request);
  reply.delayMs = r.delayMs;
  switch (r.verdict) {
    case LoginVerdict::Paused:
      // Not checked: the answer comes when a password may be checked again.
      return Answer(reply, "Too many failed logins; try again later\r\nPassword: ", DispatchRefused);
    case LoginVerdict::Busy:
      return Answer(reply, "Another login is being checked; try again later\r\nPassword: ", DispatchRefused);
    case LoginVerdict::Unavailable:
      // Not the client's failure: nothing counted against its address.
      s.State = ControlStateUser;
      return Answer(reply, std::string("The user database does not answer; try again later\r\n") + kUsernamePrompt,
                    DispatchRefused);
    case LoginVerdict::FirewallRefused:
      // Only a client that gave the right password learns of the rules.
      s.State = ControlStateUser;
      return Answer(reply, std::string(kNoPermission) + kUsernamePrompt, DispatchRefused);
    case LoginVerdict::Refused:
      // An unknown name, a wrong password and a user without the right are
      // answered alike: the answer tells no name, and no administrator.
      s.State = ControlStateUser;
      return Answer(reply, std::string("Invalid user name\r\n") + kUsernamePrompt, DispatchRefused);
    case LoginVerdict::LoggedIn:
      break;
  }
  const USERSTRUCT& user = r.user;
  s.State = ControlStateLoggedIn;
  if (user.Flags & UserFlagAdminDomainOnly) {
    s.DomainLimit = user.Domain;
    return Answer(reply, "Login for domain " + s.DomainLimit + " OK\r\n>", DispatchOk);
  }
  s.DomainLimit.clear();
  return Answer(reply, "Login OK\r\n>", DispatchOk);
}

// ---- The small commands ----

int32_t CmdNoop(ControlSession&, std::string_view, ControlReply& reply) { return Answer(reply, "\r\n>", DispatchOk); }

int32_t CmdVers(ControlSession&, std::string_view, ControlReply& reply) {
  return Answer(reply, std::string(kControlProtocolVersion) + "\r\n>", DispatchOk);
}

struct CommandEntry {
  const char* word;
  ControlCommandHandler handler;
  // A domain administrator's session may use it (the stream commands then
  // check the kind).
  bool domainAdmin;
  // It loads, parses or writes the settings (or the firewall file).
  bool settings;
};

// Matched in this order on the leading letters: a word that only begins
// with a command word is that command.
const CommandEntry kCommands[] = {
    {"NOOP", CmdNoop, true, false},
    {"QUIT", CmdQuit, true, false},
    {"EXIT", CmdQuit, true, false},
    {"SAVE", CmdSave, false, false},
    {"RSET", CmdReset, false, true},
    {"START", CmdStart, false, false},
    {"EXEC", CmdExec, false, false},
    {"STOP", CmdStop, false, false},
    {"PUTSTREAM", HandlePutStream, true, true},
    {"GETSTREAM", HandleGetStream, true, true},
    {"STATE", CmdState, false, false},
    {"VERS", CmdVers, true, false},
};

}  // namespace

int32_t Answer(ControlReply& reply, std::string text, int32_t result) {
  reply.text = std::move(text);
  return result;
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

int32_t InvalidCommand(ControlReply& reply) { return Answer(reply, "Invalid Command\r\n>", DispatchRefused); }

std::mutex& ControlSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string ControlBanner() {
  char buf[256];
  snprintf(buf, sizeof buf, "TAVRIN Control-Service (v%s %s) for %s ready at %s\r\n%s", kControlVersion,
           kReleaseTag, GreetingSystemName(), FormatLocalDate(), kUsernamePrompt);
  return buf;
}

std::string ControlRefusal(bool http) {
  return http ? HttpAnswerHead("401 Access denied") + kHttpAccessDeniedFields
              : std::string(kNoPermission) + kUsernamePrompt;
}

void SetControlHttpHandler(ControlHttpHandler handler) {
  std::unique_lock<std::shared_mutex> lock(g_httpMutex);
  g_httpHandler = std::move(handler);
}

int32_t DispatchHttpRequest(ControlSession& s, std::string_view request, ControlReply& reply) {
  if (!IsHttpRequest(request)) return NotImplemented(reply);
  ControlHttpHandler handler;
  {
    std::shared_lock<std::shared_mutex> lock(g_httpMutex);
    handler = g_httpHandler;
  }
  return handler ? handler(s, request, reply) : RefuseHttp(s, request, reply);
}

int32_t DispatchControlCommand(ControlSession& s, std::string_view request, ControlReply& reply) {
  // An HTTP request goes over whole: a form body may end in line breaks
  // that belong to it (a mail text).
  if (IsHttpRequest(request))
    return s.Greeted ? RefuseHttpAfterBanner(s, reply) : DispatchHttpRequest(s, request, reply);
  // Trailing CR, LF, blanks and tabs go, but never the first character.
  while (request.size() > 1 && (request.back() == '\r' || request.back() == '\n' || request.back() == ' ' ||
                                request.back() == '\t'))
    request.remove_suffix(1);
  if (s.State == ControlStateUser) return ControlLoginUser(s, request, reply);
  if (s.State == ControlStatePassword) return ControlLoginPassword(s, request, reply);
  if (s.State != ControlStateLoggedIn) return InvalidCommand(reply);

  // A rule line that arrived after its batch's first request was framed.
  const bool ruleOfBatch = s.FirewallBatch && IsFirewallRuleLine(request);
  s.FirewallBatch = false;
  if (ruleOfBatch) {
    std::lock_guard<std::mutex> lock(ControlSettingsMutex());
    AppendFirewallStream(s, request);
    return Answer(reply, std::string(), DispatchOk);
  }

  for (const CommandEntry& c : kCommands) {
    if (!AsciiStartsWithNoCase(request, c.word)) continue;
    if (!s.DomainLimit.empty() && !c.domainAdmin) return InvalidCommand(reply);
    std::unique_lock<std::mutex> lock(ControlSettingsMutex(), std::defer_lock);
    if (c.settings) lock.lock();
    // A command refused while the process ran short failed for the moment,
    // whatever reason its handler gave.
    const platform::ShortageWatch watch;
    const int32_t result = c.handler(s, request.substr(std::char_traits<char>::length(c.word)), reply);
    return watch.seen() && result == DispatchRefused ? RefuseForTheMoment(reply, false) : result;
  }
  return InvalidCommand(reply);
}

size_t HttpRequestLength(std::string_view pending) {
  size_t end = pending.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  size_t body = end + 4;
  if (!AsciiStartsWithNoCase(pending, "POST ")) return body;
  // The body's length from Content-Length; without it at least one byte.
  std::string_view head = pending.substr(0, end);
  size_t at = AsciiFindNoCase(head, "\r\nContent-Length:");
  if (at == std::string_view::npos) return pending.size() > body ? pending.size() : 0;
  size_t i = at + 17;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  size_t length = 0;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9' && length <= kHttpMaxBody)
    length = length * 10 + static_cast<size_t>(head[i++] - '0');
  // A body over the limit is not waited for: the header alone goes to
  // the HTTP side, which refuses it and closes.
  if (length > kHttpMaxBody) return body;
  return pending.size() >= body + length ? body + length : 0;
}

size_t ControlRequestLength(std::string_view pending) {
  if (IsHttpRequest(pending)) return HttpRequestLength(pending);
  // The port's cap is the HTTP one; a protocol request keeps its own,
  // smaller one (an answer longer than the port takes closes abortively).
  constexpr size_t kTooLong = kHttpMaxRequest + 1;
  size_t end = pending.find("\r\n");
  if (end == std::string_view::npos) return pending.size() > kControlMaxRequest ? kTooLong : 0;
  size_t length = end + 2;
  if (StartsFirewallBatch(pending)) {
    // The rule lines that have arrived whole go with it, so a batch that
    // comes in one piece is stored in one write.
    for (;;) {
      size_t next = pending.find("\r\n", length);
      if (next == std::string_view::npos || next + 2 > kControlMaxRequest ||
          !IsFirewallRuleLine(pending.substr(length, next - length)))
        break;
      length = next + 2;
    }
  }
  return length > kControlMaxRequest ? kTooLong : length;
}
