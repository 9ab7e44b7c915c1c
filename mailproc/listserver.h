// The list server: a message sent to a domain's list-server alias is read
// line by line, and each body line that holds a command word (SUBSCRIBE,
// UNSUBSCRIBE, JOIN, LEAVE, GET, REVIEW, RECIPIENTS, HELP, WHICH, LISTS,
// INDEX) is answered by mail under the list-server address. Requests the
// sender's rights do not allow become requests to the list owner.
//
// The commands are carried out with the rights of the message's envelope
// sender, so only mail that a person sent as that sender is read
// (mailproc/sender_authority.h): never mail the server made on someone's
// behalf (a list's copy sent under its owner's name, an auto-reply under
// its user's, the list server's own replies), mail from the null sender, a
// list or a list server, nor a message marked Auto-Submitted. What is
// passed over gets a log line and no answer. The bounds count the message,
// whichever list-server addresses it names (any number of them, where a
// domain's alias is a pattern): its commands are carried out once, at most
// a few of them (the rest is logged, and its sender told once), so that no
// body draws an answer per line or per address; and it makes at most a few
// messages for any one list owner (kMostOwnerMessages), whatever it asks.
//
// Every reply is a message of the list server (mailproc/mail_origin.h),
// marked Auto-Submitted (mailproc/auto_submitted.h): "auto-replied" to the
// requester, "auto-generated" to an owner or a new member. It goes to the
// router one hop deeper than the delivery that brought the request.
//
// Threads: the router's thread. Nothing here locks; the member file is
// changed through the user-database functions.
#pragma once

#include "mailproc/router.h"

class ServedList;

// The messages one message may make for one list owner ("want to join",
// "want to leave", a member joined or left), however many requests of it
// name his lists; past it the request is logged only.
inline constexpr int kMostOwnerMessages = 3;

// Reads the commands from the body of `request`'s message (from its start)
// and answers them, as its originator - when the server may act as that
// sender, and only the first time for one message (`request.served`, the
// served list of its delivery: a second list-server address the message
// names, or the same one again, is logged and passed over). Without a
// served list every call counts alone. `listServerAddress` is the
// list-server address the message was sent to. Returns 0.
int ProcessListServerCommands(const RouteRequest& request, const char* listServerAddress);

// A user's "senders join" (UserFlagAddToList): adds the originator of
// `request`'s message to the list at `listAddress` (ListSubscribe without a
// requester) when the server may act as that sender; else logs why not.
// The result is ListSubscribe's (true when nothing is left to do).
bool SubscribeSender(const RouteRequest& request, const char* listAddress);

// The command handlers, answering in the context of the delivery that
// carried the commands (`within`: their replies are generated in it,
// mailproc/router.h; null: each reply a delivery of its own). A list
// address that is empty or names no list makes
// a handler do nothing. A null or empty requester in ListSubscribe skips the
// permission test (the routers' add-to-list setting). A list whose member
// file (or file index) cannot be read is never taken for one without
// members (or files): the handler logs it and answers the requester that
// it could not be done now; ListSubscribe, which answers nobody, returns
// false then (nothing was added), else true. `asking` (may be null) is the
// served list of the message that asks: what the handler writes to the
// list's owner counts there (kMostOwnerMessages).
bool ListSubscribe(const char* address, const char* listAddress, const char* displayName,
                   const char* requester, ServedList* asking = nullptr,
                   DeliveryContext* within = nullptr);
void ListUnsubscribe(const char* address, const char* requester, const char* listServerOriginator,
                     const char* listAddress, ServedList* asking = nullptr,
                     DeliveryContext* within = nullptr);
void ListReview(const char* listAddress, const char* requester, const char* listServerOriginator,
                DeliveryContext* within = nullptr);
void ListHelp(const char* requester, const char* listServerOriginator, DeliveryContext* within = nullptr);
void ListWhich(const char* requester, const char* listServerOriginator, const char* address,
               DeliveryContext* within = nullptr);
void ListIndex(const char* requester, const char* listServerOriginator, const char* listAddress,
               DeliveryContext* within = nullptr);
void ListGetFile(const char* requester, const char* listServerOriginator, const char* listAddress,
                 const char* fileName, DeliveryContext* within = nullptr);
