#include "mailproc/listserver.h"

#include <string>
#include <vector>

#include "common/address.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/format_text.h"
#include "common/settings.h"
#include "mailproc/listserver_internal.h"
#include "mailproc/maildb.h"
#include "mailproc/mailio_internal.h"
#include "mailproc/notices.h"
#include "mailproc/router.h"
#include "mailproc/sender_authority.h"
#include "mailproc/served_list.h"
#include "userdb/tvr_db.h"

using namespace mailproc_internal;

namespace listserver_internal {

void SplitAddress(const std::string& text, std::string& local, std::string& domain) {
  std::string copy = text;
  ParseHeaderAddress(copy, local, domain, nullptr);
}

bool ReadList(const char* listAddress, LISTSTRUCT& list) {
  if (!listAddress || !*listAddress) return false;
  std::string local, domain;
  SplitAddress(listAddress, local, domain);
  if (local.empty()) return false;
  char domainBuf[128] = {0};
  CopyBounded(domainBuf, domain.c_str(), sizeof domainBuf);
  list = LISTSTRUCT{};
  return TVR_DB_GetList(MailDb(), local.c_str(), domainBuf, &list);
}

std::string AdministratorAddress(const std::string& domain) {
  DOMAINSTRUCT dom{};
  std::string first;
  if (!domain.empty() && TVR_DB_GetDomain(MailDb(), domain.c_str(), &dom)) {
    GetListField(dom.AdminAlias, 0, ';', first);
    return first + "@" + domain;
  }
  auto settings = GetServerSettings();
  GetListField(settings->AdministratorName.c_str(), 0, ';', first);
  return first + "@" + settings->HostName;
}

void ListEvent(int level, const std::string& text) {
  WriteLogLine(level, 0, "LISTSERV", nullptr, "***", text.c_str(), -1, "s", nullptr, false);
}

void RouteReplyFile(const std::string& recipient, const std::string& originator, int fd,
                    const std::string& name, AutoSubmitted mark, DeliveryContext* within) {
  // A requester's address came from outside: a reply goes to it only as
  // the one address it is ("[S]...", "a|b", a list of several are none).
  Recipients to = ReturnRecipients(recipient, "reply", "s", "LISTSERV");
  if (to.empty()) return;
  // Marked, so that a reply that leaves and comes back in is never read
  // as a request again; unmarked it still goes (a reply is worth more than
  // its mark), as its origin keeps it from being acted on here.
  if (!MarkMessageFile(fd, mark)) ListEvent(1, "Reply to <" + recipient + "> could not be marked Auto-Submitted\r\n");
  SeekTo(fd, 0);
  CallRouter({.depth = GeneratedMessageDepth(within),
              .recipients = std::move(to),
              .originator = originator.c_str(),
              .spoolName = name.c_str(),
              .spoolFile = fd,
              .local = true,
              .ruleFlag = true,
              .remoteFallback = true,
              .origin = MailOrigin::ListServer,
              .context = within});
}

void RouteReply(const std::string& recipient, const std::string& originator,
                const std::string& text, AutoSubmitted mark, DeliveryContext* within) {
  TempMessage msg;
  if (!msg.ok()) return;
  msg.Write(text);
  RouteReplyFile(recipient, originator, msg.fd(), msg.name(), mark, within);
}

void RouteToOwner(const std::string& owner, const std::string& originator, const std::string& text,
                  ServedList* asking, const std::string& what, DeliveryContext* within) {
  // Counted by the owner's address: one person owning many lists is one
  // mailbox to fill.
  if (asking && !TakeServedSlot(*asking, 'O', owner, kMostOwnerMessages)) {
    ListEvent(1, "No message to the owner <" + owner + "> about " + what + "; one message makes at most " +
                     std::to_string(kMostOwnerMessages) + " for one owner\r\n");
    return;
  }
  RouteReply(owner, originator, text, AutoSubmitted::Generated, within);
}

}  // namespace listserver_internal

