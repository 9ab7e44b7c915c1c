#include "mailproc/autoresponder.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/header.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/answered_senders.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/notices.h"
#include "mailproc/record_files.h"
#include "mailproc/router.h"
#include "mailproc/sender_authority.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace {

void Event(int level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// A responder's log (with AutoFlagLog): the reply text is never written
// into.
RecordLog ResponderLog(const AUTOSTRUCT& responder) {
  if (!(responder.Flags & AutoFlagLog)) return RecordLog();
  return RecordLog(responder.LogFile, IdentitiesOf({responder.FileName}));
}

// The responder named `name` that a user of `userDomain` reaches: the
// domain's own, else the global one (an empty Domain) - never another
// domain's, as accounts are found (mailproc/account_scope.h).
bool FindResponder(const std::string& name, const std::string& userDomain, AUTOSTRUCT* out) {
  // Positioned reads of the whole table, which share no cursor with a
  // listing running elsewhere; a read gives the next record at or after
  // its position, so the same record again after a gap.
  AUTOSTRUCT a{};
  std::optional<AUTOSTRUCT> global;
  int32_t lastId = 0;
  bool any = false;
  for (int pos = 0; TVR_DB_GetAutoPos(MailDb(), pos, nullptr, &a); ++pos) {
    if (any && a.Id == lastId) continue;
    any = true;
    lastId = a.Id;
    if (!AsciiEqualNoCase(a.Name, name)) continue;
    if (!userDomain.empty() && AsciiEqualNoCase(a.Domain, userDomain)) {
      *out = a;
      return true;
    }
    if (a.Domain[0] == '\0' && !global) global = a;
  }
  if (!global) return false;
  *out = *global;
  return true;
}

// Writes the reply of `responder` from `me` to `from` into `reply`, marked
// as an answer; false (logged) when it could not be.
bool WriteReply(TempMessage& reply, const AUTOSTRUCT& responder, const std::string& from, const std::string& me,
                const char* headerText, RecordLog& log) {
  const std::string date = FormatLocalDate();
  const std::string toLine = "To: <" + from + ">\r\n";
  const std::string dateLine = "Date: " + date + "\r\n";
  const std::string fromLine = "From: <" + me + ">\r\n";
  const std::string subjectLine = "Subject: Reply from " + me + "\r\n";

  if (responder.Flags & AutoFlagText) {
    reply.Write(dateLine + toLine + fromLine + subjectLine + "\r\n");
    reply.Write(FillResponderPlaceholders(responder.ResText, headerText));
  } else {
    // The reply text is sent whole: never a member file, file index or log.
    platform::UniqueFd file = OpenRecordFile(responder.FileName, O_RDONLY, RowAndLogFiles());
    const int fd = file.get();
    if (!file) {
      Event(1, "Cannot open responder file '" + std::string(responder.FileName) + "'\r\n");
      log.Line("Cannot open responder file '" + std::string(responder.FileName) + "'\r\n");
      return false;
    }
    std::string head;
    ReadUpTo(fd, head, 4096);
    bool ownHeader = false;
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string block = "\r\n" + head.substr(0, end);
      for (const char* f : {"\r\nTo:", "\r\nDate:", "\r\nSubject:", "\r\nFrom:"})
        if (AsciiFindNoCase(block, f) != std::string::npos) ownHeader = true;
    }
    SeekTo(fd, 0);
    LineReader reader(fd);
    std::string line;
    if (!ownHeader) {
      reply.Write(toLine + dateLine + fromLine + subjectLine + "\r\n");
      bool firstLine = true;
      while (reader.Next(line)) {
        reply.Write(std::string(firstLine ? "" : "\r\n") + FillResponderPlaceholders(line, headerText));
        firstLine = false;
      }
      if (!firstLine && reader.terminated()) reply.Write("\r\n");
    } else {
      bool inHeader = true, seenTo = false, seenDate = false, seenSubject = false, seenFrom = false;
      while (reader.Next(line)) {
        if (inHeader) {
          if (line.empty()) {
            if (!seenTo) reply.Write(toLine);
            if (!seenDate) reply.Write(dateLine);
            if (!seenSubject) reply.Write(subjectLine);
            if (!seenFrom) reply.Write(fromLine);
            inHeader = false;
            reply.Write("\r\n");
            continue;
          }
          if (AsciiStartsWithNoCase(line, "To:")) {
            reply.Write(toLine);
            seenTo = true;
            continue;
          }
          if (AsciiStartsWithNoCase(line, "Date:")) {
            reply.Write(dateLine);
            seenDate = true;
            continue;
          }
          if (AsciiStartsWithNoCase(line, "From:")) {
            reply.Write(fromLine);
            seenFrom = true;
            continue;
          }
          if (AsciiStartsWithNoCase(line, "Subject:")) seenSubject = true;
        }
        reply.Write(FillResponderPlaceholders(line, headerText) +
                    (reader.terminated() ? "\r\n" : ""));
      }
    }
  }

  // Marked, so that no responder here or elsewhere answers it in turn; a
  // reply that cannot be marked is not sent.
  if (reply.failed() || !MarkMessageFile(reply.fd(), AutoSubmitted::Replied)) {
    Event(1, "Reply of responder '" + std::string(responder.Name) + "' to <" + from + "> could not be written\r\n");
    return false;
  }
  return true;
}

}  // namespace

