#include "mailproc/notices.h"

#include <unistd.h>

#include <cstdio>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "mailproc/auto_submitted.h"
#include "mailproc/delivery.h"
#include "mailproc/delivery_parts.h"
#include "mailproc/hand_on.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/router.h"
#include "platform/clock.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace {

std::string FirstEntry(const char* list) {
  std::string field;
  GetListField(list ? list : "", 0, ';', field);
  return field;
}

// Copies `source` from its current position to its end; a scrambled file
// read from its start is read past its marker and unscrambled.
bool CopyMessageText(int source, int target) {
  bool scrambled = IsScrambledFile(source);
  int64_t pos = Tell(source);
  if (scrambled && pos == 0) SeekTo(source, 1);
  std::string block;
  while (true) {
    if (!ReadUpTo(source, block, 32768)) return false;
    if (block.empty()) return true;
    if (scrambled)
      for (char& c : block) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
    if (!WriteAll(target, block)) return false;
  }
}

void CleanExtraText(std::string& text) {
  size_t seq = text.find("\r\n.\r\n");
  if (seq != std::string::npos) {
    text[seq + 2] = ' ';
    return;
  }
  while (!text.empty() && text.back() == '.') text.pop_back();
}

std::string SubjectLine(int32_t type) {
  switch (type) {
    case NoticeUnknownUser:
    case NoticeUnknownForwarded:
      return "Subject: Message for unknown user\r\n\r\n";
    case NoticeHostUnreachable:
    case NoticeHostUnreachableOriginal:
    case NoticeNoReturn:
    case NoticeNoReturnOriginal:
      return "Subject: Delivery unsuccesful: Host unreachable\r\n\r\n";
    case NoticeDeliveryProblems:
    case NoticeDeliveryProblemsOriginal:
      return "Subject: Delivery unsuccesful: Delivery problems\r\n\r\n";
    case NoticeTooManyRecipients:
      return "Subject: Message with too many recipients\r\n\r\n";
    case NoticeDiskSpace:
      return "Subject: DISKSPACE !!!\r\n\r\n";
    case NoticeMailboxInfo:
      return "Subject: Mailbox Information\r\n\r\n";
    default:
      return std::string();
  }
}

// The body of a notice; `withMessage` tells whether the original follows.
std::string NoticeBody(int32_t type, const std::string& originator, const std::string& address,
                       const std::string& extra, bool& withMessage) {
  withMessage = false;
  const std::string rule = "---------------\r\n";
  switch (type) {
    case NoticeUnknownUser:
      return rule + "The following user address is unknown and was rejected:\r\n --> From: " +
             originator + "\r\n --> To:   " + address + "\r\n";
    case NoticeHostUnreachable:
      return rule + "A message from '" + originator + "' to '" + address +
             "' is undeliverable.\r\n";
    case NoticeHostUnreachableOriginal:
      withMessage = true;
      return rule + "The following message is undeliverable:\r\n\r\n";
    case NoticeDeliveryProblems:
    case NoticeDeliveryProblemsOriginal:
      withMessage = type == NoticeDeliveryProblemsOriginal;
      return rule + "The following address has delivery problems:\r\n  " + address + "\r\n\r\n" +
             extra;
    case NoticeNoReturn:
      return rule + "Cannot create return message to '" + address + "'.\r\n";
    case NoticeNoReturnOriginal:
      withMessage = true;
      return rule + "Cannot create return message for '" + address +
             "'.\r\nThe following message is undeliverable:\r\n\r\n";
    case NoticeTooManyRecipients: {
      withMessage = true;
      std::string body = rule + "The following message contains too many recipients:\r\n --> From: " +
                         originator + "\r\n --> To the following recipients:\r\n";
      size_t p = 0;
      while (p < extra.size()) {
        size_t e = extra.find(' ', p);
        if (e == std::string::npos) e = extra.size();
        std::string token = extra.substr(p, e - p);
        p = e + 1;
        if (token.empty()) continue;
        size_t bar = token.find('|');
        body += "      " + (bar == std::string::npos ? token : token.substr(bar + 1)) + "\r\n";
      }
      return body + "\r\n" + rule + "Original message:\r\n";
    }
    case NoticeDiskSpace: {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "The the minumum free space of %d MB on your server harddrive ist reached !!!\r\n",
                    GetServerSettings()->MinDiskSpace);
      return buf;
    }
    case NoticeUnknownForwarded:
      return rule + "The following user address is unknown and was forward:\r\n --> To:   " +
             address + "\r\n";
    case NoticeMailboxInfo:
      return extra;
    default:
      return std::string();
  }
}

