// The head of every HTTP answer the control port and the web port give: one
// place, so that no answer - a page, a file, a redirect to a login, a
// refusal, an error - leaves without the fields below.
//
// The pages act with the administrator's cached Basic credentials, and a
// browser sends those into a frame whose top page is of the same site (a
// page on another port of the same host, or on a sister host name): framed
// invisibly under a page that asks for a click, a form of this server would
// post with the pages' own Origin and pass the cross-site check. So no
// answer may be shown inside another page, whatever its status; and no
// answer may be read as a page when it says it is text.
//
// Threads: any; no state.
#pragma once

#include <string>
#include <string_view>

// The fields every answer carries, each a line ending in CRLF.
inline constexpr const char* kHttpGuardFields =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n";

// "HTTP/1.0 <status>\r\n" and kHttpGuardFields; the caller appends its own
// fields, the empty line and the body. `status` is e.g. "404 Invalid Object".
std::string HttpAnswerHead(std::string_view status);
