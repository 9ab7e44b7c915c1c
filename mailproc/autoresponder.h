// Auto-responders: a user with UserFlagResponder has the mail he is sent
// answered with the reply of the auto-responder his `Responder` field names - an
// inline text or a text file (optionally with a header of its own), with
// "%%Field:%%" placeholders filled from the header of the message being
// answered. A responder may be limited to a period and may exclude senders
// by pattern; it can log its work.
//
// A responder answers only mail a person sent (mailproc/sender_authority.h):
// never a list's copy, an auto-reply, a list-server message or a notice,
// mail from the null sender, a list or a list server, a message marked
// Auto-Submitted, nor what a machine elsewhere sent (mailproc/
// machine_mail.h: a robot's sender name, Precedence: bulk, a list's
// List-Id). Its reply is an auto-reply (mailproc/mail_origin.h),
// marked "Auto-Submitted: auto-replied" (mailproc/auto_submitted.h), so two
// users whose responders would answer each other exchange one reply. It is
// routed one hop deeper than the delivery that triggered it.
//
// One sender gets one reply from a user in each period of ResponderDays
// days (mailproc/answered_senders.h), whatever his mail says of itself: a
// robot elsewhere that answers everything and marks nothing exchanges one
// reply with the responder, not one per pass of the queue.
//
// Threads: the delivering thread; several replies may be built at once.
#pragma once

#include <string>

#include "mailproc/router.h"

// Answers the originator of `answered` (the delivery of the message to the
// user) as `answeringAddress`, when that message may be answered (else the
// event log says why not). `domain` is the user's own domain: the
// responder is the one of that name there, else the global one (an empty
// Domain), never another domain's; `domain` receives the domain of the one
// found (empty for a global responder). `headerText` is the header of the
// message being answered (or null). True when a reply was handed to the
// router.
bool SendAutoResponse(const RouteRequest& answered, const char* answeringAddress, std::string& domain,
                      const char* responderName, const char* headerText);

// Replaces every "%%Name%%" in `text` by the value of field Name in
// `headerText` (nothing when absent or when there is no header text); text
// after a "%%" without a partner is dropped.
std::string FillResponderPlaceholders(const std::string& text, const char* headerText);
