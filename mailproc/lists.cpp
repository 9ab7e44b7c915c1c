#include "mailproc/lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/mailpaths.h"
#include "common/plain_address.h"
#include "common/settings.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/local_routing.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/notices.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/record_files.h"
#include "mailproc/router.h"
#include "mailproc/served_list.h"
#include "platform/files.h"
#include "platform/program_run.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace {

void EventLog(const std::string& text, int32_t level = 3) {
  WriteLogLine(level, 0, "LISTSERV", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// Field name of a priority entry ("X-Priority: 5" -> "X-Priority").
std::string FieldNameOf(const std::string& entry) {
  size_t colon = entry.find(':');
  return colon == std::string::npos ? entry : entry.substr(0, colon);
}

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// What a member file says is read as a stranger's text: a row is a member
// only when its Address is a plain mail address (common/plain_address.h).
// A row the member rules never let in ("[N]box@domain", "a|b", a row of
// some other file read as a member row) is passed over, whatever wrote it,
// and the event log says so; a control character in the name (shown in an
// EXPN reply) is shown as a blank.
bool MemberRowUsable(LISTMEMBER& m, const std::string& file) {
  if (!IsPlainAddress(m.Address)) {
    EventLog("Row <" + PrintableLogText(m.Address) + "> of member file '" + file +
             "' is no plain mail address; not taken for a member\r\n");
    return false;
  }
  for (char& c : m.Name)
    if (c != '\0' && (static_cast<unsigned char>(c) < ' ' || c == 0x7f)) c = ' ';
  return true;
}

}  // namespace

ListMembers ReadListMembers(const char* memberFile, std::vector<LISTMEMBER>& members, std::string* path) {
  members.clear();
  std::string resolved;
  if (!memberFile || !*memberFile || !ConfigFilePath(memberFile, resolved)) return ListMembers::NoMemberFile;
  if (path) *path = resolved;
  // A reading the store could not make (a file there that cannot be opened
  // or read) ends the rows early: those before it are not all the members.
  RecordFileWatch watch;
  // A position read returns the first non-empty row at or after the
  // position, so an empty row would give its successor twice: a row equal to
  // the one before it is that repeat, not a new member.
  LISTMEMBER previous{};
  bool havePrevious = false;
  for (int pos = 0;; ++pos) {
    LISTMEMBER m{};
    if (!TVR_DB_GetListMemberPos(MailDb(), &m, resolved.c_str(), pos)) break;
    if (havePrevious && std::string(m.Address) == previous.Address &&
        std::string(m.Name) == previous.Name)
      continue;
    previous = m;
    havePrevious = true;
    if (MemberRowUsable(m, resolved)) members.push_back(m);
  }
  return watch.Unread() ? ListMembers::Unread : ListMembers::Read;
}

namespace {

// Whether local@domain is the list's owner: an empty address (the null
// sender, nobody) never is, also of a list that names no owner.
bool IsOwner(const std::string& local, const std::string& domain, const LISTSTRUCT& list) {
  return !local.empty() && !domain.empty() && AsciiEqualNoCase(local, list.OwnerAlias) &&
         AsciiEqualNoCase(domain, list.OwnerDomain);
}

// GetListPermission with the members read already.
int32_t RightsAmong(const std::string& local, const std::string& domain, const LISTSTRUCT& list,
                    const std::vector<LISTMEMBER>& members) {
  if (IsOwner(local, domain, list)) return list.OwnerPerm;
  if (local.empty() || domain.empty()) return list.AllPerm;
  const std::string address = local + "@" + domain;
  for (const LISTMEMBER& m : members)
    if (AsciiEqualNoCase(m.Address, address)) return list.MemberPerm;
  return list.AllPerm;
}

}  // namespace

std::optional<int32_t> GetListPermission(const char* local, const char* domain, const LISTSTRUCT& list) {
  std::string l = local ? local : "", d = domain ? domain : "";
  if (IsOwner(l, d, list)) return list.OwnerPerm;
  std::vector<LISTMEMBER> members;
  if (ReadListMembers(list.MemberFile, members) == ListMembers::Unread) return std::nullopt;
  return RightsAmong(l, d, list, members);
}

std::optional<bool> HasListRight(const char* local, const char* domain, const LISTSTRUCT& list, int32_t right) {
  std::string l = local ? local : "", d = domain ? domain : "";
  // Where a member and anyone else have the same right, the member file
  // does not decide it, and need not be read.
  if (!IsOwner(l, d, list) && ((list.MemberPerm ^ list.AllPerm) & right) == 0)
    return (list.AllPerm & right) != 0;
  const std::optional<int32_t> rights = GetListPermission(local, domain, list);
  if (!rights) return std::nullopt;
  return (*rights & right) != 0;
}

bool BuildExpnReply(const LISTSTRUCT& list, std::string& reply) {
  reply.clear();
  std::vector<LISTMEMBER> members;
  switch (ReadListMembers(list.MemberFile, members)) {
    case ListMembers::NoMemberFile: return false;
    case ListMembers::Unread: reply = kListMembersUnreadReply; return true;
    case ListMembers::Read: break;
  }
  if (members.empty()) {
    reply = "550 The list has no members\r\n";
    return true;
  }
  for (size_t i = 0; i < members.size(); ++i)
    reply += std::string(i + 1 == members.size() ? "250 " : "250-") + members[i].Name + " <" +
             members[i].Address + ">\r\n";
  return true;
}

bool RewriteListRecipients(const LISTSTRUCT& list, int file, const std::vector<LISTMEMBER>* members) {
  if (!(list.Flags & (ListFlagToList | ListFlagToAll))) return true;
  SeekTo(file, 0);
  std::string listAddress = std::string(list.Alias) + "@" + list.Domain;
  if (list.Flags & ListFlagToList) {
    TempMessage temp;
    if (!temp.ok()) return false;
    LineReader reader(file);
    std::string line;
    bool inHeader = true, replaced = false, skipping = false;
    while (reader.Next(line)) {
      if (inHeader) {
        if (skipping && IsContinuation(line)) continue;  // folded rest of the old "To:"
        skipping = false;
        if (line.empty()) {
          if (!replaced) temp.Write("To: " + listAddress + "\r\n");
          inHeader = false;
        } else if (!replaced && AsciiStartsWithNoCase(line, "To:")) {
          line = "To: " + listAddress;
          replaced = skipping = true;
        }
      }
      temp.Write(line + "\r\n");
    }
    const bool ok = !temp.failed() && ReplaceFileContent(file, temp.fd());
    SeekTo(file, 0);
    return ok;
  }

  // ListFlagToAll: only when "To:" names the list itself.
  std::string block;
  SeekTo(file, 0);
  if (!ReadUpTo(file, block, 4096)) return false;
  size_t at = AsciiFindNoCase(block, "\r\nTo:");
  if (at == std::string::npos || at == 0) {
    SeekTo(file, 0);
    return true;
  }
  size_t valueStart = at + 5;
  size_t valueEnd = block.find_first_of("\r\n", valueStart);
  if (valueEnd == std::string::npos) valueEnd = block.size();
  std::string value = block.substr(valueStart, valueEnd - valueStart);
  std::string first, local, domain;
  ParseListAddress(value.data(), first);
  ParseHeaderAddress(first, local, domain, nullptr);
  if (!AsciiEqualNoCase(local, list.Alias) || !AsciiEqualNoCase(domain, list.Domain)) {
    SeekTo(file, 0);
    return true;
  }
  // The old field ends with its line and any folded continuation lines.
  size_t restStart = valueEnd;
  while (true) {
    size_t next = restStart;
    if (next < block.size() && block[next] == '\r') ++next;
    if (next < block.size() && block[next] == '\n') ++next;
    if (next < block.size() && (block[next] == ' ' || block[next] == '\t')) {
      size_t e = block.find_first_of("\r\n", next);
      restStart = e == std::string::npos ? block.size() : e;
      continue;
    }
    break;
  }
  // A "To:" that names only the members that could be read would be wrong
  // for every one of them.
  std::vector<LISTMEMBER> read;
  if (!members) {
    if (ReadListMembers(list.MemberFile, read) == ListMembers::Unread) {
      SeekTo(file, 0);
      return false;
    }
    members = &read;
  }
  if (members->empty()) {
    SeekTo(file, 0);
    return true;
  }
  std::string field, line = "To:";
  for (size_t i = 0; i < members->size(); ++i) {
    const char* address = (*members)[i].Address;
    if (i == 0) {
      line += std::string(" ") + address;
    } else if (line.size() <= 60) {
      line += std::string(", ") + address;
    } else {
      field += line + ",\r\n";
      line = std::string("    ") + address;
    }
  }
  field += line;  // the CRLF that ends it is the one kept from the old field

  TempMessage rest;
  if (!rest.ok()) return false;
  // Everything after the old field, from the original file.
  SeekTo(file, static_cast<int64_t>(restStart));
  if (!CopyRest(file, rest.fd())) return false;
  TempMessage whole;
  if (!whole.ok()) return false;
  whole.Write(block.substr(0, at + 2));
  whole.Write(field);
  rest.Rewind();
  const bool ok = CopyRest(rest.fd(), whole.fd()) && !whole.failed() && ReplaceFileContent(file, whole.fd());
  SeekTo(file, 0);
  return ok;
}

bool RewriteListHeaders(const char* replyTo, const char* from, bool lowPriority, int file,
                        const char* headerFile, const char* footerFile, const std::vector<FileIdentity>& others) {
  TempMessage temp;
  if (!temp.ok()) return false;
  SeekTo(file, 0);
  auto settings = GetServerSettings();
  std::string lowLine;
  GetListField(settings->PriorityLow.c_str(), 0, ';', lowLine);
  if (lowLine.size() > 127) lowLine.resize(127);

  std::vector<std::string> lowNames;
  {
    const char* p = settings->PriorityLow.c_str();
    while (*p) {
      std::string entry;
      p = NextToken(p, entry, ";");
      if (entry.empty()) break;
      lowNames.push_back(FieldNameOf(entry));
    }
  }

  bool replyDone = false, fromDone = (from == nullptr), lowDone = !lowPriority;
  bool inHeader = true, skipping = false;
  int64_t headerEndOffset = -1;  // offset in temp after the blank line
  int64_t written = 0;
  auto out = [&](const std::string& text) {
    temp.Write(text);
    written += static_cast<int64_t>(text.size());
  };
  LineReader reader(file);
  std::string line;
  while (reader.Next(line)) {
    if (inHeader) {
      if (skipping && IsContinuation(line)) continue;  // folded rest of a replaced field
      skipping = false;
      if (line.empty()) {
        if (!replyDone) out(std::string("Reply-To: ") + (replyTo ? replyTo : "") + "\r\n");
        if (!fromDone) out(std::string("From: ") + from + "\r\n");
        if (!lowDone && !lowLine.empty()) out(lowLine + "\r\n");
        replyDone = fromDone = lowDone = true;
        inHeader = false;
        out("\r\n");
        headerEndOffset = written;
        continue;
      }
      if (!replyDone && AsciiStartsWithNoCase(line, "Reply-To:")) {
        out(std::string("Reply-To: ") + (replyTo ? replyTo : "") + "\r\n");
        replyDone = skipping = true;
        continue;
      }
      if (!fromDone && AsciiStartsWithNoCase(line, "From:")) {
        out(std::string("From: ") + from + "\r\n");
        fromDone = skipping = true;
        continue;
      }
      if (!lowDone) {
        bool match = false;
        for (const std::string& name : lowNames)
          if (!name.empty() && AsciiStartsWithNoCase(line, name)) match = true;
        if (match) {
          out(lowLine + "\r\n");
          lowDone = skipping = true;
          continue;
        }
      }
    }
    out(line + "\r\n");
  }
  if (temp.failed()) {
    SeekTo(file, 0);
    return false;
  }

  // Header, header text, body, footer text.
  TempMessage whole;
  if (!whole.ok()) return false;
  temp.Rewind();
  std::string part;
  int64_t headLength = headerEndOffset < 0 ? written : headerEndOffset;
  bool ok = ReadUpTo(temp.fd(), part, static_cast<size_t>(headLength));
  whole.Write(part);
  // A text file that is not there adds nothing; one that cannot be copied
  // whole fails the copy.
  auto appendFile = [&](const char* name) {
    if (!name || !*name) return true;
    platform::UniqueFd fd = OpenRecordFile(name, O_RDONLY, others);
    if (!fd && errno != ENOENT)
      EventLog(std::string("List text '") + name + "' is not used: " + RecordFileFault(errno) + "\r\n");
    return !fd || CopyRest(fd.get(), whole.fd());
  };
  ok = ok && appendFile(headerFile) && CopyRest(temp.fd(), whole.fd()) && appendFile(footerFile) &&
       !whole.failed() && ReplaceFileContent(file, whole.fd());
  SeekTo(file, 0);
  return ok;
}

namespace {

// Who the members' copies come from: the owner when the list says so (and
// names one), else the originator.
std::string CopiesFrom(const LISTSTRUCT& list, const std::string& originator) {
  const bool ownerToFrom = (list.Flags & ListFlagOwnerToFrom) && list.OwnerAlias[0] && list.OwnerDomain[0];
  return ownerToFrom ? std::string(list.OwnerAlias) + "@" + list.OwnerDomain : originator;
}

// The list's rewrites, made in place on its members' copy (`members` as
// RewriteListRecipients takes them).
bool RewriteForMembers(const LISTSTRUCT& list, const std::string& originator, int copy,
                       const std::vector<LISTMEMBER>* members) {
  const std::string owner = std::string(list.OwnerAlias) + "@" + list.OwnerDomain;
  const std::string listAddress = std::string(list.Alias) + "@" + list.Domain;
  const std::string copiesFrom = CopiesFrom(list, originator);
  const std::string& replyTo = (list.Flags & ListFlagReplyToOwner)  ? owner
                               : (list.Flags & ListFlagReplyToList) ? listAddress
                                                                    : originator;
  // The copy is marked as mail the server made (mailproc/auto_submitted.h):
  // one that a member elsewhere sends back in acts for nobody.
  return RewriteListRecipients(list, copy, members) &&
         RewriteListHeaders(replyTo.c_str(), (list.Flags & ListFlagOwnerToFrom) ? copiesFrom.c_str() : nullptr,
                            (list.Flags & ListFlagLowPriority) != 0, copy, list.HeaderFile, list.FooterFile,
                            RowAndLogFiles(ListRowFiles(list))) &&
         MarkMessageFile(copy, AutoSubmitted::Generated);
}

// The step that makes a list's copy again (TrackedCopy): "list", the
// list's alias and domain (words without blanks, as the database keeps
// them) and the originator its distribution had, blank-separated.
constexpr char kListStep[] = "list ";

std::string ListStep(const LISTSTRUCT& list, const std::string& originator) {
  return std::string(kListStep) + list.Alias + " " + list.Domain + " " + originator;
}

// A step's list and originator; false when `step` is no list's step.
bool ParseListStep(const std::string& step, std::string& alias, std::string& domain, std::string& originator) {
  const size_t aliasAt = std::string(kListStep).size();
  if (step.rfind(kListStep, 0) != 0) return false;
  const size_t aliasEnd = step.find(' ', aliasAt);
  if (aliasEnd == std::string::npos) return false;
  const size_t domainEnd = step.find(' ', aliasEnd + 1);
  if (domainEnd == std::string::npos) return false;
  alias = step.substr(aliasAt, aliasEnd - aliasAt);
  domain = step.substr(aliasEnd + 1, domainEnd - aliasEnd - 1);
  originator = step.substr(domainEnd + 1);
  return !alias.empty() && !domain.empty();
}

}  // namespace

ListCopy::ListCopy(DeliveryContext* context, const LISTSTRUCT& list, const std::string& originator, int file,
                   const std::vector<LISTMEMBER>* members) {
  // Held from its making (CreateTempFile), it is told from one a process
  // left behind; one a sweep took before its hold is made anew there.
  copy_ = std::make_unique<TempMessage>(kListCopyExtension);
  if (!copy_->ok() || !platform::CopyFileData(file, 0, copy_->fd()) ||
      !RewriteForMembers(list, originator, copy_->fd(), members)) {
    copy_.reset();
    return;
  }
  SeekTo(copy_->fd(), 0);
  tracking_.emplace(context, file, copy_->fd(), ListStep(list, originator));
}

ListCopy::~ListCopy() {
  // The tracking ends before its file goes.
  tracking_.reset();
}

int ListCopy::fd() const { return copy_ ? copy_->fd() : -1; }

const std::string& ListCopy::name() const {
  static const std::string none;
  return copy_ ? copy_->name() : none;
}

RemadeListCopy::RemadeListCopy(DeliveryContext* context, int file, const std::vector<std::string>& steps)
    : fd_(file) {
  for (const std::string& step : steps) {
    std::string alias, domain, originator;
    LISTSTRUCT list{};
    char domainBuf[128] = "";
    const bool named = ParseListStep(step, alias, domain, originator);
    if (named) CopyBounded(domainBuf, domain.c_str(), sizeof domainBuf);
    if (!named || !TVR_DB_GetList(MailDb(), alias.c_str(), domainBuf, &list)) {
      EventLog("Mailing list <" + (named ? alias + "@" + domain : step) +
               "> no longer exists; its member gets the message without its changes\r\n");
      continue;
    }
    auto copy = std::make_unique<ListCopy>(context, list, originator, fd_);
    if (!copy->ok()) {
      fd_ = -1;
      return;
    }
    fd_ = copy->fd();
    copies_.push_back(std::move(copy));
  }
  SeekTo(fd_, 0);
}

RemadeListCopy::~RemadeListCopy() {
  while (!copies_.empty()) copies_.pop_back();
}

ListDistribution DistributeListMessage(LISTSTRUCT list, const char* originator, const char* fileName, int file,
                                       bool fullProcessing, ServedList* deliveryServed, const char* postedBy,
                                       DeliveryContext* within) {
  std::string memberPath;
  if (!list.MemberFile[0] || !ConfigFilePath(list.MemberFile, memberPath)) return ListDistribution::NotDistributed;
  int64_t size = FileSize(file);
  if (size < 0) return ListDistribution::NotDistributed;
  RecordLog log = ListLogOf(list);
  std::string orig = originator ? originator : "";
  std::string listAddress = std::string(list.Alias) + "@" + list.Domain;

  if ((list.Flags & ListFlagMaxSize) && size > static_cast<int64_t>(list.MaxSize) * 1024) {
    const std::string text = "The message size exceeds fixed maximium message size; Message was was not sent\r\n";
    EventLog(std::string(FormatLocalDate()) + "   " + text);
    log.Line(text);
    return ListDistribution::NotDistributed;
  }
  // Every member is known before the first is served: a list whose members
  // cannot all be read now is served later, whole, never now as if it were
  // smaller (the members left out would never get the message).
  std::vector<LISTMEMBER> members;
  if (ReadListMembers(list.MemberFile, members) == ListMembers::Unread) {
    log.Line("Cannot read the member file of mailing list <" + listAddress + ">; Message not sent yet\r\n");
    return ListDistribution::MembersUnread;
  }
  // Judged here, where every way into the list passes (the RCPT check is
  // the SMTP door's alone): a forward, a copy, a collected message, web
  // mail and another list's copy come in by others.
  const std::string poster = postedBy ? (std::string(postedBy) == "<>" ? std::string() : postedBy) : orig;
  {
    std::string local, domain, address = poster;
    if (!address.empty()) ParseHeaderAddress(address, local, domain, nullptr);
    if (!(RightsAmong(local, domain, list, members) & ListPermSend)) {
      const std::string text = "Mailing list <" + listAddress + "> takes no messages " +
                               (poster.empty() ? std::string("nobody sent (the server's own, or from the null sender)")
                                               : "from <" + PrintableLogText(poster) + ">") +
                               "; Permission denied\r\n";
      log.Line(text);
      EventLog(text, 1);
      return ListDistribution::Refused;
    }
  }
  log.Line("Preparing message from '" + orig + "' for mailing list <" + listAddress + ">\r\n");
  EventLog("Preparing outgoing messages for mailing list <" + listAddress + ">\r\n");

  std::string owner = std::string(list.OwnerAlias) + "@" + list.OwnerDomain;
  std::string copiesFrom = CopiesFrom(list, orig);

  // The rewrites are the members' alone: they are made on a copy of the
  // message, which the members get. The message file is what the other
  // recipients of the same message are delivered from, and what a delivery
  // taken up again after a stop or a crash distributes anew; it stays as
  // it arrived. Without a whole copy the members get the message unchanged.
  DeliveryContext ownContext;
  DeliveryContext* const context = within ? within : &ownContext;
  ListCopy copy(context, list, orig, file, &members);
  const int message = copy.ok() ? copy.fd() : file;
  const char* messageName = copy.ok() ? copy.name().c_str() : fileName;

  const bool rewriteTo = !(list.Flags & (ListFlagToAll | ListFlagToList));
  const int32_t depth = GeneratedMessageDepth(context);
  // The served list of the list copies of the delivery: each member gets
  // one copy however many of its lists hold it, and no list is distributed
  // again through a member.
  ServedList own;
  ServedList& served = deliveryServed ? deliveryServed->ListCopies() : own;
  // The service's stop ends the distribution before the next copy where
  // the rest is kept for the next attempt.
  size_t sent = 0;
  // So does a state of the distribution that cannot be recorded now: a kill
  // then repeats at most the copy whose record failed.
  auto endAtStop = [&](const std::string& next) {
    if (!EndAtStop(context, message)) return false;
    const std::string why = platform::ServiceStopCame() ? "ended by the service's stop"
                            : EndedForATurn(context)    ? "paused for other mail"
                                                        : "ended as its state cannot be recorded";
    const std::string text = "Distribution to mailing list <" + listAddress + "> " + why + " after " +
                             std::to_string(sent) + " of " + std::to_string(members.size()) + " members, before <" +
                             next + ">; the rest is delivered at the next attempt\r\n";
    log.Line(text);
    EventLog(text);
    return true;
  };
  // Each copy carries whose post it is, for a list it goes into in turn:
  // its envelope may name the owner instead.
  const std::string copiesPostedBy = poster.empty() ? "<>" : poster;
  // A member's copy and the owner's differ only in where they may go and
  // whether their To: is rewritten.
  auto routeCopy = [&](Recipients to, bool local, bool rewrite) {
    SeekTo(message, 0);
    RouteListCopy({.depth = depth,
                   .recipients = std::move(to),
                   .originator = copiesFrom.c_str(),
                   .spoolName = messageName,
                   .spoolFile = message,
                   .local = local,
                   .fullProcessing = fullProcessing,
                   .rewriteTo = rewrite,
                   .ruleFlag = true,
                   .remoteFallback = true,
                   .served = &served,
                   .origin = MailOrigin::ListCopy,
                   .postedBy = copiesPostedBy.c_str(),
                   .context = context});
  };
  bool stopped = false;
  for (const LISTMEMBER& m : members) {
    if ((stopped = endAtStop(m.Address))) break;
    ++sent;
    log.Line(std::string("Sending message to mailing list member <") + m.Address + ">\r\n");
    // Read as a plain address already (MemberRowUsable): one open recipient.
    std::vector<std::string> refused;
    routeCopy(OpenRecipients(m.Address, AddressCount::One, refused), false, rewriteTo);
  }
  // The owner's address is the list record's: handed on only as the one
  // address it is.
  std::vector<std::string> ownerRefused;
  Recipients ownerTo = OpenRecipients(owner, AddressCount::One, ownerRefused);
  if (!stopped && (list.Flags & ListFlagCopyToOwner) && !ownerTo.empty()) stopped = endAtStop(owner);
  if (stopped) {
    // The owner's copy is owed with the rest.
  } else if ((list.Flags & ListFlagCopyToOwner) && ownerTo.empty()) {
    log.Line("Mailing list owner <" + owner + "> is no plain mail address; no copy sent\r\n");
  } else if (list.Flags & ListFlagCopyToOwner) {
    routeCopy(std::move(ownerTo), true, false);
    log.Line("Sending message to mailing list owner <" + owner + ">\r\n");
  }
  if (deliveryServed) deliveryServed->TakeFromListCopies();
  SeekTo(file, 0);
  return stopped ? ListDistribution::Stopped : ListDistribution::Distributed;
}
