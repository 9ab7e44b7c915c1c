/*
 * Gathers a reply in one buffer, which in memory mode is the reply itself and in file mode is
 * written out once 64 KB have gathered. Write appends and decides when to spill or flush; Flush
 * passes the buffer to WriteToFile, which checks the room first. After the first failure ok_ stays
 * false and later writes are dropped.
 */
#include "imapstore/reply_output.h"

#include <unistd.h>

#include <cstdio>

#include "common/disk_room.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/files.h"

namespace {
constexpr size_t kFlushAt = 64 * 1024;
}

ReplyOutput::ReplyOutput(int fd) : fd_(fd) {}

// Zero would mean no spilling, so it becomes 1: the second byte then spills.
ReplyOutput::ReplyOutput(Spill spill) : fd_(-1), spillAt_(spill.at == 0 ? 1 : spill.at) {}

ReplyOutput::~ReplyOutput() { Flush(); }

void ReplyOutput::Write(std::string_view data) {
  if (!ok_) return;
  buffer_.append(data);
  if (fd_ < 0 && spillAt_ != 0 && buffer_.size() > spillAt_) SpillToFile();
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) Flush();
}

void ReplyOutput::SpillToFile() {
  std::string name;
  owned_ = platform::UniqueFd(CreateReplyFile(name));
  // The buffer keeps the bytes gathered so far, so the next flush puts them first in the file.
  spillAt_ = 0;
  if (!owned_) {
    ok_ = false;
    buffer_.clear();
    return;
  }
  // Unlinked at once: nothing is left behind whatever becomes of the reply.
  unlink(name.c_str());
  fd_ = owned_.get();
}

platform::UniqueFd ReplyOutput::TakeFile() {
  if (!owned_) return platform::UniqueFd();
  Flush();
  // The destructor flushes too and must not touch a descriptor that now belongs to the caller.
  fd_ = -1;
  platform::UniqueFd file = std::move(owned_);
  if (!ok_ || lseek(file.get(), 0, SEEK_SET) != 0) {
    ok_ = false;
    return platform::UniqueFd();
  }
  return file;
}

ReplyOutput& ReplyOutput::operator<<(long long number) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", number);
  Write(buf, static_cast<size_t>(n));
  return *this;
}

bool ReplyOutput::WriteToFile() {
  const int64_t bytes = static_cast<int64_t>(buffer_.size());
  if (fileBudget_ < 0) fileBudget_ = ClientRoomLeft(RoomFolder::Temp) / 2;
  // Held while the bytes are written, so that no other writer of this
  // process counts the same room; once written they show in the free space.
  RoomClaim room;
  // With a budget of 100000 and 65536 written, 34464 remain, so another 65536 is refused whole.
  if (bytes > fileBudget_ - fileBytes_ || !ClaimClientRoom(bytes, 0, room)) {
    outOfRoom_ = true;
    return false;
  }
  fileBytes_ += bytes;
  return platform::WriteAll(fd_, buffer_.data(), buffer_.size());
}

bool ReplyOutput::Flush() {
  if (fd_ < 0 || buffer_.empty()) return ok_;
  if (ok_ && !WriteToFile()) ok_ = false;
  // Emptied after a failure too.
  buffer_.clear();
  return ok_;
}

int CreateReplyFile(std::string& name) {
  std::string dir = GetServerSettings()->TempPath;
  return CreateTempFile(dir, name, "tmp");
}

int FinishReplyFile(int fd, std::string& name, bool ok) {
  platform::UniqueFd file(fd);
  if (ok && lseek(fd, 0, SEEK_SET) == 0) return file.release();
  file.reset();
  unlink(name.c_str());
  name.clear();
  return -1;
}