// True when the router took the message and gave up no copy of it (what
// it could not store now it kept): a caller that lets go of something for
// this message must not when it is lost.
bool RouteComposed(TempMessage& msg, Recipients recipients, const char* originator, DeliveryContext* within,
                   bool fromHopLimit = false) {
  msg.Rewind();
  bool routed = false;
  DeliveryContext own;
  DeliveryContext& context = within ? *within : own;
  const HandOnWatch watch(context);
  CallRouter({.depth = fromHopLimit ? 0 : GeneratedMessageDepth(&context),
              .recipients = std::move(recipients),
              .originator = originator,
              .spoolName = msg.name().c_str(),
              .spoolFile = msg.fd(),
              .local = true,
              .fullProcessing = true,
              .ruleFlag = true,
              .remoteFallback = true,
              .origin = MailOrigin::Notice,
              .context = &context},
             &routed);
  return routed && watch.result() == HandOn::Settled;
}

void Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

// A notice its folder or the queue could not take now (`reason`), kept as
// any mail is: handed over to the SMTP service with the write it owes, from
// the null sender. `content` is the notice without the queue file's
// envelope and without the Received line the later write adds.
bool KeepNotice(int32_t type, const NoticeAdministrator& admin, const std::string& orig,
                const std::string& content, bool withMessage, int messageFile, const std::string& reason) {
  const bool queued = type == NoticeUnknownForwarded;
  const std::string recipient = queued ? orig : admin.local + "@" + admin.domain;
  TempMessage msg;
  bool ok = msg.ok();
  if (ok) {
    msg.Write(content);
    if (withMessage && messageFile >= 0) ok = SeekTo(messageFile, 0) && CopyMessageText(messageFile, msg.fd());
    ok = ok && !msg.failed();
  }
  DeferredWrite w;
  w.queue = queued;
  w.local = admin.local;
  w.domain = admin.domain;
  w.keptSince = platform::Now();
  if (queued) {
    w.toValue = orig;
    w.copyRecipient = orig;
  } else {
    w.box = admin.mailbox;
  }
  // The notice's own file: no delivery tracks it.
  ok = ok && HandOverDelivery(nullptr, msg.fd(), w);
  Log(1, ok ? "System notice for <" + recipient + "> could not be written (" + reason +
                  "); kept for a later delivery attempt\r\n"
            : "System notice for <" + recipient + "> could not be written (" + reason +
                  ") nor kept for a later delivery attempt; Notice is lost\r\n");
  return ok;
}

}  // namespace

NoticeAdministrator FindNoticeAdministrator(const char* originator) {
  auto settings = GetServerSettings();
  std::string copy = originator ? originator : "";
  std::string local, domain;
  ParseHeaderAddress(copy, local, domain, nullptr);
  NoticeAdministrator admin;
  DOMAINSTRUCT dom{};
  if (!domain.empty() && TVR_DB_GetDomain(MailDb(), domain.c_str(), &dom)) {
    admin.local = FirstEntry(dom.AdminAlias);
    admin.mailbox = dom.AdminMailbox;
    admin.domain = domain;
  } else {
    admin.local = FirstEntry(settings->AdministratorName.c_str());
    admin.mailbox = settings->AdministratorMailBox;
    admin.domain = settings->HostName;
  }
  return admin;
}

bool WriteSystemNotice(int32_t type, const char* originator, const char* address,
                       std::string* extra, int messageFile) {
  auto settings = GetServerSettings();
  int64_t remembered = -1;
  if (messageFile >= 0) {
    remembered = Tell(messageFile);
    SeekTo(messageFile, 0);
  }
  if (extra) CleanExtraText(*extra);

  std::string orig = originator ? originator : "";
  std::string addr = address ? address : "";
  NoticeAdministrator admin = FindNoticeAdministrator(originator);

  std::string text, sub, ext;
  if (type == NoticeUnknownForwarded) {
    // Queued for the originator: only to the one plain address it is.
    if (ReturnRecipients(orig, "notice").empty()) {
      if (remembered >= 0) SeekTo(messageFile, remembered);
      return false;
    }
    sub = "forward";
    ext = "out";
    // The queue file's envelope: from the null sender, so the notice is
    // never answered or returned (RFC 5321 4.5.5); its text names the
    // administrator.
    text = "To: " + orig + "\r\nFrom: \r\n";
  } else {
    std::string dir;
    if (settings->MailPath.empty() || !MailboxPath(admin.mailbox, dir)) {
      // No later attempt can store it, and it has no sender to go back to.
      Log(1, "System notice for <" + admin.local + "@" + admin.domain +
                 "> cannot be stored; Invalid mailbox directory\r\n");
      if (remembered >= 0) SeekTo(messageFile, remembered);
      return false;
    }
    sub = ForwardSlashes(admin.mailbox);
    size_t b = sub.find_first_not_of('/');
    sub = b == std::string::npos ? std::string() : sub.substr(b);
    ext = "in";
  }

  text += FormatReceivedLine(nullptr, admin.local + "@" + admin.domain);
  std::string content;
  std::string subject = SubjectLine(type);
  bool withMessage = false;
  if (!subject.empty()) {
    if (type == NoticeUnknownForwarded)
      content += "Date: " + std::string(FormatLocalDate()) + "\r\nFrom: " + admin.local + "@" +
                 settings->HostName + "\r\nTo: " + orig + "\r\n";
    else
      content += "From: " + settings->HostName + "\r\nTo: " + admin.local + "@" + admin.domain +
                 "\r\nDate: " + FormatLocalDate() + "\r\n";
    // Type 16 answers the originator about his own message; the others
    // tell an administrator (mailproc/auto_submitted.h).
    content += AutoSubmittedLine(type == NoticeUnknownForwarded ? AutoSubmitted::Replied : AutoSubmitted::Generated);
    content += subject;
    content += NoticeBody(type, orig, addr, extra ? *extra : std::string(), withMessage);
  }
  text += content;
  NewFileResult written = WriteNewMessageFile(
      settings->MailPath, sub, ext, type == NoticeUnknownForwarded,
      [&](int fd, const std::string&, std::string&) {
        if (!WriteAll(fd, text)) return false;
        if (!withMessage || messageFile < 0) return true;
        return SeekTo(messageFile, 0) && CopyMessageText(messageFile, fd);
      },
      // A notice into a flooded mailbox waits only while few threads do:
      // the threads that write notices serve clients too; one it may not
      // wait for is kept for later below.
      nullptr, NameWait::Bounded);
  bool done = written == NewFileResult::Written;
  if (!done)
    done = KeepNotice(type, admin, orig, content, withMessage, messageFile,
                      written == NewFileResult::NoName        ? "The mailbox takes no more messages just now"
                      : written == NewFileResult::CreateFailed ? "Cannot create message file"
                                                               : "Message file could not be written");
  if (remembered >= 0) SeekTo(messageFile, remembered);
  return done;
}