namespace {

enum class Command { Remove, Add, Get, Review, Help, Which, Lists, Index };

struct CommandWord {
  const char* word;
  Command command;
};

const CommandWord kCommands[] = {
    {"UNSUBSCRIBE ", Command::Remove}, {"LEAVE ", Command::Remove}, {"SUBSCRIBE ", Command::Add},
    {"JOIN ", Command::Add},           {"GET ", Command::Get},      {"REVIEW", Command::Review},
    {"RECIPIENTS", Command::Review},   {"HELP", Command::Help},     {"WHICH", Command::Which},
    {"LISTS", Command::Lists},         {"INDEX", Command::Index},
};

// The longest argument a command takes: what a list address, a member's
// address or name, a file name holds.
constexpr size_t kArgumentMost = 127;

// An argument: cut at its first CR, LF or "=", without its trailing (and
// with `skipLeading` its leading) blanks. False when it is longer than
// kArgumentMost or holds a NUL: cut, or read up to its NUL, it would be
// another value than the one sent (an address cut before its "<...>").
bool CleanArgument(std::string arg, bool skipLeading, std::string& out) {
  size_t cut = arg.find_first_of("\r\n=");
  if (cut != std::string::npos) arg.resize(cut);
  if (skipLeading) {
    size_t b = arg.find_first_not_of(' ');
    arg = b == std::string::npos ? std::string() : arg.substr(b);
  }
  while (!arg.empty() && arg.back() == ' ') arg.pop_back();
  if (arg.size() > kArgumentMost || arg.find('\0') != std::string::npos) return false;
  out = std::move(arg);
  return true;
}

// A command whose arguments were refused: logged, and the requester told.
void RefuseCommand(const char* word, const std::string& sender, const std::string& lsOrig,
                   DeliveryContext* within) {
  std::string command = word;
  while (!command.empty() && command.back() == ' ') command.pop_back();
  const std::string why = "a value is longer than " + std::to_string(kArgumentMost) + " characters or holds a NUL";
  listserver_internal::ListEvent(
      1, "Command " + command + " of <" + PrintableLogText(sender) + "> not carried out; " + why + "\r\n");
  listserver_internal::RouteReply(sender, lsOrig,
                                  "From: " + lsOrig + "\r\nTo: " + sender +
                                      "\r\nSubject: Command not carried out\r\n\r\nThe command " + command +
                                      " was not carried out: " + why + "\r\n",
                                  AutoSubmitted::Replied, within);
}

// The command word of a line, or null.
const CommandWord* CommandOf(const std::string& line, size_t& at) {
  for (const CommandWord& c : kCommands) {
    at = AsciiFindNoCase(line, c.word);
    if (at != std::string::npos) return &c;
  }
  return nullptr;
}

void HandleLine(const std::string& raw, const std::string& sender, const std::string& lsOrig, ServedList* asking,
                DeliveryContext* within) {
  size_t b = raw.find_first_not_of("\r\n ");
  if (b == std::string::npos) return;
  std::string line = raw.substr(b);
  size_t at = std::string::npos;
  const CommandWord* found = CommandOf(line, at);
  if (!found) return;

  size_t p = line.find_first_of(" \r\n", at);
  if (p == std::string::npos) p = line.size();
  p = line.find_first_not_of(" \r\n", p);
  std::string rest = p == std::string::npos ? std::string() : line.substr(p);
  std::string args[3];
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    size_t comma = i < 2 ? rest.find(',') : std::string::npos;
    if (!CleanArgument(rest.substr(0, comma), i > 0, args[i])) {
      RefuseCommand(found->word, sender, lsOrig, within);
      return;
    }
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  std::string address = args[1].empty() ? sender : args[1];

  switch (found->command) {
    case Command::Remove:
      ListUnsubscribe(address.c_str(), sender.c_str(), lsOrig.c_str(), args[0].c_str(), asking, within);
      break;
    case Command::Add:
      // The requester is told of a request that could not be made now.
      if (!ListSubscribe(address.c_str(), args[0].c_str(), args[2].c_str(), sender.c_str(), asking, within))
        listserver_internal::RouteReply(
            sender, lsOrig,
            "From: " + lsOrig + "\r\nTo: " + sender + "\r\nSubject: Not added to mailing list\r\n\r\n" +
                "The mail address <" + address + "> could not be added to mailing list '" + args[0] + "' now; " +
                listserver_internal::kMemberFileUnread + ", try again later\r\n",
            AutoSubmitted::Replied, within);
      break;
    case Command::Get:
      ListGetFile(sender.c_str(), lsOrig.c_str(), args[0].c_str(), address.c_str(), within);
      break;
    case Command::Review:
      ListReview(args[0].c_str(), sender.c_str(), lsOrig.c_str(), within);
      break;
    case Command::Help:
      ListHelp(sender.c_str(), lsOrig.c_str(), within);
      break;
    case Command::Which:
      ListWhich(sender.c_str(), lsOrig.c_str(), args[0].empty() ? address.c_str() : args[0].c_str(), within);
      break;
    case Command::Lists:
      ListWhich(sender.c_str(), lsOrig.c_str(), nullptr, within);
      break;
    case Command::Index:
      ListIndex(sender.c_str(), lsOrig.c_str(), args[0].c_str(), within);
      break;
  }
}

// The list server passes a message over: logged, nobody answered.
void PassOver(const std::string& sender, const std::string& lsOrig, const std::string& why) {
  listserver_internal::ListEvent(1, "Message from <" + PrintableLogText(sender) + "> to <" + lsOrig +
                                        "> not taken as commands; " + why + "\r\n");
}

// The commands one message may carry out: each may answer, and one message
// must not draw an answer per line of a body of any length.
constexpr int kMostCommands = 10;

// The served list's mark (kind 'S') of a message whose commands were
// carried out: no address, so no list-server address is ever named so.
constexpr char kCommandsMark[] = "commands";

}  // namespace

