// SELECT, EXAMINE and STATUS: the commands that scan a folder. A scan goes
// into a copy first, so a folder that cannot be scanned leaves the session
// as it was.
#include "common/ascii.h"
#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_store.h"
#include "imapstore/imap_text.h"

namespace imap_internal {

// Serves both SELECT and EXAMINE; the command word alone tells them apart.
void CmdSelect(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string name;
  a.Next(name);
  ImapFolderScan scan;
  if (name.empty() || !ImapScanFolder(c.s.store.mailbox, name, scan)) {
    // An empty name and a failed scan get the same text but different result codes: a reply for
    // the first, a refusal for the second.
    Answer(c, name.empty() ? ImapResultReply : ImapResultRefusal, "%s NO SELECT failure;invalid mailbox\r\n",
           c.tag.c_str());
    return;
  }
  const bool examine = AsciiStartsWithNoCase(c.word, "EXAMINE");
  // Set before the scan is moved into the session: FolderStatusLines reads it there to announce no
  // permanent flags, and RescanSelectedFolder carries it over to each later scan.
  if (examine) scan.folderAttributes |= ImapFolderExamined;
  const bool readOnly = examine || (scan.folderAttributes & ImapFolderReadOnly) != 0;
  // Folder, name and state must be in place before the answer is built, since FolderStatusLines
  // reads the session. RescanSelectedFolder later scans again by the stored name.
  c.s.store.folder = std::move(scan);
  c.s.store.selectedFolder = name;
  c.s.state = ImapStateSelected;
  // EXAMINE answers with the same words as SELECT.
  Answer(c, ImapResultReply, "%s%s OK %s SELECT completed\r\n", FolderStatusLines(c.s).c_str(), c.tag.c_str(),
         readOnly ? "[READ-ONLY]" : "[READ-WRITE]");
}

// The scan stays local, so asking about a folder, even the selected one, leaves the session's
// table and sequence numbers alone.
void CmdStatus(ImapCommand& c) {
  ImapArgs a(c.args);
  std::string name, items;
  a.Next(name);
  // Items without parentheses are accepted too: a failed NextList consumes nothing but blanks, so
  // Rest still gives them whole.
  if (!a.NextList(items)) items = std::string(a.Rest());
  items = AsciiUpperCopy(items);
  ImapFolderScan scan;
  if (name.empty() || items.empty()) {
    Answer(c, ImapResultReply, "%s NO STATUS failure; no status for that name\r\n", c.tag.c_str());
    return;
  }
  if (!ImapScanFolder(c.s.store.mailbox, name, scan)) {
    Answer(c, ImapResultRefusal, "%s NO STATUS failure; no status for that name\r\n", c.tag.c_str());
    return;
  }
  std::string list;
  auto add = [&list](const std::string& item) {
    if (!list.empty()) list += ' ';
    list += item;
  };
  // The answer follows the order of these tests, not that of the request: (UIDNEXT MESSAGES) gives
  // MESSAGES first, then UIDNEXT.
  if (items.find("MESSAGES") != std::string::npos) add(FormatText("MESSAGES %d", scan.messageCount));
  if (items.find("RECENT") != std::string::npos) add(FormatText("RECENT %d", scan.recentCount));
  if (items.find("UNSEEN") != std::string::npos) add(FormatText("UNSEEN %d", scan.unseenCount));
  if (items.find("UIDVALIDITY") != std::string::npos) add(FormatText("UIDVALIDITY %u", scan.uidValidity));
  if (items.find("UIDNEXT") != std::string::npos) add(FormatText("UIDNEXT %u", ImapUidNext(scan)));
  std::string shown;
  AppendImapString(shown, name);
  Answer(c, ImapResultReply, "* STATUS %s (%s)\r\n%s OK STATUS completed\r\n", shown.c_str(), list.c_str(),
         c.tag.c_str());
}

}  // namespace imap_internal
