// SEARCH, FETCH, STORE and the UID prefix: the commands on the messages of
// the selected folder (the UID forms also before any SELECT, over the whole
// mailbox).
#include "common/ascii.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"
#include "imapstore/search_fetch.h"

namespace imap_internal {

namespace {

// The charsets search text may be given in: both compare as the bytes the
// client sent (US-ASCII is a subset of UTF-8).
bool KnownCharset(const std::string& name) {
  return AsciiEqualNoCase(name, "UTF-8") || AsciiEqualNoCase(name, "US-ASCII");
}

// "NO [EXPUNGEISSUED] ..." when messages of the set were removed by another
// session since the client last heard of them: no answer was given for
// them (their EXPUNGE cannot be sent during FETCH, STORE and SEARCH), and
// the client learns of it at its next NOOP or CHECK.
const char* kGone = "%s NO [EXPUNGEISSUED] %s%s failure; some of the requested messages no longer exist\r\n";

}  // namespace

void CmdSearch(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string charset;
  std::string_view rest = a.Rest();
  if (AsciiStartsWithNoCase(rest, "CHARSET ")) {
    std::string word;
    a.Next(word);
    a.Next(charset);
    rest = a.Rest();
    if (!KnownCharset(charset)) {
      Answer(c, ImapResultReply, "%s NO [BADCHARSET (UTF-8 US-ASCII)] %sSEARCH failure; unknown charset\r\n",
             c.tag.c_str(), UidWord(c));
      return;
    }
  }
  std::string reply;
  if (!ImapSearchFolder(c.s.store, charset, std::string(rest), reply, c.tag, c.uid)) {
    Answer(c, ImapResultReply, "%s NO %sSEARCH failure; cannot search that criteria\r\n", c.tag.c_str(),
           UidWord(c));
    return;
  }
  c.reply.result = ImapResultReply;
  c.reply.text = std::move(reply);
}

void CmdFetch(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string set;
  a.Next(set);
  // Header field names may come as literals; the item parser reads quoted
  // strings.
  std::string items;
  const bool itemsOk = InlineLiterals(a.Rest(), items);
  const std::string failure =
      FormatText("%s NO %sFETCH failure; cannot fetch that data\r\n", c.tag.c_str(), UidWord(c));
  if (set.empty() || items.empty() || !itemsOk) {
    Answer(c, ImapResultReply, "%s", failure.c_str());
    return;
  }
  ReplyOutput out(ReplyOutput::Spill{kReplyInMemory});
  uint32_t gone = 0;
  if (!ImapFetchMessagesTo(c.s.store, set, items, c.uid, out, &gone)) {
    AnswerFailure(c, out, failure);
    return;
  }
  std::string tagged = gone ? FormatText(kGone, c.tag.c_str(), UidWord(c), "FETCH")
                            : FormatText("%s OK %sFETCH completed\r\n", c.tag.c_str(), UidWord(c));
  AnswerWithLines(c, out, tagged, failure);
}

void CmdStore(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string set, item;
  a.Next(set);
  a.Next(item);
  // An empty flag list is a valid list (FLAGS () clears every flag); only a
  // missing one is refused.
  std::string flags;
  const bool list = a.NextList(flags);
  if (!list) flags = std::string(a.Rest());
  const std::string failure =
      FormatText("%s NO %sSTORE failure; cannot store that data\r\n", c.tag.c_str(), UidWord(c));
  if (set.empty() || item.empty() || (!list && flags.empty())) {
    Answer(c, ImapResultReply, "%s", failure.c_str());
    return;
  }
  int32_t bits = 0;
  bool unkept = false;
  if (!ParseFlagList(flags, bits, unkept)) {
    Answer(c, ImapResultRefusal, "%s BAD %sSTORE failure; invalid flag list\r\n", c.tag.c_str(), UidWord(c));
    return;
  }
  // Only the system flags are kept (PERMANENTFLAGS says so). A client that
  // asked for more gets the flags the messages really have, even with
  // .SILENT, so it never takes a keyword for stored.
  std::string change = item;
  if (unkept) {
    size_t silent = AsciiFindNoCase(change, ".SILENT");
    if (silent != std::string_view::npos) change.erase(silent);
  }
  ReplyOutput out(ReplyOutput::Spill{kReplyInMemory});
  uint32_t gone = 0;
  if (!ImapStoreFlagsTo(c.s.store, set, change, FlagsToText(bits), c.uid, out, &gone)) {
    AnswerFailure(c, out, failure);
    return;
  }
  std::string tagged = gone ? FormatText(kGone, c.tag.c_str(), UidWord(c), "STORE")
                            : FormatText("%s OK %sSTORE completed\r\n", c.tag.c_str(), UidWord(c));
  AnswerWithLines(c, out, tagged, failure);
}

void CmdUid(ImapCommand& c) {
  std::string_view args = c.args;
  size_t end = args.find(' ');
  std::string word = AsciiUpperCopy(args.substr(0, end));
  const char* forms[] = {"COPY", "FETCH", "STORE", "SEARCH", "EXPUNGE"};
  for (const char* form : forms) {
    if (!AsciiStartsWithNoCase(word, form)) continue;
    size_t p = end == std::string_view::npos ? args.size() : end;
    while (p < args.size() && args[p] == ' ') ++p;
    c.uid = true;
    c.word = word;
    c.args = args.substr(p);
    RunHandler(c, form);  // every form has a row
    return;
  }
  Answer(c, ImapResultReply, "%s NO UID command error\r\n", c.tag.c_str());
}

}  // namespace imap_internal