int ProcessListServerCommands(const RouteRequest& request, const char* listServerAddress) {
  std::string from = request.originator ? request.originator : "";
  std::string lsOrig = listServerAddress ? listServerAddress : "";
  const int file = request.spoolFile;
  // The commands are carried out with the rights of the envelope sender:
  // only when a person sent the message as that sender.
  const std::string why = WhyNotActForSender(request);
  if (!why.empty()) {
    PassOver(from, lsOrig, why);
    return 0;
  }
  // The same commands named to several list-server addresses are one
  // request: carried out once, under the first address, however many
  // addresses (a domain's alias may be a pattern) the message names.
  if (request.served && !FirstTimeServed(*request.served, 'S', kCommandsMark)) {
    listserver_internal::ListEvent(3, "Message from <" + PrintableLogText(from) + "> to <" + lsOrig +
                                          "> not taken as commands again; its commands were carried out once\r\n");
    return 0;
  }
  // Commands are read from the body only: the whole header is skipped, so
  // no header line is ever taken for a command.
  int64_t bodyStart = 0;
  {
    int64_t offset = 0;
    bool foundEnd = false;
    std::string block;
    // Find the blank line by scanning the raw bytes (CRLF or bare LF).
    while (!foundEnd) {
      int64_t at = offset;
      if (!SeekTo(file, at) || !ReadUpTo(file, block, 65536) || block.empty()) break;
      size_t e = block.find("\r\n\r\n");
      size_t l = block.find("\n\n");
      if (e != std::string::npos && (l == std::string::npos || e < l)) {
        bodyStart = at + static_cast<int64_t>(e) + 4;
        foundEnd = true;
      } else if (l != std::string::npos) {
        bodyStart = at + static_cast<int64_t>(l) + 2;
        foundEnd = true;
      } else if (block.size() < 65536) {
        break;
      } else {
        offset = at + static_cast<int64_t>(block.size()) - 3;
      }
    }
    if (!foundEnd) bodyStart = 0;
  }
  SeekTo(file, bodyStart);
  // Handlers route replies, which may read other files; keep our own
  // position across them.
  LineReader reader(file);
  std::string line;
  std::vector<std::string> lines;
  int commands = 0, passedOver = 0;
  while (reader.Next(line)) {
    size_t at = 0;
    if (!CommandOf(line, at)) continue;
    if (commands < kMostCommands) {
      lines.push_back(line);
      ++commands;
    } else {
      ++passedOver;
    }
  }
  DeliveryContext* const within = request.context;
  for (const std::string& l : lines) HandleLine(l, from, lsOrig, request.served, within);
  if (passedOver > 0) {
    const std::string text = "the " + std::to_string(passedOver) + " command lines after the first " +
                             std::to_string(kMostCommands) + " of one message were not carried out";
    listserver_internal::ListEvent(1, "Commands of <" + PrintableLogText(from) + "> not all carried out; " + text +
                                          "\r\n");
    listserver_internal::RouteReply(from, lsOrig,
                                    "From: " + lsOrig + "\r\nTo: " + from +
                                        "\r\nSubject: Commands not carried out\r\n\r\nOne message carries out at "
                                        "most " + std::to_string(kMostCommands) + " commands: " + text + ".\r\n",
                                    AutoSubmitted::Replied, within);
  }
  return 0;
}

bool SubscribeSender(const RouteRequest& request, const char* listAddress) {
  const std::string sender = request.originator ? request.originator : "";
  const std::string why = WhyNotActForSender(request);
  if (!why.empty()) {
    listserver_internal::ListEvent(1, "Sender <" + PrintableLogText(sender) + "> not added to mailing list <" +
                                          (listAddress ? listAddress : "") + ">; " + why + "\r\n");
    return true;
  }
  return ListSubscribe(sender.c_str(), listAddress, "", nullptr, request.served, request.context);
}
