// What a collection keeps of one remote mailbox between runs, and the one
// rule both collectors (collect/imap_collector.h, pop3/fetcher.h) follow
// for each message they find there.
//
// Modes, from the account's flags: delete mode (AccountFlagDelete) removes
// a delivered message from the server; unread mode (AccountFlagUnread
// without delete mode) remembers a delivered message's UID in the UID file
// (collect/account_files.h) and does not fetch it again; in neither mode
// every message is fetched on every run and stays.
//
// A message is let go - its UID remembered, its removal asked for - only
// when it arrived whole and its delivery handled a recipient with no copy
// failing (a full disk, a refused queue file, a recipient the user
// database could not answer for). One that is not let go stays on the
// server for the next run, a message over the run's size limit too. What
// its delivery did meanwhile is recorded in the removal ledger
// (collect/removal_ledger.h), each step as it ends, and is not done again:
// each recipient gets a message once, however many runs it takes, and a
// run a kill or a stop cut off is repeated only in the step under way.
//
// The server removes messages only at the end of the session (QUIT,
// CLOSE). A delivered message is recorded in the ledger before its removal
// is asked for, until the server confirmed it: a run after a cut
// connection asks for the removal of such a message again instead of
// delivering it twice.
//
// A message is named by the collector twice: `uid`, its entry in the UID
// file (POP3: the UIDL with its line end, as the list files have always
// held it; IMAP4: the UID), and `id`, its name in the ledger (POP3: the
// UIDL; IMAP4: "<UIDVALIDITY>/<UID>"); either is "" when the server gave
// none. `number` is its number in the session, for the log.
//
// Threads: one object per mailbox dialogue, on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "collect/account_files.h"
#include "collect/account_run.h"
#include "collect/collected_delivery.h"
#include "collect/removal_ledger.h"

class RemoteMailbox {
 public:
  // Writes one line of the dialogue's log (marker "***").
  using LogLine = std::function<void(int32_t level, const std::string& text)>;

  // The mailbox of `run`, collected with `protocol`. `ledgerIds`: the
  // server names its messages lastingly (IMAP4: a UIDVALIDITY was given);
  // without it no ledger is kept.
  RemoteMailbox(const MailboxRun& run, CollectorProtocol protocol, bool ledgerIds, LogLine log);

  bool deleteMode() const { return deleteMode_; }
  bool unreadMode() const { return unreadMode_; }
  // The ledger is kept: the collector learns each message's `id`.
  bool keepsLedger() const { return ledger_.usable(); }

  enum class Next {
    Skip,        // fetched before (unread mode), or no UID to keep it by
    RemoveOnly,  // delivered before, its removal not confirmed: ask again
    Fetch,
  };
  Next Look(const std::string& uid, const std::string& id, const std::string& number);
  // False (logged) when a message of `size` bytes is over the run's limit.
  bool WithinLimit(int64_t size, const std::string& number);

  // Delivers the arrived message to its recipients not served before.
  DeliveryOutcome Deliver(const std::string& id, const std::string& number, const CollectedMessage& m,
                          const CollectRouter& route, const CollectedDeliveryRules& rules);
  // After Deliver: lets the message go when the outcome allows (logs why
  // not otherwise). True when its removal is to be asked for now.
  bool LetGo(const std::string& uid, const std::string& id, const std::string& number,
             const DeliveryOutcome& outcome);

  // `id` is in the remote mailbox in this session.
  void Present(const std::string& id) { ledger_.Present(id); }
  // A message whose `id` could not be learnt: the listing is incomplete.
  void NotListed() { listedAll_ = false; }
  // The server accepted the removal of `id`.
  void RemovalAsked(const std::string& id) { ledger_.RemovalAsked(id); }
  // The session ended as it should (QUIT +OK, CLOSE OK).
  void Confirmed();

 private:
  const MailboxRun& run_;
  LogLine log_;
  bool deleteMode_, unreadMode_;
  // The collector's UID state (collect/account_files.h) and the qualifier
  // of this run.
  bool (*uidKnown_)(const ACCOUNTSTRUCT&, const std::string&, const std::string&);
  bool (*rememberUid_)(const ACCOUNTSTRUCT&, const std::string&, const std::string&);
  std::string qualifier_;
  RemovalLedger ledger_;
  bool listedAll_ = true;
};
