#include "mailproc/pending_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/format_text.h"
#include "mailproc/recipient_codec.h"
#include "platform/clock.h"
#include "platform/file_holds.h"

namespace {

constexpr const char* kEnvelopeMagic = "TAVRIN-SMTP-ENVELOPE 1";
constexpr const char* kStateStart = "state";
constexpr const char* kStateEnd = "state-end";
// A block that adds to the state before it: deferred writes and done parts.
constexpr const char* kStateMore = "state-more";

std::string Text(const char* s) { return s ? s : ""; }

void AddField(std::string& text, const char* key, const std::string& value) {
  std::string v = value;
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  text += key;
  text += ' ';
  text += v;
  text += '\n';
}

// The name of the line at `at` for a log line: its field's name, when it
// begins with one.
std::string LineName(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && end - at < 16 && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
  const bool named = end > at && (end == text.size() || text[end] == ' ');
  return named ? "line \"" + text.substr(at, end - at) + "\"" : "last line";
}

std::string DirectoryOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

DeferredWrite DeferredFor(const RouteRequest& c, bool queue, const std::string& box, const std::string& local,
                          const std::string& domain) {
  DeferredWrite w;
  w.queue = queue;
  w.box = box;
  w.local = local;
  w.domain = domain;
  w.originator = Text(c.originator);
  w.peer = Text(c.peer);
  w.envelopeRecipient = Text(c.envelopeRecipient);
  w.rewriteTo = c.rewriteTo;
  w.keptSince = platform::Now();
  w.origin = c.origin;
  if (c.postedBy && w.originator != c.postedBy) w.postedBy = c.postedBy;
  return w;
}

DeferredWrite DeferredRouting(const RouteRequest& c, const Recipients& recipients) {
  DeferredWrite w = DeferredFor(c, false, "", "", "");
  w.route = true;
  w.routeLocal = c.local;
  w.routeRules = c.ruleFlag;
  w.routeFull = c.fullProcessing;
  w.toValue = EncodeRecipients(recipients);
  return w;
}

MailOrigin OriginOfUnnamedWrite(const DeferredWrite& w) {
  if (!w.copySteps.empty()) return MailOrigin::ListCopy;
  if (!w.peer.empty()) return MailOrigin::Outside;
  if (w.route && w.routeLocal && w.routeFull && !w.routeRules) return MailOrigin::WebMail;
  return MailOrigin::ServerMade;
}

namespace {

// Kind, eight texts, the limit and the To flag; then a copy's steps, if any.
constexpr size_t kDeferredFields = 11;

std::string Field(const std::string& text) {
  std::string v = text;
  for (char& ch : v)
    if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
  return v;
}

}  // namespace

// Fields separated by tabs; a tab or line break inside a field (which no
// address or mailbox name holds) becomes a blank. The kind carries the
// time it was kept since after a "/" (none when not known). The message's
// origin is a last field of its own, after a "+", and whose post a list's
// copy carries one after it, after a "=" (none when it is its
// originator's); both ahead of a copy's steps, none of which begins so.
// The origin is always written, "+server" too: a write without one was
// kept by an older version (OriginOfUnnamedWrite).
std::string EncodeDeferredWrite(const DeferredWrite& w) {
  std::string out = w.route ? "route" : w.queue ? "queue" : "mailbox";
  if (w.route) out += std::string(w.routeLocal ? "L" : "") + (w.routeRules ? "R" : "") + (w.routeFull ? "F" : "");
  if (w.keptSince > 0) out += "/" + std::to_string(w.keptSince);
  for (const std::string* f : {&w.box, &w.local, &w.domain, &w.originator, &w.peer,
                               &w.envelopeRecipient, &w.toValue, &w.copyRecipient})
    out += '\t' + Field(*f);
  out += '\t' + std::to_string(w.limitKb) + '\t' + (w.rewriteTo ? "1" : "0");
  out += std::string("\t+") + MailOriginName(w.origin);
  if (!w.postedBy.empty()) out += "\t=" + Field(w.postedBy);
  for (const std::string& step : w.copySteps) out += '\t' + Field(step);
  return out;
}

bool DecodeDeferredWrite(const std::string& text, DeferredWrite& w) {
  std::vector<std::string> f;
  size_t p = 0;
  while (true) {
    size_t e = text.find('\t', p);
    f.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  // A time that is no number is not known: the write is kept all the same.
  const size_t slash = f[0].find('/');
  const std::string kind = f[0].substr(0, slash);
  // An origin it does not know is mail the server made: the write is kept
  // all the same, and acts for nobody.
  MailOrigin origin = MailOrigin::ServerMade;
  bool named = false;
  size_t steps = kDeferredFields;
  std::string postedBy;
  if (f.size() > kDeferredFields && !f[kDeferredFields].empty() && f[kDeferredFields][0] == '+') {
    if (!ParseMailOrigin(f[kDeferredFields].substr(1), origin)) origin = MailOrigin::ServerMade;
    named = true;
    ++steps;
    if (f.size() > steps && !f[steps].empty() && f[steps][0] == '=') postedBy = f[steps++].substr(1);
  }
  int64_t since = 0;
  if (slash != std::string::npos) {
    const std::string digits = f[0].substr(slash + 1);
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (!digits.empty() && end && *end == 0 && value > 0) since = value;
  }
  const bool route = kind.rfind("route", 0) == 0 && kind.find_first_not_of("LRF", 5) == std::string::npos;
  if (f.size() < kDeferredFields || (kind != "queue" && kind != "mailbox" && !route)) return false;
  w = DeferredWrite();
  w.queue = kind == "queue";
  w.route = route;
  w.routeLocal = route && kind.find('L', 5) != std::string::npos;
  w.routeRules = route && kind.find('R', 5) != std::string::npos;
  w.routeFull = route && kind.find('F', 5) != std::string::npos;
  w.keptSince = since;
  w.origin = origin;
  w.postedBy = postedBy;
  w.box = f[1];
  w.local = f[2];
  w.domain = f[3];
  w.originator = f[4];
  w.peer = f[5];
  w.envelopeRecipient = f[6];
  w.toValue = f[7];
  w.copyRecipient = f[8];
  char* end = nullptr;
  long limit = std::strtol(f[9].c_str(), &end, 10);
  if (end == f[9].c_str() || *end != 0 || (f[10] != "0" && f[10] != "1")) return false;
  w.limitKb = static_cast<int32_t>(limit);
  w.rewriteTo = f[10] == "1";
  w.copySteps.assign(f.begin() + static_cast<std::ptrdiff_t>(steps), f.end());
  if (!named) w.origin = OriginOfUnnamedWrite(w);
  Recipients owed;
  return !w.route || DecodeRecipients(w.toValue, owed);
}

std::string PendingStateText(const PendingEnvelope& e) {
  std::string text;
  AddField(text, "local", EncodeRecipients(e.localList));
  AddField(text, "remote", EncodeRecipients(e.remoteList));
  for (const std::string& write : e.deferredWrites) AddField(text, "deferred", write);
  for (const std::string& part : e.doneParts) AddField(text, "done", part);
  return text;
}

std::string PendingEnvelopeText(const PendingEnvelope& e) {
  std::string text = std::string(kEnvelopeMagic) + "\n";
  AddField(text, "originator", e.originator);
  AddField(text, "peer", e.peer);
  AddField(text, "recipient", e.recipient);
  AddField(text, "client", e.client);
  if (!e.replaces.empty()) AddField(text, "replaces", e.replaces);
  if (e.size >= 0) AddField(text, "size", std::to_string(e.size));
  // What is owed goes into a first block: its end line is the proof that
  // the envelope's own lines and what it owes were read whole.
  return text + kStateStart + "\n" + PendingStateText(e) + kStateEnd + "\n";
}

bool ParsePendingEnvelope(const std::string& text, PendingEnvelope& e, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (text.empty()) return fail("it is empty");
  // Only lines with their end count: what follows the last line end is a
  // line a cut or a power cut left unfinished.
  std::vector<std::string_view> lines;
  size_t cutAt = std::string::npos;
  for (size_t pos = 0; pos < text.size();) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) {
      cutAt = pos;
      break;
    }
    lines.emplace_back(text.data() + pos, eol - pos);
    pos = eol + 1;
  }
  if (lines.empty() || lines[0] != kEnvelopeMagic)
    return fail(std::string("it does not begin with the line \"") + kEnvelopeMagic + "\"");
  e = PendingEnvelope();
  // What is owed as it stands, read through the codec once the last
  // complete block is known.
  struct Owed {
    std::string local, remote;
    std::vector<std::string> deferredWrites, doneParts;
  } owed;
  // The envelope's own lines come first, each a field; the first line that
  // is none (a block's start, the line end an append begins with, bytes a
  // power cut left as zeros) ends them. Written now, they end with the
  // first block, which holds what the message owes; an envelope of an
  // earlier version holds that among its own lines (up to "remote").
  size_t i = 1;
  bool ownRemote = false;
  bool sized = false;
  std::string sizeText;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line.find('\0') != std::string_view::npos || line == kStateStart || line == kStateMore ||
        line == kStateEnd)
      break;
    const size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp);
    const std::string value(sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1));
    if (key == "originator") e.originator = value;
    else if (key == "peer") e.peer = value;
    else if (key == "recipient") e.recipient = value;
    else if (key == "client") e.client = value;
    else if (key == "replaces") e.replaces = value;
    else if (key == "size") sizeText = value, sized = true;
    else if (key == "local") owed.local = value;
    else if (key == "remote") owed.remote = value, ownRemote = true;
    else if (key == "deferred") owed.deferredWrites.push_back(value);
    else if (key == "done") owed.doneParts.push_back(value);
  }
  if (i == lines.size() && cutAt != std::string::npos) return fail("its " + LineName(text, cutAt) + " is cut short");
  bool inBlock = false, adding = false, firstBlock = false, firstBlockWhole = false;
  Owed block;
  for (size_t b = i; b < lines.size(); ++b) {
    const std::string_view line = lines[b];
    if (line.find('\0') != std::string_view::npos) {
      // A block with such a line is torn, however it ends.
      inBlock = firstBlock = false;
      continue;
    }
    if (line == kStateStart || line == kStateMore) {
      // The first block follows the envelope's own lines at once; an
      // appended one begins with a line end of its own.
      firstBlock = b == i && line == kStateStart;
      inBlock = true;
      adding = line == kStateMore;
      block = Owed();
      continue;
    }
    if (line == kStateEnd && inBlock) {
      inBlock = false;
      if (firstBlock) firstBlockWhole = true;
      firstBlock = false;
      if (adding) {
        owed.deferredWrites.insert(owed.deferredWrites.end(), block.deferredWrites.begin(),
                                   block.deferredWrites.end());
        owed.doneParts.insert(owed.doneParts.end(), block.doneParts.begin(), block.doneParts.end());
        continue;
      }
      owed = block;
      continue;
    }
    if (!inBlock) continue;
    const size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp);
    const std::string value(sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1));
    if (key == "local") block.local = value;
    else if (key == "remote") block.remote = value;
    else if (key == "deferred") block.deferredWrites.push_back(value);
    else if (key == "done") block.doneParts.push_back(value);
  }
  // What the message owes was read whole only from the first block, or
  // from the own lines of an earlier version's envelope up to their
  // "remote" line: an envelope cut anywhere before is not read at all
  // rather than delivered to part of its recipients.
  if (!ownRemote && !firstBlockWhole) {
    if (i < lines.size() && lines[i].find('\0') != std::string_view::npos)
      return fail("it holds zeros before the end of what it owes");
    return fail("the list of what it owes is cut short");
  }
  if (sized) {
    char* end = nullptr;
    const long long size = std::strtoll(sizeText.c_str(), &end, 10);
    if (sizeText.empty() || !end || *end != 0 || size < 0) return fail("its line \"size\" is no size");
    e.size = size;
  }
  // Its recipients and kept writes as the codec wrote them, or not at all:
  // a word that is no recipient is never routed as something else.
  std::string refused;
  if (!DecodeRecipients(owed.local, e.localList, &refused) || !DecodeRecipients(owed.remote, e.remoteList, &refused))
    return fail("its recipient \"" + PrintableLogText(refused) + "\" is no recipient this server wrote");
  for (const std::string& line : owed.deferredWrites)
    if (DeferredWrite w; !DecodeDeferredWrite(line, w))
      return fail("its deferred line \"" + PrintableLogText(line) + "\" cannot be read");
  e.deferredWrites = std::move(owed.deferredWrites);
  e.doneParts = std::move(owed.doneParts);
  return true;
}

