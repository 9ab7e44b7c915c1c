/*
 * Stores a message for one remote recipient as a queue file and reads such a file's envelope back.
 * WriteOutgoingQueueFile checks its texts for line breaks, builds the head, then hands
 * WriteNewMessageFile a callback that writes head and body and picks the extension.
 * ReadQueueEnvelope takes the same lines apart in the same order, so a change to the head has to
 * be made on both sides. Whether a file is scrambled is told by its first byte, not by the current
 * setting.
 */
#include "mailproc/queuefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/delivery_internal.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/router.h"

using namespace mailproc_internal;

namespace {

// ReadQueueEnvelope matches this exactly, case and trailing blank included; changing it would make
// files already queued read as having no Origin line.
constexpr const char* kOriginField = "Origin: ";

// The origin of a file without an Origin line, from the Received line that
// follows its From line (`rest`): written with the peer it came from only
// for mail of an SMTP client.
MailOrigin OriginOfOlderFile(std::string_view rest) {
  return AsciiStartsWithNoCase(rest, "Received: from ") ? MailOrigin::Outside : MailOrigin::ServerMade;
}

// The reader splits the value at its first blank, and a line break would start another envelope
// line, so a postedBy holding a blank or control character is replaced: "ann lee" is stored as
// "<>". The unsigned cast lets bytes from 0x80 up count as part of a word.
std::string OriginLine(const QueuedFrom& from) {
  std::string line = kOriginField;
  line += MailOriginName(from.origin);
  if (!from.postedBy.empty()) {
    const bool word = std::none_of(from.postedBy.begin(), from.postedBy.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
    line += " " + (word ? from.postedBy : std::string("<>"));
  }
  return line + "\r\n";
}

// A short write counts as a failure too, so the caller never goes on after half a head.
bool WriteText(int fd, const std::string& text, bool scramble) {
  int32_t written = 0;
  return WriteFileScrambled(fd, text.data(), static_cast<int32_t>(text.size()), &written,
                            scramble) &&
         written == static_cast<int32_t>(text.size());
}

// pread leaves the descriptor's position alone. An empty file is a success with `out` empty; only
// a read error gives false.
bool ReadHead(int fd, std::string& out, size_t limit) {
  out.clear();
  char buf[1024];
  size_t want = limit < sizeof buf ? limit : sizeof buf;
  ssize_t n;
  do {
    n = ::pread(fd, buf, want, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

QueuedFrom QueuedFromRequest(const RouteRequest& request) {
  return {request.origin, request.postedBy ? request.postedBy : ""};
}

// Dots are refused only as the whole name: without a separator, "a..b" cannot climb out of the
// folder. A 0 byte would end the path early in a system call.
bool IsSafeRouteFolderName(const std::string& routeName) {
  if (routeName.empty() || routeName == "." || routeName == "..") return false;
  for (char c : routeName)
    if (c == '/' || c == '\\' || c == 0 || c == '\r' || c == '\n') return false;
  return true;
}

int WriteOutgoingQueueFile(const std::string& routeName, const std::string& toValue,
                           const char* originator, const QueuedFrom& from, const std::string& receivedLocal,
                           const std::string& receivedDomain, const char* peer, int spoolFile,
                           const std::string& copyRecipient, bool rewriteTo,
                           const char* envelopeRecipient, std::string* name,
                           const std::string* receivedLine) {
  if (name) name->clear();
  if (spoolFile < 0) return -1;
  // The envelope lines are read back line by line: a line break inside them
  // would let one recipient's text forge another envelope.
  for (const std::string* s : {&toValue, &routeName})
    if (s->find_first_of("\r\n") != std::string::npos) return -1;
  std::string orig = originator ? originator : "";
  if (orig.find_first_of("\r\n") != std::string::npos) return -1;

  auto settings = GetServerSettings();
  // Without a mail folder the queue would be written below the file system
  // root (or the working directory): refuse, so the caller keeps the message.
  if (settings->MailPath.empty()) {
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***",
                 "Cannot create queue file; No mail directory configured\r\n", -1, "s", nullptr,
                 false);
    return -1;
  }
  std::string sub = "forward";
  if (!routeName.empty()) {
    if (!IsSafeRouteFolderName(routeName)) return -1;
    sub += "/" + routeName;
  }
  const bool scramble = (settings->Flags & SysFlagScrambleMessages) != 0;
  // The first line break must be the second to last byte, so the given line cannot bring a further
  // header line: in "abc\r\n" it is at 3, which is size 5 minus 2.
  if (receivedLine && receivedLine->find_first_of("\r\n") != receivedLine->size() - 2) return -1;
  const std::string head = "To: " + toValue + "\r\nFrom: " + orig + "\r\n" + OriginLine(from) +
                           (receivedLine ? *receivedLine : FormatReceivedLine(peer, receivedLocal + "@" + receivedDomain));
  int priority = -1;
  std::string receiptTo;
  std::string finalName;
  NewFileResult written = WriteNewMessageFile(
      settings->MailPath, sub, "out", true,
      [&](int fd, const std::string& idName, std::string& ext) {
        // The marker byte goes out plain, because the reader tests it before it unscrambles
        // anything. The spool file is rewound so that the copy starts at the message's first byte,
        // wherever an earlier read left the position.
        if ((scramble && !WriteAll(fd, "\0", 1)) || !WriteText(fd, head, scramble)) return false;
        ::lseek(spoolFile, 0, SEEK_SET);
        priority = CopyMessageBodyHoldingReceipt(spoolFile, fd, orig.c_str(), copyRecipient.c_str(),
                                                 MessageIdOfFileName(idName.c_str()), rewriteTo,
                                                 envelopeRecipient,
                                                 receiptTo);
        if (priority < 0) return false;
        // The class is the extension's last character; a route queue has one class.
        if (routeName.empty() && priority == 1) ext = "ou+";
        if (routeName.empty() && priority == 2) ext = "ou-";
        return true;
      },
      &finalName);
  if (written != NewFileResult::Written) return -1;
  // Reached only when the queue file is in place, so a failed attempt, which the caller may
  // repeat, sends no receipt.
  SendReceiptFor(receiptTo, copyRecipient.c_str());
  if (name) *name = finalName;
  return routeName.empty() ? priority : 0;
}

// Fields are filled as the parse goes on, so a nonzero result can leave some of them set (2 leaves
// target and recipient); rely on the envelope only after 0.
int ReadQueueEnvelope(int file, QueueEnvelope& envelope) {
  envelope = QueueEnvelope();
  std::string raw;
  if (!ReadHead(file, raw, 1023)) return 3;
  size_t base = 0;
  // The marker is removed from `raw`, so later positions are one short of the file's; `base` makes
  // up for that in messageOffset.
  if (!raw.empty() && raw[0] == 0) {
    envelope.scrambled = true;
    raw.erase(0, 1);
    base = 1;
    for (char& c : raw) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  }
  size_t p = raw.find_first_not_of(" \r\n");
  if (p == std::string::npos || !AsciiStartsWithNoCase(std::string_view(raw).substr(p), "To:"))
    return 1;
  p += 3;
  while (p < raw.size() && raw[p] == ' ') ++p;
  size_t e = raw.find("\r\n", p);
  // No line end within the bytes read means the line is cut off, and a shortened address must not
  // be used.
  if (e == std::string::npos) return 3;
  std::string to = raw.substr(p, e - p);
  // "a@b|c@d" gives target "a@b" and recipient "c@d"; without a bar both are the whole text.
  size_t bar = to.find('|');
  envelope.target = bar == std::string::npos ? to : to.substr(0, bar);
  envelope.recipient = bar == std::string::npos ? to : to.substr(bar + 1);
  // The last "@" divides the target. "bob@" has it at 3 with size 4, so the domain is empty and
  // the result is 2.
  size_t at = envelope.target.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= envelope.target.size()) return 2;

  p = raw.find_first_not_of(" \r\n", e);
  if (p == std::string::npos || !AsciiStartsWithNoCase(std::string_view(raw).substr(p), "From:"))
    return 3;
  // Blanks and "<" are skipped here and ">" is stripped below, so "From: <>" yields an empty
  // originator, which is accepted.
  p += 5;
  while (p < raw.size() && (raw[p] == ' ' || raw[p] == '<')) ++p;
  e = raw.find("\r\n", p);
  if (e == std::string::npos) return 3;
  std::string from = raw.substr(p, e - p);
  while (!from.empty() && from.back() == '>') from.pop_back();
  envelope.originator = from;
  size_t m = e;
  while (m < raw.size() && (raw[m] == '\r' || raw[m] == '\n')) ++m;
  // The Origin line: no writer ever put another line of that name after
  // the From line. One that names no origin this version knows is mail the
  // server made: it acts for nobody.
  const std::string_view rest = std::string_view(raw).substr(m);
  const size_t end = rest.find("\r\n");
  if (rest.compare(0, std::strlen(kOriginField), kOriginField) == 0 && end != std::string_view::npos) {
    const std::string value(rest.substr(std::strlen(kOriginField), end - std::strlen(kOriginField)));
    const size_t blank = value.find(' ');
    // Without a blank, substr takes the whole value as the origin's name and postedBy stays empty.
    if (!ParseMailOrigin(value.substr(0, blank), envelope.from.origin)) envelope.from.origin = MailOrigin::ServerMade;
    if (blank != std::string::npos) envelope.from.postedBy = value.substr(blank + 1);
    m += end + 2;
  } else {
    envelope.from.origin = OriginOfOlderFile(rest);
  }
  // With "To: a@b\r\n" (9 bytes), "From: c@d\r\n" (11) and no Origin line this is 20, or 21 in a
  // scrambled file. An Origin line is stepped over, which keeps it out of what is sent on.
  envelope.messageOffset = static_cast<int64_t>(m + base);
  return 0;
}
