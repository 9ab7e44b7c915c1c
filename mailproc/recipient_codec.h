// The server's own stored form of recipients (mailproc/recipients.h): the
// lists of a pending message's envelope, a routing kept for later, a
// collector's ledger, the names of a delivery's recipient steps. Only this
// codec writes and reads it; no router ever reads a kind out of text.
//
// One recipient is one word:
//   "[U]alias@domain|written"   a kind the server named, its target and the
//   "[L]alias@domain"           address written (after "|", when it names one)
//   "[R]route name|written"     a route's queue: the name may hold blanks
//   "local@domain|written"      open
//   "address"                   open, naming no written address
// and a list is its words separated by blanks. This is the form older
// versions stored, so their envelopes are read as they were meant.
//
// What is stored is read as a stranger's input: a word that is no such
// recipient (a control character, a "|" too many, a target that starts
// with "[" or holds a comma, semicolon or quote, a kind this codec does not
// know) is refused, never read as something else. The writer never lets a part hold a byte that would
// end it: such a byte is stored as DEL, which refuses the word when it is
// read, so a recipient comes back as it was written or not at all.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mailproc/recipients.h"

std::string EncodeRecipient(const Recipient& recipient);
// The words of `recipients`, separated by blanks.
std::string EncodeRecipients(const Recipients& recipients);

// One word back; none when it is no recipient.
std::optional<Recipient> DecodeRecipient(std::string_view word);
// A list back into `recipients` (empty text: none). False, with `refused`
// (may be null) the first word that is no recipient, when any word is not:
// `recipients` then holds nothing, so a caller never serves part of a list.
bool DecodeRecipients(std::string_view text, Recipients& recipients, std::string* refused = nullptr);
