// ENVELOPE and BODYSTRUCTURE texts of a message, IMAP style.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MimePart;

// One item of an address list as ENVELOPE writes it: an address, or the
// start or end of a group ("team: a@x, b@y;").
struct EnvelopeAddress {
  enum Kind { Address, GroupStart, GroupEnd } kind = Address;
  std::string name;     // display name (or the comment after a bare address)
  std::string adl;      // source route
  std::string mailbox;  // local part (group name for GroupStart)
  std::string host;
};

// Reads an address list with the one address reader (common/address_list.h):
// display names with quotes (commas inside quotes are text), angle
// addresses, comments, groups.
std::vector<EnvelopeAddress> ParseAddressList(std::string_view value);

// Appends "(<address> ...)" for the list in `value`, or NIL when it holds
// no address.
void BuildEnvelopeAddress(std::string& out, std::string_view value);

// Appends the parenthesised envelope of a message header: date (as
// written), subject, from, sender and reply-to (each the From list when
// the message has no such field), to, cc, bcc, in-reply-to and message-id;
// NIL for each other missing field.
void AppendEnvelope(std::string& out, const std::string& header);

// Appends the body structure of `part` ("(...)"). `extensible` adds the
// multipart parameters (BODYSTRUCTURE); without it the plain BODY form.
void BuildBodyStructure(std::string& out, const MimePart& part, bool extensible);
