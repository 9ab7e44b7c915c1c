// What the server tells people about mail: system notices (into the
// administrator's mailbox, or for type 16 into the outgoing queue back to
// the originator), the delivery-problem message back to a sender, and
// delivery receipts. What leaves for another server about mail goes out
// from the null sender "<>", so it is never answered or returned. The latter two are composed in a temporary file and
// handed to the service's router (one hop deeper than the delivery that
// caused them, so bounce loops end at the hop limit) as notices
// (mailproc/mail_origin.h). Every one is marked Auto-Submitted
// (mailproc/auto_submitted.h): "auto-replied" for what answers a sender
// about his message (a return, a receipt, type 16), "auto-generated" for
// what tells an administrator.
//
// A return or a receipt made within a delivery (of one of its copies) is
// routed in that delivery's context (`within`, mailproc/delivery_context.h):
// one hop deeper than the routing under way there, counted in its budgets,
// and - where its owner tracks the delivery - guarded as a step of it.
// Null: a delivery of its own, at depth 0 (a queue's return).
//
// Threads: any; every call writes its own new file. A message file passed
// in is read on the caller's thread and its position is restored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mailproc/delivery_context.h"
#include "mailproc/recipients.h"

enum SystemNoticeType : int32_t {
  NoticeUnknownUser = 1,
  NoticeHostUnreachable = 2,
  NoticeHostUnreachableOriginal = 3,
  NoticeDeliveryProblems = 4,
  NoticeDeliveryProblemsOriginal = 5,
  NoticeNoReturn = 6,
  NoticeNoReturnOriginal = 7,
  NoticeTooManyRecipients = 8,
  NoticeDiskSpace = 9,
  NoticeUnknownForwarded = 16,
  NoticeMailboxInfo = 32,
};

// Writes one notice file. `extra` (may be null) is changed in place: the dot
// of its first "\r\n.\r\n" becomes a blank, or trailing dots are dropped.
// `messageFile` (or -1) is copied into the types that carry the original.
// Notice files are never scrambled. A notice its folder (or the queue)
// cannot take now (a file in the folder's place, a full disk, a flooded
// mailbox) is kept as any mail is: handed over to the SMTP service, which
// stores it once it can. It is from the system, so nothing returns it: it
// stays kept past the queue's return time too (smtp/router.h). The log
// names its recipient. Returns true when the file was written or kept
// (callers need not look: what could be neither is logged).
bool WriteSystemNotice(int32_t type, const char* originator, const char* address,
                       std::string* extra, int messageFile);

// Sends `sender` the "Delivery unsuccesful: Delivery problems" message about
// `problemAddress` with `text` and the rest of `messageFile` from its
// current position (from the start of a scrambled file: past its marker,
// unscrambled), from the null sender. True when the router took the
// return (what it cannot store now it keeps, as for any message); false
// when nothing went back: `sender` is the null sender (empty or "<>") or no
// plain address (ReturnRecipients), no temporary file could be made, the
// router refused it (the hop limit), or a copy of it could be neither
// stored nor kept (mailproc/hand_on.h).
// A return is routed one hop deeper than the routing under way in
// `within`; with `fromHopLimit` (the return of a message that reached the
// hop limit, which could not go back otherwise) it starts afresh: from the
// null sender, wherever it goes nothing returns it again. A caller that
// lets go of the message reads the result: a return not made leaves the
// copy with whoever holds it (ReturnToSender, NoteCopyNotKept,
// mailproc/hand_on.h).
[[nodiscard]] bool ReturnDeliveryProblem(const char* sender, const char* problemAddress, const char* text,
                                         int messageFile, bool fromHopLimit = false,
                                         DeliveryContext* within = nullptr);

// Sends the receipt for a delivery to `localRecipient` to `receiptAddress`
// (a header's address: sent only to the one plain address it is, else
// logged and false, as ReturnRecipients says). False when none went out
// (no temporary file, the router refused it): the caller says so, as
// nothing else does.
[[nodiscard]] bool SendDeliveryReceipt(const char* originator, const char* receiptAddress,
                                       const char* localRecipient, DeliveryContext* within = nullptr);

// Where mail about mail (returns, receipts, notices, replies) goes back to:
// `address` (an envelope sender, a header's address) judged as one plain
// address, or a bare local name (a local client's sender, the local user
// of that name), by the one judge of address text (mailproc/recipients.h).
// None for the null sender (empty or "<>"); none, with the line "No <what>
// sent to <address>; it is no plain mail address" (level 1, host `host`) in
// the log of `logPrefix`, for anything else: mail the server makes never
// goes where such text would route it.
Recipients ReturnRecipients(std::string_view address, const char* what, const char* logPrefix = "s",
                            const char* host = "SYSTEM");

// The administrator of the originator's domain (when it is a domain record)
// or of the host: local part, mailbox directory and domain.
struct NoticeAdministrator {
  std::string local;
  std::string mailbox;
  std::string domain;
};
NoticeAdministrator FindNoticeAdministrator(const char* originator);
