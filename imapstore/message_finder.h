// Finding the file of a message another session renamed since this
// session's table was made: its flags changed, and the flags are in the
// file's name ("mark all read" in another client renames every file of the
// folder).
//
// A command that goes through many messages may find every one of them
// renamed. Looking each up in a reading of the folder would read the folder
// once per message, which grows with the square of the folder's size. A
// finder serves one command over one folder instead: it reads the folder's
// names when the first message is missed and answers the rest of the
// command from that reading.
//  - A base name the reading lacks belongs to a message removed since the
//    table was made: a base name is given to one message only, every
//    message of the table was there before the command began, and the
//    folder is read while no message changes its name
//    (mailbox_names::UnderSharedFolderLock).
//  - A message missed under the name the reading gave was renamed again
//    since; the folder is read again then, and only when it has changed
//    since the last reading (or changed too shortly before it for its
//    modification time to show a change after it).
//
// Threads: any; one finder may serve a walk and the threads that read ahead
// of it (it has its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imapstore/folder_dir.h"
#include "imapstore/scan_cache.h"

class MessageFinder {
 public:
  // Over the folder directory `dir` (held open: imapstore/folder_dir.h);
  // null for a command without a selected folder.
  explicit MessageFinder(std::shared_ptr<const FolderDir> dir);
  MessageFinder(const MessageFinder&) = delete;
  MessageFinder& operator=(const MessageFinder&) = delete;

  // The folder's directory (null for none).
  const std::shared_ptr<const FolderDir>& dir() const { return dir_; }

  // Whether the message with `baseName`, known with the flag mask `mask`,
  // still has a file (a regular one): true, with `mask` set to the mask its
  // file has now; false when it was removed or the folder cannot be read.
  bool Locate(const std::string& baseName, int32_t& mask);

  // The folder's messages as they are now, read afresh: the mask of each
  // base name (the first file in name order where a race left two). Later
  // Locate calls are answered from this reading. False when the folder
  // cannot be read.
  bool ReadMasks(std::unordered_map<std::string, int32_t>& masks);

 private:
  // Reads the folder's names into masks_; called with mutex_ held.
  bool Read();

  const std::shared_ptr<const FolderDir> dir_;
  std::mutex mutex_;
  bool read_ = false;                               // guarded by mutex_
  bool settled_ = false;                            // guarded by mutex_: the reading shows every later change
  FolderStamp stamp_;                               // guarded by mutex_: the folder's, before the reading
  std::unordered_map<std::string, int32_t> masks_;  // guarded by mutex_: by base name
};
