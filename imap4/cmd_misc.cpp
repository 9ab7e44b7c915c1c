// CAPABILITY, NOOP, CHECK, LOGOUT and AUTHENTICATE.
#include "imap4/session_internal.h"

namespace imap_internal {

void CmdCapability(ImapCommand& c) {
  Answer(c, ImapResultReply, "* CAPABILITY IMAP4rev1\r\n%s OK CAPABILITY completed\r\n", c.tag.c_str());
}

namespace {

// With a selected folder NOOP and CHECK are how a client learns what other
// sessions changed: the folder is scanned again (a failed scan keeps the
// old table) and removals, flag changes and the counts are reported.
std::string PendingChanges(ImapCommand& c) {
  std::string lines;
  if (c.s.state == ImapStateSelected && RescanSelectedFolder(c.s, lines)) lines += FolderStatusLines(c.s);
  return lines;
}

}  // namespace

void CmdNoop(ImapCommand& c) {
  Answer(c, ImapResultReply, "%s%s OK NOOP completed\r\n", PendingChanges(c).c_str(), c.tag.c_str());
}

// Every change is on disk as soon as it is made; what is left to do is what
// NOOP does.
void CmdCheck(ImapCommand& c) {
  Answer(c, ImapResultReply, "%s%s OK CHECK completed\r\n", PendingChanges(c).c_str(), c.tag.c_str());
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
