#include "mailproc/lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/settings.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/router.h"
#include "platform/files.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace {

void ListLog(const std::string& logPath, const std::string& text) {
  if (logPath.empty()) return;
  AppendLogLine(logPath, std::string(FormatLocalDate()) + "   " + text);
}

void EventLog(const std::string& text) {
  WriteLogLine(3, 0, "LISTSERV", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

std::string LogPathOf(const LISTSTRUCT& list) {
  std::string path;
  if (list.LogFile[0] && ConfigFilePath(list.LogFile, path)) return path;
  return std::string();
}

// Field name of a priority entry ("X-Priority: 5" -> "X-Priority").
std::string FieldNameOf(const std::string& entry) {
  size_t colon = entry.find(':');
  return colon == std::string::npos ? entry : entry.substr(0, colon);
}

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace

bool ReadListMembers(const char* memberFile, std::vector<LISTMEMBER>& members, std::string* path) {
  members.clear();
  std::string resolved;
  if (!memberFile || !*memberFile || !ConfigFilePath(memberFile, resolved)) return false;
  if (path) *path = resolved;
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
    members.push_back(m);
    previous = m;
    havePrevious = true;
  }
  return true;
}

int32_t GetListPermission(const char* local, const char* domain, const LISTSTRUCT& list) {
  std::string l = local ? local : "", d = domain ? domain : "";
  if (AsciiEqualNoCase(l, list.OwnerAlias) && AsciiEqualNoCase(d, list.OwnerDomain))
    return list.OwnerPerm;
  std::string address = l + "@" + d;
  std::vector<LISTMEMBER> members;
  ReadListMembers(list.MemberFile, members);
  for (const LISTMEMBER& m : members)
    if (AsciiEqualNoCase(m.Address, address)) return list.MemberPerm;
  return list.AllPerm;
}

bool BuildExpnReply(const LISTSTRUCT& list, std::string& reply) {
  reply.clear();
  std::vector<LISTMEMBER> members;
  if (!ReadListMembers(list.MemberFile, members)) return false;
  if (members.empty()) {
    reply = "550 The list has no members\r\n";
    return true;
  }
  for (size_t i = 0; i < members.size(); ++i)
    reply += std::string(i + 1 == members.size() ? "250 " : "250-") + members[i].Name + " <" +
             members[i].Address + ">\r\n";
  return true;
}

void RewriteListRecipients(const LISTSTRUCT& list, int file) {
  if (!(list.Flags & (ListFlagToList | ListFlagToAll))) return;
  SeekTo(file, 0);
  std::string listAddress = std::string(list.Alias) + "@" + list.Domain;
  if (list.Flags & ListFlagToList) {
    TempMessage temp;
    if (!temp.ok()) return;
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
    if (!temp.failed()) ReplaceFileContent(file, temp.fd());
    SeekTo(file, 0);
    return;
  }

  // ListFlagToAll: only when "To:" names the list itself.
  std::string block;
  SeekTo(file, 0);
  if (!ReadUpTo(file, block, 4096)) return;
  size_t at = AsciiFindNoCase(block, "\r\nTo:");
  if (at == std::string::npos || at == 0) {
    SeekTo(file, 0);
    return;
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
    return;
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
  std::vector<LISTMEMBER> members;
  ReadListMembers(list.MemberFile, members);
  if (members.empty()) {
    SeekTo(file, 0);
    return;
  }
  std::string field, line = "To:";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i == 0) {
      line += std::string(" ") + members[i].Address;
    } else if (line.size() <= 60) {
      line += std::string(", ") + members[i].Address;
    } else {
      field += line + ",\r\n";
      line = std::string("    ") + members[i].Address;
    }
  }
  field += line;  // the CRLF that ends it is the one kept from the old field

  TempMessage rest;
  if (!rest.ok()) return;
  // Everything after the old field, from the original file.
  SeekTo(file, static_cast<int64_t>(restStart));
  if (!CopyRest(file, rest.fd())) return;
  TempMessage whole;
  if (!whole.ok()) return;
  whole.Write(block.substr(0, at + 2));
  whole.Write(field);
  rest.Rewind();
  if (!CopyRest(rest.fd(), whole.fd())) return;
  if (!whole.failed()) ReplaceFileContent(file, whole.fd());
  SeekTo(file, 0);
}

