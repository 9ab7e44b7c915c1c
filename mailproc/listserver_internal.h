// Helpers shared by the list-server files (not a public interface).
#pragma once

#include <string>

#include "common/records.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/delivery_context.h"

class ServedList;

namespace listserver_internal {

// Splits "local@domain" (any header form) into its parts.
void SplitAddress(const std::string& text, std::string& local, std::string& domain);

// The reason given, in the logs and to a requester, for a command that
// needs a list's members (or its file index) when that file cannot be read.
inline constexpr const char* kMemberFileUnread = "Member file cannot be read";
inline constexpr const char* kIndexFileUnread = "File index cannot be read";

// Reads the list named by a list address; false when empty or unknown.
bool ReadList(const char* listAddress, LISTSTRUCT& list);

// First AdminAlias entry "@" domain when the domain is a domain record,
// else the first AdministratorName entry "@" HostName.
std::string AdministratorAddress(const std::string& domain);

// An event-log entry of the list server (host "LISTSERV").
void ListEvent(int level, const std::string& text);

// Composes `text` in a temporary file and routes it to `recipient` under
// `originator`, in the delivery that carried the commands (`within`) one hop
// deeper than its routing under way, as a message of the list server
// (mailproc/mail_origin.h) marked `mark`: Replied for an answer to the
// requester, Generated for a message to anyone else (an owner, a new
// member).
void RouteReply(const std::string& recipient, const std::string& originator,
                const std::string& text, AutoSubmitted mark, DeliveryContext* within);
// Routes an already open message file (a temporary one of the caller's,
// which gets the mark) the same way.
void RouteReplyFile(const std::string& recipient, const std::string& originator, int fd,
                    const std::string& name, AutoSubmitted mark, DeliveryContext* within);

// A message to the owner `owner` of a list (`text` as for RouteReply,
// marked Generated) about a request of the message whose served list is
// `asking` (`what`, for the log): routed only while that message has made
// fewer than kMostOwnerMessages for this owner, else logged. Without a
// served list it is routed.
void RouteToOwner(const std::string& owner, const std::string& originator, const std::string& text,
                  ServedList* asking, const std::string& what, DeliveryContext* within);

}  // namespace listserver_internal
