// The control protocol's server side, free of sockets: the line protocol in
// which the administration tools (the user manager, the control panel, the
// remote back end of the user database) manage a server from elsewhere.
// The connection layer (control/listener.h) hands in each request it has
// assembled and writes back what the dispatcher answers.
//
// Flow per connection:
//   ControlSession s; s.ClientAddress = "10.0.0.7";
//   (banner from ControlBanner, unless the client spoke first: HTTP)
//   for each request:  DispatchControlCommand(s, request, reply)
//       write reply.text, then reply.file and reply.trailer when given;
//       pause reply.delayMs first (a failed login);
//       s.State == ControlStateClosing: close once the reply is written;
//       reply.closeAfter: likewise (an HTTP answer that keeps nothing open)
//
// Login: "Username: " -> user name -> "Password: " -> password. A user of
// the user database with the administrator right logs in ("Login OK"); one
// that also holds the domain-administrator right is limited to its domain
// ("Login for domain %s OK"): it reads and stores only that domain's records
// (common records of no domain, routes, settings, files and services are
// closed to it). Every refused login - an unknown name, a wrong password, a
// user without the administrator right - is answered "Invalid user name"
// alike; only a client that gave the right password learns that the
// firewall rules refuse it. Logins go the one login path
// (mailproc/login_check.h): failures are logged without the password, and
// the refusal is held back as the home's login guard says.
//
// Requests beginning "GET " or "POST " are HTTP and go to the installed
// HTTP handler (SetControlHttpHandler) in any session state - unless the
// connection was greeted with the banner (ControlSession::Greeted): a
// browser that reads it finds the banner ahead of any answer and shows an
// error, so nothing it asks for is done there (a form would be carried out
// behind that error, and sent again by a user who believes it was not).
// The web pages have a port of their own, where no banner is sent
// (control/listener.h).
//
// Threads: a session is used by one thread at a time; different sessions
// run at once. What they share (settings snapshots, the user database, the
// login throttle) guards itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"

inline constexpr const char* kControlVersion = "3.10.09";
// VERS answers the protocol version as a number.
inline constexpr const char* kControlProtocolVersion = "310";

enum ControlSessionState : int32_t {
  ControlStateUser = 0,      // waiting for the user name
  ControlStatePassword = 1,  // waiting for the password
  ControlStateLoggedIn = 2,
  ControlStateClosing = 3,   // after QUIT or EXIT: close once the reply is written
};

enum DispatchResult : int32_t {
  DispatchNone = 0,     // no session
  DispatchRefused = 1,  // reply text after a refusal or an error
  DispatchOk = 2,       // reply text after success
  DispatchStream = 3,   // reply text, then the file, then "\r\n.\r\n"
  DispatchHttp = 4,     // an HTTP answer
};

struct ControlSession {
  int32_t State = ControlStateUser;
  std::string UserName;     // as given at the "Username: " prompt
  std::string DomainLimit;  // empty for an administrator; the domain of a domain administrator
  std::string ClientAddress;
  // The settings lines (by kind word) this session was last answered or
  // sent: a PUTSTREAM of the kind writes only the fields that differ from
  // them, so what others changed meanwhile stays.
  std::map<std::string, std::string> SettingsSeen;
  // The last request was a PUTSTREAM FIREWALL (or one of its rule lines):
  // a rule line that follows still belongs to it.
  bool FirewallBatch = false;
  // The connection was greeted with the banner: an HTTP request on it is
  // not served (nothing is carried out) and the connection is closed.
  bool Greeted = false;
};

struct ControlReply {
  std::string text;
  platform::UniqueFd file;  // streamed after `text` (DispatchStream, HTTP files)
  int64_t fileOffset = 0;   // where the stream starts in the file
  std::string trailer;      // written after the file (or after `text` when there is none)
  int32_t delayMs = 0;      // hold the reply back this long (failed logins)
  bool closeAfter = false;  // close once written (HTTP answers without keep-alive)
};

// The banner for a client that waits to be greeted.
std::string ControlBanner();
// What a client refused by the firewall gets before it is closed: the
// protocol form, or the HTTP form for a client that spoke first.
std::string ControlRefusal(bool http);

// Dispatches one request (the bytes the connection assembled; trailing CR,
// LF, blanks and tabs are ignored). Returns the DispatchResult. A firewall
// rule line right after a PUTSTREAM FIREWALL (or another such line) is added
// to the rules and answered with nothing: the client reads one answer per
// batch. A command refused while the process is short of descriptors or
// memory (platform/shortage.h), and a GETSTREAM of a record kind that ran
// short, is answered "ERR the server is short of resources, try again
// later\r\n>" (after a GETSTREAM the session ends), never with what it
// would say otherwise (no record, a wrong reason).
int32_t DispatchControlCommand(ControlSession& session, std::string_view request, ControlReply& reply);

// The HTTP side of the control port. Until a handler is installed every
// HTTP request gets a plain refusal and the connection is closed. The
// handler answers into `reply` (closeAfter unless the answer keeps the
// connection) and returns DispatchHttp. Install before the port serves.
using ControlHttpHandler = std::function<int32_t(ControlSession&, std::string_view request, ControlReply&)>;
void SetControlHttpHandler(ControlHttpHandler handler);

// Answers one request of the web port, where every request is HTTP: a
// "GET " or "POST " goes to the installed handler, any other method is
// answered "501 Not Implemented" and the connection closed. Returns
// DispatchHttp.
int32_t DispatchHttpRequest(ControlSession& session, std::string_view request, ControlReply& reply);

// The length of the complete request at the start of `pending`, or 0 while
// more is needed, however the bytes were split on their way. A
// control-protocol request is one line up to its CRLF; a PUTSTREAM FIREWALL
// line also takes the complete rule lines that have arrived after it (a
// rule line that arrives later is still added to that batch, see
// DispatchControlCommand). An HTTP request is framed by HttpRequestLength.
size_t ControlRequestLength(std::string_view pending);
// The length of the complete HTTP request at the start of `pending`, or 0
// while more is needed: it ends with its empty line, and a POST also
// carries Content-Length bytes of body (without that header: at least one
// byte; a body announced over kHttpMaxBody is not waited for).
size_t HttpRequestLength(std::string_view pending);

// The longest control-protocol request, in bytes.
inline constexpr size_t kControlMaxRequest = 8191;
// The longest HTTP request (header and body) and the longest form body the
// port takes; a POST announcing more is refused without being read.
inline constexpr size_t kHttpMaxRequest = 65536;
inline constexpr size_t kHttpMaxBody = 49152;
