// Small file helpers shared by the mail-processing code (not a public
// interface): whole writes, positioned reads, the temporary files that
// generated messages are composed in, and the write-then-rename path by
// which every mailbox and queue file comes into being.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace mailproc_internal {

// Writes all of `data` (retrying short writes); false on any failure.
bool WriteAll(int fd, const char* data, size_t size);
inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

// Reads up to `size` bytes at the current position (retrying short reads
// until end of file); the result is shorter only at end of file. False on a
// read error.
bool ReadUpTo(int fd, std::string& out, size_t size);

// Size of an open file, or -1.
int64_t FileSize(int fd);

// Current position / seek to an absolute position.
int64_t Tell(int fd);
bool SeekTo(int fd, int64_t pos);

// Copies the file from its current position to its end into `target`.
bool CopyRest(int source, int target);

// Appends one line to a log file (created when missing, 0640); errors are
// ignored, as a missing log must never stop a delivery.
void AppendLogLine(const std::string& path, const std::string& line);

// A message composed in TempPath: created on construction, closed and
// deleted on destruction. fd() is -1 when no file could be made.
class TempMessage {
 public:
  TempMessage();
  ~TempMessage();
  TempMessage(const TempMessage&) = delete;
  TempMessage& operator=(const TempMessage&) = delete;
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool ok() const { return fd_ >= 0; }
  // Writes text; remembers a failure (ok() stays true, failed() tells).
  void Write(const std::string& text);
  bool failed() const { return failed_; }
  // Seeks to the start so the router reads the whole message.
  void Rewind();

 private:
  int fd_ = -1;
  std::string name_;
  bool failed_ = false;
};

// A new mailbox or queue file. The message is written into a hidden file
// (".tvrpart.XXXXXX", which matches no reader's pattern such as *.in or
// *.ou*) in the target directory and only renamed to its message name once
// every byte is written and synced, so a reader scanning the folder never
// takes a half-written file and a crash leaves no message-named fragment.
class PendingMessageFile {
 public:
  PendingMessageFile() = default;
  ~PendingMessageFile();  // aborts when not committed
  PendingMessageFile(const PendingMessageFile&) = delete;
  PendingMessageFile& operator=(const PendingMessageFile&) = delete;

  // Forms the final name (directory + subdirectory, created when missing)
  // and opens the hidden file beside it. False when nothing can be created.
  bool Begin(const std::string& directory, const std::string& subdirectory,
             const std::string& extension, bool dated);
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }  // the message name it will get

  // fsyncs, closes and renames into place without replacing an existing
  // file (when the name was taken meanwhile, the next free name is used and
  // name() follows). False (and nothing left behind) on any failure.
  bool Commit();
  // Closes and removes the hidden file.
  void Abort();

 private:
  int fd_ = -1;
  std::string temp_;
  std::string name_;
  std::string directory_, subdirectory_, extension_;
  bool dated_ = false;
};

}  // namespace mailproc_internal

namespace mailproc_internal {

// Reads a file line by line from its current position. A line ends at CRLF,
// a bare LF or a bare CR; the terminator is not part of the line. Lines of
// any length are returned whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // False at end of file (or on a read error) with nothing left.
  bool Next(std::string& line);
  // True when the last line returned had a terminator.
  bool terminated() const { return terminated_; }

 private:
  bool Fill();
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool terminated_ = false;
};

// Replaces the whole content of `file` by the content of `source` (from its
// start) and cuts it there; leaves `file` at its start. False on failure.
bool ReplaceFileContent(int file, int source);

}  // namespace mailproc_internal
