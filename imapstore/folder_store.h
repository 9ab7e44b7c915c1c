// The IMAP4 folder store: a user's folders are directories, a message is one
// file, its flags are in its file name and a folder's attributes in the name
// of an empty marker file (imapstore/store_types.h has the layout). There is no
// index: sessions of one user, local delivery and mailbox expiry work on the
// same directories without locks, so every operation is written to survive
// the others (a renamed or vanished file is looked up again, a rename never
// replaces an existing name). What a message is, the store says: its
// folder's identity (UIDVALIDITY and rotation) and its name in the folder.
// A session's table of its selected folder is checked against that
// identity before any command acts through it (ImapCheckSelectedFolder),
// and what is cached of messages is kept under it (header_cache.h,
// scan_cache.h).
//
// Reply files: operations whose answer may be long (LIST, STORE, FETCH)
// write it into a new file in TempPath, keep its name in the session's
// `replyFile`, rewind it and return its descriptor (the caller sends it,
// closes it and deletes it), or -1 when the command fails. The *To forms
// write into a ReplyOutput the caller owns instead.
//
// Threads: any; a session's records belong to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/msgfiles.h"
#include "imapstore/store_types.h"
#include "platform/files.h"

class ReplyOutput;

// ---- flags ----

// The flag words of the set bits, blank-separated, in the order \Answered
// \Flagged \Deleted \Seen \Draft \Recent \Noselect \Marked \Unmarked
// \Noinferiors; "" for 0.
std::string FlagsToText(int32_t mask);
// Lower-cases `text` in place and sets each bit whose flag word occurs in it.
int32_t TextToFlags(std::string& text);

// "<base>.in" for mask 0, else "<base>.i<mask>".
std::string MessageFileName(const std::string& baseName, int32_t mask);
// For a message file name (an extension that begins with "i" in any case):
// true with the base name and the mask ("in" reads as 0). False for any
// other name, and for hidden names (beginning with ".").
bool ParseMessageFileName(const std::string& name, std::string& baseName, int32_t& mask);
// The UID a base name gives: its decimal value (signed in the file names)
// taken modulo 2^32; 0 for a name that is no number.
uint32_t UidFromBaseName(const std::string& baseName);

// ---- scanning and attributes ----

// Scans folder `folder` of the mailbox `mailbox` into `scan`: the mailbox
// directory and the folder `inbox` (any case) are created when missing; a
// missing or refused folder fails the scan and leaves `scan` unchanged.
// Symbolic links and hidden files are never taken as messages. The scan
// reads names only: a file of a message name that is no stored message
// (common/stored_message.h: a second hard link to another file) is found
// out where its file is first looked at - for its size and time, or when
// it is opened - and from then on it is served by no command, shows no
// size or time, and the folder's next scan leaves it out. Every listing of
// messages (SELECT and STATUS, the web mail, the walk of the whole mailbox)
// goes through this scan; those outside a session (the web mail, the walk)
// read every size and so never list such a file.
bool ImapScanFolder(const std::string& mailbox, const std::string& folder, ImapFolderScan& scan);

// The table entry of one message file (a name the store gives messages, a
// stored message: common/stored_message.h), its UID in the folder's
// `rotation`. False otherwise.
bool ReadMessageEntry(const std::string& path, MessageTableEntry& entry, int rotation = 0);

// What a folder's UIDs mean (imapstore/folder_identity.cpp): its
// UIDVALIDITY, its rotation (UID = name word turned back by that many years,
// common/mailbox_names.h) and the last name it gave.
struct FolderIdentity {
  uint32_t uidValidity = 0;
  int rotation = 0;
  uint32_t lastName = 0;
};
// The identity of the folder directory `folderPath` of the mailbox
// directory `mailboxDir`, a fresh UIDVALIDITY given when it has none.
// False when none can be read or given.
bool ImapFolderIdentity(const std::string& mailboxDir, const std::string& folderPath, FolderIdentity& id);

// Whether the session's selected folder is still the folder its table was
// read from: the folder its name leads to now has the identity (UIDVALIDITY
// and rotation) the table was read under. Every command that works through
// the table asks this before it touches a message file, so none reads,
// flags, copies or removes a message through a view that no longer holds.
// The name must also still lead to the directory the session holds
// (session.folder.dir), through which the command then reaches every
// message file: what happens to the name while it runs cannot lead it into
// another folder. Current gives the folder's directory in `path`; Changed
// and Gone are also noted in session.lost. Gone without a selected folder.
FolderView ImapCheckSelectedFolder(ImapStoreSession& session, std::string& path);

