// The Auto-Submitted mark (RFC 3834) on mail this server makes, and the
// reading of it on mail that arrives.
//
// Inside the server a message's origin travels with its routing
// (mailproc/mail_origin.h). Once a message leaves - queued to another host,
// or to this server itself - only its text goes with it, so what the server
// makes carries a mark in its header, and a message that comes back in with
// one is never answered by a responder nor taken as a request by the list
// server, whatever its envelope says.
//
// Which mark (RFC 3834 section 5): "auto-replied" for what answers a
// message to its sender - a responder's reply, the list server's answer to
// a command, a return, a receipt; "auto-generated" for what an automatic
// process sends on its own account or to a third party - a notice to an
// administrator, the list server's messages to an owner or a new member, a
// mailing list's copy, old mail forwarded. A list's copy is a person's post
// relayed, but the server chose its envelope (the owner's name, with
// "copies from the owner") and its recipients: marked, a copy that a member
// elsewhere sends back in can no longer act in the owner's name, and other
// servers' responders leave list traffic alone, as RFC 3834 asks of them.
//
// Threads: any; the file given is the caller's.
#pragma once

#include <string>

enum class AutoSubmitted {
  Replied,    // "auto-replied"
  Generated,  // "auto-generated"
};

// "Auto-Submitted: auto-replied\r\n" (or "auto-generated").
std::string AutoSubmittedLine(AutoSubmitted kind);

// Gives the message in `file` the mark, rewriting the file in place (left
// at its start). A header that marks it already with any value but "no"
// is kept as it is; a field "no" is replaced. A text without a header of
// its own (its first line is no header field) gets one holding only the
// mark, so that its first lines are never read as a header. False when the
// file could not be rewritten (or is scrambled): it is then unchanged, or
// holds part of the new text, as ReplaceFileContent leaves it.
bool MarkMessageFile(int file, AutoSubmitted kind);

// True when the header of the message in `file` (read from its start; a
// scrambled file past its marker) holds an Auto-Submitted field, in any
// form a header may write it (mailproc/header_fields.h: a blank before the
// colon, a folded value, any case), whose value is anything but "no"
// (comments and parameters aside): RFC 3834's automatic mail, which no
// automatic process answers. The file's position is left at its start.
bool MarkedAutoSubmitted(int file);

// Whether one Auto-Submitted field value says "no" (comments, blanks,
// parameters and case aside).
bool AutoSubmittedValueIsNo(const std::string& value);
