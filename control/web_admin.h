// The web administration and web mail, served on the web port (and to a
// browser that speaks first on the control port): every "GET " or "POST "
// request comes here (control/session.h).
//
// A request is authenticated with HTTP Basic against the user database
// (administrators and domain administrators only), its path is mapped to a
// page template below HTMLPath (names found without regard to case, as a
// browser's links may write them, and never outside it), a log file below LogPath ("/~log/...", and
// only within the folders control/served_paths.h names) or a
// stored message below MailPath ("/~mail/..."; only a page of the page
// folder is ever sent as one of this site's pages: every other file of the
// log folder or the mail store goes out as text, control/web_page.h
// RenderWebFile, and every answer says "X-Content-Type-Options: nosniff"
// and may not be framed, control/http_head.h),
// a submitted form is carried
// out (only a POST whose Origin, or Referer, is this server: a GET or a
// form posted from another site changes nothing) and the page is rendered
// into a temporary file in TempPath that is sent and never left behind.
//
// Form text ("WebForm"): the decoded entries "name=value", one a line (LF).
//
// Threads: any worker; requests run side by side. What they share (the
// settings blocks, the user database, the login throttle, the alias of the
// last login) guards itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/session.h"

// The pseudo folders of log files and stored messages in request paths, as
// this server's pages link them. A request may also name them "/<log>" and
// "/<mail>", raw or percent-encoded, in any letter case.
inline constexpr const char* kWebLogFolder = "/~log";
inline constexpr const char* kWebMailFolder = "/~mail";
// The version the reply header names.
inline constexpr const char* kWebServerVersion = "3.10.09";

// Installs HttpAdminRequest as the HTTP handler of the control port and
// the web port.
void InstallWebAdministration();

// The answer "503 Service Unavailable" (with Retry-After) to a request that
// cannot be served now and changed nothing, the page saying `why` and that
// nothing was changed. The web port also tells it a client it has no
// descriptor for.
std::string WebComeBackAnswer(const std::string& why);
// The answer "200 OK" to a form that was carried out when the page after
// it cannot be shown now (`why`): the page says so, with what the form did
// (`notice`, may be empty), and that the form is not to be sent again. A
// form carried out is never answered 503.
std::string WebCarriedOutAnswer(const std::string& why, const std::string& notice);

// Answers one HTTP request (the whole request as the port framed it):
// always DispatchHttp, with reply.text the header (and the page or the
// file in reply.file) or a complete refusal. reply.closeAfter unless the
// request asked to keep the connection and a page was sent. A failed login
// is logged and its refusal held back (reply.delayMs). A request that
// cannot be served now - a login that could not be checked, or anything
// that ran short of descriptors or memory (platform/shortage.h) on the way -
// is answered "503 Service Unavailable" with Retry-After, never with a page
// that would show what it could not read as missing, nor a refusal for a
// wrong reason. A form carried out is answered as done: its page, or
// WebCarriedOutAnswer when only the page ran short.
int32_t HttpAdminRequest(ControlSession& session, std::string_view request, ControlReply& reply);

// The value of the form's first entry `name` (compared without regard to
// case; at most 51 characters, a longer name matches nothing), cut to
// `width` bytes. False (and an empty value) when the form has no such
// entry. Blanks, "=" after the name are skipped; the value runs to the next
// CR or LF. Entries after a "mail_body" entry belong to the mail text and
// are never found (except "mail_body" itself), so a mail text can't pose
// as form fields.
bool GetFormField(std::string_view form, std::string_view name, std::string& value, size_t width = 1024);
inline bool HasFormField(std::string_view form, std::string_view name) {
  std::string ignored;
  return GetFormField(form, name, ignored, 0);
}

// A form body (application/x-www-form-urlencoded) as form text: "&" is a
// line feed, "%xx" the byte, "+" a blank.
std::string DecodeFormBody(std::string_view body);
// Appends the entries of a request path after its first "&" ("&", "+" and
// blank separate entries; "%xx" is the byte) to the form text.
void AppendUrlFields(std::string& form, std::string_view fields);
