#include "mailproc/delivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/records.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "mailproc/delivery_internal.h"
#include "mailproc/maildb.h"
#include "mailproc/mailbox_claims.h"
#include "mailproc/mailbox_size.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/notices.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace {

constexpr size_t kBlock = 31999;

// The fixed part of the lines a delivery adds to a message (Received:,
// Date:, X-Envelope-To:, Message-Id:, this host named twice) beside the
// addresses it repeats.
constexpr int64_t kDeliveryLinesRoom = 1024;

void SplitAddress(const char* text, std::string& local, std::string& domain) {
  std::string copy = text ? text : "";
  ParseHeaderAddress(copy, local, domain, nullptr);
}

std::string AddressForm(const std::string& local, const std::string& domain,
                        const char* whole) {
  if (!domain.empty()) return local + "@" + domain;
  return local.empty() && whole ? std::string(whole) : local;
}

// Priority of one header field by the ";"-separated prefix lists (an empty
// entry ends a list): 1 high, 2 low, 0 none.
int FieldPriority(const std::string& field, const std::string& high, const std::string& low) {
  auto matches = [&](const std::string& list) {
    size_t p = 0;
    while (p <= list.size()) {
      size_t e = list.find(';', p);
      if (e == std::string::npos) e = list.size();
      if (e == p) return false;
      if (AsciiStartsWithNoCase(field, std::string_view(list).substr(p, e - p))) return true;
      p = e + 1;
    }
    return false;
  };
  if (matches(high)) return 1;
  if (matches(low)) return 2;
  return 0;
}

// Reads the source from `offset` (after the marker byte of a scrambled
// file) and unscrambles what it read.
bool ReadSource(int fd, int64_t base, int64_t offset, size_t size, bool scrambled,
                std::string& out) {
  if (!SeekTo(fd, base + offset)) return false;
  if (!ReadUpTo(fd, out, size)) return false;
  if (scrambled)
    for (char& c : out) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  return true;
}

}  // namespace

std::string FormatReceivedLine(const char* peer, const std::string& recipient, const char* version) {
  const std::string by = "by " + GetServerSettings()->HostName + " with TAVRIN-SMTP/POP3/IMAP4-Server (v" + version +
                         " " + kReleaseTag + ")";
  const std::string forDate = "for <" + recipient + ">; " + FormatLocalDate() + "\r\n";
  if (peer && *peer) return std::string("Received: from ") + peer + "\r\n          " + by + "\r\n          " + forDate;
  return "Received: " + by + " " + forDate;
}

namespace mailproc_internal {

std::string MessageIdOfFileName(const char* fileName) {
  std::string baseName = fileName ? fileName : "";
  size_t slash = baseName.find_last_of("/\\");
  if (slash != std::string::npos) baseName.erase(0, slash + 1);
  size_t dot = baseName.find('.');
  if (dot != std::string::npos) baseName.resize(dot);
  return baseName;
}

std::string NewMailboxMessageId(const std::string& mailbox) {
  // The clock in milliseconds, the process and its count of identifiers
  // already tell messages apart on this host; the mailbox makes it plain
  // to anyone reading it, and keeps ids of two mailboxes apart even when
  // the clock is set back.
  static std::atomic<uint64_t> counter{0};
  std::string id = std::to_string(platform::NowMs()) + "." + std::to_string(::getpid()) + "." +
                   std::to_string(counter.fetch_add(1)) + ".";
  for (char c : mailbox)
    id += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ? c : '-';
  while (!id.empty() && id.back() == '.') id.pop_back();
  return id;
}

int CopyMessageBodyHoldingReceipt(int source, int target, const char* originator,
                                  const char* recipient, const std::string& messageIdLeft, bool rewriteTo,
                                  const char* envelopeRecipient, std::string& receiptTo) {
  receiptTo.clear();
  auto settings = GetServerSettings();
  auto smtp = GetSmtpSettings();
  const bool scramble = (settings->Flags & SysFlagScrambleMessages) != 0;
  bool writeFailed = false;
  // What is put goes out in blocks: a write for each header field would
  // cost a system call each.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    int32_t written = 0;
    if (!WriteFileScrambled(target, pending.data(), static_cast<int32_t>(pending.size()), &written,
                            scramble) ||
        written != static_cast<int32_t>(pending.size()))
      writeFailed = true;
    pending.clear();
  };
  auto put = [&](const std::string& text) {
    pending += text;
    if (pending.size() >= kBlock) flush();
  };

