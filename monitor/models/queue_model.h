// The queue and mailbox view's rows without a window: one row per message
// file of a folder, either the SMTP service's outgoing queue (queue mode:
// "*.ou*" files with their priority class and delivery attempts) or one
// user's mailbox (mailbox mode: "*.i*" message files).
//
// A pass has two halves. ScanMessageFolder runs on the view's worker: it
// lists the folder and reads the envelopes of files the view does not know
// by their name yet; it never sees the view. ApplyMessageScan runs on the GUI thread and
// brings the table in line with what the scan found: rows of files that
// are gone are removed, known rows get their attempts and image, new files
// get a row. So a worker can be stopped and dropped at any file without a
// window ever being touched from its thread.
//
// On Linux the SMTP service holds a queue file by renaming it to ".ou$",
// so a held file is one with that extension (image 1). Set Priority and
// Delete leave such files alone, and a rename or delete whose file was taken
// meanwhile is ignored: the next pass shows the folder as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "monitor/models/list_table.h"

namespace monitor {

inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityHigh = 1;
inline constexpr int kPriorityLow = 2;

// Texts longer than this are cut (the record's fields hold 127 characters).
inline constexpr size_t kMessageTextMax = 127;

class MessageItem : public ListItem {
 public:
  std::string From;
  std::string To;
  int64_t Size = 0;
  std::string Date;
  int32_t Priority = kPriorityNormal;  // queue mode only
  int32_t Retries = 0;                 // queue mode only
  std::string FileName;                // name with extension, no folder

  std::string CellText(int column) const override;
};

// Columns 0 to 4, and in queue mode 5 (priority) and 6 (retries).
std::vector<ListColumn> MailboxColumns(bool queueMode);

// "High" for 1, "Low" for 2, "Normal" otherwise.
const char* PriorityText(int priority);

// A message file's name taken apart.
struct MessageFileName {
  std::string label;  // base name; in queue mode without the attempt counter
  int priority = kPriorityNormal;
  int retries = 0;
};
// The base name is the name before its first "."; in queue mode the
// extension gives the priority (".ou+" High, ".ou-" Low, else Normal) and
// the last two characters of the base name, read as hexadecimal, the
// attempts (a base name of two characters or fewer keeps all of itself
// and 0 attempts, so no label is empty).
MessageFileName ParseMessageFileName(const std::string& fileName, bool queueMode);

// Queue mode: true for a file a sender holds (".ou$"); mailbox mode: false.
bool IsLocked(const std::string& fileName, bool queueMode);

// The From and To of the first 1,024 bytes of a message file (the text ends
// at a NUL byte and at the first empty line; a scrambled file thus yields
// nothing). Both start as "<>". Queue mode reads the envelope lines: "To:"
// (the text after the first "|" when it holds one: the alias or route
// target) then "From:"; false when either line is missing. Mailbox mode
// reads the header's last "To:" and "From:" lines and is true.
bool ParseEnvelope(std::string_view head, bool queueMode, std::string& from, std::string& to);
// ParseEnvelope of the file's first 1,024 bytes; false when it cannot be
// opened or holds nothing (From and To are then "<>").
bool ReadEnvelope(const std::string& path, bool queueMode, std::string& from, std::string& to);

// A file time as the list shows it: "DD.MM.YY  hh:mm", local time.
std::string FormatFileDate(int64_t mtime);

// One file the worker found.
struct FoundMessage {
  std::string fileName;
  MessageFileName name;
  int64_t size = 0;
  std::string date;
  bool locked = false;
  bool envelopeRead = false;  // from and to below are the file's
  std::string from, to;
};

struct MessageScanRequest {
  std::string directory;
  bool queueMode = true;
  // File names (lower case) of rows that have From and To already: their
  // envelopes are not read again. A file renamed since (a retry, a new
  // priority, a sender's hold) is a new name: its row is new and is read.
  std::unordered_set<std::string> knownFiles;
};

struct MessageScan {
  bool complete = false;  // false: stopped before the end; not to be applied
  std::vector<FoundMessage> files;
};

// The files the worker need not read again, from the table's rows.
MessageScanRequest MakeMessageScanRequest(const ListTable& table, const std::string& directory,
                                          bool queueMode);

// Lists the folder's message files (normal files only: no folders, no
// hidden files, no subfolders; a missing folder gives none) and reads the
// envelopes the request asks for. `stop` (may be empty) is asked before
// each file; when it says yes the scan ends incomplete.
MessageScan ScanMessageFolder(const MessageScanRequest& request, const std::function<bool()>& stop);

// Applies a complete scan (an incomplete one changes nothing): removes the
// rows whose file the scan did not find, updates every row whose label
// matches a found file (empty From or To refilled, Retries, image) and
// inserts a row for each new file. True when anything changed.
bool ApplyMessageScan(ListTable& table, const MessageScan& scan);

// The comparator of the view: by the clicked column, ascending.
struct TListComparator {
  int Column = 0;
  int Compare(const ListItem* a, const ListItem* b) const;
};

// Gives the file the extension of `priority` (".ou-", ".out", ".ou+") unless
// it has it already or a sender holds it (".ou$"). True when it was renamed;
// a failed rename (the file was taken meanwhile) is ignored.
bool SetMessagePriority(const std::string& directory, const std::string& fileName, int priority);
// Deletes the file unless, in queue mode, a sender holds it. True when it
// was deleted.
bool DeleteMessageFile(const std::string& directory, const std::string& fileName, bool queueMode);
// The title of a message's text view: the file name cut two characters
// before its first "." (the whole base name when that would leave nothing).
std::string MessageViewTitle(const std::string& fileName);

}  // namespace monitor
