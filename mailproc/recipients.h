// Recipient lists as the SMTP session collects them and the routers consume
// them: one text of blank- or comma-separated tokens. Each token names a
// target and, after "|", the address the message was sent to:
//
//   "[U]alias@domain|written"   local user
//   "[L]alias@domain"           mailing list
//   "[N]account@domain"         system account of a domain that includes them
//   "[X]alias@domain"           program alias
//   "[P]local@domain|written"   administrator of a domain or of the host
//   "[S]local@domain|written"   list-server address
//   "[R]route name|written"     message for the queue of a static route
//   "local@domain|local@domain" target and recipient ("#host" domain: that
//                               mail host directly; "[..]": an address literal)
//   "address"                   plain address (forwards, copies, list members,
//                               notices), classified by the router
//
// Pure text routines: reentrant, any thread.
#pragma once

#include <string>
#include <vector>

// The list text (changed in place by SplitRecipientList).
using RecipientList = std::string;

enum class RecipientKind : char {
  Open = 0,  // no prefix: the router classifies the target
  User = 'U',
  List = 'L',
  NtAccount = 'N',
  Program = 'X',
  Administrator = 'P',
  ListServer = 'S',
  RouteQueue = 'R',
};

// One token taken apart.
struct RecipientToken {
  RecipientKind kind = RecipientKind::Open;
  std::string target;     // text before "|" without the kind prefix
  std::string recipient;  // text after "|" (empty without one)
  bool hasRecipient = false;
};

// Splits a list into its tokens: blanks and commas outside double quotes
// separate tokens (they become ";" in `list`, as the routers expect); an
// "[R]" token runs through its "|" to the next blank, so a route name may
// hold blanks and commas. Empty tokens are dropped.
std::vector<std::string> SplitRecipientList(RecipientList& list);

// Reads the kind prefix and the "|" part of one token.
RecipientToken ParseRecipientToken(const std::string& token);