  // A message that was stored scrambled (a mailbox file being forwarded)
  // is read through the transform, past its marker byte.
  const bool scrambledSource = IsScrambledFile(source);
  const int64_t base = scrambledSource ? 1 : 0;
  std::string block;
  if (!ReadSource(source, base, 0, kBlock, scrambledSource, block) || block.empty()) return -1;

  size_t headerEnd = block.find("\r\n\r\n");
  size_t bodyStart = 0;
  bool found = true;
  if (headerEnd != std::string::npos) {
    bodyStart = headerEnd + 2;
  } else if ((headerEnd = block.find("\n\n")) != std::string::npos) {
    bodyStart = headerEnd;
  } else {
    found = false;
  }

  std::string recipLocal, recipDomain;
  SplitAddress(recipient, recipLocal, recipDomain);

  bool hasDate = false, hasFrom = false, hasTo = false, hasMessageId = false, hasReplyTo = false;
  bool wantsReceipt = false;
  std::string receiptAddress;
  int priority = 0;
  bool priorityDecided = false;

  if (found) {
    size_t p = 0;
    while (p < headerEnd) {
      size_t fieldStart = p;
      size_t e;
      while (true) {
        e = block.find('\n', p);
        if (e == std::string::npos || e >= headerEnd) {
          e = headerEnd;
          p = headerEnd;
          break;
        }
        p = e + 1;
        if (p < headerEnd && (block[p] == ' ' || block[p] == '\t')) continue;
        break;
      }
      std::string field = block.substr(fieldStart, e - fieldStart);
      if (!field.empty() && field.back() == '\r') field.pop_back();

      if (AsciiStartsWithNoCase(field, "Date:")) {
        hasDate = true;
      } else if (AsciiStartsWithNoCase(field, "From:")) {
        hasFrom = true;
      } else if (AsciiStartsWithNoCase(field, "To:")) {
        hasTo = true;
      } else if (AsciiStartsWithNoCase(field, "Message-Id:")) {
        hasMessageId = true;
      } else if (AsciiStartsWithNoCase(field, "Reply-To:")) {
        hasReplyTo = true;
      } else if (AsciiStartsWithNoCase(field, "Return-Receipt-To:")) {
        wantsReceipt = true;
        std::string value = field.substr(18);
        size_t b = value.find_first_not_of(' ');
        value = b == std::string::npos ? std::string() : value.substr(b);
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\r' || value.back() == '\n'))
          value.pop_back();
        ParseListAddress(value.data(), receiptAddress);
      } else if (!priorityDecided) {
        int prio = FieldPriority(field, settings->PriorityHigh, settings->PriorityLow);
        if (prio != 0) {
          priority = prio;
          priorityDecided = true;
        }
      }

      if (rewriteTo && AsciiStartsWithNoCase(field, "To:"))
        field = recipDomain.empty() ? "To: <" + recipLocal + ">"
                                    : "To: <" + recipLocal + "@" + recipDomain + ">";
      if (!field.empty()) put(field + "\r\n");
    }
  }

  std::string date = FormatLocalDate();
  std::string origLocal, origDomain;
  SplitAddress(originator, origLocal, origDomain);
  std::string origText = AddressForm(origLocal, origDomain, originator);
  if (!hasDate) put("Date: " + date + "\r\n");
  if (!hasFrom) put("From: " + origText + "\r\n");
  if (!hasTo) {
    std::string envLocal = recipLocal, envDomain = recipDomain;
    if (envelopeRecipient && *envelopeRecipient)
      SplitAddress(envelopeRecipient, envLocal, envDomain);
    put(envDomain.empty() ? "X-Envelope-To: <" + envLocal + ">\r\n"
                          : "X-Envelope-To: <" + envLocal + "@" + envDomain + ">\r\n");
  }
  if (!hasMessageId) put("Message-Id: <" + messageIdLeft + "@" + settings->HostName + ">\r\n");
  if (!hasReplyTo && (smtp->Flags & SmtpFlagReplyTo)) put("Reply-To: " + origText + "\r\n");
  if (!found) put("\r\n");

