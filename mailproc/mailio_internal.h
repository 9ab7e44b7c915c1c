// Small file helpers shared by the mail-processing code (not a public
// interface): positioned reads, the temporary files that generated
// messages are composed in, and the write-then-rename path by which every
// mailbox and queue file comes into being. Whole writes and reads are the
// platform's (platform/files.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/msgfiles.h"
#include "platform/files.h"

namespace mailproc_internal {

// Whole writes and short-read-safe reads: the platform's (one I/O path).
using platform::ReadUpTo;
using platform::WriteAll;

// Size of an open file, or -1.
int64_t FileSize(int fd);

// Current position / seek to an absolute position.
int64_t Tell(int fd);
bool SeekTo(int fd, int64_t pos);

// Copies the file from its current position to its end into `target`
// (the source position ends at its end).
bool CopyRest(int source, int target);

// Appends one line to a log file (created when missing, 0640); errors are
// ignored, as a missing log must never stop a delivery.
void AppendLogLine(const std::string& path, const std::string& line);

// A message composed in TempPath: created on construction (named with
// `extension`, "tmp" when null), closed and deleted on destruction. fd() is
// -1 when no file could be made.
class TempMessage {
 public:
  explicit TempMessage(const char* extension = nullptr);
  ~TempMessage();
  TempMessage(const TempMessage&) = delete;
  TempMessage& operator=(const TempMessage&) = delete;
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  bool ok() const { return static_cast<bool>(fd_); }
  // Writes text; remembers a failure (ok() stays true, failed() tells).
  void Write(const std::string& text);
  bool failed() const { return failed_; }
  // Seeks to the start so the router reads the whole message.
  void Rewind();

 private:
  platform::UniqueFd fd_;
  std::string name_;
  bool failed_ = false;
};

// Writing a new mailbox or queue file: common/msgfiles.h.
using ::NewFileResult;
using ::WriteNewMessageFile;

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
