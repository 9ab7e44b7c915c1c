// Where an IMAP4 reply that may grow large is written: into a reply file
// (buffered, so a FETCH of ten thousand headers does not make ten thousand
// small writes) or into memory. A failed write is remembered: the caller asks
// ok() once at the end instead of after every piece.
//
// A reply file waits in TempPath until its client reads it, which a client
// may never do: each write to it claims its room first (common/disk_room.h),
// so replies never take the store below the room kept for arriving mail,
// and one reply takes at most half the room left for clients when its file
// began, so one session cannot take it all. A write without room fails
// (outOfRoom()).
//
// One object per reply; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

class ReplyOutput {
 public:
  // Writes into the open descriptor `fd` (the caller owns it), or into
  // memory when `fd` is -1.
  explicit ReplyOutput(int fd = -1);
  // Into memory until more than `spillAt` bytes have been written, then
  // into a new reply file in TempPath that is unlinked at once (the
  // descriptor is all there is; TakeFile hands it over). A reply file that
  // cannot be made is a failed write.
  struct Spill {
    size_t at;
  };
  explicit ReplyOutput(Spill spill);
  ~ReplyOutput();
  ReplyOutput(const ReplyOutput&) = delete;
  ReplyOutput& operator=(const ReplyOutput&) = delete;

  void Write(std::string_view data);
  void Write(const char* data, size_t length) { Write(std::string_view(data, length)); }
  ReplyOutput& operator<<(std::string_view data) {
    Write(data);
    return *this;
  }
  ReplyOutput& operator<<(long long number);

  // Writes what is buffered to the file. False when any write failed.
  bool Flush();
  bool ok() const { return ok_; }
  // A write failed for want of room (see above).
  bool outOfRoom() const { return outOfRoom_; }
  // Everything written so far (memory mode only).
  const std::string& text() const { return buffer_; }
  std::string TakeText() { return std::move(buffer_); }
  // Spilling mode: flushes and returns the reply file rewound to its start,
  // or an empty object while the reply is still in memory (text()).
  platform::UniqueFd TakeFile();

 private:
  void SpillToFile();
  bool WriteToFile();

  int fd_;
  bool ok_ = true;
  bool outOfRoom_ = false;
  int64_t fileBytes_ = 0;    // written to the file so far
  int64_t fileBudget_ = -1;  // what the file may take in all (-1: not judged yet)
  std::string buffer_;
  size_t spillAt_ = 0;       // 0: no spilling
  platform::UniqueFd owned_;  // the reply file of the spilling mode
};

// Makes a new reply file in TempPath (the name goes to `name`), runs `fill`
// on a ReplyOutput over it and returns the descriptor rewound to the start.
// When `fill` returns false or a write fails the file is closed and deleted
// and -1 is returned (`name` is then empty).
template <class Fill>
int MakeReplyFile(std::string& name, Fill fill);

int CreateReplyFile(std::string& name);
int FinishReplyFile(int fd, std::string& name, bool ok);

template <class Fill>
int MakeReplyFile(std::string& name, Fill fill) {
  int fd = CreateReplyFile(name);
  if (fd < 0) return -1;
  bool ok;
  {
    ReplyOutput out(fd);
    ok = fill(out);
    ok = out.Flush() && ok;
  }
  return FinishReplyFile(fd, name, ok);
}
