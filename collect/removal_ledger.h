// What a collection delivered of the messages still on a remote server, for
// the runs that follow (collect/remote_mailbox.h):
//
// - A message delivered whole whose removal the server has not confirmed.
//   A POP3 server removes messages only when it answers QUIT, an IMAP4
//   server only at CLOSE (or EXPUNGE); a connection cut before that leaves
//   delivered messages on the server, and without this record the next run
//   would deliver them again. A collector adds a message's identifier once
//   it is delivered and before it asks for the removal; on the next run a
//   message the ledger holds is not delivered again, only removed again.
// - The recipients a message was delivered to when a copy for another one
//   failed (the message then stays on the server): the next run serves only
//   the others, so nobody gets it twice.
// - The steps of a message's delivery that ended (mailproc/delivery_parts.h:
//   each recipient routed, each list member, each part of one recipient's
//   delivery, each program's run, and the mailbox copy a program alias
//   keeps, written before its program runs), each recorded as it ends: the
//   next run - after a stop, a failed copy or a crash - delivers the
//   message again and passes over them, so it repeats at most the step
//   that was under way. A program's copy and run are synced; the other
//   steps are not (a power cut may lose them: done again, none lost).
// - Of an older ledger: the recipients the service's stop cut off in their
//   program, which the next run routes again.
//
// Identifiers: POP3 the UIDL, IMAP4 "<UIDVALIDITY>/<UID>". Once the server
// confirmed the removals of a session (or, for a message kept on the
// server, once it was let go), its entries go, and those of messages gone
// from the remote mailbox too.
//
// Entries are kept per remote mailbox (the login at the remote server), so
// two local users collected from different remote mailboxes of one account
// never skip each other's messages; users that share one remote mailbox
// share its entries, as they share its messages.
//
// Stored in the account's ledger file (collect/account_files.h), one line
// per entry: the login, a blank, the identifier - and for a recipient
// served, a blank and the recipient; for a done part or an owed
// recipient, a blank, "+done" or "+owed", a blank and its text. Login,
// recipient and text are written with blanks, "%" and control characters
// as %XX. The file stays once made, also when empty.
//
// Threads: one collection of an account at a time (the account table's busy
// flag); the object belongs to that collection's thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class RemovalLedger {
 public:
  // Reads the entries of `login` in the ledger file `path` ("": none).
  RemovalLedger(const std::string& path, const std::string& login);

  // False without a ledger file.
  bool usable() const { return !path_.empty(); }

  // True when `id` was delivered whole and its removal is not confirmed yet.
  bool Holds(const std::string& id) const { return entries_.count(id) != 0; }
  // Records `id` as delivered whole; false when it could not be written
  // (the message would then be delivered again should the removal not
  // complete).
  bool Add(const std::string& id);

  // The recipients `id` was delivered to so far (none when it was not).
  std::set<std::string> Served(const std::string& id) const;
  // Records that `id` was delivered to `recipient` (an older ledger's form:
  // a delivery now records its steps, AddDone); false when it could not be
  // written.
  bool AddServed(const std::string& id, const std::string& recipient);
  // The done parts of the delivery of `id`, in the order they were done.
  std::vector<std::string> Done(const std::string& id) const;
  // Records a done part of `id`, synced before it returns; false when it
  // could not be written.
  bool AddDone(const std::string& id, const std::string& part);
  // Records done parts of `id` in their order, in one write (`sync`: synced
  // before it returns); false when they could not be written.
  bool AddDone(const std::string& id, const std::vector<std::string>& parts, bool sync);
  // The recipients of `id` whose program the stop ended, kept for the next
  // run (those served since are in Served too).
  std::set<std::string> Owed(const std::string& id) const;
  // Records such a recipient (an older ledger's form, as AddServed); false
  // when it could not be written.
  bool AddOwed(const std::string& id, const std::string& recipient);

  // `id` was let go without a removal (its UID remembered): its recipients
  // need not be known any longer.
  void Settle(const std::string& id) { settled_.insert(id); }

  // `id` is in the remote mailbox in this session.
  void Present(const std::string& id) { present_.insert(id); }
  // The server accepted the removal of `id` (DELE +OK, STORE \Deleted OK).
  void RemovalAsked(const std::string& id) { asked_.insert(id); }

  // The session ended as it should (the removals asked for confirmed:
  // QUIT +OK, CLOSE OK): the entries of the messages removed or let go
  // go, and with `listingComplete` (every message of the remote mailbox was
  // looked at) also those of messages no longer present. False when the
  // file could not be rewritten.
  bool Confirm(bool listingComplete);

  // The identifiers delivered whole (for tests).
  const std::set<std::string>& entries() const { return entries_; }

 private:
  // Appends the line "<login> <entry>" (`sync`: made durable, with the
  // file's entry in its folder when the file is new).
  bool Append(const std::string& entry, bool sync);
  // The lines "<login> <entry>" of `entries`, in one write.
  bool Append(const std::vector<std::string>& entries, bool sync);

  std::string path_;
  std::string login_;  // as written in the file
  std::set<std::string> entries_;
  std::map<std::string, std::set<std::string>> served_;
  std::map<std::string, std::vector<std::string>> done_;
  std::map<std::string, std::set<std::string>> owed_;
  std::set<std::string> present_;
  std::set<std::string> asked_;
  std::set<std::string> settled_;
};