bool ReturnDeliveryProblem(const char* sender, const char* problemAddress, const char* text,
                           int messageFile, bool fromHopLimit, DeliveryContext* within) {
  auto settings = GetServerSettings();
  std::string to = sender ? sender : "";
  // Mail from the null sender is never returned: that is how loops end.
  Recipients back = ReturnRecipients(to, "return");
  if (back.empty()) return false;
  TempMessage msg;
  if (!msg.ok()) return false;
  msg.Write("From: " + settings->AdministratorName + "@" + settings->HostName + "\r\nTo: " + to +
            "\r\nDate: " + FormatLocalDate() + "\r\n" + AutoSubmittedLine(AutoSubmitted::Replied) +
            "Subject: Delivery unsuccesful: Delivery problems\r\n\r\n"
            "---------------\r\nThe following address has delivery problems:\r\n  " +
            std::string(problemAddress ? problemAddress : "") + "\r\n\r\n" +
            std::string(text ? text : ""));
  // A return cut short by a full disk is no return: nothing went back.
  if ((messageFile >= 0 && !CopyMessageText(messageFile, msg.fd())) || msg.failed()) return false;
  // From the null sender (RFC 5321 4.5.5): a return is never answered or
  // returned again.
  return RouteComposed(msg, std::move(back), "", within, fromHopLimit);
}

bool SendDeliveryReceipt(const char* originator, const char* receiptAddress,
                         const char* localRecipient, DeliveryContext* within) {
  auto settings = GetServerSettings();
  std::string to = receiptAddress ? receiptAddress : "";
  Recipients back = ReturnRecipients(to, "receipt");
  if (back.empty()) return false;
  TempMessage msg;
  if (!msg.ok()) return false;
  std::string orig = originator ? originator : "";
  std::string from = AsciiEqualNoCase(orig, "<>") ? settings->HostName : orig;
  msg.Write("From: " + from + "\r\nTo: " + to + "\r\nDate: " + FormatLocalDate() + "\r\n" +
            AutoSubmittedLine(AutoSubmitted::Replied) + "Subject: *** Receipt ***\r\n\r\n*** Receipt ***\r\n\r\nYour message was delivered "
            "to local user <" +
            std::string(localRecipient ? localRecipient : "") + "> on " + settings->HostName +
            ".\r\n\r\n");
  return RouteComposed(msg, std::move(back), orig.c_str(), within);
}

Recipients ReturnRecipients(std::string_view address, const char* what, const char* logPrefix, const char* host) {
  if (address.empty() || address == "<>") return {};
  std::vector<std::string> refused;
  // A bare local part is a sender the SMTP session takes from a local
  // client ("MAIL FROM:<ann>"): mail about its mail goes to that local
  // user, as the router completes the name. Without it, a return owed to
  // such a sender could never be made and its message would stay queued.
  Recipients back = OpenRecipients(address, AddressCount::One, refused, true);
  if (!refused.empty())
    WriteLogLine(1, 0, host, nullptr, "***",
                 ("No " + std::string(what) + " sent to <" + PrintableLogText(std::string(address)) +
                  ">; it is no plain mail address\r\n")
                     .c_str(),
                 -1, logPrefix, nullptr, false);
  return back;
}
