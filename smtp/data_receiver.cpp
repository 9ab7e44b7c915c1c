#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "smtp/session.h"
#include "smtp/session_internal.h"

using namespace smtp_internal;

namespace {

std::string ElapsedText(int64_t ms) {
  if (ms < 0) ms = 0;
  long sec = static_cast<long>(ms / 1000);
  char buf[64];
  if (sec <= 60)
    std::snprintf(buf, sizeof buf, "%ld,%ld seconds", sec, static_cast<long>(ms % 1000));
  else if (sec <= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%ld minutes", sec / 60, sec % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%ld:%ld hours", sec / 3600, (sec / 60) % 60, sec % 60);
  return buf;
}

// A message refused at its end: nothing of it is kept (no spool, no
// recipients, no originator) and the session waits for the next MAIL.
void RefuseMessage(SmtpSession& s) {
  DiscardSpool(s);
  s.localList.clear();
  s.remoteList.clear();
  s.originator.clear();
  s.state = SmtpStateGreeted;
}

bool OpenSpool(SmtpSession& s) {
  std::string dir = GetServerSettings()->TempPath;
  // Without a temporary folder the spool would land at the file system root.
  if (dir.empty()) {
    LogSession(s, 1, "***", "Cannot create spool file; No temporary directory configured\r\n");
    return false;
  }
  std::string name;
  platform::UniqueFd fd(CreateTempFile(dir, name, "spl"));
  if (!fd) return false;
  s.spool = std::move(fd);
  s.spoolName = name;
  s.claim = ClaimMessage(name);  // a fresh name: nobody else holds it
  return true;
}

}  // namespace

SmtpDataResult ReceiveMessageData(SmtpSession& s, const char* data, size_t length) {
  SmtpDataResult r;
  auto smtp = GetSmtpSettings();
  const bool limited = (smtp->Flags & SmtpFlagMaxSize) != 0 && smtp->ESMTPMaxMsgSize > 0;

  // The store holds the message as its sender wrote it: the wire's dot
  // doubling is undone here, and the end marker never reaches the spool.
  std::string text;
  text.reserve(length);
  size_t end = 0;
  const bool complete = s.decoder.Feed(data, length, text, end);
  s.dataBytes += static_cast<int64_t>(end);
  r.consumed = end;
  if (end > 0 && GetServerSettings()->LogLevel >= 5) LogSession(s, 5, "<DATA>", std::string(data, end));

  if (limited && s.dataBytes > smtp->ESMTPMaxMsgSize) s.truncated = 1;
  s.hops.Feed(text);
  // Past the limit nothing more is stored: the message is refused at its end.
  if (!s.truncated && !s.spoolFailed && !text.empty()) {
    if (!s.spool && !OpenSpool(s)) s.spoolFailed = true;
    if (!s.spoolFailed && !platform::WriteAll(s.spool.get(), text))
      s.spoolFailed = true;
  }
  if (!complete) return r;

  r.complete = true;
  LogSession(s, 3, ("<BYTES>" + std::to_string(s.dataBytes)).c_str(),
             "Transfer of " + std::to_string(s.dataBytes) + " bytes completed");
  std::string elapsed = ElapsedText(platform::NowMs() - s.dataStartMs);

  if (s.truncated) {
    RefuseMessage(s);
    r.reply = "552 Message size exceeds fixed maximium message size of " +
              std::to_string(smtp->ESMTPMaxMsgSize) + " bytes\r\n";
  } else if (s.hops.count() >= kMaxReceivedFields) {
    // Our own trace field would take it past the limit: it has gone round
    // between servers long enough (RFC 5321 6.3). Refused, the sending
    // server returns it; accepted, it would go round again.
    RefuseMessage(s);
    LogSession(s, 1, "***",
               "Message refused; Too many hops (" + std::to_string(s.hops.count()) + " Received lines)\r\n");
    r.reply = "554 Transaction failed; Too many hops, the message is looping\r\n";
  } else if (!s.spool && !s.spoolFailed) {
    // Nothing was written: the mailboxes and the queue refuse an empty
    // message, so accepting it would answer 250 for mail that never arrives.
    RefuseMessage(s);
    r.reply = "554 Transaction failed; Message is empty\r\n";
  } else {
    bool ok = !s.spoolFailed && CommitAcceptedMessage(s);
    if (!ok) {
      RefuseMessage(s);
      r.reply = "451 Requested action aborted; Message could not be stored\r\n";
    } else {
      s.state = SmtpStateReceived;
      r.reply = "250 " + std::to_string(s.dataBytes) + " bytes received in " + elapsed +
                "; Message accepted for delivery\r\n";
    }
  }
  LogSession(s, 4, "<--", r.reply);
  return r;
}
