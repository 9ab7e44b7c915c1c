// Mail-processing file helpers over the platform's one I/O path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/msgfiles.h"
#include "common/settings.h"
#include "mailproc/mailio_internal.h"
#include "platform/files.h"

namespace mailproc_internal {

int64_t FileSize(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t Tell(int fd) { return fd < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR); }

bool SeekTo(int fd, int64_t pos) { return fd >= 0 && ::lseek(fd, pos, SEEK_SET) == pos; }

bool CopyRest(int source, int target) {
  int64_t from = Tell(source);
  int64_t copied = 0;
  if (from < 0 || !platform::CopyFileData(source, from, target, &copied)) return false;
  // The copy works from an explicit offset, so the source's own position is moved here, past the
  // bytes copied. After a failed copy it is not moved here.
  return SeekTo(source, from + copied);
}

void AppendLogLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  (void)platform::AppendToFile(path, line, 0640);
}

TempMessage::TempMessage(const char* extension) {
  std::string dir = GetServerSettings()->TempPath;
  fd_.reset(CreateTempFile(dir, name_, extension));
}

TempMessage::~TempMessage() {
  fd_.reset();
  if (!name_.empty()) ::unlink(name_.c_str());
}

void TempMessage::Write(const std::string& text) {
  // A failure sticks: a later write that succeeds does not clear it, so one check of failed()
  // after the last write covers them all.
  if (!WriteAll(fd_.get(), text)) failed_ = true;
}

void TempMessage::Rewind() { SeekTo(fd_.get(), 0); }

}  // namespace mailproc_internal

namespace mailproc_internal {

bool LineReader::Fill() {
  if (eof_) return false;
  std::string more;
  // A read error ends the input just as the end of the file does; what is already buffered is
  // still handed out.
  if (!ReadUpTo(fd_, more, 16384) || more.empty()) {
    eof_ = true;
    return false;
  }
  // Only consumed bytes go, so an unfinished line stays at the front and grows. Offsets into buf_
  // taken before this call no longer hold, which is why Next searches again.
  buf_.erase(0, pos_);
  pos_ = 0;
  buf_ += more;
  return true;
}

bool LineReader::Next(std::string& line) {
  while (true) {
    size_t e = buf_.find_first_of("\r\n", pos_);
    // A CR at the very end of the buffer may be the first half of a CRLF.
    if (e != std::string::npos && !(buf_[e] == '\r' && e + 1 == buf_.size() && !eof_)) {
      line = buf_.substr(pos_, e - pos_);
      pos_ = e + 1;
      // With "ab\r\ncd", e is 2 and pos_ goes to 3, then to 4, so the LF does not produce an empty
      // line.
      if (buf_[e] == '\r' && pos_ < buf_.size() && buf_[pos_] == '\n') ++pos_;
      terminated_ = true;
      return true;
    }
    if (!Fill()) {
      if (e != std::string::npos) continue;  // the lone CR at the end is a line end
      // A file ending in a terminator gives no extra empty line: "a\n" yields "a", then false.
      if (pos_ >= buf_.size()) return false;
      line = buf_.substr(pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      terminated_ = false;
      return true;
    }
  }
}

bool ReplaceFileContent(int file, int source) {
  if (!SeekTo(source, 0) || !SeekTo(file, 0)) return false;
  bool ok = CopyRest(source, file);
  int64_t end = Tell(file);
  // Cuts off what is left of longer old content: 60 bytes written over 100 leave the position at
  // 60, and the last 40 go.
  if (ok && end >= 0) ok = ::ftruncate(file, end) == 0;
  SeekTo(file, 0);
  return ok;
}

}  // namespace mailproc_internal
