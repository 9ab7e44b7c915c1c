// The records the IMAP4 folder store shares with the session core: message
// and folder flag bits, one message of a scanned folder, the scan of a
// folder, and the part of a session that the store, search and fetch work on.
//
// On disk a user's folders are directories below the mailbox directory
// (MailPath joined with the user's mailbox), a message is one file named
// "<UID>.in" (no flags) or "<UID>.i<mask>" (the flag mask in decimal), and a
// folder's attributes are the mask in the name of the empty file
// "flags.<mask>". The UID is the packed delivery time that local delivery
// gives a new message file (common/packed_time.h), printed signed in the
// file name and read back as an unsigned 32-bit number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imapstore/message_table.h"

class FolderDir;

// Message flags (the mask in a message file's extension).
inline constexpr int32_t ImapFlagAnswered = 0x1;
inline constexpr int32_t ImapFlagFlagged = 0x2;
inline constexpr int32_t ImapFlagDeleted = 0x4;
inline constexpr int32_t ImapFlagSeen = 0x8;
inline constexpr int32_t ImapFlagDraft = 0x10;
inline constexpr int32_t ImapFlagRecent = 0x20;
inline constexpr int32_t ImapMessageFlags = 0x3F;  // the bits a message may carry

// Folder attributes (the mask of a folder's "flags.<mask>" file). Bits 0x1 to
// 0x20 are the folder's permanent flags, as the message flags.
inline constexpr int32_t ImapFolderExamined = 0x40;   // opened by EXAMINE (session only)
inline constexpr int32_t ImapFolderReadOnly = 0x80;   // SELECT answers [READ-ONLY]
inline constexpr int32_t ImapFolderNoselect = 0x100;
inline constexpr int32_t ImapFolderNoinferiors = 0x200;
inline constexpr int32_t ImapFolderMarked = 0x400;
inline constexpr int32_t ImapFolderUnmarked = 0x800;
inline constexpr int32_t ImapFolderSubscribed = 0x1000;  // LSUB lists only these
inline constexpr int32_t ImapDefaultFolderAttributes = 31;  // no attribute file; CREATE

// The scan of one folder. The sequence number of a message is its position
// in `table` counting from 1; the table is ordered by UID ascending.
struct ImapFolderScan {
  int32_t messageCount = 0;
  int32_t recentCount = 0;  // messages without \Seen
  int32_t unseenCount = 0;  // messages without \Seen
  int32_t folderAttributes = ImapDefaultFolderAttributes;
  uint32_t uidValidity = 0;
  // Above every UID the folder gave; moves only when it gives another.
  uint32_t uidNext = 1;
  // UID = name word turned back by this many years (common/mailbox_names.h).
  int rotation = 0;
  MessageTable table;
  // The folder's directory, held open from the look at its identity on
  // (imapstore/folder_dir.h): a session's commands reach its messages
  // through it, whatever the folder's name leads to meanwhile. Closed
  // with the last copy of the scan (a session holds one, until it selects
  // another folder or ends).
  std::shared_ptr<const FolderDir> dir;
};

// How a session's selected folder stands against the table the session
// has of it (ImapCheckSelectedFolder).
enum class FolderView {
  Current,  // the folder the table was read from
  // The name leads to a folder whose UIDs mean other messages: made again,
  // another renamed onto it, deleted as the parent of its subfolders, or
  // turned at the wrap of the names' year field.
  Changed,
  Gone,     // no folder has the name any more
  Unknown,  // cannot be told just now (a try that would wait, a record that cannot be read)
};

// What the folder store, search and fetch read and change of an IMAP4
// session. The session record embeds one; it belongs to the session's
// thread, so nothing here is locked.
struct ImapStoreSession {
  // The user's mailbox directory relative to MailPath (the user record's
  // mailbox, or the account name of a system account).
  std::string mailbox;
  // Folder name of the last SELECT or EXAMINE, kept after CLOSE; empty
  // before the first one. Commands that work "without a selected folder"
  // (UID FETCH, UID STORE before any SELECT) test this for emptiness.
  std::string selectedFolder;
  // The scan of the selected folder. EXAMINE sets ImapFolderExamined in
  // folder.folderAttributes (never in the attribute file): fetches then leave
  // \Seen alone and STORE is refused, as with ImapFolderReadOnly.
  ImapFolderScan folder;
  // Full name of the last reply file made in TempPath; the caller closes and
  // deletes it once it has been sent.
  std::string replyFile;
  // Changed or Gone once a command found the selected folder so: that
  // command touched no message of it, and the session is to end after its
  // reply (a client learns new UIDs only by selecting the folder again).
  FolderView lost = FolderView::Current;
};
