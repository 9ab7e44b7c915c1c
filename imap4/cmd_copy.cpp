// COPY: each message of the set gets a new message file in the destination
// folder, with a new UID, its flags and its INTERNALDATE.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "imap4/imap_args.h"
#include "common/stored_message.h"
#include "imap4/session_internal.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_finder.h"
#include "imapstore/message_set.h"
#include "platform/files.h"

namespace imap_internal {

namespace {

// One message to copy: where it is (an entry of the selected folder, or a
// file anywhere in the mailbox for UID COPY without a selected folder), its
// UID, flags and time.
struct Source {
  MessageTableEntry entry;  // in `folder` when that is set
  std::string path;         // else the file
  uint32_t uid = 0;
};

// A COPY under way: what is left to copy, and the copies made so far (the
// new files, and the UID each was copied from). It is kept while the
// command waits for the destination's names without a thread.
struct CopyJob {
  std::string tag;
  bool uid = false;
  std::shared_ptr<const FolderDir> folder;  // the selected folder (null for UID COPY without one)
  std::string destination;  // the destination folder's path
  std::vector<Source> sources;
  size_t next = 0;
  std::vector<std::string> paths;
  std::vector<uint32_t> copiedFrom;
  name_turns::Ticket turn;
  AddClaim room;  // what the copies take, held until the COPY ends
};

const char* UidWord(const CopyJob& job) { return job.uid ? "UID " : ""; }

// "[COPYUID <uidvalidity> <source UIDs> <new UIDs>] ", the two lists in the
// same order; "" when nothing was copied or a UID cannot be had.
std::string CopyUid(const ImapSession& s, const CopyJob& made) {
  uint32_t validity = 0;
  std::vector<uint32_t> uids;
  if (!ImapStoredMessageUids(s.store.mailbox, made.paths, validity, uids)) return "";
  std::string from, to;
  for (size_t i = 0; i < made.paths.size(); ++i) {
    if (made.copiedFrom[i] == 0) return "";
    from += (i ? "," : "") + std::to_string(made.copiedFrom[i]);
    to += (i ? "," : "") + std::to_string(uids[i]);
  }
  return FormatText("[COPYUID %u %s %s] ", validity, from.c_str(), to.c_str());
}

int64_t FileTime(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

ImapReply Reply(std::string text) {
  ImapReply r;
  r.result = ImapResultReply;
  r.text = std::move(text);
  return r;
}

// A COPY that fails leaves the destination as it was before it (RFC 3501):
// the copies made so far go again.
// `code`: a response code with its blank, or "".
ImapReply Fail(CopyJob& job, const char* code, const char* why) {
  for (const std::string& path : job.paths) ::unlink(path.c_str());
  return Reply(FormatText("%s NO %s%sCOPY failure; %s\r\n", job.tag.c_str(), code, UidWord(job), why));
}

// Messages copied together: written and synced side by side and named
// under one hold of the destination's lock, its folder synced once for them
// all (ImapSaveMessages). The sources of one batch are open at once, each
// until it is copied.
constexpr size_t kCopyBatch = 512;

// Copies what is left, a batch at a time; a destination without a name
// free is waited for in turn with its other writers, without holding the
// thread (the job is kept and carried on later), at most as long as any
// writer waits.
ImapReply ContinueCopy(ImapSession& s, std::shared_ptr<CopyJob> job) {
  std::optional<MessageFinder> finder;
  if (job->folder) finder.emplace(job->folder);
  while (job->next < job->sources.size()) {
    std::vector<platform::UniqueFd> files;
    std::vector<NewMessage> messages;
    std::vector<size_t> batch;  // the sources of `files`
    size_t scanned = job->next;
    for (; scanned < job->sources.size() && files.size() < kCopyBatch; ++scanned) {
      Source& from = job->sources[scanned];
      platform::UniqueFd file;
      int32_t flags = 0;
      if (finder) {
        MessageTableEntry entry = from.entry;
        file = OpenMessageFile(*job->folder, entry, &*finder);
        flags = entry.flags;
      } else {
        file = OpenStoredMessage(AT_FDCWD, from.path);
        flags = from.entry.flags;
      }
      if (!file) continue;  // removed by another session this very moment
      messages.push_back(NewMessage{flags, FileTime(file.get())});
      files.push_back(std::move(file));
      batch.push_back(scanned);
    }
    std::vector<std::string> paths;
    const NewFileResult stored = ImapSaveMessages(
        job->destination, messages,
        [&files](size_t i, int fd) {
          const bool copied = platform::CopyFileData(files[i].get(), 0, fd);
          files[i].Close();
          return copied;
        },
        paths, job->turn);
    for (size_t i = 0; i < paths.size(); ++i) {
      job->paths.push_back(paths[i]);
      job->copiedFrom.push_back(job->sources[batch[i]].uid);
    }
    if (stored == NewFileResult::NoName) {
      job->next = batch[paths.size()];
      const int32_t retry = job->turn.RetryInMs();
      if (retry < 0) {
        job->turn.Leave();
        return Fail(*job, "[UNAVAILABLE] ", "the folder takes no more messages just now, try again later");
      }
      ImapReply later;
      later.retryAfterMs = retry > 0 ? retry : 1;
      s.resume = [job](ImapSession& session) {
        // The selected folder may have been made again while the copy
        // waited: its entries would name other messages now.
        std::string folder;
        if (job->folder && (ImapCheckSelectedFolder(session.store, folder) != FolderView::Current ||
                            session.store.folder.dir != job->folder)) {
          job->turn.Leave();
          return Fail(*job, "", "cannot copy those messages");
        }
        return ContinueCopy(session, job);
      };
      return later;
    }
    if (stored != NewFileResult::Written) return Fail(*job, "", "cannot copy those messages");
    job->next = scanned;
  }
  // Copies into the selected folder itself are announced at once.
  std::string lines;
  for (const std::string& path : job->paths) NoteStoredMessage(s, job->destination, path, lines);
  return Reply(lines + FormatText("%s OK %s%sCOPY completed\r\n", job->tag.c_str(), CopyUid(s, *job).c_str(),
                                  UidWord(*job)));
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
  auto job = std::make_shared<CopyJob>();
  job->tag = c.tag;
  job->uid = c.uid;
  if (!ImapFolderPath(s.store.mailbox, destName, job->destination)) {
    Answer(c, ImapResultReply, "%s NO [TRYCREATE] %sCOPY failure; mailbox name does not exists\r\n", tag,
           UidWord(c));
    return;
  }
  bool ok = true;
  int64_t bytes = 0;  // of the messages to copy
  if (!s.store.selectedFolder.empty()) {
    // Only from the folder the session's table describes, through its
    // directory held open.
    std::string path;
    if (ImapCheckSelectedFolder(s.store, path) != FolderView::Current) {
      Answer(c, ImapResultReply, "%s NO %sCOPY failure; cannot copy those messages\r\n", tag, UidWord(c));
      return;
    }
    const MessageTable& table = s.store.folder.table;
    std::vector<size_t> chosen;
    ForEachPosition(table, set, c.uid, [&](size_t i) {
      chosen.push_back(i);
      return true;
    });
    job->folder = s.store.folder.dir;
    MessageFinder finder(job->folder);
    table.Complete(&finder);
    // A message another session removed cannot be copied; copying the rest
    // would leave the client guessing, so nothing is copied. (Copies of the
    // entries: flags changed elsewhere are for NOOP to report.)
    for (size_t i : chosen) {
      MessageTableEntry probe = table[i];
      if (!OpenMessageFile(*job->folder, probe, &finder)) {
        Answer(c, ImapResultReply,
               "%s NO [EXPUNGEISSUED] %sCOPY failure; some of the requested messages no longer exist\r\n", tag,
               UidWord(c));
        return;
      }
      job->sources.push_back(Source{table[i], std::string(), table[i].uid});
      bytes += table[i].size;
    }
  } else {
    // UID COPY before any SELECT: the messages of the whole mailbox.
    std::string box;
    ok = ImapMailboxDirectory(s.store.mailbox, box, false);
    std::vector<MailboxMessage> all;
    if (ok) all = CollectMailboxMessages(box);
    const uint32_t largest = all.empty() ? 0 : all.back().uid;
    for (const MailboxMessage& m : all) {
      if (!set.Contains(m.uid, largest)) continue;
      Source from;
      from.path = m.path;
      from.entry.flags = m.flags;
      from.uid = m.uid;
      struct stat st {};
      if (::stat(m.path.c_str(), &st) == 0) bytes += st.st_size;
      job->sources.push_back(std::move(from));
    }
  }
  if (!ok) {
    Answer(c, ImapResultReply, "%s NO %sCOPY failure; cannot copy those messages\r\n", tag, UidWord(c));
    return;
  }
  // The copies are the user's mail like any other: within the mailbox
  // limit and above the room kept for arriving mail.
  if (const AddRefusal why = ClaimRoomToAdd(s, 0, bytes, 0, job->room); why != AddRefusal::None) {
    Answer(c, ImapResultReply, "%s", AddRefusalReply(c, why).c_str());
    return;
  }
  c.reply = ContinueCopy(s, std::move(job));
}

}  // namespace imap_internal