// UIDPLUS: what the store says the messages just stored under `paths`
// (files of one folder of the mailbox `mailbox`) are: the folder's
// UIDVALIDITY and each one's UID, in the order of `paths`. False when
// either cannot be had, or a file is no longer there once the identity was
// read (its folder was made again meanwhile): the response code is then
// left out.
bool ImapStoredMessageUids(const std::string& mailbox, const std::vector<std::string>& paths, uint32_t& uidValidity,
                           std::vector<uint32_t>& uids);

// The UIDVALIDITY a mailbox's folders had before each had its own (and
// keep while they are as they were): the packed time word of the mailbox
// directory's birth time (UTC, low two bits 0) where the file system keeps
// one, else a value of the same form stored once in the directory. 0 when
// neither can be had.
uint32_t ImapUidValidity(const std::string& mailboxDir);
// UIDNEXT of a scanned folder: above every UID it gave, unchanged until it
// gives another (which may lie further above).
uint32_t ImapUidNext(const ImapFolderScan& scan);
// The bytes of the messages of `scan` (reads every size).
int64_t ImapFolderTotalSize(const ImapFolderScan& scan);

// The attribute mask of a folder directory: the number in its "flags.<n>"
// file, 31 when there is none.
int32_t ReadFolderAttributes(const std::string& folderPath);
// Sets (clear false) or clears `bits` in the attribute file of a folder
// directory; the file is renamed from its old mask to its new one, so a
// reader never finds the folder without one. False when it cannot be written.
bool WriteFolderAttributes(const std::string& folderPath, int32_t bits, bool clear);

// The same by folder name. A missing folder fails (except `inbox`, which is
// created); so does a refused name.
bool SetFolderAttributes(const ImapStoreSession& session, const std::string& folder, int32_t bits,
                         bool clear);
// 31 for a folder without attribute file; -1 for a missing or refused folder.
int32_t GetFolderAttributes(const ImapStoreSession& session, const std::string& folder);

// ---- LIST and LSUB ----

// Writes one "* LIST (<attributes>) "/" <name>" line (LSUB: "* LSUB", only
// folders with ImapFolderSubscribed) for every folder whose name matches
// `reference` followed by `pattern`, IMAP style: "*" matches anything, "%"
// anything but the "/" between levels, letters without regard to case.
// Folders come parents first, each level in name order. False (nothing
// written) when the mailbox directory does not exist or the reference or
// pattern is refused (absolute, "..", ...).
bool ImapListFolderTo(const ImapStoreSession& session, const std::string& reference,
                      const std::string& pattern, bool lsub, ReplyOutput& out);
int ImapListFolder(ImapStoreSession& session, const std::string& reference, const std::string& pattern,
                   bool lsub);

// ---- CREATE, DELETE, RENAME ----

enum class FolderResult {
  Ok,
  Refused,  // no name, the inbox, or a name that is refused (traversal ...)
  Exists,   // the (new) name exists already (without regard to case)
  Missing,  // the (old) folder does not exist
  Failed,   // the file system said no
  Partly,   // DELETE: messages were removed, but the folder stays (a message
            // arrived meanwhile, or a file could not be removed)
};

// Creates the folder with its missing parents and gives it the attribute
// file with mask 31. A trailing "/" is allowed (IMAP's "create as parent").
FolderResult ImapCreateFolder(const ImapStoreSession& session, const std::string& name);
// Deletes the folder's files and the folder. A folder that still has
// subfolders keeps them: its messages are deleted and it becomes \Noselect.
// The folder looked up is the one emptied and the one removed, whatever
// another session does to its name meanwhile: a folder made under the name
// since stays. Failed when nothing was removed, Partly when messages were
// but the folder stays (or, with subfolders, some stay); Ok also when
// another session removed the emptied folder first.
FolderResult ImapDeleteFolder(const ImapStoreSession& session, const std::string& name);
// The moments of a DELETE a test may act at: the folder emptied and found
// to be the one its name leads to (before it is held and moved aside, or,
// with subfolders, before it is marked \Noselect), and the folder moved
// aside (held, before it is looked at and removed).
enum class FolderRemovalStep { Checked, MovedAside };
// Test seam: `hook` runs in DELETE with the folder's path at each step.
// Empty `hook`: none. Process-wide.
void SetFolderRemovalHookForTest(std::function<void(const std::string& folderPath, FolderRemovalStep step)> hook);