std::string FillResponderPlaceholders(const std::string& text, const char* headerText) {
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    size_t open = text.find("%%", p);
    if (open == std::string::npos) {
      out += text.substr(p);
      break;
    }
    out += text.substr(p, open - p);
    size_t close = text.find("%%", open + 2);
    if (close == std::string::npos) break;  // no partner: the rest is dropped
    std::string name = text.substr(open + 2, close - open - 2);
    std::string value;
    if (headerText && !name.empty()) GetHeaderField(headerText, name.c_str(), value);
    out += value;
    p = close + 2;
  }
  return out;
}

bool SendAutoResponse(const RouteRequest& answered, const char* answeringAddress, std::string& domain,
                      const char* responderName, const char* headerText) {
  std::string from = answered.originator ? answered.originator : "";
  std::string me = answeringAddress ? answeringAddress : "";
  std::string name = responderName ? responderName : "";
  if (name.empty() || from.size() <= 1 || AsciiEqualNoCase(from, me)) return false;
  // The sender came from outside: answered only as the one address it is
  // ("[S]...", "a|b" are none).
  Recipients to = ReturnRecipients(from, "reply");
  if (to.empty()) return false;
  // Answers to answers are how responders, lists and list servers loop.
  const std::string why = WhyNotAnswer(answered);
  if (!why.empty()) {
    Event(3, "No responder created for <" + PrintableLogText(from) + ">; " + why + "\r\n");
    return false;
  }

  AUTOSTRUCT responder{};
  if (!FindResponder(name, domain, &responder)) {
    Event(1, "Auto responder '" + name + "' does not exist\r\n");
    return false;
  }
  domain = responder.Domain;

  platform::LocalTime now = platform::ToLocalTime(platform::Now());
  int32_t today = (now.year - 1980) * 512 + now.month * 32 + now.day;
  int32_t time = now.hour * 2048 + now.minute * 32 + now.second / 2;
  if ((responder.Flags & AutoFlagBegin) &&
      (today < responder.BeginDate || (today == responder.BeginDate && time < responder.BeginTime)))
    return false;
  if ((responder.Flags & AutoFlagExpire) &&
      (today > responder.ExpireDate || (today == responder.ExpireDate && time > responder.ExpireTime)))
    return false;

  RecordLog log = ResponderLog(responder);
  if (MatchPatternList(from.c_str(), responder.Mask, ';')) {
    log.Line("No responder created for <" + from + ">; Address does not match with responder mask\r\n");
    return false;
  }

  // One reply per sender in each period, however its mail is marked: the
  // end of any exchange with a robot elsewhere that answers every message.
  const int32_t days = GetServerSettings()->ResponderDays;
  const int64_t claimedAt = platform::Now();
  int64_t answeredAt = 0;
  std::string unrecorded;
  switch (ClaimAnswer(me, from, claimedAt, days, &answeredAt, &unrecorded)) {
    case AnswerClaim::Granted:
      break;
    case AnswerClaim::AnsweredBefore: {
      const std::string line = "No responder created for <" + PrintableLogText(from) + ">; it was answered at " +
                               LogTimeText(answeredAt) + ", and a sender gets one reply in " + std::to_string(days) +
                               (days == 1 ? " day\r\n" : " days\r\n");
      Event(3, line);
      log.Line(line);
      return false;
    }
    case AnswerClaim::Unrecorded:
      Event(1, "No responder created for <" + PrintableLogText(from) +
                   ">; the record of answered senders cannot be kept (" + unrecorded + ")\r\n");
      return false;
  }

  log.Line("Preparing responder '" + std::string(responder.Name) + "' for <" + from + ">\r\n");
  Event(3, "Preparing responder '" + std::string(responder.Name) + "' for <" + from + ">\r\n");

  TempMessage reply;
  if (!reply.ok() || !WriteReply(reply, responder, from, me, headerText, log)) {
    // Not answered after all: the sender's next message is.
    ReleaseAnswer(me, from, claimedAt);
    return false;
  }
  reply.Rewind();
  CallRouter({.depth = GeneratedMessageDepth(answered.context),
              .recipients = std::move(to),
              .originator = me.c_str(),
              .spoolName = reply.name().c_str(),
              .spoolFile = reply.fd(),
              .local = true,
              .fullProcessing = true,
              .ruleFlag = true,
              .remoteFallback = true,
              .origin = MailOrigin::AutoReply,
              .context = answered.context});
  return true;
}
