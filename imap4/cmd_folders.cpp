// CREATE, DELETE, RENAME, LIST, LSUB, SUBSCRIBE and UNSUBSCRIBE: the
// commands on the folder tree of the user's mailbox.
#include "common/ascii.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"

namespace imap_internal {

namespace {

// Gives the first argument of the command, or an empty string when none was read: the result of
// Next is not looked at, so each caller has to test for an empty name itself. Text after the first
// argument is ignored.
std::string FirstName(const ImapCommand& c) {
  ImapArgs a(c.args);
  std::string name;
  a.Next(name);
  return name;
}

}  // namespace

void CmdCreate(ImapCommand& c) {
  const std::string name = FirstName(c);
  const char* tag = c.tag.c_str();
  // The name is judged before the store is touched. An empty one is refused, and the inbox counts
  // as existing, so CREATE of it answers "does already exist" and not the general failure.
  FolderResult r = name.empty() ? FolderResult::Refused
                   : IsInboxName(name) ? FolderResult::Exists
                                       : ImapCreateFolder(c.s.store, name);
  switch (r) {
    case FolderResult::Ok:
      Answer(c, ImapResultReply, "%s OK CREATE completed\r\n", tag);
      break;
    case FolderResult::Exists:
      Answer(c, ImapResultReply, "%s NO CREATE failure; mailbox name does already exist\r\n", tag);
      break;
    // Takes Refused and whatever other result has no case of its own, so the client gets a tagged
    // reply in every case.
    default:
      Answer(c, ImapResultReply, "%s NO CREATE failure; cannot create mailbox\r\n", tag);
      break;
  }
}

void CmdDelete(ImapCommand& c) {
  const std::string name = FirstName(c);
  const char* tag = c.tag.c_str();
  // Here the inbox is refused like an empty name, without a call to the store; both end in the
  // default case as "cannot delete mailbox".
  FolderResult r = name.empty() || IsInboxName(name) ? FolderResult::Refused : ImapDeleteFolder(c.s.store, name);
  switch (r) {
    case FolderResult::Ok:
      Answer(c, ImapResultReply, "%s OK DELETE completed\r\n", tag);
      break;
    case FolderResult::Missing:
      Answer(c, ImapResultReply, "%s NO DELETE failure; mailbox name does not exist\r\n", tag);
      break;
    case FolderResult::Partly:
      // Said as it is: the client must not take the mailbox for untouched.
      Answer(c, ImapResultReply, "%s NO DELETE failure; messages deleted, but the mailbox could not be removed\r\n",
             tag);
      break;
    default:
      Answer(c, ImapResultReply, "%s NO DELETE failure; cannot delete mailbox\r\n", tag);
      break;
  }
}

void CmdRename(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string from, to;
  a.Next(from);
  a.Next(to);
  const char* tag = c.tag.c_str();
  // Both names must be given and neither may be the inbox, as source or as target; otherwise
  // ImapRenameFolder is not called and the default case answers.
  FolderResult r = from.empty() || to.empty() || IsInboxName(from) || IsInboxName(to)
                       ? FolderResult::Refused
                       : ImapRenameFolder(c.s.store, from, to);
  switch (r) {
    case FolderResult::Ok:
      Answer(c, ImapResultReply, "%s OK RENAME completed\r\n", tag);
      break;
    case FolderResult::Missing:
      Answer(c, ImapResultReply, "%s NO RENAME failure; mailbox name does not exist\r\n", tag);
      break;
    case FolderResult::Exists:
      Answer(c, ImapResultReply, "%s NO RENAME failure; mailbox name does already exist\r\n", tag);
      break;
    default:
      Answer(c, ImapResultReply, "%s NO RENAME failure; cannot rename mailbox\r\n", tag);
      break;
  }
}

// Serves LIST and LSUB alike. The replies carry the fixed upper-case word, however the client
// wrote the command.
void CmdList(ImapCommand& c) {
  const bool lsub = AsciiStartsWithNoCase(c.word, "LSUB");
  const char* word = lsub ? "LSUB" : "LIST";
  ImapArgs a(c.args);
  std::string reference, pattern;
  a.Next(reference);
  a.Next(pattern);
  const char* tag = c.tag.c_str();
  // An empty pattern lists no folders and leaves the reference unused: LIST "" "" gets the one
  // fixed line and its OK.
  if (pattern.empty()) {
    // The hierarchy delimiter and the root of the reference.
    Answer(c, ImapResultReply, "* %s (\\NoSelect) \"/\" \"\"\r\n%s OK %s completed\r\n", word, tag, word);
    return;
  }
  ReplyOutput out(ReplyOutput::Spill{kReplyInMemory});
  // Made before the listing because both ways out need it: a listing that fails answers with it at
  // once, and AnswerWithLines takes it along beside the OK text. Each path moves it only once.
  std::string failure = FormatText("%s NO %s failure; cannot list that reference\r\n", tag, word);
  if (!ImapListFolderTo(c.s.store, reference, pattern, lsub, out)) {
    AnswerFailure(c, out, std::move(failure));
    return;
  }
  AnswerWithLines(c, out, FormatText("%s OK %s completed\r\n", tag, word), std::move(failure));
}

void CmdSubscribe(ImapCommand& c) {
  const std::string name = FirstName(c);
  // The attributes are read first, so a name that has none (below 0) is refused before anything is
  // written. The final false sets the flag; CmdUnsubscribe passes true to clear it.
  if (name.empty() || GetFolderAttributes(c.s.store, name) < 0 ||
      !SetFolderAttributes(c.s.store, name, ImapFolderSubscribed, false)) {
    Answer(c, ImapResultReply, "%s NO SUBSCRIBE failure; cannot subscribe to that name\r\n", c.tag.c_str());
    return;
  }
  Answer(c, ImapResultReply, "%s OK SUBSCRIBE completed\r\n", c.tag.c_str());
}

// Only an empty name is refused. The result of SetFolderAttributes is dropped, so the client reads
// OK even when no flag was changed.
void CmdUnsubscribe(ImapCommand& c) {
  const std::string name = FirstName(c);
  if (name.empty()) {
    Answer(c, ImapResultReply, "%s NO UNSUBSCRIBE failure; cannot unsubscribe that name\r\n", c.tag.c_str());
    return;
  }
  SetFolderAttributes(c.s.store, name, ImapFolderSubscribed, true);  // a missing folder is not reported
  Answer(c, ImapResultReply, "%s OK UNSUBSCRIBE completed\r\n", c.tag.c_str());
}

}  // namespace imap_internal
