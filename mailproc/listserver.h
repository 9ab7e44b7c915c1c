// The list server: a message sent to a domain's list-server alias is read
// line by line, and each body line that holds a command word (SUBSCRIBE,
// UNSUBSCRIBE, JOIN, LEAVE, GET, REVIEW, RECIPIENTS, HELP, WHICH, LISTS,
// INDEX) is answered by mail under the list-server address. Requests the
// sender's rights do not allow become requests to the list owner.
//
// Every reply is a generated message: it goes to the router one hop deeper
// than the delivery that brought the request, so a request forged from the
// list server's own address (whose replies would be read as new requests)
// ends at the hop limit.
//
// Threads: the router's thread. Nothing here locks; the member file is
// changed through the user-database functions.
#pragma once

// Reads the commands from the body of `file` (from its start) and answers
// them. `listServerOriginator` is the list-server address the message was
// sent to. Returns 0.
int ProcessListServerCommands(const char* sender, const char* listServerOriginator, int file);

// The command handlers. A list address that is empty or names no list makes
// a handler do nothing. A null or empty requester in ListSubscribe skips the
// permission test (the routers' add-to-list setting). A list whose member
// file (or file index) cannot be read is never taken for one without
// members (or files): the handler logs it and answers the requester that
// it could not be done now; ListSubscribe, which answers nobody, returns
// false then (nothing was added), else true.
bool ListSubscribe(const char* address, const char* listAddress, const char* displayName,
                   const char* requester);
void ListUnsubscribe(const char* address, const char* requester, const char* listServerOriginator,
                     const char* listAddress);
void ListReview(const char* listAddress, const char* requester, const char* listServerOriginator);
void ListHelp(const char* requester, const char* listServerOriginator);
void ListWhich(const char* requester, const char* listServerOriginator, const char* address);
void ListIndex(const char* requester, const char* listServerOriginator, const char* listAddress);
void ListGetFile(const char* requester, const char* listServerOriginator, const char* listAddress,
                 const char* fileName);
