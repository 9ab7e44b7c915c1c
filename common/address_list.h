// The one reader of mail addresses as they are written: the address list of
// a header field (RFC 5322 3.4: display names, angle addresses, comments,
// groups, quoted local parts, and the obsolete forms: a source route, blanks
// around the dots and the "@") and an SMTP path, in the forms mail clients
// actually write: an address in single quotes ('me@x.org'), an apostrophe
// inside a local part (o'brien@x.org), a display name that is the address
// itself ("'pat@x.org'" <pat@x.org>, ('x@y') <x@y>).
//
// What a display name or a comment holds is never the address: a mailbox
// written with angle brackets is what they enclose, whatever stands around
// them. Every door that takes an address from a header or an envelope
// (ParseHeaderAddress and ParseListAddress in common/address.h, collection,
// the IMAP envelope and search) reads it here, so they all agree on whose
// address a text names.
//
// Lenient where writers are sloppy: a quote, a "(" or a "<" that is never
// closed is read as an ordinary character (a "<" then ends with its item),
// a stray ">" as a blank.
//
// Pure text work; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One item of an address list: a mailbox, or the start or end of a group
// ("team: a@x.org, b@y.org;").
struct ListedAddress {
  enum Kind { Mailbox, GroupStart, GroupEnd } kind = Mailbox;
  // Mailbox: the display name before its angle brackets (quotes and
  // escapes undone, blanks collapsed), else its comment; GroupStart: the
  // group's name.
  std::string name;
  // The obsolete source route ahead of the address ("@a.org,@b.org"),
  // without its ":".
  std::string route;
  // The local part as written, without blanks or comments; a quoted part
  // keeps its quotes ("\"a b\"@x.org" gives "\"a b\""). The single quotes
  // of an address written in them are not part of it. Without an "@": the
  // words of the item as they stand, joined by one blank.
  std::string local;
  // The text after the first "@" (outside quotes) up to a quote or a
  // comma, without blanks, comments and trailing dots; "" without an "@".
  // A second "@" stays in it: "a@b@c" is no address in the domain b.
  std::string domain;
  bool hasAt = false;  // the local part was followed by an "@"
};

// The items of `text`, in order. Items are separated by "," or ";" (outside
// quotes, comments and angle brackets); a ";" also ends a group. An item
// with nothing in it gives no mailbox, and neither does "<>".
std::vector<ListedAddress> ReadAddressList(std::string_view text);

// The first mailbox of `text` (ReadAddressList); false (and `first` left
// as it is) when the text names none.
bool FirstListedAddress(std::string_view text, ListedAddress& first);

// Where a field name ends at the start of `line` ("From:", "X-Envelope-to
// :", blanks before the name allowed): the position of its ":", or npos
// when the line does not start with one word, free of blanks, quotes,
// brackets, "@", ",", ";" and controls, followed by a ":". A group's
// one-word name reads as a field name ("team: a@x;") - either way the
// mailboxes after it are the same.
size_t FieldNameEnd(std::string_view line);

// The first character of `text` that is one of `separators` outside quoted
// strings, comments and (with `bracketsHold`) angle brackets ("," and ";"
// separate the items of a list), or npos.
size_t ListSeparatorAt(std::string_view text, std::string_view separators, bool bracketsHold = true);
