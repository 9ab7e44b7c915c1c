// The recipients a router takes: each one a delivery kind and an address,
// never a text the router reads a kind out of.
//
// A kind (a user's mailbox, a list, a system account's folder, a program
// alias, an administrator's mailbox, the list server, a route's queue) is
// named only by this server's own code: the SMTP RCPT check, which has
// classified the address already, and the router's own classification of
// an open recipient. Every other recipient is open: the router looks its
// address up and decides. Address text from anywhere else - a message, a
// header, an envelope, a record's field, a list row, a setting - becomes a
// recipient only through OpenRecipients, which judges each address as a
// plain one (common/plain_address.h) and yields open recipients alone; a
// recipient has no constructor from text, so a door that forgets the judge
// does not compile.
//
// What a recipient holds:
//   kind     Open, or the kind the server's own code named
//   target   where the copy goes: "local@domain" (an open one's domain
//            may be "#host", a mail host this server's own routing chose,
//            or "[literal]"; a bare local part, which the router completes
//            with a local domain; "alias@" for a user of any domain), or
//            the route's name for RouteQueue
//   written  the address the message was sent to, as written; "" when the
//            recipient names none (the request's envelope recipient holds)
//
// The server's stored forms of recipients (a pending message's envelope,
// a kept routing, a collector's ledger) are written and read by
// mailproc/recipient_codec.h alone.
//
// Values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class RecipientKind : char {
  Open = 0,  // the router classifies the target
  User = 'U',
  List = 'L',
  NtAccount = 'N',
  Program = 'X',
  Administrator = 'P',
  ListServer = 'S',
  RouteQueue = 'R',
};

class Recipient {
 public:
  // A recipient the server's own classification named (`kind` is not
  // Open): the SMTP RCPT check, a rule route's queue, the delivery of a
  // queued message to this server itself.
  static Recipient Classified(RecipientKind kind, std::string target, std::string written = {});
  // An open recipient this server's own routing made of what it decided
  // or judged already: a forward, a rule route's new address or mail host,
  // the queue entry of a remote recipient, a copy to an address a record's
  // field gave (OpenRecipients judged it). Never for text of its own.
  static Recipient Onward(std::string target, std::string written = {});

  RecipientKind kind() const { return kind_; }
  const std::string& target() const { return target_; }
  const std::string& written() const { return written_; }

  bool operator==(const Recipient&) const = default;

 private:
  Recipient(RecipientKind kind, std::string target, std::string written)
      : kind_(kind), target_(std::move(target)), written_(std::move(written)) {}

  RecipientKind kind_;
  std::string target_;
  std::string written_;
};

using Recipients = std::vector<Recipient>;

// How many addresses a text may hold.
enum class AddressCount {
  One,   // one address: a text that holds more, or anything else, is refused whole
  List,  // addresses separated by blanks, tabs, line ends, commas or semicolons
};

// The one way address text becomes recipients: each plain address of
// `text` (common/plain_address.h; with `bareLocalParts` a plain local part
// too, the form a record's field may hold) as an open recipient, in order.
// Every other item is appended to `refused` as it stands, for the caller to
// log, pass over or return - nothing it refuses may go unsaid.
Recipients OpenRecipients(std::string_view text, AddressCount count, std::vector<std::string>& refused,
                          bool bareLocalParts = false);
