// ENVELOPE and BODYSTRUCTURE texts of a message, IMAP style.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

struct MimePart;

// Appends "(<address> ...)" for the list in `value`, as the one address
// reader takes it (common/address_list.h: display names with quotes, angle
// addresses, comments, groups), or NIL when it holds no address.
void BuildEnvelopeAddress(std::string& out, std::string_view value);

// Appends the parenthesised envelope of a message header: date (as
// written), subject, from, sender and reply-to (each the From list when
// the message has no such field), to, cc, bcc, in-reply-to and message-id;
// NIL for each other missing field.
void AppendEnvelope(std::string& out, const std::string& header);

// Appends the body structure of `part` ("(...)"). `extensible` adds the
// multipart parameters (BODYSTRUCTURE); without it the plain BODY form.
void BuildBodyStructure(std::string& out, const MimePart& part, bool extensible);
