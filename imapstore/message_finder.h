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
//    since. It is looked for again while no message changes its name (under
//    the folder's lock): under the name it was missed by, then under the
//    name of a new reading, made only when the folder has changed since the
//    last one (or changed too shortly before it for its modification time
//    to show a change after it). A message renamed for its flags, however
//    often and however quickly, is so never taken for removed, and what is
//    done with its file (opened, renamed) is done under the name it has.
//
// Threads: any; one finder may serve a walk and the threads that read ahead
// of it (it has its own lock, taken only after the folder's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imapstore/folder_dir.h"
#include "imapstore/scan_cache.h"
#include "platform/files.h"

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

  // What is done with a message's file under one of its names: `use(mask)`
  // returns false only when no file has the name of that mask (it tried
  // and met no file), true otherwise (done, or failed for another reason).
  using FileUse = std::function<bool(int32_t mask)>;
  // Runs `use` on the file of the message `baseName`, known with `mask`:
  // under that name, and where no file has it, under the name the file has
  // now, looked up while no message changes its name. True, with `mask`
  // the mask `use` last met a file under, once `use` met one; false when
  // the message was removed (or the folder cannot be read).
  bool Find(const std::string& baseName, int32_t& mask, const FileUse& use);
  // The same for a caller that holds the folder's lock itself (a change of
  // name, under the exclusive lock: mailbox_names::UnderFolderLock).
  bool FindHolding(const std::string& baseName, int32_t& mask, const FileUse& use);

  // The message's file opened for reading (common/stored_message.h: only
  // a stored message is opened), found as Find finds it, with `mask` set
  // to the mask it was opened under. Empty when it cannot be opened; with
  // `present` (when given) false only when it was removed.
  platform::UniqueFd Open(const std::string& baseName, int32_t& mask, bool* present = nullptr);

  // The folder's messages as they are now, read afresh: the mask of each
  // base name (the first file in name order where a race left two). Later
  // Locate calls are answered from this reading. False when the folder
  // cannot be read.
  bool ReadMasks(std::unordered_map<std::string, int32_t>& masks);

 private:
  // Reads the folder's names into masks_; called with mutex_ held and the
  // folder's names held still (its lock held, or none to be had).
  bool Read();
  // Whether the last reading is still the folder (mutex_ held).
  bool Vouches();
  // Find's work once the names are held still (mutex_ held). `trust`: a
  // mask the reading gives is taken without trying `use` on it (a look
  // for presence only).
  bool FindHeld(const std::string& baseName, int32_t& mask, const FileUse& use, bool trust);
  bool Find(const std::string& baseName, int32_t& mask, const FileUse& use, bool trust);

  const std::shared_ptr<const FolderDir> dir_;
  std::mutex mutex_;
  bool read_ = false;                               // guarded by mutex_
  bool settled_ = false;                            // guarded by mutex_: the reading shows every later change
  FolderStamp stamp_;                               // guarded by mutex_: the folder's, before the reading
  std::unordered_map<std::string, int32_t> masks_;  // guarded by mutex_: by base name
};