// A folder that a DELETE cut short by a crash left hidden in its parent
// (imapstore/folder_removal.h), and what the start did with it.
struct LeftFolder {
  enum class Outcome {
    Removed,  // it held nothing DELETE would not have removed
    PutBack,  // it held messages: back under its name (into the folder
              // that took the name meanwhile, if one did)
    Kept,     // some of it could not go back (no name to go to, or a
              // subfolder whose name the other folder holds): left hidden
  };
  std::string path;  // the hidden folder, as found
  Outcome outcome = Outcome::Removed;
  std::string name;  // PutBack: the folder it went back as
};
// Looks through every folder tree below `mailPath` (symbolic links not
// followed) for such folders and removes or puts back each that nobody
// holds; one a DELETE at work holds is passed over. A service that runs
// DELETE calls it after its start, beside its sessions: a session never
// meets a hidden folder, and one that makes a folder under the name of one
// put back meanwhile gets its messages as a folder made during the DELETE
// would. Ends early, with what it did so far, once `stop` (when given) is
// true.
std::vector<LeftFolder> SweepLeftFolders(const std::string& mailPath, const std::function<bool()>& stop = {});
// Renames a folder with everything below it; the new name's missing parents
// are created. A folder cannot be renamed into itself.
FolderResult ImapRenameFolder(const ImapStoreSession& session, const std::string& oldName,
                              const std::string& newName);

// Moves every entry of `oldDir` into `newDir`, never replacing an entry that
// exists there; single failures are passed over. False when `oldDir` cannot
// be listed.
bool MoveFolderFiles(const std::string& oldDir, const std::string& newDir);
// Moves a folder tree to a new directory (created with its parents; the new
// directory itself must not exist): one rename where the file system allows
// it, else entry by entry and the old directory removed. False when either
// name is empty, the new directory exists or cannot be made, or the old one
// cannot be moved or removed.
bool RenameFolderTree(const std::string& oldDir, const std::string& newDir);

// ---- messages ----

// A change of a message's flag mask (STORE's FLAGS, +FLAGS, -FLAGS).
struct FlagChange {
  enum Op { Replace, Add, Remove } op = Replace;
  int32_t bits = 0;
  int32_t Apply(int32_t mask) const;
};

// Gives the message of `entry` in the folder directory `folder` (held
// open: folder_dir.h) the mask `change` makes of its current one, by
// renaming its file (never onto an existing name). When the
// file is gone under the name the entry knows (another session changed its
// flags), the message is looked up again by its base name and the change is
// applied to the flags it has now. On return entry.flags is the mask the
// message file has. False when the message no longer exists or its file
// cannot be renamed. A command over many messages of one folder passes its
// one `finder` of that folder (message_finder.h), so that the messages
// renamed elsewhere cost one reading of the folder between them.
class FolderDir;
class MessageFinder;
bool ChangeMessageFlags(const FolderDir& folder, MessageTableEntry& entry, const FlagChange& change,
                        MessageFinder* finder = nullptr);

// Finds the file of the message `entry` in the folder directory `folder`
// and opens it for reading, only when it is a stored message
// (common/stored_message.h: a regular file of one link, never a symbolic
// link, never blocking on a FIFO). A file that got another flag extension
// meanwhile is found by its base name (through `finder`, as for
// ChangeMessageFlags) and entry.flags follows it. An empty object when it
// cannot be opened.
platform::UniqueFd OpenMessageFile(const FolderDir& folder, MessageTableEntry& entry,
                                   MessageFinder* finder = nullptr);

// Stores a new message (COPY, APPEND) into the folder directory
// `folderPath` with the flag mask `flags`: it gets a new name, and so a new
// UID that no message of the folder has under any flags, and is written
// whole under a hidden name and renamed into place, so neither a scan nor a
// crash ever sees half of it. `write` fills the file (it may run more than
// once when another writer takes the name meanwhile); `time` (when > 0)
// becomes the file's time, the message's INTERNALDATE. Anything but
// Written: nothing could be stored (nothing is left behind then); NoName
// when the folder had no name free and `wait` would not wait for one
// (common/msgfiles.h), or, for a writer that waits without its thread and
// passes its `ticket`, while it is not its turn (it keeps its place: try
// again later). `path` (may be null) receives the new file's name.
// `placed` (may be empty) is told the folder's status around the naming, as
// WriteNewMessageFile tells it (a keeper of the mailbox's size).
NewFileResult ImapSaveMessage(const std::string& folderPath, int32_t flags, int64_t time,
                              const std::function<bool(int fd)>& write, std::string* path = nullptr,
                              NameWait wait = NameWait::Always, name_turns::Ticket* ticket = nullptr,
                              const PlacedInFolder& placed = {});

