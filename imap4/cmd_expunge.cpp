// CLOSE, EXPUNGE and UID EXPUNGE: the messages of the selected folder that carry
// \Deleted are removed. EXPUNGE reports each removal with the number the
// message has at the moment the line is sent, and the session's table
// follows at once, so later commands by sequence number name the messages
// the client means. A folder opened with EXAMINE (or marked read-only)
// loses nothing.
#include <vector>

#include "common/ascii.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_set.h"

namespace imap_internal {

namespace {

bool ReadOnly(const ImapSession& s) {
  return (s.store.folder.folderAttributes & (ImapFolderExamined | ImapFolderReadOnly)) != 0;
}

}  // namespace

void CmdExpunge(ImapCommand& c) {
  ImapSession& s = c.s;
  if (AsciiStartsWithNoCase(c.word, "CLOSE")) {
    if (!ReadOnly(s)) ImapExpungeFolder(s.store, nullptr);
    s.state = ImapStateAuthenticated;
    s.store.folder.dir.reset();  // the folder's directory is held while it is selected
    Answer(c, ImapResultReply, "%s OK CLOSE completed; now in authenticated state\r\n", c.tag.c_str());
    return;
  }
  // UID EXPUNGE: only the messages of the UID set.
  MessageSet uids;
  if (c.uid && !uids.Parse(c.args)) {
    Answer(c, ImapResultRefusal, "%s BAD UID EXPUNGE failure; invalid UID set\r\n", c.tag.c_str());
    return;
  }
  std::vector<uint32_t> numbers;
  if (ReadOnly(s) || !ImapExpungeFolder(s.store, &numbers, c.uid ? &uids : nullptr)) {
    Answer(c, ImapResultReply, "%s NO %sEXPUNGE failure; cannot expunge that mailbox\r\n", c.tag.c_str(),
           UidWord(c));
    return;
  }
  std::string lines;
  lines.reserve(numbers.size() * 16);
  for (uint32_t n : numbers) lines += FormatText("* %u EXPUNGE\r\n", n);
  c.reply.result = ImapResultReply;
  c.reply.text = lines + c.tag + " OK " + UidWord(c) + "EXPUNGE completed\r\n";
}

}  // namespace imap_internal
