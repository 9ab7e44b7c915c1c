// A collected message on its way into the local mailboxes: the spool file
// it is received into, and its delivery through the service's router.
//
// A message is delivered only once it arrived whole, and the remote copy may
// be let go (deleted, its UID remembered) only when the delivery handled a
// recipient and no copy of it failed - a full disk, a refused queue file or
// a recipient the user database could not answer for keeps the message on
// the remote server for the next run (collect/remote_mailbox.h). Each
// recipient is routed on its own, so that the recipients it reached are
// known and the next run serves only the others. A shared account's header
// names its recipients, and anyone can write a header: only local
// recipients are served from it (and whatever their own forwards, copies
// and lists name); any other address is reported, never queued, so
// collecting a mailbox cannot make this server relay.
//
// Threads: one message per thread; several collections run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collect/account_run.h"
#include "mailproc/router.h"
#include "platform/files.h"

// What one delivery came to.
struct DeliveryOutcome {
  bool handled = false;  // at least one recipient was handled
  bool failed = false;   // a copy could not be written: keep the message
  bool owed = false;     // the stop ended a recipient's program: keep the message
  std::vector<std::string> unhandled;  // recipients that reached nobody
  std::vector<std::string> served;     // recipients this delivery reached (DeliverCollectedMessage)
  bool MayLetGo() const { return handled && !failed && !owed; }
};

// The log line for a recipient of message `number` the delivery did not reach.
std::string UnhandledRecipientLine(const std::string& number, const std::string& recipient);

// The router of the collecting service, summing up what it routed.
using CollectRouter = std::function<DeliveryOutcome(const RouteRequest& request)>;

// The spool file of one message: a new temporary file in TempPath, removed
// when the object goes.
class CollectSpool {
 public:
  CollectSpool();
  ~CollectSpool();
  CollectSpool(const CollectSpool&) = delete;
  CollectSpool& operator=(const CollectSpool&) = delete;

  bool ok() const { return static_cast<bool>(fd_) && !failed_; }
  // Appends text; a failed write makes ok() false.
  void Write(std::string_view text);
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  int64_t size() const { return size_; }

 private:
  platform::UniqueFd fd_;
  std::string name_;
  int64_t size_ = 0;
  bool failed_ = false;
};

struct CollectedMessage {
  const CollectSpool* spool = nullptr;
  std::string originator;  // "" when the header names none
  std::string recipients;  // shared account: blank-separated addresses from the header
};

// How a collector addresses its deliveries.
struct CollectedDeliveryRules {
  // A shared account's header recipients are routed with the peer text
  // (the POP3 fetcher) or without (the IMAP4 collector).
  bool sharedPeer = true;
};

// Delivers `m` as `run` says: a per-user run to "alias@domain"; a shared
// account to its header recipients, and - when there are none or none was
// handled (now or before), no copy failed, and the SMTP Flags have
// SmtpFlagForwardUnknown - to the SMTP key's ForwardUnknown. One route
// call per recipient, all sharing the mailboxes served; depth 0, local,
// full processing, rules, no To: rewriting; the remote fallback only for
// the ForwardUnknown address (the administrator's, not the header's). Every
// address reaches the router as the open recipient the one judge of
// address text makes of it (mailproc/recipients.h): a header recipient
// that is no plain address ("[N]box@domain", "x|y") is not routed but
// reported unhandled. Recipients are named in `servedBefore`, `served`,
// `unhandled` and `owedBefore` by their stored form
// (mailproc/recipient_codec.h). The recipients in `servedBefore` (reached
// by an earlier run, ignoring case) are not routed again and count as
// handled; those reached now are listed in `served`, those whose copy
// failed in neither `served` nor `unhandled`. The recipients in
// `owedBefore` (an older ledger's: an earlier run's stop ended their
// program; as the router was given them, a forward's or a list member's
// too) are read by the codec and routed again unless served, each on its
// own and without full processing (the originator's copy-out went with
// the first run); reached, they are listed in `served`; one that is no
// recipient is reported unhandled. A delivery its ledger tracks
// (mailproc/delivery_parts.h) passes over each step an earlier run ended,
// a recipient among them, which counts as that run found it. Every route
// call is made in one delivery's context: `within` (where the ledger
// tracks the delivery), else one of its own.
DeliveryOutcome DeliverCollectedMessage(const MailboxRun& run, const CollectedMessage& m, const CollectRouter& route,
                                        const CollectedDeliveryRules& rules,
                                        const std::set<std::string>& servedBefore = {},
                                        const std::set<std::string>& owedBefore = {},
                                        DeliveryContext* within = nullptr);