// Stores new messages (a COPY of many) into `folderPath` as ImapSaveMessage
// stores one each, written and synced side by side and named in order
// under one hold of the folder's lock (WriteNewMailboxFiles): message
// `index` has the flag mask `messages[index].flags`, the time
// `messages[index].time` and is filled by `write(index, fd)` (on any
// thread, touching only what its message owns). `paths` receives the new
// files' names, the first ones in order: all (Written), those stored before
// the folder ran out of names (NoName: the writer keeps its place in
// `ticket`'s queue and tries the rest again later), or before a failure
// (the caller removes them).
struct NewMessage {
  int32_t flags = 0;
  int64_t time = 0;
};
NewFileResult ImapSaveMessages(const std::string& folderPath, const std::vector<NewMessage>& messages,
                               const std::function<bool(size_t index, int fd)>& write,
                               std::vector<std::string>& paths, name_turns::Ticket& ticket);

// Looks for a message file with base name `uid` (as a number) in `dir`, then
// in its subdirectories depth first (name order). True with the full path of
// the first one found.
bool FindMessageByUid(const std::string& dir, uint32_t uid, std::string& path);

// Every message below a mailbox directory, for the commands that work without
// a selected folder: UID, full path and flag mask, the first file of each UID
// in the order FindMessageByUid searches, sorted by UID.
struct MailboxMessage {
  uint32_t uid = 0;
  std::string path;
  int32_t flags = 0;
  int rotation = 0;  // of its folder (common/mailbox_names.h)
};
std::vector<MailboxMessage> CollectMailboxMessages(const std::string& mailboxDir);
// The messages of one folder directory (of either kind of mailbox) in the
// store's order, their UIDs ascending through the turn of the names' year
// field: what lists a folder outside an IMAP4 session (the web mail) lists
// it in this order, never by the names themselves. Empty when it cannot
// be read.
std::vector<MailboxMessage> ListFolderMessages(const std::string& folderPath);

// STORE: `set` (sequence numbers, or UIDs with `uid`), `item` ("FLAGS",
// "+FLAGS", "-FLAGS", each optionally ".SILENT", any case) and the flag
// list. Every message of the set gets its new mask (ChangeMessageFlags);
// unless .SILENT one "* n FETCH (FLAGS (...))" line per message is written
// (UID STORE adds " UID n"). Without a selected folder UID STORE works on the
// messages found anywhere in the mailbox (sequence number 1). False (or -1)
// for a bad set or item, a selected folder that no longer exists, a folder
// opened read-only (EXAMINE or ImapFolderReadOnly), or a reply that cannot be
// written. A message of the set whose file another session removed gets no
// line; `gone` (when given) counts them.
bool ImapStoreFlagsTo(ImapStoreSession& session, const std::string& set, const std::string& item,
                      const std::string& flagList, bool uid, ReplyOutput& out, uint32_t* gone = nullptr);
int ImapStoreFlags(ImapStoreSession& session, const std::string& set, const std::string& item,
                   const std::string& flagList, bool uid);

// EXPUNGE and CLOSE: deletes every message of the selected folder that has
// \Deleted on disk. `expunged` (when given) receives, in order, the numbers
// for the "* n EXPUNGE" lines: the sequence numbers of the session's table,
// each counted after the removals before it, of the messages that are gone
// (removed here, or by another session before); a message whose file could
// not be removed, or lost its \Deleted meanwhile, is still there and stays
// in the table. The table and the counts follow. Messages that arrived after the scan and carry \Deleted are
// deleted without a number (the client never saw them). With `uids` only
// the messages of the table whose UIDs the set holds are deleted (UID
// EXPUNGE). False when no folder is selected, it no longer exists, or it is
// read-only.
class MessageSet;
bool ImapExpungeFolder(ImapStoreSession& session, std::vector<uint32_t>* expunged,
                       const MessageSet* uids = nullptr);
