// The parts of one message's delivery that are done while the recipient
// they serve is still owed, as every router keeps them: the mailbox copy of
// a program alias (ExecFlagMailbox) is stored before its program runs, and
// a stop of the service that ends the program leaves the recipient owed
// with its copy stored. The delivery that owns the message (the SMTP
// service's recovery envelope, a collector's removal ledger) tracks its
// parts here on its thread; the shared local routing (local_routing.h)
// asks whether a copy was stored by an earlier attempt, and tells each new
// one, which the owner makes durable before the program starts. So the
// next attempt - after a stop or a crash - runs the program once more and
// stores no second copy.
//
// A delivery whose owner can keep a recipient with the message itself (a
// collector: the message stays on the remote server, and its ledger names
// the recipient) takes a recipient the stop cut off too; any other
// delivery keeps it as its router does for a user database that does not
// answer.
//
// Parts are lines of text (no line break), kept by the owner as it likes.
//
// Threads: the tracking is per thread, for one message file at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct DeliveryParts {
  // The done parts known so far: read to skip them, and added to.
  std::vector<std::string>* done = nullptr;
  // Called after each new done part: makes it durable before the delivery
  // goes on.
  std::function<void()> record;
  // When set: keeps recipient `token` (as the routing was given it), whose
  // program the stop ended, with the message for the next attempt. False
  // when it could not be kept.
  std::function<bool(const std::string& token)> owe;
};

// Starts (`parts`) or ends (nullptr) the tracking of the delivery of
// message file `spoolFile` on the calling thread.
void TrackDeliveryParts(DeliveryParts* parts, int spoolFile = -1);

// The mailbox copy that program alias `address` (alias@domain, folded)
// keeps of the message in `spoolFile`, stored by an earlier attempt of the
// delivery: its file's name ("" when that is unknown), or none - also when
// nobody tracks the delivery, and the copy is then stored at every attempt.
std::optional<std::string> ProgramCopyStored(int spoolFile, const std::string& address);

// The copy is stored (as `file`), before the program runs.
void ProgramCopyDone(int spoolFile, const std::string& address, const std::string& file);

// Keeps `token`, whose program the stop ended, with the message in
// `spoolFile` (DeliveryParts::owe). False when the delivery's owner keeps
// no recipients or could not keep it: the router keeps it its own way.
bool OweRecipient(int spoolFile, const std::string& token);
