// The files records name, opened where the services use them: a list's
// welcome text, header, footer and log and the files its list server
// offers; a responder's reply text and log; the list server's help text.
// (Member files and file indexes are opened by the user database in the
// same way: userdb/flatfile_store.h.)
//
// A record's file field was judged when it was stored; what stands on disk
// now, and what a file says (a row of a file index), is judged again where
// it is used:
//   - the name lies in ConfigPath (common/mailpaths.h), and no symbolic
//     link below ConfigPath is followed on the way to the file
//     (platform::OpenFileBelow): a link put in the place of a text or of a
//     domain's folder after the record was stored leads nowhere;
//   - the file opened is a plain file, and none of the server's own: the
//     user database's tables, a password file, the firewall rules, nor
//     anything in the settings store - by its name, and a file of two names
//     (a hard link) by its identity (common/server_files.h, the one check
//     of every file a record names, member files and file indexes too);
//   - nor a file the record uses in another role (a list's member file or
//     file index as its footer, its log, its welcome text), nor, for a
//     text, any list's member file, file index or log or any responder's
//     log (RowAndLogFiles).
// The list server's files (OfferedFiles) are held to more: the list's own
// reach, and no file any list or responder uses in such a role.
//
// Threads: the delivering thread; reads the user database and the
// settings snapshot.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "platform/files.h"

// A file's identity on disk (device, inode), as fstat gives it.
using FileIdentity = std::pair<dev_t, ino_t>;

// The identities of the files named (record file fields) that are there.
std::vector<FileIdentity> IdentitiesOf(const std::vector<std::string>& names);

// A list's files that are rows, never texts: its member file and file index.
std::vector<std::string> ListRowFiles(const LISTSTRUCT& list);

// The files no text may be, as they stand now: every list's member file,
// file index and log, every responder's log, and `own` (the names of the
// caller's record). A text is sent out whole with every post or reply, so
// a list's header naming another list's member file would mail its
// members' addresses to everybody. Records that cannot be read now are
// left out (the text is judged against what could be read).
std::vector<FileIdentity> RowAndLogFiles(const std::vector<std::string>& own = {});

// Opens the file a record's field `name` names (relative to ConfigPath, or
// absolute inside it) with open(2) `flags` (`mode` for a file created), as
// said above: none (errno set) for a name outside ConfigPath (EXDEV), a
// link on the way (ELOOP, ENOTDIR), a file that is not there (ENOENT), and
// for a file that is no plain file, one of the server's own or one of
// `others` (EPERM).
platform::UniqueFd OpenRecordFile(const std::string& name, int flags, const std::vector<FileIdentity>& others = {},
                                  unsigned mode = 0600);

// Why OpenRecordFile failed with `err`, for the logs: "it does not lie in
// the configuration folder", "a symbolic link stands on its way", "it is
// no file a record may use there" ...
std::string RecordFileFault(int err);

// The log a record names (a list's, a responder's): opened (created 0640
// when missing) as OpenRecordFile opens it at its first line, and kept
// open for the lines after it; a log that cannot be opened so, or none
// (an empty name), is left out.
class RecordLog {
 public:
  RecordLog() = default;
  explicit RecordLog(std::string name, std::vector<FileIdentity> others = {})
      : name_(std::move(name)), others_(std::move(others)) {}

  // Appends a line: the local date text, three blanks and `text` (which
  // ends with its own CRLF), in one write.
  void Line(const std::string& text);

 private:
  std::string name_;
  std::vector<FileIdentity> others_;
  platform::UniqueFd fd_;
  bool tried_ = false;
};

// A list's log (its LogFile), never written into the list's member file
// or file index.
RecordLog ListLogOf(const LISTSTRUCT& list);

// The files a list's server may send, as its file index names them.
class OfferedFiles {
 public:
  // Reads every list and responder once: their member files, file indexes
  // and logs are sent by no list.
  explicit OfferedFiles(const LISTSTRUCT& list);

  // Opens the file of row `row` for sending, or none with the reason (for
  // the logs) in `why` (left empty for a file that is not there): the row's Path must lie in the list's reach
  // (ConfigPath/<domain> for a list whose own files all lie there, as
  // every list a domain administrator stores; else ConfigPath), and its file
  // must be a plain file of one name (a hard link may be any file) that is
  // none of the server's own and no list's member file, file index or log
  // nor any responder's log. When the records could not all be read, no
  // file is sent.
  platform::UniqueFd Open(const LISTFILE& row, std::string& why) const;

 private:
  std::string domain_;  // the folder below ConfigPath the files lie in; "": any
  std::vector<FileIdentity> roles_;
  bool complete_ = true;
};
