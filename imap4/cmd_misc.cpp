// CAPABILITY, NOOP, CHECK, LOGOUT and AUTHENTICATE.
#include "imap4/session_internal.h"

namespace imap_internal {

void CmdCapability(ImapCommand& c) {
  // UIDPLUS: APPEND and COPY tell the new UIDs, and UID EXPUNGE removes
  // only the messages named.
  Answer(c, ImapResultReply, "* CAPABILITY IMAP4rev1 UIDPLUS\r\n%s OK CAPABILITY completed\r\n", c.tag.c_str());
}

// With a selected folder NOOP and CHECK are how a client learns what other
// sessions changed: the folder is scanned again (a failed scan keeps the
// old table) and removals and flag changes are reported, then the counts.
// NOOP repeats the folder's status as SELECT gave it; CHECK gives the
// message counts alone.
void CmdNoop(ImapCommand& c) {
  std::string lines;
  if (c.s.state == ImapStateSelected && RescanSelectedFolder(c.s, lines)) lines += FolderStatusLines(c.s);
  Answer(c, ImapResultReply, "%s%s OK NOOP completed\r\n", lines.c_str(), c.tag.c_str());
}

// Every change is on disk as soon as it is made; what is left to do is
// telling the client what others did.
void CmdCheck(ImapCommand& c) {
  std::string lines;
  if (c.s.state == ImapStateSelected && RescanSelectedFolder(c.s, lines))
    lines += FormatText("* %d EXISTS\r\n* %d RECENT\r\n", c.s.store.folder.messageCount,
                        c.s.store.folder.recentCount);
  Answer(c, ImapResultReply, "%s%s OK CHECK completed\r\n", lines.c_str(), c.tag.c_str());
}

void CmdLogout(ImapCommand& c) {
  c.s.store.folder = ImapFolderScan();
  c.s.state = ImapStateLoggedOut;
  Answer(c, ImapResultReply, "* BYE TAVRIN IMAP4-Server logging out\r\n%s OK LOGOUT completed\r\n",
         c.tag.c_str());
  c.reply.next = ImapNext::Close;
}

void CmdAuthenticate(ImapCommand& c) {
  Answer(c, ImapResultReply, "%s NO AUTHENTICATE failure; unsupported authentication\r\n", c.tag.c_str());
}

}  // namespace imap_internal