  // The body, block by block, as the sender wrote it: the store holds no
  // wire encoding (no end-of-data line, no doubled dots), so a line of a
  // lone "." is text like any other.
  int64_t offset = static_cast<int64_t>(bodyStart);
  bool first = true;
  while (true) {
    if (!ReadSource(source, base, offset, kBlock, scrambledSource, block)) return -1;
    if (block.empty()) break;
    offset += static_cast<int64_t>(block.size());
    if (first && block.compare(0, 2, "\n\n") == 0)
      put("\r\n" + block.substr(2));
    else
      put(block);
    first = false;
    if (writeFailed) return -1;
  }
  flush();
  if (writeFailed) return -1;
  if (wantsReceipt && (smtp->Flags & SmtpFlagReceipts)) receiptTo = receiptAddress;
  return priority;
}

void SendReceiptFor(const std::string& receiptTo, const char* recipient, DeliveryContext* within) {
  if (receiptTo.empty()) return;
  std::string local, domain;
  SplitAddress(recipient, local, domain);
  DOMAINSTRUCT dom{};
  if (TVR_DB_GetDomain(MailDb(), domain.c_str(), &dom) && !SendDeliveryReceipt("<>", receiptTo.c_str(), recipient, within)) {
    // A receipt is no copy of the message: one that could not be made is
    // not made later, and the log says so.
    const std::string text = "Receipt for <" + std::string(recipient) + "> could not be sent to <" + receiptTo + ">\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
  }
}

}  // namespace mailproc_internal

int CopyMessageBody(int source, int target, const char* originator, const char* recipient,
                    const char* targetName, bool rewriteTo, const char* envelopeRecipient) {
  std::string receiptTo;
  int priority = CopyMessageBodyHoldingReceipt(source, target, originator, recipient,
                                               MessageIdOfFileName(targetName),
                                               rewriteTo, envelopeRecipient, receiptTo);
  if (priority >= 0) SendReceiptFor(receiptTo, recipient);
  return priority;
}

int FreeMailboxNamesOf(const std::string& mailbox, int atMost) {
  std::string dir;
  if (GetServerSettings()->MailPath.empty() || !MailboxPath(mailbox, dir)) return atMost;
  return FreeMailboxNames(dir, atMost);
}

bool StoreLocalMessage(const char* mailbox, const char* local, const char* domain,
                       const char* originator, int messageFile, bool rewriteTo,
                       std::string* fileName, int32_t limitKb, const char* peer,
                       const char* envelopeRecipient) {
  // Its callers (a program alias's copy) run on threads that others' mail
  // needs: a flooded mailbox is waited for only within the bounds.
  return StoreLocalMessageResult(mailbox, local, domain, originator, messageFile, rewriteTo,
                                 fileName, limitKb, peer, envelopeRecipient, NameWait::Bounded) ==
         LocalStoreResult::Stored;
}

