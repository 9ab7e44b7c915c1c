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

void CmdSearch(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string charset;
  std::string_view rest = a.Rest();
  if (AsciiStartsWithNoCase(rest, "CHARSET ")) {
    std::string word;
    a.Next(word);
    a.Next(charset);
    rest = a.Rest();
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
  std::string items(a.Rest());
  const std::string failure =
      FormatText("%s NO %sFETCH failure; cannot fetch that data\r\n", c.tag.c_str(), UidWord(c));
  if (set.empty() || items.empty()) {
    Answer(c, ImapResultReply, "%s", failure.c_str());
    return;
  }
  ReplyOutput out(ReplyOutput::Spill{kReplyInMemory});
  if (!ImapFetchMessagesTo(c.s.store, set, items, c.uid, out)) {
    Answer(c, ImapResultReply, "%s", failure.c_str());
    return;
  }
  AnswerWithLines(c, out, FormatText("%s OK %sFETCH completed\r\n", c.tag.c_str(), UidWord(c)), failure);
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
  ReplyOutput out(ReplyOutput::Spill{kReplyInMemory});
  if (!ImapStoreFlagsTo(c.s.store, set, item, flags, c.uid, out)) {
    Answer(c, ImapResultReply, "%s", failure.c_str());
    return;
  }
  AnswerWithLines(c, out, FormatText("%s OK %sSTORE completed\r\n", c.tag.c_str(), UidWord(c)), failure);
}

void CmdUid(ImapCommand& c) {
  std::string_view args = c.args;
  size_t end = args.find(' ');
  std::string word = AsciiUpperCopy(args.substr(0, end));
  const char* forms[] = {"COPY", "FETCH", "STORE", "SEARCH"};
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