void RewriteListHeaders(const char* replyTo, const char* from, bool lowPriority, int file,
                        const char* headerFile, const char* footerFile) {
  TempMessage temp;
  if (!temp.ok()) return;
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
    return;
  }

  // Header, header text, body, footer text.
  TempMessage whole;
  if (!whole.ok()) return;
  temp.Rewind();
  std::string part;
  int64_t headLength = headerEndOffset < 0 ? written : headerEndOffset;
  ReadUpTo(temp.fd(), part, static_cast<size_t>(headLength));
  whole.Write(part);
  auto appendFile = [&](const char* name) {
    std::string path;
    if (!name || !*name || !ConfigFilePath(name, path)) return;
    platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
    if (fd) CopyRest(fd.get(), whole.fd());
  };
  appendFile(headerFile);
  CopyRest(temp.fd(), whole.fd());
  appendFile(footerFile);
  if (!whole.failed()) ReplaceFileContent(file, whole.fd());
  SeekTo(file, 0);
}

bool DistributeListMessage(LISTSTRUCT list, const char* originator, const char* fileName,
                           int file, bool fullProcessing) {
  std::string memberPath;
  if (!list.MemberFile[0] || !ConfigFilePath(list.MemberFile, memberPath)) return false;
  int64_t size = FileSize(file);
  if (size < 0) return false;
  std::string logPath = LogPathOf(list);
  std::string orig = originator ? originator : "";
  std::string listAddress = std::string(list.Alias) + "@" + list.Domain;

  if ((list.Flags & ListFlagMaxSize) && size > static_cast<int64_t>(list.MaxSize) * 1024) {
    std::string text = std::string(FormatLocalDate()) +
                       "   The message size exceeds fixed maximium message size; Message was was "
                       "not sent\r\n";
    EventLog(text);
    AppendLogLine(logPath, text);
    return false;
  }
  ListLog(logPath, "Preparing message from '" + orig + "' for mailing list <" + listAddress + ">\r\n");
  EventLog("Preparing outgoing messages for mailing list <" + listAddress + ">\r\n");

  std::string owner = std::string(list.OwnerAlias) + "@" + list.OwnerDomain;
  bool ownerToFrom = (list.Flags & ListFlagOwnerToFrom) && list.OwnerAlias[0] && list.OwnerDomain[0];
  std::string copiesFrom = ownerToFrom ? owner : orig;

  // The rewrites are the members' alone: they are made on a copy of the
  // message, which the members get. The message file is what the other
  // recipients of the same message are delivered from, and what a delivery
  // taken up again after a stop or a crash distributes anew; it stays as
  // it arrived. Without a copy the members get the message unchanged.
  TempMessage copy;
  const bool own = copy.ok() && platform::CopyFileData(file, 0, copy.fd());
  const int message = own ? copy.fd() : file;
  const char* messageName = own ? copy.name().c_str() : fileName;
  if (own) {
    RewriteListRecipients(list, message);
    std::string replyTo = (list.Flags & ListFlagReplyToOwner)  ? owner
                          : (list.Flags & ListFlagReplyToList) ? listAddress
                                                               : orig;
    RewriteListHeaders(replyTo.c_str(), (list.Flags & ListFlagOwnerToFrom) ? copiesFrom.c_str() : nullptr,
                       (list.Flags & ListFlagLowPriority) != 0, message, list.HeaderFile, list.FooterFile);
  }
  TrackedCopy tracking(file, message);

  const bool rewriteTo = !(list.Flags & (ListFlagToAll | ListFlagToList));
  const int32_t depth = GeneratedMessageDepth();
  std::string served;
  std::vector<LISTMEMBER> members;
  ReadListMembers(list.MemberFile, members);
  for (const LISTMEMBER& m : members) {
    ListLog(logPath, std::string("Sending message to mailing list member <") + m.Address + ">\r\n");
    SeekTo(message, 0);
    CallRouter({.depth = depth,
                .recipients = m.Address,
                .originator = copiesFrom.c_str(),
                .spoolName = messageName,
                .spoolFile = message,
                .fullProcessing = fullProcessing,
                .rewriteTo = rewriteTo,
                .ruleFlag = true,
                .remoteFallback = true,
                .served = &served});
  }
  if (list.Flags & ListFlagCopyToOwner) {
    SeekTo(message, 0);
    CallRouter({.depth = depth,
                .recipients = owner,
                .originator = copiesFrom.c_str(),
                .spoolName = messageName,
                .spoolFile = message,
                .local = true,
                .fullProcessing = fullProcessing,
                .ruleFlag = true,
                .remoteFallback = true,
                .served = &served});
    ListLog(logPath, "Sending message to mailing list owner <" + owner + ">\r\n");
  }
  SeekTo(file, 0);
  return true;
}
