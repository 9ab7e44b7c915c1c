// A queue file whose message the SMTP service hands over to itself (a
// message it sends to itself for a program alias or a list is delivered
// from a pending message of its own, mailproc/delivery_parts.h) gives its
// place to that pending message in one step that a crash cannot split:
// with the pending message's spool safe, the queue file is renamed aside
// as "<queue name stem>.<spool name stem>.hnd"; the envelope, written next,
// names it; then it is removed. A start settles what a crash left between
// these steps: a file aside that its envelope names was handed over and
// goes, one that no envelope names goes back into the queue - the message
// is delivered once, and never lost. The name holds the spool's, which no
// other message has while that spool exists: an envelope names no other
// file than its own. The hand-over holds that spool through these steps,
// so the start decides under a hold of its own on the spool: a hand-over
// still at work is left to settle its file itself.
//
// The queue file at work goes with the attempt that delivers it, down to
// where that attempt finds the message is for this server itself
// (smtp/smtpclient.h, SmtpDeliverHere), not with the thread.
//
// Threads: a sender works on its queue file on its own thread.
#pragma once

#include <functional>
#include <string>

#include "mailproc/pending_delivery.h"

// The queue file (held as ".ou$", `path`) that a sender delivers, while
// the object lives.
class QueueFileAtWork {
 public:
  explicit QueueFileAtWork(const std::string& path) : path_(path) {}
  QueueFileAtWork(const QueueFileAtWork&) = delete;
  QueueFileAtWork& operator=(const QueueFileAtWork&) = delete;

  // The message was handed over in the file's place: the file is gone, and
  // the sender removes nothing.
  bool handedOver() const { return handedOver_; }

 private:
  friend bool HandOverInPlaceOfQueueFile(QueueFileAtWork*, int, const DeferredWrite&);
  std::string path_;
  bool handedOver_ = false;
};

// Hands the delivery of `messageFile` owing `owed` over (HandOverDelivery)
// in the place of queue file `source` (null, or one handed over already: a
// plain hand-over). True when it is safe on disk; the queue file is then
// gone. False leaves the queue file where it was.
bool HandOverInPlaceOfQueueFile(QueueFileAtWork* source, int messageFile, const DeferredWrite& owed);

// At start, before the first queue pass: settles the files moved aside in
// queue folder `folder` (see above). Returns the number put back.
int SettleHandedOverQueueFiles(const std::string& folder);

// Tests: called once a hand-over is safe on disk, before its queue file
// is removed (a test ends the process there as a crash would).
void SetQueueHandOverHook(std::function<void()> hook);
