// What a collection in delete mode delivered and asked the remote server to
// remove, until the server confirmed the removal. A POP3 server removes
// messages only when it answers QUIT, an IMAP4 server only at CLOSE (or
// EXPUNGE); a connection cut before that leaves delivered messages on the
// server, and without this record the next run would deliver them again.
//
// A collector adds a message's identifier (POP3: its UIDL; IMAP4:
// "<UIDVALIDITY>/<UID>") once it is delivered and before it asks for the
// removal; on the next run a message the ledger holds is not delivered
// again, only removed again. Once the server confirmed the removals of a
// session, the entries that are gone from the remote mailbox are dropped.
//
// Entries are kept per remote mailbox (the login at the remote server), so
// two local users collected from different remote mailboxes of one account
// never skip each other's messages; users that share one remote mailbox
// share its entries, as they share its messages.
//
// Stored in the account's ledger file (collect/account_files.h), one line
// per entry: the login (blanks, "%" and control characters written as
// %XX), a blank, the identifier.
//
// Threads: one collection of an account at a time (the account table's busy
// flag); the object belongs to that collection's thread.
#pragma once

#include <set>
#include <string>

class RemovalLedger {
 public:
  // Reads the entries of `login` in the ledger file `path` ("": none).
  RemovalLedger(const std::string& path, const std::string& login);

  // False without a ledger file.
  bool usable() const { return !path_.empty(); }

  // True when `id` was delivered and its removal is not confirmed yet.
  bool Holds(const std::string& id) const { return entries_.count(id) != 0; }

  // Records `id` as delivered; false when it could not be written (the
  // message would then be delivered again should the removal not complete).
  bool Add(const std::string& id);

  // `id` is in the remote mailbox in this session.
  void Present(const std::string& id) { present_.insert(id); }
  // The server accepted the removal of `id` (DELE +OK, STORE \Deleted OK).
  void RemovalAsked(const std::string& id) { asked_.insert(id); }

  // The server confirmed the removals asked for in this session (QUIT +OK,
  // CLOSE OK): their entries go, and with `listingComplete` (every message
  // of the remote mailbox was looked at) also those no longer present.
  // False when the file could not be rewritten.
  bool Confirm(bool listingComplete);

  // The identifiers held (for tests).
  const std::set<std::string>& entries() const { return entries_; }

 private:
  std::string path_;
  std::string login_;  // as written in the file
  std::set<std::string> entries_;
  std::set<std::string> present_;
  std::set<std::string> asked_;
};