LocalStoreResult StoreLocalMessageResult(const char* mailbox, const char* local,
                                         const char* domain, const char* originator,
                                         int messageFile, bool rewriteTo, std::string* fileName,
                                         int32_t limitKb, const char* peer,
                                         const char* envelopeRecipient, NameWait wait, std::string* why,
                                         bool logFailure, DeliveryContext* within) {
  auto settings = GetServerSettings();
  std::string box = mailbox ? mailbox : "";
  std::string localPart = local ? local : "";
  std::string domainPart = domain ? domain : "";
  std::string own = localPart + "@" + domainPart;
  if (fileName) fileName->clear();
  if (why) why->clear();
  // Every store that leaves nothing names its recipient and its reason in
  // the log (a failure that may pass only when the caller logs it so);
  // `why` gets the same line.
  auto nothingStored = [&](int32_t level, const std::string& reason, bool mayPass = false) {
    const std::string text = "Cannot save message file for local user " + own + "; " + reason + "\r\n";
    if (logFailure || !mayPass)
      WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
    if (why) *why = text;
    return text;
  };
  // What no later attempt can store goes back to its sender with the
  // reason, as a message over the limit does: a store that only logged it
  // lost mail the client had been answered 250 for.
  // False when a return owed to a sender could not be made now (no
  // temporary file, the hop limit): the copy is then kept for a later
  // attempt, which returns it. A message from the null sender has nobody
  // to go back to; the log line names its recipient.
  auto giveBack = [&](const std::string& text) {
    const std::string sender = originator ? originator : "";
    // The original goes back in full, not from wherever the last reader left it.
    SeekTo(messageFile, 0);
    return sender.empty() || sender == "<>" ||
           ReturnDeliveryProblem(sender.c_str(), own.c_str(), text.c_str(), messageFile, false, within);
  };

  // Without a mail folder every mailbox would land at the file system root.
  if (settings->MailPath.empty()) {
    nothingStored(1, "No mail directory configured", true);
    return LocalStoreResult::Failed;
  }

  std::string dir;
  if (!MailboxPath(box, dir)) {
    if (!giveBack(nothingStored(1, "Invalid mailbox directory"))) return LocalStoreResult::Failed;
    return LocalStoreResult::Refused;
  }

  // The room a limited mailbox gives this message is claimed, beside every
  // other writer's, until the message is stored or given up
  // (mailproc/mailbox_claims.h).
  mailbox_claims::Claim claimed;
  if (limitKb > 0 && !AsciiEqualNoCase(originator ? originator : "", own)) {
    const int64_t message = std::max<int64_t>(FileSize(messageFile), 0);
    // The message is weighed as it came; what the others are kept from is
    // what it will take with the lines its delivery adds.
    const int64_t added = kDeliveryLinesRoom + 2 * static_cast<int64_t>(own.size()) +
                          static_cast<int64_t>(std::strlen(peer ? peer : "")) +
                          static_cast<int64_t>(std::strlen(envelopeRecipient ? envelopeRecipient : ""));
    const mailbox_claims::Verdict verdict = mailbox_claims::ClaimRoom(
        {mailbox_size::MailboxOfDelivery(box, dir), static_cast<int64_t>(limitKb) * 1024, message, message + added},
        claimed);
    // A limit that could not be checked neither admits the message over it
    // nor returns it for good: it is tried again later.
    if (verdict == mailbox_claims::Verdict::Unknown) {
      nothingStored(1, "The mailbox size cannot be read", true);
      return LocalStoreResult::Failed;
    }
    if (verdict == mailbox_claims::Verdict::OverLimit) {
      if (!giveBack(nothingStored(3, "The max. mailbox size is reached"))) return LocalStoreResult::Failed;
      return LocalStoreResult::Returned;
    }
  }

  // An empty message has nothing to store, now or later.
  if (FileSize(messageFile) == 0) {
    if (!giveBack(nothingStored(1, "Message is empty"))) return LocalStoreResult::Failed;
    return LocalStoreResult::Refused;
  }

  // The mailbox below MailPath, as a relative name (MailboxPath checked it).
  std::string sub = ForwardSlashes(box);
  size_t b = sub.find_first_not_of('/');
  sub = b == std::string::npos ? std::string() : sub.substr(b);

  const bool scramble = (settings->Flags & SysFlagScrambleMessages) != 0;
  std::string forLocal = localPart, forDomain = domainPart;
  if (envelopeRecipient && *envelopeRecipient) SplitAddress(envelopeRecipient, forLocal, forDomain);
  std::string receiptTo;
  std::string stored;
  const std::string messageId = NewMailboxMessageId(sub);
  // A limited mailbox's size is kept up to date with this message.
  int64_t storedBytes = 0;
  PlacedInFolder placed;
  if (limitKb > 0)
    placed = [&](const struct stat& before, const struct stat& after) {
      mailbox_size::Added(dir, before, after, storedBytes);
    };
  NewFileResult written = WriteNewMessageFile(
      settings->MailPath, sub, "in", false,
      [&](int fd, const std::string&, std::string&) {
        std::string received = FormatReceivedLine(peer, forLocal + "@" + forDomain);
        int32_t n = 0;
        return (!scramble || WriteAll(fd, "\0", 1)) &&
               WriteFileScrambled(fd, received.data(), static_cast<int32_t>(received.size()), &n,
                                  scramble) &&
               n == static_cast<int32_t>(received.size()) &&
               CopyMessageBodyHoldingReceipt(messageFile, fd, originator, own.c_str(), messageId,
                                             rewriteTo, envelopeRecipient, receiptTo) >= 0 &&
               (limitKb <= 0 || (storedBytes = ::lseek(fd, 0, SEEK_CUR)) >= 0);
      },
      &stored, wait, nullptr, placed);
  if (written == NewFileResult::NoName) {
    nothingStored(3, "The mailbox takes no more messages just now", true);
    return LocalStoreResult::NoName;
  }
  if (written != NewFileResult::Written) {
    nothingStored(1,
                  written == NewFileResult::CreateFailed ? "Cannot create message file"
                                                         : "Message file could not be written",
                  true);
    return LocalStoreResult::Failed;
  }
  claimed.Release();  // stored: the mailbox's size holds it now
  SendReceiptFor(receiptTo, own.c_str(), within);
  if (fileName) *fileName = stored;
  return LocalStoreResult::Stored;
}