bool ReserveEnvelopeRoom(int fd, const PendingEnvelope& e, size_t textSize) {
  // A few blocks of its own size and a deferred line per recipient, with a
  // floor of a few disk blocks and a ceiling of a megabyte.
  const int64_t recipients = static_cast<int64_t>(e.localList.size() + e.remoteList.size()) +
                             static_cast<int64_t>(e.deferredWrites.size() + e.doneParts.size());
  int64_t room = 16384 + 3 * static_cast<int64_t>(textSize) + 1024 * recipients;
  if (room > (int64_t{1} << 20)) room = int64_t{1} << 20;
  int r;
  do {
    r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(static_cast<int64_t>(textSize) + room));
  } while (r != 0 && errno == EINTR);
  // A file system that cannot set room aside is let be: its appends may
  // then find the disk full, and the delivery falls back as for any failed
  // record.
  return r == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
}

bool WritePendingEnvelope(const std::string& spoolName, const PendingEnvelope& envelope, const std::string& text,
                          platform::UniqueFd* hold) {
  const std::string name = spoolName + ".env";
  const std::string dir = DirectoryOfPath(name);
  std::string temp;
  // Held from its making: a start of the SMTP service meanwhile sweeps no
  // envelope being written.
  platform::UniqueFd fd = platform::CreateHeldFile(
      [&](std::string& made) { return platform::CreateUniqueFile(dir, kEnvelopeTempPrefix, made); }, temp);
  if (!fd) return false;
  bool ok = ReserveEnvelopeRoom(fd.get(), envelope, text.size()) && platform::WriteAll(fd.get(), text) &&
            platform::SyncFile(fd.get());
  ok = ok && platform::RenameFile(temp, name);
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  platform::SyncPath(dir);
  if (hold) *hold = std::move(fd);
  return true;
}

