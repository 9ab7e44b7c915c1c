// The selected folder as the client knows it: rescanning it without losing
// step with the client's sequence numbers, and the status lines of SELECT,
// EXAMINE and NOOP.
#include "imap4/session_internal.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"

namespace imap_internal {

bool RescanSelectedFolder(ImapSession& s, std::string& out) {
  std::string path;
  if (ImapCheckSelectedFolder(s.store, path) != FolderView::Current) return false;
  ImapFolderScan scan;
  if (!ImapScanFolder(s.store.mailbox, s.store.selectedFolder, scan)) return false;
  if (scan.uidValidity != s.store.folder.uidValidity || scan.rotation != s.store.folder.rotation ||
      (s.store.folder.dir && !scan.dir->Same(*s.store.folder.dir))) {
    // Made again (or turned) since the look above.
    s.store.lost = FolderView::Changed;
    return false;
  }
  scan.folderAttributes |= s.store.folder.folderAttributes & ImapFolderExamined;
  // Both tables are ordered by UID: a message of the old table that the new
  // one lacks was removed by another session (or expiry). Each EXPUNGE
  // names the number the message has once the ones before it are gone.
  // Flags another session changed follow, by the numbers after the
  // removals.
  const MessageTable& before = s.store.folder.table;
  size_t j = 0;
  uint32_t removed = 0;
  std::string changed;
  for (size_t i = 0; i < before.size(); ++i) {
    // Names and flags only: nothing here needs a size or time.
    const MessageTableEntry& was = before.Known(i);
    while (j < scan.table.size() && scan.table.Known(j).uid < was.uid) ++j;
    if (j < scan.table.size() && scan.table.Known(j).uid == was.uid) {
      const int32_t now = scan.table.Known(j).flags & ImapMessageFlags;
      if (now != (was.flags & ImapMessageFlags))
        changed += FormatText("* %u FETCH (FLAGS (%s))\r\n", static_cast<unsigned>(i + 1 - removed),
                              FlagsToText(now).c_str());
      continue;
    }
    out += FormatText("* %u EXPUNGE\r\n", static_cast<unsigned>(i + 1 - removed));
    ++removed;
  }
  out += changed;
  s.store.folder = std::move(scan);
  return true;
}

void NoteStoredMessage(ImapSession& s, const std::string& folderPath, const std::string& messagePath,
                       std::string& out) {
  if (s.state != ImapStateSelected) return;
  std::string selected;
  if (!ImapFolderPath(s.store.mailbox, s.store.selectedFolder, selected) || selected != folderPath) return;
  // Its UID is counted as the session's table counts them only while the
  // folder is the table's (this very message may have turned it).
  if (ImapCheckSelectedFolder(s.store, selected) != FolderView::Current) return;
  ImapFolderScan& f = s.store.folder;
  MessageTableEntry entry;
  if (ReadMessageEntry(messagePath, entry, f.rotation) &&
      (f.table.empty() || entry.uid > f.table.Known(f.table.size() - 1).uid)) {
    f.messageCount++;
    if ((entry.flags & ImapFlagSeen) == 0) {
      f.recentCount++;
      f.unseenCount++;
    }
    f.table.push_back(std::move(entry));
  } else if (!RescanSelectedFolder(s, out)) {
    return;
  }
  out += FormatText("* %d EXISTS\r\n", f.messageCount);
}

std::string FolderStatusLines(const ImapSession& s) {
  const ImapFolderScan& f = s.store.folder;
  std::string out = FormatText("* %d EXISTS\r\n* %d RECENT\r\n", f.messageCount, f.recentCount);
  // UNSEEN names the first message without \Seen (none: no line).
  for (size_t i = 0; i < f.table.size(); ++i) {
    if ((f.table.Known(i).flags & ImapFlagSeen) == 0) {
      out += FormatText("* OK [UNSEEN %u] first unseen message\r\n", static_cast<unsigned>(i + 1));
      break;
    }
  }
  out += FormatText("* OK [UIDVALIDITY %u] UIDs valid\r\n* OK [UIDNEXT %u] predicted next UID\r\n* FLAGS (%s)\r\n",
                    f.uidValidity, ImapUidNext(f), FlagsToText(f.folderAttributes & ImapMessageFlags).c_str());
  // What a client may store and have kept: the system flags of the message
  // file names, never keywords (no "\*"), so clients keep their labels
  // themselves; nothing in a folder opened read-only.
  const bool readOnly = (f.folderAttributes & (ImapFolderExamined | ImapFolderReadOnly)) != 0;
  out += FormatText("* OK [PERMANENTFLAGS (%s)] %s\r\n",
                    readOnly ? "" : FlagsToText(ImapMessageFlags & ~ImapFlagRecent).c_str(),
                    readOnly ? "no permanent flags permitted" : "flags the store keeps");
  return out;
}

}  // namespace imap_internal
