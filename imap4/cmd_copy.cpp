// COPY: each message of the set gets a new message file in the destination
// folder, with a new UID, its flags and its INTERNALDATE.
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "imap4/imap_args.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_finder.h"
#include "imapstore/message_set.h"
#include "platform/files.h"

namespace imap_internal {

namespace {

// One message to copy: its open file, flags and time.
struct Source {
  platform::UniqueFd file;
  int32_t flags = 0;
  int64_t time = 0;
};

// The copies made so far: the new files, and the UID each was copied from.
struct Copies {
  std::vector<std::string> paths;
  std::vector<uint32_t> sources;
};

bool CopyOne(const Source& from, uint32_t uid, const std::string& destination, Copies& made) {
  std::string path;
  if (ImapSaveMessage(destination, from.flags, from.time,
                      [&](int fd) { return platform::CopyFileData(from.file.get(), 0, fd); }, &path) !=
      NewFileResult::Written)
    return false;
  made.paths.push_back(path);
  made.sources.push_back(uid);
  return true;
}

// "[COPYUID <uidvalidity> <source UIDs> <new UIDs>] ", the two lists in the
// same order; "" when nothing was copied or a UID cannot be had.
std::string CopyUid(const ImapSession& s, const Copies& made) {
  uint32_t validity = 0;
  std::vector<uint32_t> uids;
  if (!ImapStoredMessageUids(s.store.mailbox, made.paths, validity, uids)) return "";
  std::string from, to;
  for (size_t i = 0; i < made.paths.size(); ++i) {
    if (made.sources[i] == 0) return "";
    from += (i ? "," : "") + std::to_string(made.sources[i]);
    to += (i ? "," : "") + std::to_string(uids[i]);
  }
  return FormatText("[COPYUID %u %s %s] ", validity, from.c_str(), to.c_str());
}

int64_t FileTime(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

}  // namespace

void CmdCopy(ImapCommand& c) {
  ImapSession& s = c.s;
  ImapArgs a(c.args);
  std::string setText, destName;
  a.Next(setText);
  a.Next(destName);
  const char* tag = c.tag.c_str();
  MessageSet set;
  if (setText.empty() || destName.empty() || !set.Parse(setText)) {
    Answer(c, ImapResultReply, "%s NO %sCOPY failure; cannot copy those messages\r\n", tag, UidWord(c));
    return;
  }
  std::string destination;
  if (!ImapFolderPath(s.store.mailbox, destName, destination)) {
    Answer(c, ImapResultReply, "%s NO [TRYCREATE] %sCOPY failure; mailbox name does not exists\r\n", tag,
           UidWord(c));
    return;
  }
  bool ok = true;
  Copies made;
  if (!s.store.selectedFolder.empty()) {
    // Only from the folder the session's table describes.
    std::string folder;
    if (ImapCheckSelectedFolder(s.store, folder) != FolderView::Current) {
      Answer(c, ImapResultReply, "%s NO %sCOPY failure; cannot copy those messages\r\n", tag, UidWord(c));
      return;
    }
    const MessageTable& table = s.store.folder.table;
    std::vector<size_t> chosen;
    ForEachPosition(table, set, c.uid, [&](size_t i) {
      chosen.push_back(i);
      return true;
    });
    MessageFinder finder(folder);
    table.Complete(&finder);
    // A message another session removed cannot be copied; copying the rest
    // would leave the client guessing, so nothing is copied. (Copies of the
    // entries: flags changed elsewhere are for NOOP to report.)
    for (size_t i : chosen) {
      MessageTableEntry probe = table[i];
      if (ok && !OpenMessageFile(folder, probe, nullptr, &finder)) {
        Answer(c, ImapResultReply,
               "%s NO [EXPUNGEISSUED] %sCOPY failure; some of the requested messages no longer exist\r\n", tag,
               UidWord(c));
        return;
      }
    }
    for (size_t i : chosen) {
      if (!ok) break;
      MessageTableEntry entry = table[i];
      Source from;
      from.file = OpenMessageFile(folder, entry, nullptr, &finder);
      if (!from.file) continue;  // removed by another session this very moment
      from.flags = entry.flags;
      from.time = FileTime(from.file.get());
      ok = CopyOne(from, entry.uid, destination, made);
    }
  } else {
    // UID COPY before any SELECT: the messages of the whole mailbox.
    std::string box;
    ok = ImapMailboxDirectory(s.store.mailbox, box, false);
    std::vector<MailboxMessage> all;
    if (ok) all = CollectMailboxMessages(box);
    const uint32_t largest = all.empty() ? 0 : all.back().uid;
    for (const MailboxMessage& m : all) {
      if (!ok) break;
      if (!set.Contains(m.uid, largest)) continue;
      Source from;
      from.file = platform::OpenFile(m.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (!from.file) continue;
      from.flags = m.flags;
      from.time = FileTime(from.file.get());
      ok = CopyOne(from, m.uid, destination, made);
    }
  }
  if (!ok) {
    Answer(c, ImapResultReply, "%s NO %sCOPY failure; cannot copy those messages\r\n", tag, UidWord(c));
    return;
  }
  // Copies into the selected folder itself are announced at once.
  std::string lines;
  for (const std::string& path : made.paths) NoteStoredMessage(s, destination, path, lines);
  Answer(c, ImapResultReply, "%s%s OK %s%sCOPY completed\r\n", lines.c_str(), tag, CopyUid(s, made).c_str(),
         UidWord(c));
}

}  // namespace imap_internal
