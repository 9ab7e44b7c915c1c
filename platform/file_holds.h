// Holds on files a process is at work on, and the sweeps that remove what
// nobody holds.
//
// Folders that several processes share (the temporary folder: spools,
// envelopes, a list's copies, temporary files) hold, beside the files at
// work, what a process left when it was killed. A file at work carries an
// exclusive flock() of its maker from the moment it is made for as long as
// the maker keeps it open; the lock ends with the descriptor (its last
// duplicate) and with the process, however that ends. So a file nobody
// holds is one left behind - but only as far as what is held says so: a
// name looked up a moment ago may stand for something else by now.
//
// So a sweep decides from what it holds. It takes the hold itself
// (SweepHold); while it holds a file, no maker can come to use it. Then it
// looks again through that hold (is the name still this file; is what made
// the file a leftover still so), and removes the name while it holds it.
// A maker makes its file and holds it in one step (CreateHeldFile): one a
// sweep took in between - removed it, or holds it to remove it - is made
// anew under another name.
//
// Threads: any. The hook is process-wide, for tests.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"

namespace platform {

// Takes the hold on the open file `fd` without waiting. True when it is
// held now (also when this descriptor held it already); false with errno
// EWOULDBLOCK when another open file holds it, any other errno when the
// file system takes no such locks.
bool HoldFile(int fd);

// True when another open file (of this process or another) holds the file
// `path`. A test of a moment: it decides nothing about a removal.
bool HeldByAnother(const std::string& path);

// Makes a new file with `make` (which creates it exclusively, names it in
// `name` and returns it, or returns an empty object with errno set) and
// holds it before it is returned. A file removed or held by a sweep
// between its creation and the hold is let go and another one is made. On
// a file system without locks the file is returned unheld (it is then
// only as safe as any file: see the sweeps). Empty when `make` failed, or
// a sweep took every file made in a row.
UniqueFd CreateHeldFile(const std::function<UniqueFd(std::string& name)>& make, std::string& name);

// The hold a sweep takes on the file `path` it found: held() when nobody
// else holds it, it is a regular file (links are not followed), and the
// name still stands for the file held. heldByAnother() when a maker holds
// it: it is at work. Neither when it is gone or cannot be held (a file
// system without locks): a sweep then leaves it. The hold lasts while the
// object lives.
class SweepHold {
 public:
  explicit SweepHold(const std::string& path);
  SweepHold(const SweepHold&) = delete;
  SweepHold& operator=(const SweepHold&) = delete;

  bool held() const { return static_cast<bool>(fd_); }
  bool heldByAnother() const { return heldByAnother_; }
  // The held file (read-only), -1 when not held().
  int fd() const { return fd_.get(); }
  // Unlinks the name of the held file. False when not held() or the
  // unlink failed.
  bool Remove();

 private:
  std::string path_;
  UniqueFd fd_;
  bool heldByAnother_ = false;
};

// A sweep's whole step: removes `path` when a SweepHold holds it and
// `stillLeft` (called with the held file; none: always) says, looking
// again through the hold, that it is still a leftover. True when removed.
bool RemoveUnheldFile(const std::string& path, const std::function<bool(int fd)>& stillLeft = {});

// Test seam: `hook` runs just before each hold taken here, with the path
// of the file: in CreateHeldFile between the making and the hold, and in
// SweepHold between a sweep's first look and its hold. There a test lets
// a sweep or a maker take its turn at the worst moment. Empty: none.
// Process-wide; the hook runs on the thread that takes the hold.
void SetHoldHookForTest(std::function<void(const std::string& path)> hook);

}  // namespace platform