bool AppendPendingState(const std::string& envelopeName, const std::string& state) {
  platform::UniqueFd fd = platform::OpenFile(envelopeName, O_WRONLY | O_APPEND);
  bool ok = fd && AppendPendingState(fd.get(), state);
  return fd.Close() && ok;
}

namespace {

// The leading line end closes whatever an earlier append left cut short.
// At the file's end, into the room set aside past it.
bool AppendBlock(int fd, const char* start, const std::string& body) {
  const std::string block = "\n" + std::string(start) + "\n" + body + kStateEnd + "\n";
  struct stat st {};
  return ::fstat(fd, &st) == 0 && platform::WriteAllAt(fd, block.data(), block.size(), st.st_size);
}

}  // namespace

bool AppendPendingState(int fd, const std::string& state) { return AppendBlock(fd, kStateStart, state); }

bool AppendPendingMore(int fd, const std::vector<std::string>& deferredWrites,
                       const std::vector<std::string>& doneParts) {
  std::string body;
  for (const std::string& write : deferredWrites) AddField(body, "deferred", write);
  for (const std::string& part : doneParts) AddField(body, "done", part);
  return AppendBlock(fd, kStateMore, body);
}

bool AppendPendingMore(const std::string& envelopeName, const std::vector<std::string>& deferredWrites,
                       const std::vector<std::string>& doneParts) {
  platform::UniqueFd fd = platform::OpenFile(envelopeName, O_WRONLY | O_APPEND);
  bool ok = fd && AppendPendingMore(fd.get(), deferredWrites, doneParts);
  return fd.Close() && ok;
}

bool PendingHeldElsewhere(const std::string& path) { return platform::HeldByAnother(path); }
