// The selected folder as the client knows it: rescanning it without losing
// step with the client's sequence numbers, and the status lines of SELECT,
// EXAMINE and NOOP.
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"

namespace imap_internal {

bool RescanSelectedFolder(ImapSession& s, std::string& out) {
  ImapFolderScan scan;
  if (!ImapScanFolder(s.store.mailbox, s.store.selectedFolder, scan)) return false;
  scan.folderAttributes |= s.store.folder.folderAttributes & ImapFolderExamined;
  // Both tables are ordered by UID: a message of the old table that the new
  // one lacks was removed by another session (or expiry). Each EXPUNGE
  // names the number the message has once the ones before it are gone.
  const std::vector<MessageTableEntry>& before = s.store.folder.table;
  size_t j = 0;
  uint32_t removed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    while (j < scan.table.size() && scan.table[j].uid < before[i].uid) ++j;
    if (j < scan.table.size() && scan.table[j].uid == before[i].uid) continue;
    out += FormatText("* %u EXPUNGE\r\n", static_cast<unsigned>(i + 1 - removed));
    ++removed;
  }
  s.store.folder = std::move(scan);
  return true;
}

void NoteStoredMessage(ImapSession& s, const std::string& folderPath, const std::string& messagePath,
                       std::string& out) {
  if (s.state != ImapStateSelected) return;
  std::string selected;
  if (!ImapFolderPath(s.store.mailbox, s.store.selectedFolder, selected) || selected != folderPath) return;
  ImapFolderScan& f = s.store.folder;
  MessageTableEntry entry;
  if (ReadMessageEntry(messagePath, entry) && (f.table.empty() || entry.uid > f.table.back().uid)) {
    f.messageCount++;
    if ((entry.flags & ImapFlagSeen) == 0) {
      f.recentCount++;
      f.unseenCount++;
    }
    f.totalSize += entry.size;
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
    if ((f.table[i].flags & ImapFlagSeen) == 0) {
      out += FormatText("* OK [UNSEEN %u]\r\n", static_cast<unsigned>(i + 1));
      break;
    }
  }
  out += FormatText("* OK [UIDVALIDITY %u]\r\n* OK [UIDNEXT %u]\r\n* FLAGS (%s)\r\n", f.uidValidity, ImapUidNext(f),
                FlagsToText(f.folderAttributes & ImapMessageFlags).c_str());
  return out;
}

}  // namespace imap_internal
